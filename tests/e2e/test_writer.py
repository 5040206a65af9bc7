"""`didiz writer claim` and `didiz writer promote` against a data directory of
their own: the single-writer record is created, kept, refused and replaced."""
import pytest



@pytest.fixture
def config(dc_config):
    return dc_config


def writer(run_didiz, config, *args):
    return run_didiz("writer", *args, "--config", str(config))


def test_claim_is_idempotent_and_refuses_another_identity(run_didiz, config, tmp_path):
    for _ in range(2):
        first = writer(run_didiz, config, "claim")
        assert (first.returncode, first.stdout, first.stderr) == (0, "writer\ta\n", "")
    assert (tmp_path / "data" / "didiz.db").is_file()

    other = writer(run_didiz, config, "claim", "--writer-identity", "b")
    assert other.returncode == 1
    assert other.stdout == ""
    assert other.stderr == (
        'Error: claim writer identity "b"\n\nCaused by:\n'
        '    metadata store is claimed by writer "a"; refusing "b"\n'
    )


def test_promote_replaces_the_active_writer(run_didiz, config):
    missing = writer(run_didiz, config, "promote", "b")
    assert missing.returncode == 1
    assert missing.stderr.startswith("Error: open metadata store ")

    assert writer(run_didiz, config, "claim").returncode == 0
    promoted = writer(run_didiz, config, "promote", "b")
    assert (promoted.returncode, promoted.stdout) == (0, "writer\ta\tb\n")

    # The old identity is now refused, the new one accepted.
    assert writer(run_didiz, config, "claim").returncode == 1
    again = writer(run_didiz, config, "claim", "--writer-identity", "b")
    assert (again.returncode, again.stdout) == (0, "writer\tb\n")


def test_promote_refuses_a_node_that_is_not_a_member(run_didiz, config, tmp_path):
    assert writer(run_didiz, config, "claim").returncode == 0
    typo = writer(run_didiz, config, "promote", "bb")
    assert typo.returncode == 1
    assert typo.stdout == ""
    assert typo.stderr == (
        'Error: promote writer from "a" to "bb"\n\nCaused by:\n'
        '    writer "bb" is not a configured availability member\n'
    )
    # The store still names the old writer, so it can start again.
    again = writer(run_didiz, config, "claim")
    assert (again.returncode, again.stdout) == (0, "writer\ta\n")
