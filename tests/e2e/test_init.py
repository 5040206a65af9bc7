"""`init` against the built binary: resolution, logging and the data directory."""
import json


def test_init_twice_creates_then_keeps_the_directory(run_didiz, tmp_path):
    first = run_didiz("init", "--data-dir", "a/b/c", "--log-format", "json")
    assert first.returncode == 0, first.stderr
    assert (tmp_path / "a/b/c").is_dir()
    event = json.loads(first.stdout.strip().splitlines()[-1])
    assert event["level"] == "INFO"
    assert event["target"] == "didiz::app::indexes"
    assert event["fields"]["message"] == "initialized data directory"
    assert event["fields"]["path"] == "a/b/c"
    (tmp_path / "a/b/c/keep").write_text("x")

    second = run_didiz("init", "--data-dir", "a/b/c", "--log-format", "json")
    assert second.returncode == 0, second.stderr
    event = json.loads(second.stdout.strip().splitlines()[-1])
    assert event["fields"]["message"] == "data directory already exists"
    assert (tmp_path / "a/b/c/keep").read_text() == "x"


def test_init_takes_the_directory_from_each_layer(run_didiz, tmp_path):
    (tmp_path / "f.toml").write_text('data_dir = "from-file"\n')
    assert run_didiz("init", "-c", "f.toml").returncode == 0
    assert (tmp_path / "from-file").is_dir()
    assert run_didiz("init", "-c", "f.toml", env={"DIDIZ_DATA_DIR": "from-env"}).returncode == 0
    assert (tmp_path / "from-env").is_dir()
    assert run_didiz("init").returncode == 0
    assert (tmp_path / "didiz-data").is_dir()


def test_init_refuses_a_regular_file(run_didiz, tmp_path):
    (tmp_path / "plain").write_text("content")
    result = run_didiz("init", "--data-dir", "plain")
    assert result.returncode == 1
    assert result.stderr == "Error: data directory plain exists and is not a directory\n"
    assert (tmp_path / "plain").read_text() == "content"


def test_init_checks_the_log_file_precondition_bare(run_didiz, tmp_path):
    result = run_didiz("init", "--data-dir", "d", "--log-sink", "file")
    assert result.returncode == 1
    assert result.stderr == "Error: log sink 'file' requires a log file path (--log-file or log.file)\n"
    assert not (tmp_path / "d").exists()


def test_init_writes_its_events_to_the_log_file(run_didiz, tmp_path):
    result = run_didiz("init", "--data-dir", "d", "--log-sink", "file", "--log-file", "logs/didiz.log")
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    logs = list((tmp_path / "logs").iterdir())
    assert len(logs) == 1
    assert "initialized data directory" in logs[0].read_text()
