"""Our version, specifier and requirement parsers against Debian's packaging library.

didiz_pep440_probe (built beside the didiz binary) answers one hex-encoded query
per line; packaging answers the same queries here. Every table row is asked of
both and the answers must agree. Where we differ from packaging on purpose the
row is left out of the tables and the reason written down below:

- packaging's default pre-release filtering: containment is asked with
  prereleases=True, since we leave that policy to callers;
- project names: we normalise them ourselves, so only the name as written is
  compared;
- numbers above 2**64-1 in a version: we refuse them;
- "extra" comparisons that are not the first term of a marker: we normalise
  the extra name in every comparison, packaging only in the first;
- specifier sets holding two equivalent items (">=1,>=1.0"): packaging keeps
  one of them, we keep both as written;
- marker strings holding a double quote: we write them in single quotes so
  that they read back, packaging writes them in double quotes.
"""
import itertools
import os
import pathlib
import subprocess

import pytest

packaging = pytest.importorskip("packaging")
from packaging.requirements import InvalidRequirement, Requirement  # noqa: E402
from packaging.specifiers import InvalidSpecifier, SpecifierSet  # noqa: E402
from packaging.version import InvalidVersion, Version  # noqa: E402

VERSIONS = [
    # plain releases, epochs, leading zeros and long releases
    "0", "1", "1.0", "1.0.0", "1.0.0.0", "01.02", "1.2.3.4.5.6", "2.0", "2.0.1", "10.0", "1!1.0", "0!1.0",
    "2!0.1", "1!2.0rc1", "18446744073709551615",
    # pre-, post- and development releases in every spelling
    "1.0a1", "1.0A1", "1.0alpha1", "1.0.a1", "1.0-a1", "1.0_a1", "1.0a", "1.0a0", "1.0b2", "1.0beta2",
    "1.0c1", "1.0rc1", "1.0RC1", "1.0pre1", "1.0preview1", "1.0-rc-1", "1.0rc.1", "1.0a-1", "1.0rc-",
    "1.0.post1", "1.0post1", "1.0-post1", "1.0_post1", "1.0.post", "1.0-1", "1.0.r1", "1.0rev2", "1.0r",
    "1.0.dev1", "1.0dev1", "1.0-dev1", "1.0.dev", "1.0_dev_2", "1.0a1.dev1", "1.0a1.post2.dev3",
    "1.0.post1.dev1", "1.0a..dev", "1.0a-+abc", "1.0.post-dev",
    # local labels
    "1.0+local", "1.0+LOCAL.1", "1.0+abc.01", "1.0+ABC-x_y", "1.0+1", "1.0+1.abc", "1.0+abc.1", "1.0+0",
    "1.0a1+abc", "1.0.post1+x", "1.0+abc.def.2",
    # white space and the "v" prefix
    "v1.0", "V2", " 1.0 ", "\t1.0\n", "1.0\u00a0", "\u20031.0",
    # not versions
    "", " ", "v", "a1", "1.", ".1", "1..0", "1.0+", "1.0+a..b", "1.0+-a", "1.0+a-", "1.0_1", "1.0 a1",
    "1.0-", "1!", "!1", "1!2!3", "1.0.*", "1.0a1a2", "1.0.post1.post2", "1.0.dev1.dev2", "1.0dev1a1",
    "1.0rec1", "1.0-beta-", "1.0+ab!c", "banana", "1.0é", "=1.0", "1,0", "1.0;", "1.0 1", "1.0-r-", "1.0post1-",
    "1.0.0-2", "1.0-dev-", "1.0+café",
]

ORDERED = [
    "1.0.dev0", "1.0.dev1", "1.0a1.dev1", "1.0a1", "1.0a1.post1.dev1", "1.0a1.post1", "1.0a2", "1.0b1",
    "1.0rc1", "1.0", "1.0+abc", "1.0+abc.1", "1.0+abc.def", "1.0+1", "1.0+1.abc", "1.0+2",
    "1.0.post1.dev1", "1.0.post1", "1.0.post2", "1.0.1", "1.1.dev1", "1.1", "2", "1!0.1", "1!1.0",
    "0.9", "1.0.0", "1.0.0.0", "1.0.0.0.1", "1.0a0", "1.0a", "1.0+0", "1.0+00",
]

