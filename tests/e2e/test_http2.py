"""`didiz serve` speaking HTTP/2 to curl: with prior knowledge on plain HTTP
(the same port as HTTP/1.1 clients), and over HTTPS where ALPN chooses h2
unless the client asks for HTTP/1.1."""
import os
import signal
import socket
import subprocess
import time


def _curl(*args, timeout=30):
    return subprocess.run(["curl", "-s", "--max-time", "10", *args], capture_output=True, text=True,
                          timeout=timeout)


def _wait_for_port(proc, port):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)


def test_prior_knowledge_and_http11_share_the_port(server):
    proc, base, _, _ = server
    assert proc.poll() is None, proc.stdout.read()
    for flags, version in ((["--http2-prior-knowledge"], "2"), ([], "1.1")):
        health = _curl(*flags, "-w", "|%{http_version}", f"{base}/+health")
        assert health.stdout == '{"status":"live"}|' + version, health
    # The other probes and documents over HTTP/2 (one curl run each: curl 7.88
    # cannot reuse a prior-knowledge connection for a second transfer).
    for path in ("/+ready", "/metrics", "/+api", "/api-docs/openapi.json"):
        code = _curl("--http2-prior-knowledge", "-o", "/dev/null", "-w", "%{http_code} %{http_version}",
                     f"{base}{path}")
        assert code.stdout == "200 2", (path, code)
    metrics = _curl("--http2-prior-knowledge", f"{base}/metrics")
    assert "didiz_requests_total" in metrics.stdout
    patch = _curl("--http2-prior-knowledge", "-X", "PATCH", "-D", "-", "-o", "/dev/null", f"{base}/+tokens")
    head = patch.stdout.lower()
    assert head.startswith("http/2 405"), head
    assert "allow: get,head,post" in head
    proc.send_signal(signal.SIGTERM)
    out, _ = proc.communicate(timeout=60)
    assert proc.returncode == 0, out


def test_https_negotiates_h2_by_alpn(didiz_bin, tmp_path):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=localhost", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    config = tmp_path / "didiz.toml"
    config.write_text(f'host = "127.0.0.1"\nport = {port}\ndata_dir = "{tmp_path / "didiz-data"}"\n\n'
                      f'[tls]\ncert = "{cert}"\nkey = "{key}"\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith("DIDIZ_")}
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env["DIDIZ_LOG_FORMAT"] = "json"
    proc = subprocess.Popen([str(didiz_bin), "serve", "-c", str(config)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env, cwd=tmp_path)
    try:
        _wait_for_port(proc, port)
        assert proc.poll() is None, proc.stdout.read()
        url = f"https://127.0.0.1:{port}/+health"
        h2 = _curl("-k", "-w", "|%{http_version}", url)
        assert h2.stdout == '{"status":"live"}|2', h2
        h1 = _curl("-k", "--http1.1", "-o", "/dev/null", "-w", "%{http_version}", url)
        assert h1.stdout == "1.1", h1
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=60)
        assert proc.returncode == 0, out
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=30)
