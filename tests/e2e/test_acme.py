"""HTTPS with automatic certificates end to end.

A real ACME authority (pebble) with its DNS stand-in (pebble-challtestsrv)
runs on loopback: didiz.test and www.didiz.test resolve to 127.0.0.1, and
pebble's TLS-ALPN-01 validations connect to didiz's own listener. didiz
obtains a certificate naming both domains, serves it to curl, deploys it from
its cache after a restart without a new order, answers the ALPN cases of the
listener, and ends with "ACME state failed: " when the authority is gone.
pebble's nonce rejection stays on throughout.
"""
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time
import urllib.request

import pytest

DOMAINS = ["didiz.test", "www.didiz.test"]


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60, check=True, **kw)


def _make_authority_tls(directory):
    """A CA made for the run and pebble's HTTPS certificate for 127.0.0.1."""
    ca_key, ca_cert = directory / "ca.key", directory / "ca.pem"
    key, csr, cert = directory / "pebble.key", directory / "pebble.csr", directory / "pebble.pem"
    _run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", str(ca_key), "-out", str(ca_cert), "-days", "2", "-subj", "/CN=didiz test authority CA")
    _run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", str(key), "-out", str(csr), "-subj", "/CN=127.0.0.1")
    ext = directory / "pebble.ext"
    ext.write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    _run("openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca_cert), "-CAkey", str(ca_key),
         "-CAcreateserial", "-out", str(cert), "-days", "2", "-extfile", str(ext))
    return ca_cert, cert, key


class Authority:
    """pebble and pebble-challtestsrv on free loopback ports, validating
    TLS-ALPN-01 against `tls_port`."""

    def __init__(self, directory, tls_port, nonce_reject=None):
        self.dir = directory
        directory.mkdir(parents=True, exist_ok=True)
        self.ca_cert, cert, key = _make_authority_tls(directory)
        self.acme_port, self.mgmt_port = _free_port(), _free_port()
        self.dns_port, self.chall_mgmt_port = _free_port(), _free_port()
        config = directory / "pebble-config.json"
        config.write_text(json.dumps({"pebble": {
            "listenAddress": f"127.0.0.1:{self.acme_port}",
            "managementListenAddress": f"127.0.0.1:{self.mgmt_port}",
            "certificate": str(cert),
            "privateKey": str(key),
            "httpPort": _free_port(),
            "tlsPort": tls_port,
            "ocspResponderURL": "",
            "externalAccountBindingRequired": False,
        }}))
        self.dns = subprocess.Popen(
            ["pebble-challtestsrv", "-defaultIPv4", "127.0.0.1", "-defaultIPv6", "",
             "-dns01", f"127.0.0.1:{self.dns_port}", "-management", f"127.0.0.1:{self.chall_mgmt_port}",
             "-http01", "", "-https01", "", "-tlsalpn01", ""],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, PEBBLE_VA_NOSLEEP="1")
        if nonce_reject is not None:
            env["PEBBLE_WFE_NONCEREJECT"] = str(nonce_reject)
        self.log = open(directory / "pebble.log", "w")
        self.pebble = subprocess.Popen(
            ["pebble", "-config", str(config), "-dnsserver", f"127.0.0.1:{self.dns_port}"],
            stdout=self.log, stderr=subprocess.STDOUT, env=env, cwd=directory)
        self.context = ssl.create_default_context(cafile=str(self.ca_cert))
        deadline = time.monotonic() + 30
        while True:
            try:
                urllib.request.urlopen(self.directory_url, context=self.context, timeout=2).read()
                break
            except OSError:
                if time.monotonic() > deadline or self.pebble.poll() is not None:
                    raise RuntimeError("pebble did not start: " + (directory / "pebble.log").read_text())
                time.sleep(0.2)

    @property
    def directory_url(self):
        return f"https://127.0.0.1:{self.acme_port}/dir"

    def root_pem(self, path):
        pem = urllib.request.urlopen(f"https://127.0.0.1:{self.mgmt_port}/roots/0", context=self.context,
                                     timeout=10).read()
        path.write_bytes(pem)
        return path

    def orders_placed(self):
        """newOrder requests received (a refused nonce makes one more)."""
        return (self.dir / "pebble.log").read_text().count("POST /order-plz")

    def stop(self):
        for proc in (self.pebble, self.dns):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.log.close()


