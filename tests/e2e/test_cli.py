"""The command line of the built binary: version, help, usage errors, the report
of a failed command, and the process details (streams, exit statuses, program
name, colour, closed pipes)."""
import os
import pty
import subprocess

import pytest

ROOT_HELP = """\
Multi-ecosystem artifact cache and private registry.

Usage: didiz <COMMAND>

Commands:
  serve                    Run the server
  init                     Initialize a data directory
  config                   Validate a resolved configuration without starting the server
  bootstrap-administrator  Create the first local administrator
  revocation               Create, inspect, list, and lift digest revocations
  config-snippet           Print client configuration for one index
  index                    List and inspect the configured indexes
  job                      Inspect durable job-run history
  cache                    Inspect and maintain the on-disk cache
  backup                   Create and verify offline backups
  restore                  Restore an offline backup into a data directory
  import-dir               Import local artifacts into a hosted index
  policy                   Preview index policy decisions against cached records
  quota                    Report configured limits and committed and reserved use per repository
  retention                Preview and export a repository's retention plan
  writer                   Inspect and change the single-writer identity
  mirror                   Plan, sync, and verify a cached index's mirror working set
  openapi                  Print the `OpenAPI` description of the HTTP API as JSON
  help                     Print this message or the help of the given subcommand(s)

Options:
  -h, --help               Print help
  -V, --version            Print version

Examples:
  didiz serve
  didiz serve --port 8080 --data-dir /var/lib/didiz
  didiz serve --config didiz.toml -v

Documentation: https://didiz.dev/docs
"""

SERVE_HELP = """\
Run the server

Usage: didiz serve [OPTIONS]

Options:
  -c, --config <CONFIG>                    Path to a TOML config file
      --host <HOST>                        Bind IP address or DNS hostname. IPv6 literals do not need brackets
      --port <PORT>                        Bind port
      --data-dir <DATA_DIR>                Data directory
      --writer-identity <WRITER_IDENTITY>  Identity allowed to write this metadata store
      --node-identity <NODE_IDENTITY>      This node's own identity in an `ha` consensus roster, naming its member entry
      --offline                            Serve configured cached indexes without upstream access
      --read-only                          Run as a read replica, rejecting mutations and upstream cache fills
  -h, --help                               Print help

Logging:
      --log-level <LOG_LEVEL>              Log level filter, e.g. `info` or `didiz_upstream=debug`
  -v, --verbose...                         Increase log verbosity: `-v` for debug, `-vv` for trace
      --log-format <LOG_FORMAT>            Log output format [possible values: pretty, json]
      --log-sink <LOG_SINK>                Log sink [possible values: stdout, file, journald, syslog]
      --log-file <LOG_FILE>                Log file path, used when `--log-sink file`

Examples:
  didiz serve
  didiz serve --host 0.0.0.0 --port 4433
  didiz serve --config didiz.toml --log-format json --log-sink file --log-file didiz.log
"""

QUOTA_HELP = """\
Report configured limits and committed and reserved use per repository

Usage: didiz quota <COMMAND>

Commands:
  list        List every repository's quota as a table
  inspect     Inspect one repository's quota as JSON
  help        Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
"""

MORE = "\nFor more information, try '--help'.\n"


def test_version(run_didiz):
    r = run_didiz("--version")
    assert (r.returncode, r.stdout, r.stderr) == (0, "didiz 2026.1010.0\n", "")


@pytest.mark.parametrize(
    "args,expected",
    [
        (["-h"], ROOT_HELP),
        (["--help"], ROOT_HELP),
        (["help"], ROOT_HELP),
        (["help", "serve"], SERVE_HELP),
        (["serve", "--help"], SERVE_HELP),
        (["help", "quota"], QUOTA_HELP),
    ],
)
def test_requested_help_goes_to_stdout(run_didiz, args, expected):
    r = run_didiz(*args)
    assert (r.returncode, r.stdout, r.stderr) == (0, expected, "")


