"""Shared fixtures: a scratch working directory with keys generated once per session, and
helpers to run Python snippets against the module in a subprocess."""

import glob
import os
import shutil
import subprocess
import sys

import pytest

KEY_FILES = [
    "small_lwe_sk_16.bin",
    "glwe_sk_16.bin",
    "big_lwe_sk_16.bin",
    "mb_bsk_16.bin",
    "ksk_16.bin",
    "pksk_16.bin",
]

PARAMS_TEXT = (
    "LweShort params LWE degree: 863, GLWE degree: 1, GLWE poly degree: 2048, "
    "LWE std dev: Gaussian(\u00b5=0,sigma=0.000002154850045818961), "
    "GLWE std dev: Gaussian(\u00b5=0,sigma=0.000000000000002845267479601915)"
)


def pytest_addoption(parser):
    parser.addoption("--runslow", action="store_true", default=False,
                     help="also run the cases marked slow")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--runslow"):
        return
    skip = pytest.mark.skip(reason="slow: run with --runslow (make test-slow)")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)


def _module_dir():
    env = os.environ.get("MOLVAR_MODULE_DIR")
    if env:
        return os.path.abspath(env)
    for entry in sys.path:
        if entry and glob.glob(os.path.join(entry, "_molvar_tfhe*.so")):
            return os.path.abspath(entry)
    raise RuntimeError("_molvar_tfhe not found: set MOLVAR_MODULE_DIR or PYTHONPATH")


MODULE_DIR = _module_dir()
if MODULE_DIR not in sys.path:
    sys.path.insert(0, MODULE_DIR)


def _child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = MODULE_DIR
    env["PYTHONUNBUFFERED"] = "1"
    return env


def run_python(code, cwd, timeout=600):
    """Runs `code` with the module importable, in directory `cwd`; returns the completed
    process (text stdout and stderr)."""
    return subprocess.run([sys.executable, "-c", code], cwd=str(cwd), env=_child_env(),
                          capture_output=True, text=True, timeout=timeout)


def start_python(code, cwd):
    """Starts `code` like run_python without waiting for it."""
    return subprocess.Popen([sys.executable, "-c", code], cwd=str(cwd), env=_child_env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@pytest.fixture(scope="session", autouse=True)
def session_dir(tmp_path_factory):
    """Every test runs in a scratch directory whose ./keys holds one key set, generated
    once by the first getparams() on the main thread."""
    work = tmp_path_factory.mktemp("work")
    previous = os.getcwd()
    os.chdir(work)
    import _molvar_tfhe

    _molvar_tfhe.getparams()
    yield work
    os.chdir(previous)


@pytest.fixture(scope="session")
def session_keys(session_dir):
    return session_dir / "keys"


@pytest.fixture
def copy_keys(session_keys):
    """copy_keys(dest, link=True) puts the session's key files into dest/keys. With link,
    files are hard links (never write to them); the key context only ever writes a missing
    key file, by replacing the path."""

    def copy(dest, link=True):
        keys = dest / "keys"
        keys.mkdir(mode=0o700)
        for name in KEY_FILES:
            if link:
                os.link(session_keys / name, keys / name)
            else:
                shutil.copyfile(session_keys / name, keys / name)
        return keys

    return copy


@pytest.fixture
def fatal_error_type():
    """The fatal-error exception type, taken from a failing call (it is not a module
    attribute)."""
    import _molvar_tfhe

    try:
        _molvar_tfhe.PyLweShortArray([])[0]
    except BaseException as e:  # noqa: B036 - the fatal error derives from BaseException
        return type(e)
    raise AssertionError("indexing an empty list did not fail")