@pytest.fixture
def acme_env(tmp_path):
    """Starts an authority for a didiz port; stops everything at the end."""
    started = []

    def start(tls_port, **kw):
        authority = Authority(tmp_path / f"authority-{len(started)}", tls_port, **kw)
        started.append(authority)
        return authority

    yield start
    for authority in started:
        authority.stop()


class Didiz:
    """`didiz serve` in the ACME mode with a JSON log read line by line."""

    def __init__(self, didiz_bin, workdir, port, authority_url, ca_file, cache_dir="acme-cache",
                 domains=DOMAINS, level=None):
        workdir.mkdir(parents=True, exist_ok=True)
        config = workdir / "didiz.toml"
        domain_list = ", ".join(f'"{d}"' for d in domains)
        config.write_text(
            f'host = "127.0.0.1"\nport = {port}\ndata_dir = "{workdir / "data"}"\n\n'
            f'[acme]\ndomains = [{domain_list}]\ncontact = "ops@didiz.test"\ncache-dir = "{cache_dir}"\n')
        env = {k: v for k, v in os.environ.items() if not k.startswith("DIDIZ_")}
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        env["DIDIZ_LOG_FORMAT"] = "json"
        env["DIDIZ_ACME_DIRECTORY"] = authority_url
        env["DIDIZ_ACME_CA_FILE"] = str(ca_file)
        if level:
            env["DIDIZ_LOG_LEVEL"] = level
        self.lines = []
        self.proc = subprocess.Popen([str(didiz_bin), "serve", "-c", str(config)], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=env, cwd=workdir)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def events(self, message):
        found = []
        for line in list(self.lines):
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if message in json.dumps(record):
                found.append(record)
        return found

    def wait_for(self, predicate, what, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            if self.proc.poll() is not None:
                self._reader.join(timeout=10)
                if predicate():
                    return
                break
            time.sleep(0.1)
        raise AssertionError(f"{what}; log:\n" + "\n".join(self.lines))

    def acme_events(self):
        return [r for r in self.events("acme event") if _field(r, "message") == "acme event"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=60)
        self._reader.join(timeout=10)
        return self.proc.returncode


def _field(record, name):
    """A field of a JSON log record, wherever the format nests it."""
    if name in record:
        return record[name]
    for value in record.values():
        if isinstance(value, dict) and name in value:
            return value[name]
    return None


def _issued(server):
    return any(_field(r, "event") == "CertCacheStore" for r in server.acme_events())


def _peer_names(port, root):
    context = ssl.create_default_context(cafile=str(root))
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="didiz.test") as tls:
            return sorted(value for kind, value in tls.getpeercert()["subjectAltName"] if kind == "DNS")


def _s_client(port, alpn, request):
    return subprocess.run(
        ["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername", "didiz.test", "-alpn", alpn,
         "-quiet"],
        input=request, capture_output=True, text=True, timeout=30)


