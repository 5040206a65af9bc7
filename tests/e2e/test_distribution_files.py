"""Real wheels and sdists, built here with the Python build tools, through our
distribution checks (the didiz_distribution_probe program built beside didiz).

The build tools are Debian's setuptools and wheel, driven by python3-build
without isolation. Their setuptools writes core metadata 2.1: its sdists are
therefore refused by the sdist rule that PKG-INFO be 2.2 or later, and a
License-File field (which that metadata version does not allow) keeps a
licensed wheel from being uploaded. The tests pin those answers and also check
the accepted path, with one sdist whose PKG-INFO the standard library's
tarfile rewrites to 2.2 and nothing else.
"""
import hashlib
import io
import json
import pathlib
import subprocess
import tarfile
import zipfile

import pytest

PYTHON = "/usr/bin/python3"

PYPROJECT = """\
[build-system]
requires = ["setuptools"]
build-backend = "setuptools.build_meta"

[project]
name = "Demo_Pkg"
version = "1.0.0"
requires-python = ">=3.8"
dependencies = ["requests>=2; python_version >= '3.8'"]
classifiers = ["Programming Language :: Python :: 3"]

[project.scripts]
demo-cli = "demo_pkg:main"
"""


def _probe() -> pathlib.Path:
    from conftest import _binary  # the probe is built beside the didiz binary

    return _binary().parent / "didiz_distribution_probe"


def probe(*args):
    done = subprocess.run([str(_probe()), *map(str, args)], capture_output=True, text=True, timeout=120,
                          env={"ASAN_OPTIONS": "detect_leaks=1"})
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def build_project(root: pathlib.Path, with_license: bool) -> pathlib.Path:
    (root / "src" / "demo_pkg").mkdir(parents=True)
    (root / "src" / "demo_pkg" / "__init__.py").write_text("def main():\n    return 0\n")
    (root / "pyproject.toml").write_text(PYPROJECT)
    if with_license:
        (root / "LICENSE").write_text("MIT License\n")
    out = root / "dist"
    subprocess.run([PYTHON, "-m", "build", "--no-isolation", "--outdir", str(out), str(root)], check=True,
                   capture_output=True, timeout=300)
    return out


@pytest.fixture(scope="module")
def licensed(tmp_path_factory):
    return build_project(tmp_path_factory.mktemp("licensed"), with_license=True)


@pytest.fixture(scope="module")
def unlicensed(tmp_path_factory):
    return build_project(tmp_path_factory.mktemp("unlicensed"), with_license=False)


def only(directory: pathlib.Path, pattern: str) -> pathlib.Path:
    (found,) = directory.glob(pattern)
    return found


def test_real_wheel_is_inspected(licensed):
    wheel = only(licensed, "*.whl")
    got = probe("inspect", wheel.name, wheel)
    with zipfile.ZipFile(wheel) as z:
        metadata = z.read("Demo_Pkg-1.0.0.dist-info/METADATA").decode()
    assert got == {"metadata": metadata, "missing_license_files": ["LICENSE"]}, got
    # This setuptools keeps LICENSE beside METADATA, not under licenses/.
    assert "License-File: LICENSE" in metadata


def test_real_sdist_is_walked_to_its_metadata_rule(licensed):
    sdist = only(licensed, "*.tar.gz")
    assert probe("inspect", sdist.name, sdist) == {
        "error": "invalid sdist: PKG-INFO Metadata-Version 2.1 is older than the required 2.2"}


def rewrite_pkg_info(sdist: pathlib.Path, target: pathlib.Path) -> str:
    """Copies the sdist member by member, PKG-INFO declaring 2.2."""
    new_pkg_info = None
    with tarfile.open(sdist, "r:gz") as src, tarfile.open(target, "w:gz", format=tarfile.PAX_FORMAT) as dst:
        for member in src.getmembers():
            data = src.extractfile(member).read() if member.isfile() else None
            if member.name == "Demo_Pkg-1.0.0/PKG-INFO":
                data = data.replace(b"Metadata-Version: 2.1", b"Metadata-Version: 2.2", 1)
                new_pkg_info = data.decode()
                member.size = len(data)
            dst.addfile(member, io.BytesIO(data) if data is not None else None)
    assert new_pkg_info is not None
    return new_pkg_info