SPECIFIERS = [
    "", ",", " , ", ">=1,,<2", " , >=1",
    # every operator, spaced and not
    "~=1.0", "~=1.4.5", "~=2.2.post3", "~=1.0a1", "~=1.0.dev1", "~= 1.0", "~=1!1.0",
    "==1.0", "== 1.0", "==v1.0", "==1.0.0", "==1.0+local", "==1.0+abc.1", "==1.0.*", "==1.*", "==1.0.0.*",
    "==1!1.*", "==0!1.*", "==2.*", "==1.0a1", "==1.0.post1", "==1.0.dev1",
    "!=1.0", "!=1.0.*", "!=1.0+local", "!=1.*",
    "<=1.0", "<= 1.0", "<=1.0a1", ">=1.0", ">=1.0a1", ">=1.0.post1", ">=1.0.dev0", ">=1.0-1",
    "<1.0", "<1.0a1", "<1.0a2", "<1.0.dev1", "<1.0.post1", "<2", "<1!1.0",
    ">1.0", ">1.0.post1", ">1.0a1", ">1.0.dev1", ">1", ">0.9",
    "===1.0", "===foo", "=== foo", "===", "===1.0.0", "===V1.0",
    # sets
    ">=1.0,<2.0", ">=1.0, <2.0, !=1.5", ">1.0,<1.0", "~=1.0,!=1.2.*", ">=1.0a1,<1.0", "<2,>=1.0",
    " >= 1.0 ", ">=\t1", ">=1,\t<2", ">=\u00a01.0", "\u2003>=1.0", ">=1.0\u3000", "==1.0.*\n",
    # not specifiers
    "1.0", "=1.0", "=>1.0", ">>1.0", ">==1.0", "~=1", "~=1.*", "~=1.0+local", ">=1.0.*", "<1.0.*",
    ">=1.0+local", "<=1.0+abc", "==1.0a1.*", "==1.0.post1.*", "==1.0.dev1.*", "==1.0+local.*",
    "==1.*.*", "==1.0.*+x", "==1.*a1", "==1.0 .*", "===abc def", "===a;b", "===a)b", ">=1.0 <2",
    ">=1.0;", ">=", "==", ">= banana", ">=1.0,banana", "!==1.0", "==1.0,>=", "~=1.0,=1",
]

CANDIDATES = [
    "0.9", "1", "1.0", "1.0.0", "1.0+local", "1.0+abc.1", "1.0a1", "1.0a2", "1.0b1", "1.0rc1", "1.0.dev0",
    "1.0.dev1", "1.0a1.dev1", "1.0.post1", "1.0.post1+x", "1.0.post2", "1.0.1", "1.0.1a1", "1.1", "1.2",
    "1.2.1", "1.4.5", "1.4.6", "1.5", "1.5.0", "1.9.9", "2.0", "2.0.dev1", "2.0a1", "2.2.post3", "2.2.post4",
    "2.3", "3.0", "1!0.5", "1!1.0", "1!1.1", "1!2.0", "0!1.0", "v1.0", "1.0.0.1",
]

REQUIREMENTS = [
    "requests", "requests>=2.0", "requests [security] >= 2.8.1, == 2.8.* ; python_version < '2.7'",
    "name@http://x.com/a.whl", "name @ http://x.com/a.whl ;python_version<'3'",
    "name @ http://x.com/a.whl;python_version<'3'", "name @ file:///a/b", "name @ file://host/a",
    "name @ git+https://g.com/x", "name @ git+ssh://git@github.com/x.git@v1#egg=name", "name @HTTP://x",
    "name (>=1.0)", "name(>=1.0,<2)", "name ( >= 1.0 , < 2 )", "name;os_name=='a'", "name ; os_name=='a'",
    "name; os_name == 'a' and (python_version>'3' or extra == 'x')", "name; 'a' == 'b'",
    "name; os_name == os_name", "name; os.name == 'a'", "name; sys.platform == 'linux'",
    "name; platform.machine == 'x86_64'", "name; platform.version == '1'",
    "name; platform.python_implementation == 'CPython'", "name; python_implementation=='x'",
    "name[]", "name[ a , b ]", "name[a,a]", "name[b,a]", "name[extra-x_y.z]", "na_me.x", "name_", "name_>=1",
    "A.B-C_D", "name ==1.0", "name >=1.0, <2", "name>=1,", "name>=1, ;os_name=='a'",
    "name; os_name in 'ab'", "name; os_name not in 'ab'", "name; os_name not  in 'ab'", "name; os_name ~= 'ab'",
    "name; os_name === 'ab'", "name; (os_name == 'a')", "name; ((os_name=='a'))", 'name; os_name == "a"',
    "name;os_name=='a'and os_name=='b'", "name;(os_name=='a')and(os_name=='b')",
    "name;os_name=='a' or(os_name=='b'and os_name=='c')", "name; os_name=='a' or os_name=='b' and os_name=='c'",
    "name; (os_name=='a' or os_name=='b') and (os_name=='c' or (os_name=='d' and os_name=='e'))",
    "name; extra == 'Foo_Bar'", "name; 'Foo.Bar' == extra", "name; platform_release >= '1'",
    "name;implementation_version<'3'", "name; implementation_name == 'cpython'",
    "name; python_full_version == '3.*'", "name; platform_system=='Linux'", "name;\tos_name=='a'",
    "name\t>=1", "  name  ", "name===foo", "name (===x)", "name==1.0.*", "name==1.0+local", "name===",
    "name ()", "name[a]>=1;os_name=='a'", "name>=\u00a01.0", "name (  ==  1.0.*  )", "name[a] @ http://x/y", "Name123", "1name", "name; os_name==''",
    # not requirements
    "", " ", ">=1.0", "-name", "name-", "name.", "[a]", "name[a,]", "name[a b]", "name[a", "name[,a]",
    "name>=1.0 <2", "name>=1.0;", "name ; ", "name @ ", "name @ /a/b", "name @ file:/a/b", "name @ http://",
    "name @ x.com/a", "name (>=1.0", "name >=1.0)", "name; os_name == 'a' AND os_name=='b'",
    "name; os_name notin 'ab'", "name; os_name = 'a'", "name; foo == 'a'", "name; os_name == 'a",
    "name; python_version > '3' or", "name; and os_name=='a'", "name; os_name=='a' extra",
    "name @ http://x ; os_name=='a' extra", "name>=1.0 @ http://x", "name==1.0.*.1", "name>=1.0+abc",
    "name~=1", "na;me", "namé", "name; os_nameX == 'a'", "name; (os_name=='a'", "name; os_name=='a')",
    "name; os_name=='a'andos_name=='b'", "name >= banana", "name==", "name; ()", "name\n",
    "name; os_name == 'a' or or os_name == 'b'", "name[a]]", "name[[a]", "name\u00a0>=1", "name>=1\u00a0",
    "name ; os_name == 'a'\u00a0",
]


