"""`didiz bootstrap-administrator` against a data directory of its own: the first
administrator is created offline once, with only a password verifier stored."""
import json
import pathlib
import re
import sqlite3
import tempfile

import pytest

LINE = re.compile(r"administrator\tusr_[0-9a-f]{32}\t(.*)\n")


def bootstrap(run_didiz, data_dir, name, password, *, stdin=False):
    """Runs the command with the password on standard input or in a file beside nothing else."""
    if stdin:
        return run_didiz("bootstrap-administrator", "--data-dir", str(data_dir), "--password-stdin", name,
                         input=password)
    with tempfile.TemporaryDirectory() as secrets:
        pw = pathlib.Path(secrets) / "pw"
        pw.write_bytes(password.encode())
        return run_didiz("bootstrap-administrator", "--data-dir", str(data_dir), "--password-file", str(pw), name)


def rows(data_dir, table):
    with sqlite3.connect(data_dir / "didiz.db") as db:
        return db.execute(f'SELECT k, v FROM "kv_{table}" ORDER BY k').fetchall()


def test_first_administrator_is_created_once(run_didiz, tmp_path):
    data = tmp_path / "nested" / "data"
    first = bootstrap(run_didiz, data, "  Alice  ", "correct horse battery\n")
    assert first.returncode == 0, first.stderr
    match = LINE.fullmatch(first.stdout)
    assert match and match.group(1) == "Alice"
    user_id = first.stdout.split("\t")[1]

    [(key, user)] = rows(data, "server_user")
    assert key.decode() == user_id
    assert json.loads(user) == {"id": user_id, "name": {"display": "Alice", "canonical": "alice"},
                                "state": "active", "revision": 1, "session_epoch": 0}
    [(_, verifier)] = rows(data, "server_user_verifier")
    assert json.loads(verifier).startswith("$argon2id$v=19$m=19456,t=2,p=1$")
    assert b"correct horse" not in verifier
    [(event_key, event)] = rows(data, "server_user_event")
    assert event_key.decode() == user_id + "/" + "0" * 19 + "1"
    assert json.loads(event)["change"] == {"kind": "administrator_bootstrapped", "display_name": "Alice"}
    [(grant_key, grant)] = rows(data, "role_grant")
    assert grant_key.decode() == user_id + "/administrator/server"
    assert grant == (f'{{"user":"{user_id}","role":"administrator","scope":{{"kind":"server"}},"version":1,'
                     '"granted_by":null,"granted_at_unix":null,"origin":{"kind":"manual"}}').encode()

    second = bootstrap(run_didiz, data, "Bob", "another long password")
    assert second.returncode != 0
    assert second.stdout == ""
    assert "an administrator grant already exists" in second.stderr
    assert len(rows(data, "server_user")) == 1


@pytest.mark.parametrize(
    "password, accepted, message",
    [
        pytest.param("a" * 14, False, "administrator password must contain at least 15 characters", id="14"),
        pytest.param("a" * 15, True, None, id="15"),
        pytest.param("\u00e9" * 15, True, None, id="15-two-byte-characters"),
        pytest.param("a" * 14 + "\r\n", False, "at least 15 characters", id="crlf-removed"),
        pytest.param("a" * 14 + "\n\n", True, None, id="only-last-line-feed-removed"),
        pytest.param("a" * 1024, True, None, id="1024"),
        pytest.param("a" * 1025, False, "administrator password must contain at most 1024 characters", id="1025"),
        pytest.param("a" * 1048577, False, "password input exceeds the 1048576-byte limit", id="over-byte-limit"),
    ],
)
def test_password_bounds(run_didiz, tmp_path, password, accepted, message):
    result = bootstrap(run_didiz, tmp_path / "data", "Alice", password, stdin=True)
    assert (result.returncode == 0) == accepted, result.stderr
    if message:
        assert message in result.stderr
        assert not (tmp_path / "data" / "didiz.db").exists()


@pytest.mark.parametrize(
    "args, env, message, data_dir_created",
    [
        pytest.param((), {"DIDIZ_READ_ONLY": "true"}, "cannot bootstrap an administrator in read-only mode", False,
                     id="read-only-env"),
        pytest.param(("--read-only",), {}, "cannot bootstrap an administrator in read-only mode", False,
                     id="read-only-flag"),
        pytest.param((), {}, "user display name cannot be empty", True, id="blank-name"),
    ],
)
def test_refusals_write_no_user(run_didiz, tmp_path, args, env, message, data_dir_created):
    data = tmp_path / "data"
    pw = tmp_path / "pw"
    pw.write_text("a long enough password")
    name = "   " if not args and not env else "Alice"
    result = run_didiz("bootstrap-administrator", "--data-dir", str(data), "--password-file", str(pw), *args, name,
                       env=env)
    assert result.returncode != 0
    assert message in result.stderr
    assert data.exists() == data_dir_created
    if data_dir_created and (data / "didiz.db").exists():
        assert rows(data, "server_user") == []
