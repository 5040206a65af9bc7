"""`didiz serve` end to end: a fresh data directory, the first administrator,
the probes over real HTTP with curl, the 405 of a table route, and an orderly
exit on SIGTERM."""
import os
import signal
import socket
import subprocess
import time

import pytest


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _curl(*args, timeout=20):
    return subprocess.run(["curl", "-s", "--max-time", "10", *args], capture_output=True, text=True,
                          timeout=timeout)


def test_serves_probes_and_stops_on_sigterm(server):
    proc, base, data, _ = server
    assert proc.poll() is None, proc.stdout.read()

    health = _curl("-D", "-", f"{base}/+health")
    assert health.returncode == 0
    assert health.stdout.rstrip().endswith('{"status":"live"}')
    assert "cache-control: no-store" in health.stdout.lower()

    ready = _curl("-o", "/dev/null", "-w", "%{http_code}", f"{base}/+ready")
    assert ready.stdout == "200"
    metrics = _curl(f"{base}/metrics")
    assert "didiz_requests_total" in metrics.stdout

    patch = _curl("-X", "PATCH", "-D", "-", "-o", "/dev/null", f"{base}/+tokens")
    head = patch.stdout.lower()
    assert head.startswith("http/1.1 405")
    assert "allow: get,head,post" in head

    password = data / "initial-admin-password"
    assert password.exists()
    assert oct(password.stat().st_mode & 0o777) == "0o600"
    text = password.read_text()
    assert len(text) == 32 and "\n" not in text

    proc.send_signal(signal.SIGTERM)
    out, _ = proc.communicate(timeout=60)
    assert proc.returncode == 0, out
    assert "shutdown signal received" in out
    assert "SIGTERM" in out
    assert "created initial administrator admin" in out
    assert "didiz listening" in out


def test_a_second_start_creates_no_second_administrator(server, didiz_bin, tmp_path):
    proc, base, data, config = server
    assert proc.poll() is None, proc.stdout.read()
    first = (data / "initial-admin-password").read_text()
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=60)

    env = {k: v for k, v in os.environ.items() if not k.startswith("DIDIZ_")}
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    again = subprocess.Popen([str(didiz_bin), "serve", "-c", str(config)], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, env=env, cwd=tmp_path)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and _curl(f"{base}/+health").stdout != '{"status":"live"}':
            assert again.poll() is None, again.stdout.read()
            time.sleep(0.2)
        assert _curl(f"{base}/+health").stdout == '{"status":"live"}'
    finally:
        again.send_signal(signal.SIGTERM)
        out, _ = again.communicate(timeout=60)
    assert again.returncode == 0, out
    assert "created initial administrator" not in out
    assert (data / "initial-admin-password").read_text() == first


def test_port_in_use_fails_before_the_banner(didiz_bin, tmp_path, run_didiz):
    with socket.socket() as held:
        held.bind(("127.0.0.1", 0))
        held.listen()
        port = held.getsockname()[1]
        config = tmp_path / "didiz.toml"
        config.write_text(f'host = "127.0.0.1"\nport = {port}\ndata_dir = "{tmp_path / "d"}"\n')
        result = run_didiz("serve", "-c", str(config))
    assert result.returncode == 1
    assert f"bind HTTP listener on 127.0.0.1:{port}" in result.stderr
    assert "listening on" not in result.stdout
