"""The module as a package: its version, its type stubs, the examples of the API reference,
and (with MOLVAR_TEST_INSTALL=1, as `make test-install` runs it) pip installation from a
clean clone."""

import ast
import doctest
import glob
import os
import pathlib
import re
import subprocess
import sys

import pytest

from conftest import MODULE_DIR

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUBS = ROOT / "src" / "lib" / "_molvar_tfhe.pyi"
ALLOWLIST = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")
API_REFERENCE = ROOT / "docs" / "api.md"
VERSION = (ROOT / "VERSION").read_text().strip()


def test_version_is_the_version_file_and_not_a_public_name():
    import _molvar_tfhe

    assert _molvar_tfhe.__version__ == VERSION
    assert re.fullmatch(r"\d+\.\d+\.\d+", VERSION)
    assert "__version__" not in _molvar_tfhe.__all__


# --- type stubs ---------------------------------------------------------------------------


def test_stubs_beside_the_module_are_the_source_stubs():
    assert (pathlib.Path(MODULE_DIR) / "_molvar_tfhe.pyi").read_text() == STUBS.read_text()


def test_stubs_match_the_module(tmp_path):
    # stubtest imports the module (no keys are touched) and compares every name, signature
    # and argument kind of the stubs with it; mypy errors in the stubs fail it too.
    env = dict(os.environ, PYTHONPATH=MODULE_DIR, MYPYPATH=MODULE_DIR)
    r = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_molvar_tfhe", "--allowlist", str(ALLOWLIST)],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr


def test_every_stub_declaration_is_documented():
    tree = ast.parse(STUBS.read_text())
    assert ast.get_docstring(tree)
    undocumented = [
        node.name for node in ast.walk(tree)
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not ast.get_docstring(node)
    ]
    assert undocumented == []


def test_stubs_give_types_to_a_type_checker(tmp_path):
    # A wrong use must be an error: the checker has read the stubs rather than taking the
    # module as untyped.
    (tmp_path / "use.py").write_text(
        "import _molvar_tfhe as fhe\n"
        "total: fhe.PyLweInt = fhe.PyLweInt(1, 8) + fhe.PyLweInt(2, 8)\n"
        "bit: fhe.PyLweShort = total < total\n"
        "wrong: int = fhe.PyLweShort(1).dec() + fhe.PyLweShort(1)\n")
    env = dict(os.environ, MYPYPATH=MODULE_DIR)
    r = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "use.py"],
                       cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert r.returncode == 1, r.stdout + r.stderr
    errors = [line for line in r.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and errors[0].startswith("use.py:4:"), r.stdout


# --- API reference ------------------------------------------------------------------------


def reference_examples():
    """The >>> examples of the API reference, one doctest per fenced python block, in
    document order."""
    text = API_REFERENCE.read_text()
    parser = doctest.DocTestParser()
    tests = []
    for match in re.finditer(r"^```python\n(.*?)^```$", text, flags=re.M | re.S):
        line = text.count("\n", 0, match.start(1))
        tests.append(parser.get_doctest(match.group(1), {}, "docs/api.md", str(API_REFERENCE),
                                        line))
    return tests


def test_api_reference_examples_hold(tmp_path, monkeypatch, copy_keys):
    copy_keys(tmp_path)
    monkeypatch.chdir(tmp_path)
    tests = reference_examples()
    # Each block continues the session of the blocks before it, as a reader would.
    session = {}
    runner = doctest.DocTestRunner(
        optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE, verbose=False)
    report = []
    for test in tests:
        test.globs = session
        runner.run(test, out=report.append, clear_globs=False)
    failed, attempted = runner.summarize(verbose=False)
    assert attempted > 0
    assert failed == 0, "".join(report)


def test_api_reference_has_an_example_for_every_public_name():
    import _molvar_tfhe

    sources = "".join(example.source for test in reference_examples() for example in test.examples)
    missing = [name for name in _molvar_tfhe.__all__ if f"fhe.{name}" not in sources
               and f".{name}(" not in sources]
    assert missing == []


# --- installation -------------------------------------------------------------------------


def _run(args, cwd, env=None):
    r = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=3600)
    assert r.returncode == 0, f"{args}\n{r.stdout[-4000:]}\n{r.stderr[-4000:]}"
    return r


@pytest.mark.skipif(os.environ.get("MOLVAR_TEST_INSTALL") != "1",
                    reason="builds the module from a clean clone: run by make test-install")
def test_pip_builds_and_installs_from_a_clean_clone(tmp_path):
    # The committed tree only, as a user's clone would have it; no index, no build isolation.
    _run(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), "src"], tmp_path)
    pip = [sys.executable, "-m", "pip", "--disable-pip-version-check"]
    offline = ["--no-build-isolation", "--no-index", "--no-deps"]
    _run(pip + ["wheel", *offline, "--wheel-dir", "wheels", "./src"], tmp_path)
    wheels = glob.glob(str(tmp_path / "wheels" / "*.whl"))
    assert len(wheels) == 1
    assert os.path.basename(wheels[0]).startswith(f"molvar_tfhe-{VERSION}-")

    # Installing from the source tree again reuses the clone's build tree.
    _run(pip + ["install", *offline, "--target", "site", "./src"], tmp_path)
    site = tmp_path / "site"
    assert (site / "_molvar_tfhe.pyi").is_file()
    assert (site / "_molvar_tfhe-stubs" / "__init__.pyi").is_file()
    assert (site / "molvar_tfhe" / "cluster.py").is_file()
    assert (site / "molvar_tfhe" / "py.typed").is_file()

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    env = dict(os.environ, PYTHONPATH=str(site))
    env.pop("MYPYPATH", None)
    r = _run([sys.executable, "-c",
              "import _molvar_tfhe as m; print(m.__version__); print(m.__file__)"],
             elsewhere, env)
    version, location = r.stdout.split()
    assert version == VERSION
    assert pathlib.Path(location).parent == site
    r = _run([sys.executable, "-c", "import molvar_tfhe.cluster as c; print(c.__file__)"],
             elsewhere, env)
    assert pathlib.Path(r.stdout.strip()).parent == site / "molvar_tfhe"

    # mypy finds the installed stubs without being told where they are.
    (elsewhere / "use.py").write_text("import _molvar_tfhe as m\n"
                                      "reveal_type(m.PyLweInt(1, 2) * m.PyLweInt(1, 2))\n")
    r = _run([sys.executable, "-m", "mypy", "--no-incremental", "use.py"], elsewhere, env)
    assert 'Revealed type is "_molvar_tfhe.PyLweInt"' in r.stdout
