"""Binding of arguments to parameters, the order of argument errors, the text rule and the
rewording of conversion errors."""

import pathlib
import sys

import pytest

from quorvel import load_mapping, loc

pytestmark = pytest.mark.architecture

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


@pytest.mark.parametrize(
    "raised",
    [KeyboardInterrupt(), SystemExit(3), MemoryError(), RecursionError("deep")],
    ids=lambda error: type(error).__name__,
)
def test_keyword_name_whose_str_ends_the_call(monkeypatch, raised):
    class Name(str):
        def __str__(self):
            raise raised

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    with pytest.raises(BaseException) as info:
        loc(Q, D, M, **{Name("zz"): 1})
    assert info.value is raised
    assert seen == []


class Outer:
    class Inner:
        pass


class NoTextName:
    pass


NoTextName.__qualname__ = "No\udc80Text"  # a lone surrogate: the name has no UTF-8 form


TEXT_ERRORS = [
    (lambda v: loc(v, D, M), 1, "argument 'query': 'int' object cannot be converted to 'PyString'"),
    (lambda v: loc(v, D, M), None, "argument 'query': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda v: loc(v, D, M), b"q", "argument 'query': 'bytes' object cannot be converted to 'PyString'"),
    (lambda v: loc(Q, D, M, v), 1.5, "argument 'field_name': 'float' object cannot be converted to 'PyString'"),
    (lambda v: loc(Q, D, M, v), Outer.Inner(),
     "argument 'field_name': 'Outer.Inner' object cannot be converted to 'PyString'"),
    (lambda v: loc(v, D, M), NoTextName(),
     "argument 'query': '<failed to extract type name>' object cannot be converted to 'PyString'"),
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


@pytest.mark.parametrize(
    "query, mapping, field_name, kind, names",
    [
        (1, [], 2, TypeError, "argument 'query'"),
        ("q", [], 2, TypeError, "argument 'mapping'"),
        ("q", {"ab": 1.0}, 2, ValueError, "expected a string of length 1"),
        ("q", {}, 2, TypeError, "argument 'field_name'"),
        ("q", {}, b"t", TypeError, "argument 'field_name': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_the_first_bad_argument_is_reported_before_any_record_is_serialised(
    dumps_calls, query, mapping, field_name, kind, names
):
    with pytest.raises(kind) as info:
        loc(query, [{"t": "q"}], mapping, field_name)
    assert str(info.value).startswith(names)
    assert dumps_calls == []


RECORDS = [{"t": "q a"}, {"t": "q"}, {"u": "q"}]
WEIGHTS = {"a": 1.0}
IN_FIELD = ['{"t": "q a"}', '{"t": "q"}']
IN_EVERY_VALUE = [*IN_FIELD, '{"u": "q"}']


@pytest.mark.parametrize(
    "call, expected",
    [
        pytest.param(lambda: loc("q a", RECORDS, WEIGHTS, "t"), IN_FIELD, id="by-position"),
        pytest.param(
            lambda: loc(field_name="t", mapping=WEIGHTS, database_input=RECORDS, query="q a"), IN_FIELD,
            id="all-by-keyword-in-another-order",
        ),
        pytest.param(lambda: loc("q a", RECORDS, WEIGHTS, field_name="t"), IN_FIELD, id="field_name-by-keyword"),
        pytest.param(lambda: loc("q a", RECORDS, WEIGHTS), IN_EVERY_VALUE, id="field_name-left-out"),
        pytest.param(lambda: loc("q a", RECORDS, WEIGHTS, None), IN_EVERY_VALUE, id="None-by-position"),
        pytest.param(lambda: loc("q a", RECORDS, WEIGHTS, field_name=None), IN_EVERY_VALUE, id="None-by-keyword"),
        pytest.param(
            lambda: loc("q a", mapping=WEIGHTS, database_input=RECORDS), IN_EVERY_VALUE,
            id="two-by-keyword-in-another-order",
        ),
    ],
)
def test_arguments_by_position_or_keyword_in_any_order(call, expected):
    assert call() == expected


class Shown(str):
    """A str subclass that shows and names another text: only its characters count."""

    def __str__(self):
        return "elsewhere"

    def __fspath__(self):
        return "elsewhere"


def test_str_subclass_converts_by_its_characters(tmp_path):
    records = [{"t": "abc"}, {"t": "elsewhere"}]
    assert loc(Shown("abc"), records, {}) == ['{"t": "abc"}']
    assert loc("abc", records, {}, Shown("t")) == ['{"t": "abc"}']
    path = tmp_path / "w.json"
    path.write_bytes(b'{"q": 0.5}')
    assert load_mapping(Shown(str(path))) == {"q": 0.5}


def test_empty_and_nul_texts_are_accepted():
    records = [{"t": "a\0b", "": "empty key"}]
    assert loc("", records, {}) == []
    assert loc("\0", records, {}) == [loc("a", records, {})[0]]
    assert loc("empty", records, {}, "") == [loc("a", records, {})[0]]
