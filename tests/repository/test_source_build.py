"""Building from source with a compiler or C++ library too old for the sources, or with the Python
headers of another build than the interpreter's (debug or release)."""

import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
# The CMake of the test environment where it has one (as the development build's does).
CMAKE = shutil.which("cmake", path=os.path.dirname(sys.executable)) or shutil.which("cmake")
NEEDS = (
    "quorvel needs a C++23 compiler and library: GCC 12 or later, Clang 19 or later with libstdc++ 12 "
    "or later, or Clang 16 or later with libc++ 16 or later; found "
)


def _configure(build, compiler, flags, *options):
    """CMake's configure step of the sources into `build`, with CXX `compiler` and CXXFLAGS `flags`."""
    return subprocess.run(
        [CMAKE, "-S", str(SOURCE), "-B", str(build), *options],
        capture_output=True,
        text=True,
        env={**os.environ, "CXX": compiler, "CXXFLAGS": flags},
        timeout=300,
    )


def _compiler(name):
    return pytest.param(
        name,
        "",
        marks=pytest.mark.skipif(shutil.which(name) is None, reason=f"{name} is not installed"),
        id=name,
    )


@pytest.mark.skipif(CMAKE is None or shutil.which("c++") is None, reason="no cmake or c++")
@pytest.mark.parametrize(
    "compiler, flags",
    [
        # The installed compiler without its C++ library stands in for one too old for the sources.
        pytest.param("c++", "-nostdinc++", id="no-library-headers"),
        _compiler("g++-11"),
        _compiler("clang++-15"),
        _compiler("clang++-16"),
    ],
)
def test_configure_stops_with_one_line_naming_what_is_needed(tmp_path, compiler, flags):
    result = _configure(tmp_path, compiler, flags)
    assert result.returncode != 0
    (line,) = [line.strip() for line in result.stderr.splitlines() if "quorvel needs" in line]
    assert line.startswith(NEEDS), line
    assert line.removeprefix(NEEDS).split()[0] in ("GNU", "Clang"), line
    assert "No such file" not in result.stderr and "not found" not in result.stderr


def _other_build_headers():
    """How this interpreter's build is made to take the headers of the other kind of build (debug or
    release), or None where it cannot be here."""
    if not sysconfig.get_config_var("Py_DEBUG"):
        # Stands in for a release interpreter given a debug build's pyconfig.h.
        return [], "-DPy_DEBUG"
    # A debug interpreter whose include directory links its headers, all but pyconfig.h, into the
    # release build's (as Debian lays them out): a compiler that canonicalises the path of Python.h
    # takes the release build's pyconfig.h beside it.
    include = pathlib.Path(sysconfig.get_paths()["include"])
    linked = (include / "Python.h").resolve().parent
    if linked == include or not (linked / "pyconfig.h").exists():
        return None
    return ["-DQUORVEL_NO_CANONICAL_HEADERS=OFF"], ""


@pytest.mark.skipif(CMAKE is None or shutil.which("c++") is None, reason="no cmake or c++")
def test_configure_refuses_headers_of_another_build(tmp_path):
    other = _other_build_headers()
    if other is None:
        pytest.skip("this interpreter's headers cannot be mixed up with another build's here")
    options, flags = other
    result = _configure(tmp_path, "c++", flags, f"-DPython_EXECUTABLE={sys.executable}", *options)
    assert result.returncode != 0
    (line,) = [line.strip() for line in result.stderr.splitlines() if "the Python headers as the compiler" in line]
    debug = "a debug build (Py_DEBUG), but" in line
    assert debug == bool(sysconfig.get_config_var("Py_DEBUG")), line
    assert f"take pyconfig.h from {sysconfig.get_paths()['include']}" in " ".join(result.stderr.split())
