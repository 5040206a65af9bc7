"""Shared fixtures for the end-to-end tests: they run the built didiz binary."""
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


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
