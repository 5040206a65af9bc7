"""`didiz cache purge orphaned-blobs` on a data directory of its own: a preview
lists the blob files no metadata references and deletes nothing, `--yes`
removes them, and neither runs while another process holds the store."""
import fcntl
import hashlib

import pytest

CONFIG = """\
data_dir = "{data_dir}"
"""


@pytest.fixture
def config(tmp_path):
    path = tmp_path / "didiz.toml"
    path.write_text(CONFIG.format(data_dir=tmp_path / "data"))
    return path


def put_blob(data_dir, content: bytes):
    digest = hashlib.sha256(content).hexdigest()
    path = data_dir / "blobs" / "sha256" / digest[0:2] / digest[2:4] / digest
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    return digest, path


def purge(run_didiz, config, *args):
    return run_didiz("cache", "purge", "orphaned-blobs", "--config", str(config), *args)


def test_orphaned_blob_purge_previews_then_removes(run_didiz, config, dc_config, tmp_path):
    data = tmp_path / "data"
    # A store that references nothing: claiming a writer is the offline way to
    # create one (its writer row names no blob).
    created = run_didiz("writer", "claim", "--config", str(dc_config))
    assert created.returncode == 0, created.stderr
    blobs = [put_blob(data, b"first blob"), put_blob(data, b"the second blob")]
    total = sum(path.stat().st_size for _, path in blobs)

    preview = purge(run_didiz, config)
    assert (preview.returncode, preview.stderr) == (0, "")
    lines = preview.stdout.split("\n")
    assert lines[0] == "action\ttarget\tdigest\tsize_bytes\tpath"
    expected_rows = sorted(
        f"dry-run\torphaned-blob\t{digest}\t{path.stat().st_size}\t{path}" for digest, path in blobs
    )
    assert sorted(lines[1:3]) == expected_rows
    assert lines[3:] == [f"summary\tdry-run\torphaned-blobs\t2\t{total}", "scope\tecosystems\t", ""]
    assert all(path.exists() for _, path in blobs)

    # Another process holding the store keeps both modes from touching it.
    with open(data / "didiz.db.lock", "a+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        for args in ((), ("--yes",)):
            refused = purge(run_didiz, config, *args)
            assert refused.returncode == 1
            assert refused.stdout == ""
            assert refused.stderr.startswith("Error: ")
        fcntl.flock(held, fcntl.LOCK_UN)
    assert all(path.exists() for _, path in blobs)

    removed = purge(run_didiz, config, "--yes")
    assert (removed.returncode, removed.stderr) == (0, "")
    assert sorted(removed.stdout.split("\n")[1:3]) == [row.replace("dry-run", "removed", 1) for row in expected_rows]
    assert f"summary\tremoved\torphaned-blobs\t2\t{total}\n" in removed.stdout
    assert not any(path.exists() for _, path in blobs)

    again = purge(run_didiz, config)
    assert again.stdout == (
        "action\ttarget\tdigest\tsize_bytes\tpath\nsummary\tdry-run\torphaned-blobs\t0\t0\nscope\tecosystems\t\n"
    )


def test_orphaned_blob_purge_is_refused_beside_other_nodes(run_didiz, dc_config):
    refused = purge(run_didiz, dc_config)
    assert refused.returncode == 1
    assert refused.stderr == "Error: orphaned blob purge is unsupported while availability mode Dc is configured\n"


def test_resource_purge_names_an_unknown_index(run_didiz, config, dc_config):
    assert run_didiz("writer", "claim", "--config", str(dc_config)).returncode == 0
    refused = run_didiz("cache", "purge", "resource", "--index", "nope", "--resource", "flask", "--config", str(config))
    assert (refused.returncode, refused.stdout) == (1, "")
    assert refused.stderr == "Error: unknown index nope\n"