def test_obtains_serves_and_reuses_a_certificate(didiz_bin, tmp_path, acme_env):
    port = _free_port()
    authority = acme_env(port)
    work = tmp_path / "node"
    server = Didiz(didiz_bin, work, port, authority.directory_url, authority.ca_cert)
    try:
        server.wait_for(lambda: server.events("didiz listening"), "no listening event")
        listening = server.events("didiz listening")[0]
        assert _field(listening, "scheme") == "https+acme"
        assert _field(listening, "domains") == '["didiz.test", "www.didiz.test"]'
        server.wait_for(lambda: _issued(server), "no certificate issued")
        kinds = [_field(r, "event") for r in server.acme_events()]
        assert kinds == ["AccountCacheStore", "DeployedNewCertificate", "CertCacheStore"], kinds

        root = authority.root_pem(tmp_path / "pebble-root.pem")
        health = subprocess.run(
            ["curl", "-sS", "--max-time", "10", "--resolve", f"didiz.test:{port}:127.0.0.1", "--cacert", str(root),
             f"https://didiz.test:{port}/+health"], capture_output=True, text=True, timeout=30)
        assert health.returncode == 0, health.stderr
        assert '"status":"live"' in health.stdout
        assert _peer_names(port, root) == DOMAINS

        cache = work / "acme-cache"
        assert oct(cache.stat().st_mode & 0o777) == "0o700"
        files = sorted(p.name for p in cache.iterdir())
        assert len(files) == 2 and files[0].startswith("account-") and files[1].startswith("certificate-"), files
        for f in cache.iterdir():
            assert oct(f.stat().st_mode & 0o777) == "0o600", f

        request = "GET /+health HTTP/1.1\r\nHost: didiz.test\r\nConnection: close\r\n\r\n"
        # A validation handshake while nothing is pending: never HTTP.
        alone = _s_client(port, "acme-tls/1", request)
        assert "HTTP/1.1" not in alone.stdout
        # acme-tls/1 among other protocols, and h2 without prior knowledge: HTTP/1.1.
        for alpn in ("acme-tls/1,http/1.1", "h2"):
            served = _s_client(port, alpn, request)
            assert served.stdout.startswith("HTTP/1.1 200"), (alpn, served.stdout, served.stderr)
    finally:
        assert server.stop() == 0, "\n".join(server.lines)

    # newOrder requests, refused nonces included.
    orders = authority.orders_placed()
    assert orders >= 1, orders
    # Another port: connections the server closed first may hold the old one
    # in TIME_WAIT, and the listener binds without address reuse.
    port = _free_port()
    again = Didiz(didiz_bin, work, port, authority.directory_url, authority.ca_cert)
    try:
        again.wait_for(lambda: again.acme_events(), "no event for the cached certificate")
        messages = [_field(r, "message") for r in again.events("")]
        assert messages.index("didiz listening") < messages.index("acme event"), messages
        root = tmp_path / "pebble-root.pem"
        assert _peer_names(port, root) == DOMAINS
        time.sleep(1)  # any further event would follow at once
        assert [_field(r, "event") for r in again.acme_events()] == ["DeployedCachedCertificate"]
    finally:
        assert again.stop() == 0, "\n".join(again.lines)
    assert authority.orders_placed() == orders


@pytest.mark.parametrize("case", ["authority stopped", "cache not writable"])
def test_a_first_issuance_that_cannot_happen_ends_the_server(didiz_bin, tmp_path, acme_env, case):
    port = _free_port()
    authority = acme_env(port)
    cache_dir = "acme-cache"
    if case == "authority stopped":
        authority.stop()
    else:
        (tmp_path / "node").mkdir()
        (tmp_path / "node" / "blocker").write_text("a file, not a directory")
        cache_dir = "blocker/acme-cache"
    server = Didiz(didiz_bin, tmp_path / "node", port, authority.directory_url, authority.ca_cert,
                   cache_dir=cache_dir)
    try:
        server.proc.wait(timeout=90)
    finally:
        code = server.stop()
    text = "\n".join(server.lines)
    assert code != 0, text
    assert "Error: ACME state failed: " in text, text
    assert not list((tmp_path / "node").glob("acme-cache/certificate-*"))


def test_repeated_issuances_through_refused_nonces(didiz_bin, tmp_path, acme_env):
    port = _free_port()
    # One request in four is refused with badNonce, so every issuance meets some.
    authority = acme_env(port, nonce_reject=25)
    refusals = 0
    for run in range(3):
        server = Didiz(didiz_bin, tmp_path / f"node-{run}", port, authority.directory_url, authority.ca_cert,
                       level="info,didiz::process=debug")
        try:
            server.wait_for(lambda: _issued(server), f"issuance {run} did not complete")
            refusals += len(server.events("ACME nonce refused"))
        finally:
            assert server.stop() == 0, "\n".join(server.lines)
    assert refusals > 0
    assert authority.orders_placed() >= 3
