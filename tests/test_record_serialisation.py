"""How loc serialises its records through json.dumps: what json.dumps sees, how long values live,
and what becomes of a record or a json.dumps that gives no JSON text."""

import json
import sys

import pytest

from quorvel import loc
from support import R1, R2, internal_failure_message


def test_json_dumps_sees_the_live_dict_and_the_search_text_the_snapshot():
    class Changes(dict):
        # The host's encoder asks a dict subclass for its items after the search text was
        # taken from the stored items.
        def items(self):
            self["id"] = "changed"
            return dict.items(self)

    result = loc("hit", [Changes(id="hit")], {})
    assert result == ['{"id": "changed"}']


@pytest.mark.parametrize("field_name", [None, "id"])
def test_a_value_that_json_dumps_drops_still_gives_the_search_text(field_name):
    class Drops(dict):
        def items(self):
            self.clear()
            self["id"] = "changed"
            return dict.items(self)

    # A non-ASCII str of its own, held only by the record: dropping it frees its UTF-8 form.
    record = Drops(id="".join(["Ph", "\u1edf ", "B\u00f2"]))
    assert loc("PH\u1ede", [record], {"h": 1.0}, field_name) == ['{"id": "changed"}']


@pytest.mark.parametrize(
    "query, field_name",
    [
        pytest.param("hit", None, id="search text"),
        pytest.param("hit", "v", id="field name"),
        pytest.param("", None, id="no term"),
    ],
)
def test_a_value_is_held_until_its_record_is_done(monkeypatch, query, field_name):
    events = []

    class Watched(str):
        def __del__(self):
            events.append("value freed")

    real = json.dumps

    def dumps(record):
        record.pop("v")
        events.append("popped")
        text = real(record)
        events.append("dumps returns")
        return text

    monkeypatch.setattr(json, "dumps", dumps)
    # The value is the record's only reference to a str of its own, and its search text.
    result = loc(query, [{"v": Watched("".join(["h", "it"]))}], {}, field_name)
    assert events == ["popped", "dumps returns", "value freed"]
    assert result == (["{}"] if query else [])


def self_containing():
    record = {"id": "hit"}
    record["me"] = record
    return record


class NotJson:
    pass


@pytest.mark.parametrize(
    "record, field_name, type_text, value_text",
    [
        pytest.param({"id": "hit", "s": {1}}, None, "TypeError", "Object of type set is not JSON serializable", id="set"),
        # Serialised before the field is looked up.
        pytest.param({"other": {1}}, "id", "TypeError", "set", id="set, field missing"),
        pytest.param({"id": b"hit"}, None, "TypeError", "bytes", id="bytes"),
        pytest.param({"id": NotJson()}, None, "TypeError", "NotJson", id="object"),
        pytest.param(self_containing(), None, "ValueError", "Circular reference detected", id="contains itself"),
    ],
)
def test_a_record_that_cannot_be_serialised_ends_the_call(record, field_name, type_text, value_text):
    message = internal_failure_message(lambda: loc("hit", [R1, record], {}, field_name))
    assert message.startswith("a step that is not expected to fail returned an error")
    assert f"<class '{type_text}'>" in message
    assert value_text in message
    assert "traceback <traceback object" in message


def replace_dumps(replacement):
    return lambda monkeypatch: monkeypatch.setattr(json, "dumps", replacement)


