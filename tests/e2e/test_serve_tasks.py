"""A served node's background work seen from outside: housekeeping runs through
the node's job scheduler (its counters appear on /metrics), the API description
is the full document, and SIGTERM stops every background task in order with
exit status 0."""
import json
import signal
import subprocess
import time


def _curl(*args):
    return subprocess.run(["curl", "-s", "--max-time", "10", *args], capture_output=True, text=True, timeout=20)


def _wait_for(predicate, proc, limit=90):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        assert proc.poll() is None, proc.stdout.read()
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


HOUSEKEEPING = 'didiz_jobs_finished_total{kind="job_history_cleanup",outcome="succeeded"} 1'


def test_housekeeping_api_description_and_ordered_stop(server):
    proc, base, _, _ = server
    try:
        metrics = _wait_for(lambda: (m := _curl(f"{base}/metrics").stdout) and HOUSEKEEPING in m and m, proc)
        assert metrics and HOUSEKEEPING in metrics, metrics
        assert 'didiz_jobs_started_total{kind="write_ledger_reap"} 1' in metrics

        described = _curl("-w", "\n%{http_code}", f"{base}/api-docs/openapi.json").stdout
        body, _, status = described.rpartition("\n")
        assert status == "200", described
        document = json.loads(body)
        assert document["openapi"].startswith("3.")
        assert "/+search" in document["paths"]
        assert document["components"]["securitySchemes"], document
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=90)

    assert proc.returncode == 0, out
    events = [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    def message(e):
        return e.get("message") or e.get("fields", {}).get("message")

    def resource(e):
        return e.get("resource") or e.get("fields", {}).get("resource")

    stopped = [resource(e) for e in events if message(e) == "resource shutdown completed"]
    assert stopped == ["local scheduler", "journal retention"], out
    assert not [e for e in events if message(e) == "resource shutdown failed"], out
