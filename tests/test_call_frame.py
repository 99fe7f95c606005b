"""InternalFailure, the failure report, failures coming back from Python code, and arguments
that bind and convert inside the module functions."""

import pytest

import quorvel


def _internal_failure():
    """Makes loc fail unrecoverably (a record json.dumps cannot serialise) and returns the exception."""
    try:
        quorvel.loc("a", [{"k": {1, 2}}], {})
    except BaseException as error:  # noqa: BLE001 - InternalFailure is a BaseException
        return error
    raise AssertionError("loc did not fail")


def test_internal_failure_class():
    error = _internal_failure()
    cls = type(error)
    assert cls.__module__ == "internal_runtime"
    assert cls.__name__ == cls.__qualname__ == "InternalFailure"
    assert cls.__bases__ == (BaseException,)
    assert not issubclass(cls, Exception)
    assert "BaseException" in cls.__doc__
    assert len(error.args) == 1 and isinstance(error.args[0], str)
    assert type(_internal_failure()) is cls, "the class is made once"


def test_internal_failure_passes_except_exception():
    with pytest.raises(BaseException) as info:
        try:
            quorvel.loc("a", [{"k": {1, 2}}], {})
        except Exception:  # noqa: BLE001 - the point: this must not catch it
            pytest.fail("InternalFailure was caught by 'except Exception'")
    assert type(info.value).__name__ == "InternalFailure"


def test_internal_failure_message_and_report(capfd):
    error = _internal_failure()
    message = error.args[0]
    assert message.startswith("a step that is not expected to fail returned an error")
    # The host exception is described by its type, value and traceback, in this order.
    assert message.index("TypeError") < message.index("not JSON serializable") < message.index("traceback")
    err = capfd.readouterr().err
    assert "internal failure in thread" in err
    assert "src/record_collection.cpp:" in err
    assert "not JSON serializable" in err


def test_internal_failure_raised_again_by_python_code_is_resumed(capfd):
    first = _internal_failure()
    capfd.readouterr()

    class Reraising:
        def __getitem__(self, index):
            raise first

        def __iter__(self):
            raise first

    with pytest.raises(BaseException) as info:
        quorvel.loc("a", Reraising(), {})
    second = info.value
    assert type(second) is type(first)
    assert second is not first
    assert second.args == first.args
    err = capfd.readouterr().err
    assert "Python stack trace below:" in err
    assert "Traceback (most recent call last)" in err
    assert "__iter__" in err
    # A resumed failure gets no second failure report.
    assert "internal failure in thread" not in err


def test_all_parameters_by_keyword_in_any_order():
    records = [{"t": "x"}, {"t": "y"}]
    expected = quorvel.loc("x", records, {}, None)
    assert expected == ['{"t": "x"}']
    assert quorvel.loc(field_name=None, mapping={}, database_input=records, query="x") == expected
    assert quorvel.loc("x", mapping={}, database_input=records) == expected
    assert quorvel.loc("x", records, {}, field_name=None) == expected


def test_str_subclass_converts_by_its_characters():
    class Shown(str):
        def __str__(self):
            return "other"

    records = [{"t": "abc"}, {"t": "other"}]
    assert quorvel.loc(Shown("abc"), records, {}) == ['{"t": "abc"}']
    assert quorvel.loc("abc", records, {}, Shown("t")) == ['{"t": "abc"}']


def test_empty_and_nul_texts_are_accepted():
    records = [{"t": "a\0b", "": "empty key"}]
    assert quorvel.loc("", records, {}) == []
    assert quorvel.loc("\0", records, {}) == [quorvel.loc("a", records, {})[0]]
    assert quorvel.loc("empty", records, {}, "") == [quorvel.loc("a", records, {})[0]]
    with pytest.raises(OSError) as info:
        quorvel.load_mapping("weights\0.json")
    assert info.value.args == ("file name contained an unexpected NUL byte",)
