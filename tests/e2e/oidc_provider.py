"""A small OpenID Connect provider for the sign-in tests, on loopback HTTPS.

It serves discovery, the key set, an authorization endpoint that signs the
configured user in at once and redirects back with a code, and a token
endpoint that checks the client's Basic credentials, the redirect URI and the
PKCE verifier before it answers an RS256 identity token. Its certificate is
issued at start by a CA made for the run; clients trust it through `ca_file`.
"""
import base64
import datetime
import hashlib
import http.server
import ipaddress
import json
import secrets
import ssl
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import NameOID


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def _uint(n: int) -> str:
    return b64url(n.to_bytes((n.bit_length() + 7) // 8, "big"))


def _certificates(directory):
    """A CA and a certificate for 127.0.0.1 signed by it; paths of the PEM files."""
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "sign-in test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(minutes=5))
          .not_valid_after(now + datetime.timedelta(days=1))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5)).not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    ca_file = directory / "provider-ca.pem"
    ca_file.write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    cert_file = directory / "provider-cert.pem"
    cert_file.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_file = directory / "provider-key.pem"
    key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return ca_file, cert_file, key_file


class OidcProvider:
    """One registered client; `user` holds the claims of whoever signs in next."""

    def __init__(self, directory, client_id, client_secret, redirect_uri):
        self.client_id = client_id
        self.client_secret = client_secret
        self.redirect_uri = redirect_uri
        self.user = {"sub": "u-1", "name": "Ada Lovelace", "groups": ["ops"]}
        self.signing_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.codes = {}  # code -> what the authorization request fixed
        self.token_requests = []  # (code, outcome)
        self.lock = threading.Lock()
        self.ca_file, cert_file, key_file = _certificates(directory)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.issuer = f"https://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def client_context(self):
        return ssl.create_default_context(cafile=str(self.ca_file))

    def _id_token(self, nonce):
        now = int(time.time())
        header = {"alg": "RS256", "kid": "k1", "typ": "JWT"}
        claims = dict(self.user, iss=self.issuer, aud=self.client_id, nonce=nonce, iat=now, exp=now + 300)
        signing_input = (b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())).encode()
        signature = self.signing_key.sign(signing_input, padding.PKCS1v15(), hashes.SHA256())
        return signing_input.decode() + "." + b64url(signature)

    def _handler(self):
        provider = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body=b"", headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _json(self, status, document, cache="no-store"):
                self._send(status, json.dumps(document).encode(),
                           [("content-type", "application/json"), ("cache-control", cache)])

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path == "/.well-known/openid-configuration":
                    self._json(200, {
                        "issuer": provider.issuer,
                        "authorization_endpoint": provider.issuer + "/authorize",
                        "token_endpoint": provider.issuer + "/token",
                        "jwks_uri": provider.issuer + "/jwks",
                        "id_token_signing_alg_values_supported": ["RS256"],
                    }, cache="max-age=300")
                elif url.path == "/jwks":
                    numbers = provider.signing_key.public_key().public_numbers()
                    self._json(200, {"keys": [{"kty": "RSA", "kid": "k1", "use": "sig", "alg": "RS256",
                                               "n": _uint(numbers.n), "e": _uint(numbers.e)}]},
                               cache="max-age=300")
                elif url.path == "/authorize":
                    self._authorize(dict(urllib.parse.parse_qsl(url.query)))
                else:
                    self._send(404)

            def _authorize(self, q):
                if (q.get("response_type") != "code" or q.get("client_id") != provider.client_id
                        or q.get("redirect_uri") != provider.redirect_uri
                        or q.get("code_challenge_method") != "S256" or "openid" not in q.get("scope", "").split()):
                    self._send(400, b"bad authorization request")
                    return
                code = secrets.token_urlsafe(24)
                with provider.lock:
                    provider.codes[code] = {"challenge": q["code_challenge"], "nonce": q["nonce"]}
                target = provider.redirect_uri + "?" + urllib.parse.urlencode({"code": code, "state": q["state"]})
                self._send(302, headers=[("location", target)])

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("content-length", "0"))).decode()
                if urllib.parse.urlsplit(self.path).path != "/token":
                    self._send(404)
                    return
                form = dict(urllib.parse.parse_qsl(body))
                basic = "Basic " + base64.b64encode(f"{provider.client_id}:{provider.client_secret}".encode()).decode()
                with provider.lock:
                    grant = provider.codes.pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "")
                if self.headers.get("authorization") != basic:
                    outcome, status, answer = "client", 401, {"error": "invalid_client"}
                elif (grant is None or form.get("grant_type") != "authorization_code"
                      or form.get("redirect_uri") != provider.redirect_uri
                      or b64url(hashlib.sha256(verifier.encode()).digest()) != grant["challenge"]):
                    outcome, status, answer = "grant", 400, {"error": "invalid_grant"}
                else:
                    outcome, status = "issued", 200
                    answer = {"access_token": secrets.token_urlsafe(16), "token_type": "Bearer",
                              "expires_in": 300, "id_token": provider._id_token(grant["nonce"])}
                with provider.lock:
                    provider.token_requests.append((form.get("code"), outcome))
                self._json(status, answer)

        return Handler
