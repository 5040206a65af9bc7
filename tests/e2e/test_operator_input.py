"""Operator commands against hostile or careless input: control characters never
reach the terminal, values the system would read differently are refused, and
the README's minimal configurations work as written."""
import os
import pathlib
import re
import stat

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def readme_toml_blocks():
    """The ```toml blocks of the README's usage section, in order, unindented."""
    text = README.read_text()
    blocks = re.findall(r"^( *)```toml\n(.*?)^\1```", text, flags=re.S | re.M)
    return ["\n".join(line[len(indent):] for line in body.splitlines()) + "\n" for indent, body in blocks]


def test_readme_minimal_configurations_work_in_an_empty_directory(run_didiz, tmp_path):
    data_only, writer = readme_toml_blocks()

    # Without any file.
    for args in (("init",), ("config", "check"), ("index", "list")):
        result = run_didiz(*args)
        assert result.returncode == 0, (args, result.stderr)
    assert (tmp_path / "didiz-data").is_dir()

    fresh = tmp_path / "with-file"
    fresh.mkdir()
    (fresh / "didiz.toml").write_text(data_only)
    for args in (("init",), ("config", "check"), ("index", "list")):
        result = run_didiz(*args, "-c", "didiz.toml", cwd=fresh)
        assert result.returncode == 0, (args, result.stderr)
    assert (fresh / "didiz-data").is_dir()

    (fresh / "pw").write_text("long passphrase\n")
    admin = run_didiz("bootstrap-administrator", "--data-dir", "didiz-data", "--password-file", "pw", "Alice",
                      cwd=fresh)
    assert admin.returncode == 0, admin.stderr
    assert re.fullmatch(r"administrator\tusr_[0-9a-f]{32}\tAlice\n", admin.stdout)

    writers = tmp_path / "writers"
    writers.mkdir()
    (writers / "didiz.toml").write_text(writer)
    claim = run_didiz("writer", "claim", "-c", "didiz.toml", cwd=writers)
    assert (claim.returncode, claim.stdout, claim.stderr) == (0, "writer\ta\n", "")
    promote = run_didiz("writer", "promote", "b", "-c", "didiz.toml", cwd=writers)
    assert promote.returncode == 0, promote.stderr
    assert (writers / "didiz-data" / "didiz.db").is_file()


@pytest.mark.parametrize("text", [
    'port = "x" # \x1b[2J\x1b]0;owned\x07\n',
    'port = "\\e[2J"\n',
    '[log]\nformat = "\\u001b[2J"\n',
    '"\\u001b[2J" = 1\n',
])
def test_config_errors_show_control_characters_as_escapes(run_didiz, tmp_path, text):
    (tmp_path / "didiz.toml").write_text(text)
    result = run_didiz("config", "check", "-c", "didiz.toml")
    assert result.returncode == 1
    assert "\x1b" not in result.stderr and "\x07" not in result.stderr
    assert "\\u{1b}" in result.stderr, result.stderr


def test_a_long_config_line_is_cut_in_the_error(run_didiz, tmp_path):
    (tmp_path / "didiz.toml").write_text("port = [" + "0," * 200000 + "]\n")
    result = run_didiz("config", "check", "-c", "didiz.toml")
    assert result.returncode == 1
    assert "invalid type: sequence, expected u16" in result.stderr
    assert len(result.stderr) < 1000, len(result.stderr)


def test_an_oversize_config_file_is_refused_naming_the_bound(run_didiz, tmp_path):
    with open(tmp_path / "didiz.toml", "w") as f:
        f.write("#" * (16 * 1024 * 1024) + "\n")
    result = run_didiz("config", "check", "-c", "didiz.toml")
    assert result.returncode == 1
    assert result.stderr == ("Error: failed to read config file didiz.toml: the file is larger than the limit "
                             "of 16 MiB (16777216 bytes) for a configuration file\n")


@pytest.mark.parametrize("text, message", [
    ('host = "127.0.0.1\\u0000.evil"\n', "`host` must not contain a NUL character"),
    ('data_dir = "d\\u0000x"\n', "expected a path string without NUL characters"),
    ('data_dir = ""\n', "`data_dir` must not be empty"),
])
def test_values_the_system_would_misread_are_refused(run_didiz, tmp_path, text, message):
    (tmp_path / "didiz.toml").write_text(text)
    for command in (("config", "check"), ("init",)):
        result = run_didiz(*command, "-c", "didiz.toml")
        assert result.returncode == 1, command
        assert message in result.stderr, result.stderr
    assert not (tmp_path / "d").exists() and not (tmp_path / "didiz-data").exists()


def test_a_variable_that_is_not_utf8_counts_as_unset_with_a_warning(run_didiz, tmp_path):
    # The surrogate escape turns into the single byte 0xff in the environment.
    result = run_didiz("init", env={"DIDIZ_DATA_DIR": "d\udcff"})
    assert result.returncode == 0, result.stderr
    assert "warning: environment variable DIDIZ_DATA_DIR is not valid UTF-8 and is ignored\n" in result.stderr
    assert (tmp_path / "didiz-data").is_dir()


def test_init_makes_the_data_directory_private_and_names_the_path_on_failure(run_didiz, tmp_path):
    result = run_didiz("init", "--data-dir", "parent/data")
    assert result.returncode == 0, result.stderr
    assert stat.S_IMODE(os.stat(tmp_path / "parent" / "data").st_mode) == 0o700

    (tmp_path / "file").write_text("x")
    failed = run_didiz("init", "--data-dir", "file/sub")
    assert failed.returncode == 1
    assert failed.stderr == "Error: failed to create data directory file/sub: Not a directory\n"


@pytest.mark.parametrize("name", ["root\tadmin", "two\nlines", "ad\x1b[2Jmin"])
def test_display_names_with_control_characters_are_refused(run_didiz, tmp_path, name):
    (tmp_path / "pw").write_text("long passphrase\n")
    result = run_didiz("bootstrap-administrator", "--data-dir", "data", "--password-file", "pw", name)
    assert result.returncode == 1
    assert result.stdout == ""
    assert "must not contain control characters" in result.stderr
    assert "\x1b" not in result.stderr
