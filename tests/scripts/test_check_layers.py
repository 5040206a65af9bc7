"""scripts/check-layers against small source trees made for each case."""
import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")


def run(root, *extra):
    return subprocess.run([sys.executable, SCRIPT, "--root", str(root), *extra],
                          capture_output=True, text=True)


def tree(tmp_path, files):
    """Writes {relative path: text}; every header named in an include exists."""
    base = {
        "src/core/try.hpp": "",
        "src/storage/meta/store.hpp": '#include "core/try.hpp"\n',
        "src/events/queue.hpp": "",
        "src/upstream/client.hpp": "",
        "src/app/entry.hpp": "",
        "src/ecosystem/pypi/name.hpp": "",
        "src/ecosystem/oci/manifest.hpp": "",
        "src/http/router.hpp": "",
    }
    base.update(files)
    for rel, text in base.items():
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


ALLOWED = [
    ("src/storage/meta/x.cpp", '#include "core/try.hpp"\n#include "storage/meta/store.hpp"\n'),
    ("src/app/x.cpp", '#include "ecosystem/pypi/name.hpp"\n#include "http/router.hpp"\n'),
    ("src/main.cpp", '#include "app/entry.hpp"\n'),
    ("tests/storage/meta/store_test.cpp", '#include "storage/meta/store.hpp"\n#include "helper.hpp"\n'),
    ("tests/storage/meta/helper.hpp", '#include "core/try.hpp"\n'),
    ("tests/events/x_test.cpp", '#include "support/temp_dir.hpp"\n'),
    ("tests/support/temp_dir.hpp", '#include "core/try.hpp"\n'),
    ("src/core/x.cpp", '#include <boost/asio.hpp>\n#include "not/ours.hpp"\n'),
    ("tests/fuzz/storage_keys_fuzz.cpp", '#include "storage/meta/store.hpp"\n'),
]

REFUSED = [
    # the edge the layer list exists to stop: storage reaching up into app
    ("src/storage/meta/bad.cpp", '#include "app/entry.hpp"\n', "storage may not include app"),
    # one step: upstream and events do not include each other
    ("src/upstream/bad.cpp", '#include "events/queue.hpp"\n', "upstream may not include events"),
    ("src/ecosystem/pypi/bad.cpp", '#include "ecosystem/oci/manifest.hpp"\n', "pypi may not include oci"),
    # a test is held to the layers of the component it tests
    ("tests/storage/meta/bad_test.cpp", '  #  include "app/entry.hpp"\n', "storage may not include app"),
    ("tests/support/bad.hpp", '#include "storage/meta/store.hpp"\n', "support may not include storage"),
    ("tests/fuzz/base64_fuzz.cpp", '#include "storage/meta/store.hpp"\n', "core may not include storage"),
]


@pytest.mark.parametrize("rel,text", ALLOWED)
def test_allowed_edges_pass(tmp_path, rel, text):
    r = run(tree(tmp_path, {rel: text}))
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("rel,text,why", REFUSED)
def test_refused_edges_fail_naming_the_file(tmp_path, rel, text, why):
    r = run(tree(tmp_path, {rel: text}))
    assert r.returncode == 1
    assert f"{rel}:1: {why}" in r.stderr


def test_a_component_outside_the_list_is_refused(tmp_path):
    r = run(tree(tmp_path, {"src/gadgets/x.cpp": '#include "core/try.hpp"\n'}))
    assert r.returncode == 1
    assert "src/gadgets is not a component of the layer list" in r.stderr


def test_design_document_must_state_the_same_list(tmp_path):
    root = tree(tmp_path, {})
    same = tmp_path / "same.md"
    same.write_text("Layers: core → log → archive, config, identity, net → storage → upstream, events, index, "
                    "pql/search → driver, ha → http → ecosystem adapters, web → app. Components...\n")
    other = tmp_path / "other.md"
    other.write_text("Layers: core → log → archive, config, identity, net → storage → upstream, events, index, "
                     "pql/search → driver → http → ecosystem adapters, web → app.\n")
    assert run(root, "--design", str(same)).returncode == 0
    r = run(root, "--design", str(other))
    assert r.returncode == 1
    assert "states the layers as" in r.stderr


def test_the_repository_itself_passes():
    r = run(os.path.join(os.path.dirname(SCRIPT), ".."))
    assert r.returncode == 0, r.stderr
