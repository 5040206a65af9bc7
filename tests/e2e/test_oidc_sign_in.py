"""Browser sign-in end to end: `didiz serve` against an OpenID provider of our
own on loopback HTTPS (trusted through SSL_CERT_FILE), driven like a browser
with Python's HTTP client: the code flow with PKCE, the session it leaves, a
state mismatch, and local password sign-in, session and sign-out."""
import http.client
import json
import os
import signal
import socket
import subprocess
import time
import urllib.parse

import pytest

from oidc_provider import OidcProvider

REDIRECT_URI = "https://didiz.test/_/login/corp/callback"


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """Keeps cookies by name as a browser would for this server (the server's
    cookies are Secure; the test talks plain HTTP, so it sends them itself)."""

    def __init__(self, port):
        self.port = port
        self.cookies = {}

    def request(self, method, target, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        all_headers = dict(headers or {})
        if self.cookies:
            all_headers["cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        conn.request(method, target, body=body, headers=all_headers)
        response = conn.getresponse()
        data = response.read()
        conn.close()
        set_cookies = response.headers.get_all("set-cookie") or []
        for text in set_cookies:
            name, _, rest = text.partition("=")
            value = rest.split(";", 1)[0]
            if "Max-Age=0" in text:
                self.cookies.pop(name, None)
            else:
                self.cookies[name] = value
        return response.status, response.headers, data.decode(), set_cookies


@pytest.fixture
def provider(tmp_path):
    p = OidcProvider(tmp_path, "didiz", "client-secret-for-tests", REDIRECT_URI).start()
    yield p
    p.stop()


@pytest.fixture
def server(didiz_bin, tmp_path, provider):
    port = _free_port()
    data = tmp_path / "didiz-data"
    config = tmp_path / "didiz.toml"
    config.write_text(
        f'host = "127.0.0.1"\nport = {port}\ndata_dir = "{data}"\n\n'
        "[auth]\n"
        'signing_key = "a-signing-key-of-at-least-32-bytes-for-tests"\n\n'
        "[[auth.oidc_provider]]\n"
        'id = "corp"\n'
        f'issuer = "{provider.issuer}"\n'
        'client_id = "didiz"\n'
        'client_secret = "client-secret-for-tests"\n'
        f'redirect_uri = "{REDIRECT_URI}"\n'
        'scopes = ["profile"]\n'
        'groups_claim = "groups"\n'
        'group_mapping = [{ group = "ops", role = "operator" }]\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith("DIDIZ_")}
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env["SSL_CERT_FILE"] = str(provider.ca_file)
    proc = subprocess.Popen([str(didiz_bin), "serve", "-c", str(config)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env, cwd=tmp_path)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                break
        except OSError:
            time.sleep(0.1)
    assert proc.poll() is None, proc.stdout.read()
    yield proc, port, data
    proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate(timeout=30)


def _authorize(provider, location):
    """Follows the redirect to the provider as the browser would; answers the
    provider's redirect back to the configured callback URL."""
    url = urllib.parse.urlsplit(location)
    assert f"{url.scheme}://{url.netloc}" == provider.issuer
    conn = http.client.HTTPSConnection(url.hostname, url.port, context=provider.client_context(), timeout=30)
    conn.request("GET", f"{url.path}?{url.query}")
    response = conn.getresponse()
    response.read()
    conn.close()
    assert response.status == 302
    return response.headers["location"]


def _callback_target(callback_url):
    url = urllib.parse.urlsplit(callback_url)
    assert f"{url.scheme}://{url.netloc}{url.path}" == REDIRECT_URI
    return f"{url.path}?{url.query}"


def test_code_flow_with_pkce_signs_in_and_keeps_the_session(server, provider):
    _, port, _ = server
    browser = Browser(port)
    status, _, body, _ = browser.request("GET", "/_/session")
    assert status == 200
    assert json.loads(body) == {"local": True, "providers": ["corp"], "user": None}

    status, headers, _, cookies = browser.request("GET", "/_/login/corp")
    assert status == 303, cookies
    assert headers["cache-control"] == "no-store"
    assert len(cookies) == 1 and cookies[0].startswith("didiz_login=")
    assert cookies[0].endswith("; Path=/_/login; Max-Age=600; HttpOnly; Secure; SameSite=Lax")
    query = urllib.parse.parse_qsl(urllib.parse.urlsplit(headers["location"]).query)
    assert [k for k, _ in query] == ["response_type", "client_id", "redirect_uri", "scope", "state", "nonce",
                                     "code_challenge", "code_challenge_method"]
    assert dict(query)["scope"] == "openid profile"

    callback = _callback_target(_authorize(provider, headers["location"]))
    status, headers, body, cookies = browser.request("GET", callback)
    assert status == 303, body
    assert headers["location"] == "/"
    assert cookies[0].startswith("didiz_session=")
    assert cookies[0].endswith("; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax")
    assert cookies[1] == "didiz_login=; Path=/_/login; Max-Age=0; HttpOnly; Secure; SameSite=Lax"
    # The provider checked the client's secret, the redirect URI and the PKCE verifier.
    assert [outcome for _, outcome in provider.token_requests] == ["issued"]

    status, _, body, _ = browser.request("GET", "/_/session")
    user = json.loads(body)["user"]
    assert user["name"] == "Ada Lovelace" and user["password"] is False and user["state"] == "active"

    # A second sign-in of the same subject finds the same user.
    again = Browser(port)
    _, headers, _, _ = again.request("GET", "/_/login/corp")
    again.request("GET", _callback_target(_authorize(provider, headers["location"])))
    _, _, body, _ = again.request("GET", "/_/session")
    assert json.loads(body)["user"]["id"] == user["id"]

    status, headers, _, _ = browser.request("POST", "/_/logout")
    assert status == 303 and headers["location"] == "/"
    assert "didiz_session" not in browser.cookies


def test_a_state_mismatch_is_refused_before_the_code_is_redeemed(server, provider):
    _, port, _ = server
    browser = Browser(port)
    _, headers, _, _ = browser.request("GET", "/_/login/corp")
    callback = _callback_target(_authorize(provider, headers["location"]))
    path, _, query = callback.partition("?")
    params = dict(urllib.parse.parse_qsl(query))
    state = params["state"]
    forged_state = state[:-1] + ("y" if state.endswith("x") else "x")
    forged = path + "?" + urllib.parse.urlencode({"code": params["code"], "state": forged_state})
    status, headers, body, cookies = browser.request("GET", forged)
    assert (status, body) == (401, "authentication failed")
    assert headers["cache-control"] == "no-store"
    assert cookies == [] and "didiz_login" in browser.cookies
    assert provider.token_requests == []

    # Without the login cookie the callback cannot finish either.
    status, _, body, cookies = Browser(port).request("GET", callback)
    assert (status, body) == (400, "the login session is missing or has expired; start again")
    assert cookies == ["didiz_login=; Path=/_/login; Max-Age=0; HttpOnly; Secure; SameSite=Lax"]
    assert provider.token_requests == []


def test_local_password_sign_in(server):
    _, port, data = server
    password_file = data / "initial-admin-password"
    deadline = time.monotonic() + 30
    while not password_file.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    password = password_file.read_text()
    browser = Browser(port)
    form = urllib.parse.urlencode({"name": "admin", "password": password})
    headers = {"content-type": "application/x-www-form-urlencoded"}

    status, _, body, _ = browser.request("POST", "/_/login/password", form, dict(headers, origin="https://evil.test"))
    assert (status, body) == (403, "cross-site sign-in rejected")
    wrong = urllib.parse.urlencode({"name": "admin", "password": password + "x"})
    status, reply, _, cookies = browser.request("POST", "/_/login/password", wrong,
                                                dict(headers, origin=f"http://127.0.0.1:{port}"))
    assert (status, reply["location"], cookies) == (303, "/login?error=sign-in", [])

    status, reply, _, cookies = browser.request("POST", "/_/login/password", form,
                                                dict(headers, origin=f"http://127.0.0.1:{port}"))
    assert (status, reply["location"]) == (303, "/")
    assert len(cookies) == 1 and cookies[0].startswith("didiz_session=")
    _, _, body, _ = browser.request("GET", "/_/session")
    user = json.loads(body)["user"]
    assert user["name"] == "admin" and user["password"] is True
