"""Record collection inside loc: which objects are records, how sequences are walked, what
is passed over, and how records are serialised through json.dumps."""

import builtins
import collections.abc
import ctypes
import importlib.abc
import json
import os
import sys
import types

import pytest

from quorvel import loc
from support import Distinct, GetItemOnly, IterFails, LengthFails, RaisesAfterTwo, internal_failure_message

# Every test record holds the text "hit" (or a field of it), so the query "hit" with an empty
# mapping returns the records in the order they were collected.
R1, R2, R3, R4 = ({"id": f"hit r{i}"} for i in range(1, 5))
LOST = ({"id": "hit lost 0"}, {"id": "hit lost 1"})  # yielded before a sequence's iteration fails


def found(database_input, field_name=None):
    """The records that loc collected and matched with "hit", in collection order."""
    result = loc("hit", database_input, {}, field_name)
    assert all(type(item) is str for item in result)
    return [json.loads(item) for item in result]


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
    """PyImport_Import(name) called from this module, as loc is called by `found`."""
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
    found([R1, [R2]])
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


# ---------------------------------------------------------------------------------------
# Serialisation
# ---------------------------------------------------------------------------------------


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


def test_no_record_means_no_import(monkeypatch):
    monkeypatch.setitem(sys.modules, "json", None)
    assert loc("hit", [1, "x", {1: 2}], {}) == []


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


# ---------------------------------------------------------------------------------------
# Depth and cycles (in a child interpreter, so that a crash fails the test, not the run)
# ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("levels, outcome", [
    pytest.param(100_000, "100000 records", id="at the bound"),
    pytest.param(100_001, "RecursionError database_input is nested more than 100000 levels deep",
                 id="one level more"),
])
def test_nesting_is_walked_down_to_100000_levels(run_python, levels, outcome):
    child = run_python(
        f"""
        import quorvel
        nested = [{{"id": "hit bottom"}}]
        for _ in range({levels} - 1):
            nested = [nested, {{"id": "hit level"}}]
        try:
            result = quorvel.loc("hit", nested, {{}})
            print(len(result), "records", result[0], result[-1])
        except RecursionError as error:
            print("RecursionError", error)
        """
    )
    assert child.returncode == 0, child.stderr
    line = child.stdout.split("\n")[0]
    if outcome.startswith("RecursionError"):
        assert line == outcome
    else:
        assert line == outcome + ' {"id": "hit bottom"} {"id": "hit level"}'


# Objects whose nesting never ends: each level costs a small snapshot, so the bound comes long
# before memory runs out (under the sanitizer, which reserves address space, without a limit).
ENDLESS_NESTING = {
    "a list that contains itself": "a = [{'id': 'hit'}]; a.append(a); database_input = a",
    "a UserString": "database_input = [collections.UserString('r')]",
    "a fresh list at every level": (
        "class Deeper:\n"
        "    def __getitem__(self, index):\n"
        "        if index: raise IndexError\n"
        "        return [{'id': 'hit'}, Deeper()]\n"
        "database_input = Deeper()"
    ),
}


@pytest.mark.parametrize("shape", ENDLESS_NESTING)
def test_endless_nesting_ends_at_the_bound_with_recursion_error(run_python, shape):
    child = run_python(
        f"""
        import collections, os, resource
        import quorvel

        if not os.environ.get("QUORVEL_SANITIZED"):
            with open("/proc/self/statm") as statm:
                used = int(statm.read().split()[0]) * resource.getpagesize()
            resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
        exec({ENDLESS_NESTING[shape]!r})
        try:
            quorvel.loc("r", database_input, {{}})
        except RecursionError as error:
            print("RecursionError", error)
        print(quorvel.loc("hit", [{{"id": "hit"}}], {{}}))
        """,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:2] == [
        "RecursionError database_input is nested more than 100000 levels deep",
        repr(['{"id": "hit"}']),
    ]


class Pages:
    """Paged lazily: its first iteration yields a record and itself (the next pages), a later one
    the records of the pages after it."""

    def __init__(self):
        self.iterations = 0

    def __getitem__(self, index):
        raise AssertionError("iterated through __iter__ only")

    def __iter__(self):
        self.iterations += 1
        if self.iterations == 1:
            return iter([R1, self])
        return iter([R2, R3])


def test_a_sequence_met_again_below_itself_is_walked_again():
    assert found([Pages(), R4]) == [R1, R2, R3, R4]
    a = [R1]
    b = [a, R2]
    a.append(b)
    with pytest.raises(RecursionError):
        found([a])


@pytest.mark.skipif(bool(os.environ.get("QUORVEL_SANITIZED")), reason="the sanitizer reserves address space")
def test_a_sequence_that_never_ends_runs_out_of_memory_cleanly(run_python):
    child = run_python(
        """
        import resource
        import quorvel

        class Endless:
            def __getitem__(self, index):
                return None  # immortal: only the snapshot grows

        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
        try:
            quorvel.loc("hit", [{"id": "hit"}, Endless()], {})
        except MemoryError:
            print("MemoryError")
        print(quorvel.loc("hit", [{"id": "hit"}], {}))
        """
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:2] == ["MemoryError", repr(['{"id": "hit"}'])]
