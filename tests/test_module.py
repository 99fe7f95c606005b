"""The module object: attributes, signatures, re-import, sub-interpreters, the built library."""

import inspect
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import quorvel
import quorvel_scan

pytestmark = pytest.mark.architecture


def test_module_attributes():
    assert quorvel.__name__ == "quorvel"
    assert quorvel.__doc__ == ""
    assert quorvel.__all__ == ["load_mapping", "loc"]
    assert type(quorvel.__all__) is list


@pytest.mark.parametrize(
    "name, signature",
    [
        ("load_mapping", "(path)"),
        ("loc", "(query, database_input, mapping, field_name=None)"),
    ],
)
def test_function_attributes(name, signature):
    function = getattr(quorvel, name)
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert function.__module__ == "quorvel"
    assert function.__self__ is quorvel
    assert function.__doc__ is None
    assert function.__text_signature__ == signature
    assert str(inspect.signature(function)) == signature


def test_inspect_signature_parameters():
    parameters = inspect.signature(quorvel.loc).parameters
    assert list(parameters) == ["query", "database_input", "mapping", "field_name"]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters.values())
    assert [p.default for p in parameters.values()][:3] == [inspect.Parameter.empty] * 3
    assert parameters["field_name"].default is None
    (path,) = inspect.signature(quorvel.load_mapping).parameters.values()
    assert path.name == "path" and path.default is inspect.Parameter.empty


def test_reimport_returns_the_same_module(run_python):
    result = run_python(
        """
        import sys
        import quorvel
        first = quorvel
        del first.loc
        del sys.modules["quorvel"]
        import quorvel as second
        assert second is first, "a new module object was made"
        assert second.__all__ == ["load_mapping", "loc"], second.__all__
        assert not hasattr(second, "loc"), "a deleted attribute was restored"
        assert sys.modules["quorvel"] is first
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


SUBINTERPRETER_CODE = """
try:
    import quorvel
    result = "imported"
except ImportError as error:
    result = "ImportError: " + str(error)
with open(OUT, "w") as f:
    f.write(result)
"""


def test_import_in_subinterpreter_fails_after_main(run_python, tmp_path):
    out = tmp_path / "result.txt"
    code = SUBINTERPRETER_CODE.replace("OUT", repr(str(out)))
    result = run_python(
        f"""
        import sys
        import quorvel
        if sys.version_info >= (3, 13):
            import _interpreters as interpreters
            interp = interpreters.create("legacy")
        else:
            import _xxsubinterpreters as interpreters
            interp = interpreters.create(isolated=False)
        interpreters.run_string(interp, {code!r})
        interpreters.destroy(interp)
        assert quorvel.__all__ == ["load_mapping", "loc"]
        assert callable(quorvel.loc) and callable(quorvel.load_mapping)
        print("main ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "main ok"
    text = out.read_text()
    assert text.startswith("ImportError: "), text
    assert "sub-interpreters" in text


@pytest.mark.skipif(os.environ.get("QUORVEL_SANITIZED") == "1", reason="sanitizer builds link their runtimes")
@pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf is not installed")
@pytest.mark.parametrize("module", [quorvel, quorvel_scan], ids=lambda module: module.__name__)
def test_shared_object_exports_and_needs(module):
    library = str(pathlib.Path(module.__file__))
    symbols = subprocess.run(["readelf", "--dyn-syms", "-W", library], capture_output=True, text=True, check=True)
    exported = set()
    for line in symbols.stdout.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[4] in ("GLOBAL", "WEAK") and fields[6] != "UND":
            exported.add(fields[7].split("@")[0])
    assert exported == {"PyInit_" + module.__name__}

    dynamic = subprocess.run(["readelf", "-d", "-W", library], capture_output=True, text=True, check=True)
    needed = {
        line.split("[", 1)[1].rstrip("]")
        for line in dynamic.stdout.splitlines()
        if "(NEEDED)" in line
    }
    # The C runtime alone: glibc before 2.34, which portable wheels are built against, keeps its
    # thread and dynamic-loading functions in libpthread and libdl.
    allowed = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2"}
    assert all(name in allowed or name.startswith("ld-linux") for name in needed), needed
    assert not any("python" in name or "stdc++" in name or "gcc_s" in name for name in needed)
