"""Packs the extension module built by the project's CMake + Ninja build, and the
pure-Python package molvar_tfhe beside it (python/molvar_tfhe, listed in pyproject.toml).

setuptools supplies the wheel and the installation; the module itself is compiled by
CMakeLists.txt for the interpreter running this script, exactly as `make build` compiles it
for /usr/bin/python3. Only the module's target is built (no tests, benchmarks or examples).
The stubs go beside the module (editors read them there) and, as a stub-only package
_molvar_tfhe-stubs, where type checkers such as mypy look for the stubs of an installed
module that is not a package.
"""

import pathlib
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
MODULE = "_molvar_tfhe"
STUBS = ROOT / "src" / "lib" / f"{MODULE}.pyi"


class CMakeBuild(build_ext):
    """Builds MODULE with CMake in a build tree of its own under the setuptools build
    directory (reused by later builds from the same checkout), then copies the module and
    its stubs into the wheel's tree."""

    def build_extension(self, ext):
        tree = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(tree), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={sys.executable}"],
            check=True)
        subprocess.run(["cmake", "--build", str(tree), "--target", MODULE], check=True)

        built = tree / "python" / (MODULE + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            raise RuntimeError(f"CMake did not produce {built} for this interpreter")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copymode(built, target)

        shutil.copyfile(STUBS, target.parent / f"{MODULE}.pyi")
        stub_package = target.parent / f"{MODULE}-stubs"
        stub_package.mkdir(exist_ok=True)
        shutil.copyfile(STUBS, stub_package / "__init__.pyi")


setup(
    # CMake compiles the sources; the empty list only makes setuptools build a
    # platform-specific wheel with this extension in it.
    ext_modules=[Extension(MODULE, sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the checkout's CMake tree build/, not inside it.
    options={"build": {"build_base": "build-pip"}},
)
