"""`config check`, `index list` and `index show` against the built binary."""
import pytest

VALID_EMPTY = "index = []\n"

PRIMARY = '[availability.replication]\nrole = "primary"\nsource = "src \\"1\\""\ntoken = "t"\n'
ROSTER = (
    '[[availability.member]]\nnode = "w"\ndc = "east"\naddress = "http://10.0.0.1:4460"\nrole = "writer"\n'
    '[[availability.member]]\nnode = "r"\ndc = "west"\naddress = "http://10.0.0.2:4460"\nrole = "replica"\n'
)


def write(tmp_path, text, name="f.toml"):
    path = tmp_path / name
    path.write_text(text)
    return name


def test_valid_configuration_prints_the_summary(run_didiz, tmp_path):
    name = write(tmp_path, VALID_EMPTY)
    result = run_didiz("config", "check", "-c", name)
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "configuration is valid\n"
        "  listen: http://127.0.0.1:4433\n"
        "  indexes: 0 configured indexes\n"
        "  availability: none (single node)\n"
    )
    assert result.stderr == ""


@pytest.mark.parametrize(
    "text,args,listen,availability",
    [
        ('[tls]\ncert = "c.pem"\nkey = "k.pem"\n', ("--port", "9443"), "https://127.0.0.1:9443", "none (single node)"),
        ('[acme]\ndomains = ["d.example"]\ncontact = "m"\n', ("--host", "::1"), "https+acme://[::1]:4433", "none (single node)"),
        (
            '[availability]\nmode = "dc"\ngroup = "g"\n' + PRIMARY + ROSTER,
            (),
            "http://127.0.0.1:4433",
            'dc (primary, source "src \\"1\\""), group "g" (2 members)',
        ),
        (
            '[availability]\nmode = "dc"\n[availability.write_ack]\npolicy = "local"\n'
            '[availability.replication]\nrole = "replica"\nupstream = "up"\ntoken_file = "t"\n',
            ("--writer-identity", "w"),
            "http://127.0.0.1:4433",
            'dc (replica, upstream "up")',
        ),
    ],
)
def test_summary_lines_follow_the_configuration(run_didiz, tmp_path, text, args, listen, availability):
    name = write(tmp_path, VALID_EMPTY + text)
    result = run_didiz("config", "check", "-c", name, *args)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[1] == "  listen: " + listen
    assert lines[3] == "  availability: " + availability


def test_file_sink_without_path_fails_under_the_logging_context(run_didiz, tmp_path):
    name = write(tmp_path, VALID_EMPTY)
    result = run_didiz("config", "check", "-c", name, "--log-sink", "file")
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == (
        "Error: validate logging configuration\n\nCaused by:\n"
        "    log sink 'file' requires a log file path (--log-file or log.file)\n"
    )
    with_path = run_didiz("config", "check", "-c", name, "--log-sink", "file", "--log-file", "logs/d.log")
    assert with_path.returncode == 0, with_path.stderr


@pytest.mark.parametrize(
    "env,text,message",
    [
        ({"DIDIZ_PORT": "65536"}, VALID_EMPTY,
         "Error: invalid environment variable DIDIZ_PORT: number too large to fit in target type\n"),
        ({"DIDIZ_LOG_SINK": "console"}, VALID_EMPTY,
         "Error: invalid environment variable DIDIZ_LOG_SINK: invalid variant: console\n"),
        ({"DIDIZ_CACHE_TTL_SECS": "-5"}, VALID_EMPTY, "Error: `cache_ttl_secs` must be non-negative, got -5\n"),
        ({}, '[[index]]\nname = "p"\necosystem = "pypi"\nhosted = true\n',
         "Error: index p: ecosystem pypi is not installed\n"),
        ({}, VALID_EMPTY + '[auth]\nsigning_key = "short"\n',
         "Error: `auth.signing_key` must contain at least 32 bytes\n"),
        ({}, VALID_EMPTY + '[auth]\nsigning_key_file = "absent.key"\n',
         "Error: read `auth.signing_key`\n\nCaused by:\n"
         "    failed to read config file absent.key: No such file or directory\n"),
    ],
)
def test_invalid_configurations_fail_and_print_nothing(run_didiz, tmp_path, env, text, message):
    name = write(tmp_path, text)
    result = run_didiz("config", "check", "-c", name, env=env)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == message


def test_unresolvable_host_uses_the_check_wording(run_didiz, tmp_path):
    name = write(tmp_path, VALID_EMPTY)
    # An empty host resolves nowhere without leaving the machine.
    result = run_didiz("config", "check", "-c", name, "--host", "")
    assert result.returncode == 1
    assert result.stderr.startswith('Error: `host` "" with `port` 4433 cannot resolve to a listen address: ')


def test_index_commands_without_indexes(run_didiz, tmp_path):
    name = write(tmp_path, VALID_EMPTY)
    listed = run_didiz("index", "list", "-c", name, "--ecosystem", "pypi")
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout == "name\troute\tecosystem\tkind\tuploads\n"
    shown = run_didiz("index", "show", 'a"b', "-c", name)
    assert shown.returncode == 1
    assert shown.stdout == ""
    assert shown.stderr == 'Error: unknown index "a\\"b"\n'


def test_operator_commands_log_nothing(run_didiz, tmp_path):
    name = write(tmp_path, VALID_EMPTY + '[log]\nlevel = "trace"\n')
    result = run_didiz("config", "check", "-c", name, "-vv")
    assert result.returncode == 0
    assert result.stdout.startswith("configuration is valid\n")
    assert result.stdout.count("\n") == 4
