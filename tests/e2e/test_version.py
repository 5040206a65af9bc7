def test_version(run_didiz):
    r = run_didiz("--version")
    assert r.returncode == 0
    assert r.stdout == "didiz 2026.1010.0\n"
    assert r.stderr == ""
