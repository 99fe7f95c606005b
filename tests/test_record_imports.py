"""How loc reaches json.dumps: json imported for every record through the caller's import
function, as the host's own import does it, and what happens when that fails."""

import builtins
import ctypes
import importlib.abc
import json
import sys
import types

import pytest

from quorvel import loc
from support import R1, R2, found, internal_failure_message


def test_json_is_imported_anew_for_every_record(monkeypatch):
    imports = []
    real_import = builtins.__import__

    def counting_import(name, *args, **kwargs):
        imports.append(name)
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", counting_import)
    found([R1, {"n": 1}, [R2, "x"], {1: 2}])
    monkeypatch.undo()
    assert imports.count("json") == 3


def hosts_import(name):
    """PyImport_Import(name) called from this module, as loc is called by the test below."""
    function = ctypes.pythonapi.PyImport_Import
    function.restype = ctypes.py_object
    function.argtypes = [ctypes.py_object]
    return function(name)


def test_an_import_hook_sees_the_calls_of_the_hosts_import(monkeypatch):
    calls = []
    real_import = builtins.__import__

    def recording_import(*args, **kwargs):
        calls.append((args, kwargs))
        return real_import(*args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", recording_import)
    assert len(loc("hit", [R1, [R2]], {})) == 2
    by_loc = calls[:]
    calls.clear()
    hosts_import("json")
    monkeypatch.undo()
    assert calls == [(("json", globals(), globals(), [], 0), {})]
    assert by_loc == calls * 2


class RecordingFinder(importlib.abc.MetaPathFinder):
    def __init__(self):
        self.names = []

    def find_spec(self, name, path, target=None):
        self.names.append(name)
        return None  # the next finder finds it


def test_the_import_machinery_finds_json_anew_when_it_was_unloaded(monkeypatch):
    finder = RecordingFinder()
    monkeypatch.delitem(sys.modules, "json")
    monkeypatch.setattr(sys, "meta_path", [finder, *sys.meta_path])
    assert found([R1, R2]) == [R1, R2]
    assert "json" in finder.names and "json" in sys.modules


def test_the_json_in_the_module_table_is_the_one_used(monkeypatch):
    fake = types.ModuleType("json")
    fake.dumps = lambda record: "from the module table"
    monkeypatch.setitem(sys.modules, "json", fake)
    assert loc("hit", [R1], {}) == ["from the module table"]


class ModuleWithDumpsProperty(types.ModuleType):
    @property
    def dumps(self):
        return lambda record: "from the subclass's property"


def module_with_getattr():
    fake = types.ModuleType("json")
    fake.__getattr__ = lambda name: (lambda record: f"from __getattr__ for {name}")
    return fake


@pytest.mark.parametrize(
    "make_fake, expected",
    [
        pytest.param(module_with_getattr, "from __getattr__ for dumps", id="module __getattr__"),
        pytest.param(lambda: ModuleWithDumpsProperty("json"), "from the subclass's property", id="module subclass"),
    ],
)
def test_dumps_is_found_as_getattr_finds_it(monkeypatch, make_fake, expected):
    monkeypatch.setitem(sys.modules, "json", make_fake())
    assert loc("hit", [R1], {}) == [expected]


def test_a_json_module_without_dumps_ends_the_call(monkeypatch):
    monkeypatch.setitem(sys.modules, "json", types.ModuleType("json"))
    message = internal_failure_message(lambda: loc("hit", [R1], {}))
    assert "AttributeError" in message and "dumps" in message


def run_with_builtins(namespace):
    """loc called by code whose globals hold `namespace` as their __builtins__."""
    code_globals = {"__builtins__": namespace, "loc": loc, "records": [R1, R2]}
    exec("result = loc('hit', records, {})", code_globals)
    return code_globals["result"]


def test_the_callers_own_builtins_give_the_import_function():
    calls = []

    def own_import(name, *args):
        calls.append(name)
        return json

    assert len(run_with_builtins({"__import__": own_import})) == 2
    assert calls == ["json", "json"]
    message = internal_failure_message(lambda: run_with_builtins({}))
    assert "<class 'KeyError'>" in message and "__import__" in message


@pytest.mark.parametrize(
    "error, expected",
    [
        pytest.param(KeyboardInterrupt, KeyboardInterrupt, id="interrupt: ends the call unchanged"),
        pytest.param(ValueError, "InternalFailure", id="exception: the import failed"),
    ],
)
def test_an_exception_from_the_lookup_of_the_import_function_is_not_lost(error, expected):
    # A key whose hash is that of "__builtins__" sits before it in the caller's globals, so
    # finding __builtins__ compares with it; its comparison raises once, as an interrupt
    # arrives once. The host's own import would end with that exception too.
    armed = []

    class Collides:
        def __hash__(self):
            return hash("__builtins__")

        def __eq__(self, other):
            if armed:
                armed.clear()
                raise error("from a key's comparison")
            return False

    code_globals = {Collides(): None}
    code_globals.update({"__builtins__": __builtins__, "loc": loc, "records": [R1], "armed": armed})
    code = "armed.append(1)\nresult = loc('hit', records, {})"
    if expected is KeyboardInterrupt:
        with pytest.raises(KeyboardInterrupt, match="from a key's comparison"):
            exec(code, code_globals)
    else:
        message = internal_failure_message(lambda: exec(code, code_globals))
        assert "ValueError" in message and "from a key's comparison" in message


def test_no_record_means_no_import(monkeypatch):
    monkeypatch.setitem(sys.modules, "json", None)
    assert loc("hit", [1, "x", {1: 2}], {}) == []