def _probe() -> pathlib.Path:
    env = os.environ.get("DIDIZ_PEP440_PROBE")
    if env:
        return pathlib.Path(env)
    from conftest import _binary  # the probe is built beside the didiz binary

    return _binary().parent / "didiz_pep440_probe"


def _hex(text: str) -> str:
    data = text.encode("utf-8")
    return data.hex() if data else "-"


def _unhex(field: str) -> str:
    return "" if field == "-" else bytes.fromhex(field).decode("utf-8")


def _ask(queries):
    """Sends (command, *texts) queries to the probe; returns its answer lines."""
    lines = "".join(" ".join([q[0], *(_hex(t) for t in q[1:])]) + "\n" for q in queries)
    done = subprocess.run([str(_probe())], input=lines, capture_output=True, text=True, timeout=120,
                          env={**os.environ, "ASAN_OPTIONS": "detect_leaks=1"})
    assert done.returncode == 0, done.stderr
    answers = done.stdout.splitlines()
    assert len(answers) == len(queries)
    return answers


def _compare(queries, expected):
    got = _ask(queries)
    wrong = [(q, e, g) for q, e, g in zip(queries, expected, got) if e != g]
    assert not wrong, "\n".join(f"{q!r}: packaging {e!r}, ours {g!r}" for q, e, g in wrong[:40])


def _version_answer(text):
    try:
        return "ok " + _hex(str(Version(text)))
    except InvalidVersion:
        return "err"


def _set_items(spec_set):
    return ",".join(sorted(str(s) for s in spec_set))


def _specifier_answer(text):
    try:
        return "ok " + _hex(_set_items(SpecifierSet(text)))
    except InvalidSpecifier:
        return "err"


def test_versions_parse_to_the_same_canonical_text():
    _compare([("V", v) for v in VERSIONS], [_version_answer(v) for v in VERSIONS])


def test_versions_order_the_same_way():
    pairs = list(itertools.product(ORDERED, repeat=2))

    def cmp(a, b):
        x, y = Version(a), Version(b)
        return "-1" if x < y else "1" if x > y else "0"

    _compare([("O", a, b) for a, b in pairs], [cmp(a, b) for a, b in pairs])


def test_specifier_sets_parse_the_same_way():
    _compare([("S", s) for s in SPECIFIERS], [_specifier_answer(s) for s in SPECIFIERS])


def test_specifier_sets_contain_the_same_versions():
    valid = []
    for s in SPECIFIERS:
        try:
            valid.append((s, SpecifierSet(s)))
        except InvalidSpecifier:
            pass
    assert len(valid) > 60
    queries, expected = [], []
    for (text, spec_set), candidate in itertools.product(valid, CANDIDATES):
        queries.append(("C", text, candidate))
        expected.append("1" if spec_set.contains(Version(candidate), prereleases=True) else "0")
    assert "1" in expected and "0" in expected
    _compare(queries, expected)


def _requirement_answer(text):
    try:
        r = Requirement(text)
    except InvalidRequirement:
        return "err"
    fields = [r.name, ",".join(sorted(r.extras)), _set_items(r.specifier), r.url or "",
              str(r.marker) if r.marker else ""]
    return "ok " + " ".join(_hex(f) for f in fields)


def test_requirements_parse_the_same_way():
    expected = [_requirement_answer(r) for r in REQUIREMENTS]
    assert sum(e == "err" for e in expected) > 30 and sum(e != "err" for e in expected) > 50
    _compare([("R", r) for r in REQUIREMENTS], expected)
