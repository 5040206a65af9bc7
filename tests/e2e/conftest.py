"""Shared fixtures for the end-to-end tests: they run the built didiz binary."""
import os
import pathlib
import socket
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# A data directory's configuration inside a two-node "dc" availability group,
# this process being node "a", the writer.
DC_CONFIG = """\
data_dir = "{data_dir}"
writer_identity = "a"

[availability]
mode = "dc"
group = "g"

[[availability.member]]
node = "a"
dc = "dc1"
address = "http://127.0.0.1:4460"
role = "writer"

[[availability.member]]
node = "b"
dc = "dc2"
address = "http://127.0.0.2:4460"
role = "replica"

[availability.replication]
role = "primary"
source = "a"
token = "replication-token"
"""


def _binary() -> pathlib.Path:
    env = os.environ.get("DIDIZ_BIN")
    if env:
        return pathlib.Path(env)
    for candidate in ("build/asan/didiz", "build/release/didiz"):
        path = ROOT / candidate
        if path.exists():
            return path
    raise RuntimeError("set DIDIZ_BIN to the didiz binary (make test does)")


@pytest.fixture(scope="session")
def didiz_bin() -> pathlib.Path:
    return _binary()


@pytest.fixture
def run_didiz(didiz_bin, tmp_path):
    """Runs didiz with the given arguments; returns the CompletedProcess (text mode)."""

    def run(*args, env=None, input=None, cwd=None, timeout=60):
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("DIDIZ_")}
        full_env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        if env:
            full_env.update(env)
        return subprocess.run(
            [str(didiz_bin), *args],
            capture_output=True,
            text=True,
            env=full_env,
            input=input,
            cwd=cwd or tmp_path,
            timeout=timeout,
        )

    return run


@pytest.fixture
def dc_config(tmp_path):
    """The two-node group's configuration file, its data directory under tmp_path/data."""
    path = tmp_path / "dc.toml"
    path.write_text(DC_CONFIG.format(data_dir=tmp_path / "data"))
    return path


@pytest.fixture
def server(didiz_bin, tmp_path):
    """`didiz serve` on a fresh data directory at a free loopback port, JSON log on
    stdout; yields (process, base URL, data directory, configuration path) once
    the port accepts, and kills what is left at the end."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    data = tmp_path / "didiz-data"
    config = tmp_path / "didiz.toml"
    config.write_text(f'host = "127.0.0.1"\nport = {port}\ndata_dir = "{data}"\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith("DIDIZ_")}
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env["DIDIZ_LOG_FORMAT"] = "json"
    proc = subprocess.Popen([str(didiz_bin), "serve", "-c", str(config)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env, cwd=tmp_path)
    base = f"http://127.0.0.1:{port}"
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            break
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                break
        except OSError:
            time.sleep(0.1)
    yield proc, base, data, config
    if proc.poll() is None:
        proc.kill()
        proc.wait(timeout=30)