def test_real_sdist_layout_passes_with_current_metadata(licensed, tmp_path):
    sdist = only(licensed, "*.tar.gz")
    target = tmp_path / sdist.name
    pkg_info = rewrite_pkg_info(sdist, target)
    assert probe("inspect", target.name, target) == {"metadata": pkg_info, "missing_license_files": []}
    # The same archive under a name with another letter case is outside its
    # required top-level directory.
    renamed = tmp_path / "demo_pkg-1.0.0.tar.gz"
    renamed.write_bytes(target.read_bytes())
    got = probe("inspect", renamed.name, renamed)
    assert got["error"].startswith("invalid sdist: archive entry Demo_Pkg-1.0.0")
    assert got["error"].endswith("is outside required top-level directory demo_pkg-1.0.0")


def upload_fields(path: pathlib.Path, filetype: str):
    digest = hashlib.sha256(path.read_bytes()).hexdigest()
    return [":action=file_upload", "name=Demo_Pkg", "version=1.0.0", f"filetype={filetype}",
            f"sha256_digest={digest}", "metadata_version=2.1", "requires_python=>=3.8"]


def test_real_wheel_passes_the_upload_check(unlicensed):
    wheel = only(unlicensed, "*.whl")
    got = probe("upload", wheel.name, wheel, *upload_fields(wheel, "bdist_wheel"))
    digest = hashlib.sha256(wheel.read_bytes()).hexdigest()
    assert got == {"project": "demo-pkg", "url": f"/pypi/hosted/files/{digest}/{wheel.name}",
                   "requires_python": ">=3.8", "upload_time": "2023-11-14T22:13:20Z", "imports": "Before25"}, got


@pytest.mark.parametrize("field, value, answer", [
    ("filetype", "sdist", 'filetype "sdist" does not match filename; expected "bdist_wheel"'),
    ("sha256_digest", "0" * 64, "sha256_digest mismatch"),
    ("metadata_version", "2.2", 'metadata Metadata-Version "2.1" does not match upload value "2.2"'),
    ("name", "other", 'filename project "Demo_Pkg" does not match upload name "other"'),
])
def test_real_wheel_with_a_disagreeing_form(unlicensed, field, value, answer):
    wheel = only(unlicensed, "*.whl")
    fields = [f for f in upload_fields(wheel, "bdist_wheel") if not f.startswith(field + "=")]
    assert probe("upload", wheel.name, wheel, *fields, f"{field}={value}") == {"error": answer}


def test_licensed_wheel_and_sdist_upload_answers(licensed):
    wheel = only(licensed, "*.whl")
    assert probe("upload", wheel.name, wheel, *upload_fields(wheel, "bdist_wheel")) == {
        "error": 'metadata License-File value "LICENSE" requires Metadata-Version 2.4 or later'}
    sdist = only(licensed, "*.tar.gz")
    assert probe("upload", sdist.name, sdist, *upload_fields(sdist, "sdist")) == {
        "error": "uploaded content does not match the filename format: invalid sdist: PKG-INFO Metadata-Version 2.1 "
                 "is older than the required 2.2"}


def test_tampered_real_wheel_is_refused(unlicensed, tmp_path):
    wheel = only(unlicensed, "*.whl")
    tampered = tmp_path / wheel.name
    with zipfile.ZipFile(wheel) as src, zipfile.ZipFile(tampered, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "demo_pkg/__init__.py":
                original = len(data)
                data += b"import os\n"
            dst.writestr(info, data)
    assert probe("inspect", tampered.name, tampered) == {
        "error": f"invalid wheel: RECORD entry demo_pkg/__init__.py has size {original}, but archive member is "
                 f"{original + 10} bytes"}