@pytest.mark.parametrize("args,expected", [([], ROOT_HELP), (["quota"], QUOTA_HELP)])
def test_bare_program_or_group_prints_help_as_usage_error(run_didiz, args, expected):
    r = run_didiz(*args)
    assert (r.returncode, r.stdout, r.stderr) == (2, "", expected)


@pytest.mark.parametrize(
    "args,report",
    [
        (
            ["serve", "--port", "65536"],
            "error: invalid value '65536' for '--port <PORT>': the value must be at most 65535\n"
            "\nUsage: didiz serve [OPTIONS]\n",
        ),
        (
            ["serve", "--log-format", "JSON"],
            "error: invalid value 'JSON' for '--log-format <LOG_FORMAT>'\n"
            "  [possible values: pretty, json]\n"
            "\nUsage: didiz serve [OPTIONS]\n",
        ),
        (
            ["serve", "--port", "1", "--port", "2"],
            "error: the argument '--port <PORT>' cannot be used multiple times\n"
            "\nUsage: didiz serve [OPTIONS]\n",
        ),
        (
            ["--port", "8080", "serve"],
            "error: unexpected argument '--port' found\n\nUsage: didiz <COMMAND>\n",
        ),
        (
            ["serve", "--version"],
            "error: unexpected argument '--version' found\n"
            "  tip: a similar argument exists: '--verbose'\n"
            "\nUsage: didiz serve [OPTIONS]\n",
        ),
    ],
)
def test_usage_errors_report_on_stderr_with_status_2(run_didiz, tmp_path, args, report):
    r = run_didiz(*args)
    assert (r.returncode, r.stdout, r.stderr) == (2, "", report + MORE)
    assert list(tmp_path.iterdir()) == []


def test_a_command_that_cannot_run_fails_with_the_error_report(run_didiz, tmp_path):
    r = run_didiz("config-snippet", "--base-url", "u", "--index", "i", "f")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "Error: config-snippet: client-snippet support is not built yet\n"
    assert list(tmp_path.iterdir()) == []


def test_usage_lines_show_the_name_the_program_was_started_as(didiz_bin, tmp_path):
    link = tmp_path / "didiz-dev"
    link.symlink_to(didiz_bin)
    r = subprocess.run([str(link), "serve", "--port", "x"], capture_output=True, text=True,
                       env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
    assert r.returncode == 2
    assert "\nUsage: didiz-dev serve [OPTIONS]\n" in r.stderr


def test_help_into_a_closed_pipe_ends_quietly_with_its_status(didiz_bin):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        p = subprocess.run([str(didiz_bin), "--help"], stdout=write_end, stderr=subprocess.PIPE,
                           env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
    finally:
        os.close(write_end)
    assert p.returncode == 0
    assert p.stderr == b""


def _on_terminal(didiz_bin, *args, env=None):
    """Runs didiz with stderr on a pseudo-terminal; returns (status, what it wrote there)."""
    main, secondary = pty.openpty()
    full_env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    full_env.update({"ASAN_OPTIONS": "detect_leaks=0", "TERM": "xterm"}, **(env or {}))
    p = subprocess.Popen([str(didiz_bin), *args], stdout=subprocess.DEVNULL, stderr=secondary, env=full_env)
    os.close(secondary)
    chunks = []
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the terminal closes when the process ends
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(main)
    return p.wait(timeout=30), b"".join(chunks).decode()


def test_errors_are_coloured_on_a_terminal_unless_no_color(didiz_bin):
    status, out = _on_terminal(didiz_bin, "serve", "--port", "x")
    assert status == 2
    assert "\x1b[1m\x1b[31merror:\x1b[0m" in out
    status, out = _on_terminal(didiz_bin, "serve", "--port", "x", env={"NO_COLOR": "1"})
    assert status == 2
    assert "\x1b[" not in out and "error: invalid value 'x' for '--port <PORT>'" in out