@pytest.mark.parametrize(
    "break_json, type_text, value_text",
    [
        pytest.param(
            replace_dumps(lambda obj: 5), "<class 'TypeError'>", "'int' object cannot be converted to 'PyString'",
            id="int",
        ),
        pytest.param(
            replace_dumps(lambda obj: None), "<class 'TypeError'>",
            "'NoneType' object cannot be converted to 'PyString'", id="None",
        ),
        pytest.param(
            replace_dumps(lambda obj: "\udc80"), "<class 'UnicodeEncodeError'>", "surrogates not allowed",
            id="lone surrogate",
        ),
        pytest.param(replace_dumps(lambda obj: 1 / 0), "<class 'ZeroDivisionError'>", "division by zero", id="raises"),
        pytest.param(
            lambda monkeypatch: monkeypatch.delattr(json, "dumps"), "<class 'AttributeError'>", "dumps", id="no dumps"
        ),
        # ImportError or a subclass of it.
        pytest.param(
            lambda monkeypatch: monkeypatch.setitem(sys.modules, "json", None), "Error'>", "json", id="import fails"
        ),
    ],
)
def test_a_json_dumps_that_gives_no_str_ends_the_call(monkeypatch, break_json, type_text, value_text):
    break_json(monkeypatch)
    message = internal_failure_message(lambda: loc("hit", [R1], {}))
    assert message.startswith("a step that is not expected to fail returned an error")
    assert type_text in message and value_text in message


class ReprFails(Exception):
    def __init__(self, raised):
        super().__init__()
        self.raised = raised

    def __repr__(self):
        raise self.raised


@pytest.mark.parametrize("raised", [KeyboardInterrupt(), MemoryError()], ids=["KeyboardInterrupt", "MemoryError"])
def test_a_repr_that_ends_the_call_while_a_failure_is_described(monkeypatch, raised):
    # json.dumps fails with an exception whose repr, taken for the internal failure's message,
    # raises: the call ends with that exception, not with an InternalFailure.
    def dumps(obj):
        raise ReprFails(raised)

    monkeypatch.setattr(json, "dumps", dumps)
    with pytest.raises(type(raised)) as info:
        loc("hit", [R1], {})
    assert info.value is raised


def test_a_repr_that_fails_is_shown_as_unrepresentable(monkeypatch):
    def dumps(obj):
        raise ReprFails(ValueError("no repr"))

    monkeypatch.setattr(json, "dumps", dumps)
    message = internal_failure_message(lambda: loc("hit", [R1], {}))
    assert "value <unrepresentable object>" in message


@pytest.mark.parametrize(
    "text",
    [
        pytest.param("hit", id="ascii"),
        pytest.param("caf\u00e9", id="1"),
        pytest.param("Ph\u1edf", id="2"),
        pytest.param("\U0001F600 \u00e9", id="4"),
    ],
)
def test_a_str_subclass_from_json_dumps_becomes_an_exact_str(monkeypatch, text):
    class Text(str):
        pass

    made = Text(text)
    monkeypatch.setattr(json, "dumps", lambda obj: made)
    size = sys.getsizeof(made)
    result = loc("hit", [R1], {})
    assert result == [text] and type(result[0]) is str
    assert sys.getsizeof(made) == size  # copied from its code points, not from a UTF-8 form


def test_every_result_element_is_a_new_str_even_when_json_dumps_shares_one(monkeypatch):
    shared = "".join(["hit ", "shared"])  # made at run time: neither interned nor immortal
    monkeypatch.setattr(json, "dumps", lambda obj: shared)
    before = sys.getrefcount(shared)
    result = loc("hit", [R1, R2], {})
    assert result == [shared, shared]
    assert result[0] is not shared and result[1] is not shared and result[0] is not result[1]
    del result
    assert sys.getrefcount(shared) == before


def test_a_result_element_is_not_the_interned_str_that_json_dumps_returned(monkeypatch):
    # The interpreter's table of interned strs holds them without counting a reference, so
    # json.dumps can hand over an interned str that seems to have no other owner.
    monkeypatch.setattr(json, "dumps", lambda obj: sys.intern("".join(["hit ", "interned"])))
    result = loc("hit", [R1], {})
    assert result == ["hit interned"]
    assert sys.intern("".join(["hit ", "interned"])) is not result[0]


def test_the_json_text_is_passed_on_as_json_dumps_made_it(monkeypatch):
    monkeypatch.setattr(json, "dumps", lambda obj: "caf\u00e9 \U0001f600 \x00")
    assert loc("hit", [R1], {}) == ["caf\u00e9 \U0001f600 \x00"]

