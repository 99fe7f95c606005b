"""Binding of arguments to parameters, the text rule and the rewording of conversion errors."""

import pathlib
import sys

import pytest

from quorvel import load_mapping, loc

Q, D, M, F, X = "q", [], {}, None, object()

BINDING_ERRORS = [
    (load_mapping, (), {}, "load_mapping() missing 1 required positional argument: 'path'"),
    (load_mapping, ("a", "b"), {}, "load_mapping() takes 1 positional arguments but 2 were given"),
    (load_mapping, ("a", "b", "c"), {}, "load_mapping() takes 1 positional arguments but 3 were given"),
    (load_mapping, (), {"path": "a", "x": 1}, "load_mapping() got an unexpected keyword argument 'x'"),
    (load_mapping, ("a",), {"path": "b"}, "load_mapping() got multiple values for argument 'path'"),
    (loc, (), {}, "loc() missing 3 required positional arguments: 'query', 'database_input', and 'mapping'"),
    (loc, (Q,), {}, "loc() missing 2 required positional arguments: 'database_input' and 'mapping'"),
    (loc, (Q, D), {}, "loc() missing 1 required positional argument: 'mapping'"),
    (loc, (), {"mapping": M}, "loc() missing 2 required positional arguments: 'query' and 'database_input'"),
    (loc, (), {"database_input": D, "field_name": "f"}, "loc() missing 2 required positional arguments: 'query' and 'mapping'"),
    (loc, (Q, D, M, F, X), {}, "loc() takes from 3 to 4 positional arguments but 5 were given"),
    (loc, (Q, D, M, F, X, X), {}, "loc() takes from 3 to 4 positional arguments but 6 were given"),
    (loc, (Q, D, M), {"bogus": 1}, "loc() got an unexpected keyword argument 'bogus'"),
    (loc, (Q, D, M), {"query": Q}, "loc() got multiple values for argument 'query'"),
    # Unexpected keywords are reported before missing arguments ...
    (loc, (), {"bogus": 1}, "loc() got an unexpected keyword argument 'bogus'"),
    # ... surplus positional values before any keyword ...
    (loc, (1, 2, 3, 4, 5), {"query": 1}, "loc() takes from 3 to 4 positional arguments but 5 were given"),
    # ... and keywords in call order.
    (loc, (Q,), {"query": Q, "bogus": 1}, "loc() got multiple values for argument 'query'"),
    (loc, (Q,), {"bogus": 1, "query": Q}, "loc() got an unexpected keyword argument 'bogus'"),
    # A None given by position fills the slot.
    (loc, (Q, D, M, None), {"field_name": "x"}, "loc() got multiple values for argument 'field_name'"),
    # Keyword names are compared exactly.
    (loc, (Q, D), {"Mapping": M}, "loc() got an unexpected keyword argument 'Mapping'"),
    (loc, (Q, D), {"mapping\0": M}, "loc() got an unexpected keyword argument 'mapping\0'"),
    # A lone surrogate has no UTF-8 form: shown as three replacement characters.
    (loc, (Q, D, M), {"\udc80": 1}, "loc() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
]


@pytest.mark.parametrize("function, args, kwargs, message", BINDING_ERRORS)
def test_binding_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        function(*args, **kwargs)
    assert type(info.value) is TypeError
    assert info.value.args == (message,)


def test_unprintable_keyword_name_is_reported_as_unraisable(monkeypatch):
    class Name(str):
        def __str__(self):
            raise RuntimeError("no text")

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    with pytest.raises(TypeError) as info:
        loc(Q, D, M, **{Name("zz"): 1})
    assert str(info.value) == "loc() got an unexpected keyword argument '<unprintable Name object>'"
    assert len(seen) == 1 and type(seen[0].exc_value) is RuntimeError


class Outer:
    class Inner:
        pass


TEXT_ERRORS = [
    (lambda v: loc(v, D, M), 1, "argument 'query': 'int' object cannot be converted to 'PyString'"),
    (lambda v: loc(v, D, M), None, "argument 'query': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda v: loc(v, D, M), b"q", "argument 'query': 'bytes' object cannot be converted to 'PyString'"),
    (lambda v: loc(Q, D, M, v), 1.5, "argument 'field_name': 'float' object cannot be converted to 'PyString'"),
    (lambda v: loc(Q, D, M, v), Outer.Inner(),
     "argument 'field_name': 'Outer.Inner' object cannot be converted to 'PyString'"),
    (lambda v: load_mapping(v), pathlib.Path("x.json"),
     "argument 'path': 'PosixPath' object cannot be converted to 'PyString'"),
    (lambda v: load_mapping(v), b"x.json", "argument 'path': 'bytes' object cannot be converted to 'PyString'"),
    (lambda v: load_mapping(path=v), 3, "argument 'path': 'int' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("call, value, message", TEXT_ERRORS)
def test_text_rule_wrong_type(call, value, message):
    with pytest.raises(TypeError) as info:
        call(value)
    assert type(info.value) is TypeError
    assert info.value.args == (message,)
    assert info.value.__cause__ is None
    assert info.value.__suppress_context__


@pytest.mark.parametrize(
    "call",
    [lambda: loc("a\udc80", D, M), lambda: loc(Q, D, M, "\ud800"), lambda: load_mapping("\udfff.json")],
)
def test_text_rule_lone_surrogate_is_not_reworded(call):
    with pytest.raises(UnicodeEncodeError) as info:
        call()
    assert "argument" not in str(info.value)
    assert "surrogates not allowed" in str(info.value)
