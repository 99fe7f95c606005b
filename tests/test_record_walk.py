"""Record collection inside loc: which objects are records, how sequences are walked, what is
passed over, and which text of a record the query is matched against."""

import collections.abc
import json
import sys

import pytest

from quorvel import loc
from support import R1, R2, R3, R4, Distinct, GetItemOnly, IterFails, LengthFails, RaisesAfterTwo, found

pytestmark = pytest.mark.architecture

LOST = ({"id": "hit lost 0"}, {"id": "hit lost 1"})  # yielded before a sequence's iteration fails


# ---------------------------------------------------------------------------------------
# Shapes of database_input
# ---------------------------------------------------------------------------------------


class ListSubclass(list):
    pass


class ReversedList(list):
    """A list subclass is walked through its own iteration, not its stored items."""

    def __iter__(self):
        return reversed(list(super().__iter__()))


class PairMapping(collections.abc.Mapping):
    """A mapping that is not a dict: keys compared by identity, so they may be dicts."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def __getitem__(self, key):
        for k, v in self.pairs:
            if k is key:
                return v
        raise KeyError(key)

    def __iter__(self):
        return iter(k for k, _ in self.pairs)

    def __len__(self):
        return len(self.pairs)


class HugeLength(GetItemOnly):
    def __len__(self):
        return sys.maxsize


class StrSubclass(str):
    pass


class DictSubclass(dict):
    pass


def generator():
    yield R1


SHAPES = [
    ("one record", R1, [R1]),
    ("nested", [R1, [R2, "str", [R3]], (R4,), 7, None], [R1, R2, R3, R4]),
    ("empty list", [], []),
    ("None", None, []),
    ("number", 7, []),
    ("str", "hit", []),
    ("str subclass", StrSubclass("hit"), []),
    ("list of str", ["hit", "hit r1"], []),
    ("generator", generator(), []),
    ("iterator", iter([R1]), []),
    ("values view", {"a": R1}.values(), []),
    ("items view", {"a": R1}.items(), []),
    ("set", {1, 2}, []),
    ("frozenset", frozenset({"hit"}), []),
    ("list subclass", ListSubclass([R1, R2]), [R1, R2]),
    ("list subclass iterating its own way", ReversedList([R1, R2]), [R2, R1]),
    ("tuple", (R1, (R2,)), [R1, R2]),
    ("range", [range(3), R1], [R1]),
    ("bytes", [b"hit", bytearray(b"hit"), R1], [R1]),
    ("dict subclass", DictSubclass(R1), [R1]),
    ("__getitem__ only", GetItemOnly(R1, [R2], R3), [R1, R2, R3]),
    ("mapping, not a dict", PairMapping((R1, 1), (R2, 2)), [R1, R2]),
    ("mapping keyed by texts", PairMapping(("hit", R1)), []),
    ("iteration raises after two", [R1, RaisesAfterTwo(*LOST), R2], [R1, R2]),
    ("length fails", LengthFails(R1, R2), [R1, R2]),
    ("huge length", HugeLength(R1), [R1]),
    ("iterator fails", [R1, IterFails(R3), R2], [R1, R2]),
    ("record inside a non-record", [{1: [R1]}, R2], [R2]),
    ("record as a value", [{"id": "x", "inner": R1}], []),
    ("same record twice", [R1, [R1]], [R1, R1]),
]


@pytest.mark.parametrize("database_input, expected", [pytest.param(*case, id=name) for name, *case in SHAPES])
def test_shapes_of_database_input(database_input, expected):
    assert found(database_input) == expected


def test_a_sequence_whose_iteration_raises_is_passed_over_whole(dumps_calls):
    assert found([R1, RaisesAfterTwo(*LOST), R2]) == [R1, R2]
    assert dumps_calls == [R1, R2]  # not even the two elements it yielded are processed


def test_every_dict_met_with_text_keys_is_serialised_in_walk_order(dumps_calls):
    empty = {}
    no_text = {"n": 1}
    not_a_record = {1: "hit", "a": {1, 2}}  # would fail to serialise: it is never tried
    found([R1, [empty, not_a_record, (no_text,)], R2])
    assert dumps_calls == [R1, empty, no_text, R2]


def test_a_snapshot_is_taken_before_its_elements_are_processed():
    outer = []

    class Clears:
        def __getitem__(self, index):
            if index == 0:
                outer.clear()  # R2 stays in the snapshot of `outer`
                return R1
            raise IndexError

    outer.extend([Clears(), R2])
    assert found(outer) == [R1, R2]


def fresh(text):
    """A str of its own with the text `text`, held by nobody else."""
    return "".join(list(text))


@pytest.mark.parametrize("field_name", [None, "t\u00ean"])
def test_a_call_leaves_the_callers_strs_as_they_were(field_name):
    # The host keeps the UTF-8 form of a str inside it, for the str's whole life, once asked
    # for it: the walk reads keys and values in place instead, in every width.
    key = fresh("t\u00ean")
    values = [fresh("caf\u00e9 hit"), fresh("Ph\u1edf hit"), fresh("\U0001F600 hit"), fresh("\u03a3 hit")]
    records = [{key: value, fresh("\u00e9"): fresh("\u00e9t\u00e9")} for value in values]
    strs = [key, *values, *(k for r in records for k in r), *(v for r in records for v in r.values())]
    sizes = [sys.getsizeof(text) for text in strs]
    assert len(loc("HIT", records, {"h": 1.0}, field_name)) == len(values)
    assert [sys.getsizeof(text) for text in strs] == sizes


def test_loc_can_be_called_while_a_sequence_is_walked():
    class Nested:
        def __getitem__(self, index):
            if index == 0:
                inner = loc("hit", [R3, {"id": "miss"}, R4], {})
                return [json.loads(text) for text in inner]
            raise IndexError

    assert found([R1, Nested(), R2]) == [R1, R3, R4, R2]

# ---------------------------------------------------------------------------------------
# Records and their search texts
# ---------------------------------------------------------------------------------------

RECORD = {"a": "x", "b": 1, "c": ["y"], "d": {"e": "z"}}


@pytest.mark.parametrize(
    "field_name, query, matches",
    [
        (None, "x", True),
        (None, "y", False),  # a list value is not searched
        (None, "z", False),  # nor a dict value
        (None, "a", False),  # nor the keys
        (None, "1", False),
        ("a", "x", True),
        ("b", "1", False),
        ("c", "y", False),
        ("d", "z", False),
        ("A", "x", False),
        ("z", "x", False),
    ],
)
def test_the_search_text_holds_text_values_only(field_name, query, matches):
    result = loc(query, [RECORD], {}, field_name)
    assert result == ([json.dumps(RECORD)] if matches else [])


def test_a_field_name_asks_for_that_key_byte_for_byte():
    records = [{"": "hit empty"}, {"caf\u00e9": "hit nfc"}, {"cafe\u0301": "hit nfd"}, {"Caf\u00e9": "hit upper"}]
    assert found(records, "") == [records[0]]
    assert found(records, "caf\u00e9") == [records[1]]
    assert found(records, "cafe\u0301") == [records[2]]


@pytest.mark.parametrize(
    "field_name",
    [
        pytest.param("ab", id="narrow"),
        pytest.param("\u6261", id="wide-with-the-same-bytes"),
        pytest.param("k\u00e9y", id="latin-1"),
        pytest.param("k\u1ebfy", id="two-bytes"),
        pytest.param("k\U0001F511y", id="four-bytes"),
        pytest.param("\U00016261", id="four-bytes-same-low-bytes"),
    ],
)
def test_a_field_name_of_any_width_finds_its_key_alone(field_name):
    # "\u6261" is stored as the bytes of "ab"; keys are told apart by their width too.
    keys = ["ab", "\u6261", "k\u00e9y", "k\u1ebfy", "k\U0001F511y", "\U00016261", "k\u00e9y\u0100"]
    records = [{key: f"hit {i}"} for i, key in enumerate(keys)]
    assert found(records, fresh(field_name)) == [{field_name: f"hit {keys.index(field_name)}"}]


def test_str_subclasses_count_as_text():
    record = {StrSubclass("k"): StrSubclass("hit sub")}
    assert found([record]) == [{"k": "hit sub"}]
    assert found([record], "k") == [{"k": "hit sub"}]


def test_lone_surrogates():
    bad_value = {"a": "hit \udc80", "b": "y"}
    assert loc("y", [bad_value], {}) != []  # the other value is still searched
    assert loc("hit", [bad_value], {}) == []
    assert loc("y", [bad_value], {}, "a") == []
    assert loc("y", [{"\udc80": "y"}], {}) == []  # not a record


def test_a_value_with_a_lone_surrogate_adds_nothing_to_the_score():
    # Equal distances keep the input order either way; the passed-over value, had it counted,
    # would move the later value's characters and change its record's distance.
    with_bad = {"a": "hit", "b": "\udc80 zz", "c": "zz"}
    without = {"a": "hit", "c": "zz"}
    weights = {"z": 1.0, "h": 0.5}
    assert loc("hit", [with_bad, without], weights) == [json.dumps(with_bad), json.dumps(without)]
    assert loc("hit", [without, with_bad], weights) == [json.dumps(without), json.dumps(with_bad)]


def test_two_keys_with_one_text_keep_the_later_value():
    for key in ["k", "k\u00e9", "k\u1ebf", "k\U0001F511"]:  # a str of each width
        record = {Distinct(key): "hit first", key: "hit second", Distinct("\u6b6b"): "hit other"}
        assert loc("first", [record], {}) == []
        assert loc("second", [record], {}) != []
        assert loc("first", [record], {}, key) == []
        assert loc("second", [record], {}, key) != []


def test_a_record_without_its_field_yields_nothing_but_is_serialised(dumps_calls):
    assert found([{"other": "hit"}, {}, {"id": 5}], "id") == []
    assert len(dumps_calls) == 3

