"""loc holds the caller's objects only while it runs: after many calls over varied inputs,
successful and failing in every way, no reference to an input is left behind and memory does
not grow."""

import gc
import json
import os
import sys
import tracemalloc
import weakref

import pytest

from quorvel import loc
from support import (
    Distinct,
    FloatRaising,
    GetItemOnly,
    IterFails,
    LengthFails,
    Raises,
    RaisesAfterTwo,
    internal_failure,
)


def text(*parts):
    """A str made at run time: not interned, so that its reference count is its own."""
    return "".join(parts)


class Record(dict):
    """A record that can be watched through a weak reference."""


class StrSubclass(str):
    pass


class Inputs:
    """Every object handed to loc, made once so that their reference counts can be compared."""

    def __init__(self):
        big = text("hit ", "\u1ec7\u03a3 " * 20_000, "Big")
        self.query = text("Hit ", "\u0130 caf\u00e9 ", "\u03a3")
        self.nan_query = text("hit")
        self.field = text("t")
        self.bad_query = text("\udc80")
        self.weights = {text("h"): 1.5, text("\u1ec7"): 2.0, text("\U0001f600"): -1.0, " ": 0.25, "q": True}
        self.nan_weights = {text("h"): float("nan")}
        self.duplicate_weights = {Distinct("i"): 3.0, "i": 4.0}
        self.records = [
            {"t": text("hit one"), "n": [1, 2.5, None], "d": {"e": text("x")}},
            Record(t=text("HIT two \u1ec7"), u=StrSubclass("caf\u00e9")),
            {"t": big},
            {},
            {"u": text("\udc80 hit")},
            {Distinct("t"): text("hit early"), "t": text("hit late")},
        ]
        self.nested = [
            self.records[0],
            (self.records[1], [self.records[2], text("hit str")]),
            GetItemOnly(self.records[3], self.records[4]),
            range(3),
            b"hit",
            7,
            None,
            {1: [self.records[0]]},
            RaisesAfterTwo(self.records[0], self.records[1]),
            LengthFails(self.records[5]),
            IterFails(self.records[0]),
            {self.records[0]["t"]: 1}.keys(),
            self.records[5],
        ]
        # Nested in itself without end, so the depth bound ends the call; it holds no record, so
        # that the 100,000 levels cost no serialisation.
        self.cyclic = [text("no record")]
        self.cyclic.append([self.cyclic, 7])
        self.self_containing = {"t": text("hit")}
        self.self_containing["me"] = self.self_containing
        self.bad_mappings = [
            [],
            {1: 1.0},
            {text("ab"): 1.0},
            {text("\udc80"): 1.0},
            {"a": text("1.0")},
            {"a": 10**400},
            {"a": FloatRaising(TypeError(text("worded")))},
            {"a": FloatRaising(ValueError(text("kept")))},
        ]
        self.bad_records = [
            [self.records[0], {"s": {1, 2}}],
            [self.records[1], {"b": b"bytes"}],
            [self.self_containing],
            [{"other": {3}}],
        ]
        self.shared_json = text('{"t": ', '"hit"}')
        self.internal_failure = internal_failure()

    def watched(self):
        """Every object whose reference count must come back to where it was."""
        objects = [self.query, self.nan_query, self.field, self.bad_query, self.shared_json]
        for mapping in [self.weights, self.nan_weights, self.duplicate_weights, *self.bad_mappings]:
            objects.append(mapping)
            if isinstance(mapping, dict):
                objects += [*mapping.keys(), *mapping.values()]
                objects += [value.error for value in mapping.values() if isinstance(value, FloatRaising)]
        for record in [*self.records, *(r for bad in self.bad_records for r in bad), self.self_containing]:
            objects += [record, *record.keys(), *record.values()]
        objects += [self.nested, *self.nested, self.cyclic, *self.cyclic, *self.bad_records]
        objects.append(self.internal_failure)
        return objects


def expect_failure(call):
    try:
        call()
    except BaseException:  # noqa: BLE001 - InternalFailure included
        return
    raise AssertionError("the call did not fail")


def with_dumps(replacement, call):
    real = json.dumps
    json.dumps = replacement
    try:
        call()
    finally:
        json.dumps = real


def run_every_kind_of_call(inputs):
    i = inputs
    # Successful calls.
    loc(i.query, i.nested, i.weights)
    loc(i.query, i.nested, i.weights, i.field)
    loc(i.query, i.records, i.duplicate_weights)
    loc(i.nan_query, [i.records[0]], i.nan_weights)
    loc(" ", i.nested, {})
    loc(field_name=i.field, mapping={}, database_input=i.records[2], query=i.query)
    records = [Record(t=text("hit ", str(n))) for n in range(3)]
    watchers = [weakref.ref(record) for record in records]
    loc(i.query, [records, records[1]], i.weights)
    del records
    assert all(watcher() is None for watcher in watchers)
    with_dumps(lambda obj: i.shared_json, lambda: loc(i.query, i.records, i.weights))
    with_dumps(lambda obj: StrSubclass(i.shared_json), lambda: loc(i.query, i.records, i.weights))
    # Binding and argument errors.
    expect_failure(lambda: loc())
    expect_failure(lambda: loc(i.query, i.records, i.weights, i.field, 5))
    expect_failure(lambda: loc(i.query, i.records, i.weights, bogus=1))
    expect_failure(lambda: loc(i.query, i.records, i.weights, query=i.query))
    expect_failure(lambda: loc(1, i.records, i.weights))
    expect_failure(lambda: loc(i.bad_query, i.records, i.weights))
    for mapping in i.bad_mappings:
        expect_failure(lambda: loc(i.query, i.records, mapping))
    expect_failure(lambda: loc(i.query, i.records, i.weights, b"t"))
    expect_failure(lambda: loc(i.query, i.records, i.weights, i.bad_query))
    # Nesting deeper than the bound.
    expect_failure(lambda: loc(i.query, i.cyclic, i.weights, field_name=None))
    # The weight dict changed by a weight's conversion.
    grows = {}

    class Grows:
        def __float__(self):
            grows[text("z")] = 1.0
            return 1.0

    grows["a"] = Grows()
    expect_failure(lambda: loc(i.query, i.records, grows))
    swaps = {}

    class Swaps:
        def __float__(self):
            swaps.pop("a", None)
            swaps[text("b")] = 2.0
            return 1.0

    swaps["a"] = Swaps()
    expect_failure(lambda: loc(i.query, i.records, swaps))
    # Serialisation failures.
    for bad in i.bad_records:
        expect_failure(lambda: loc(i.query, bad, i.weights))
        expect_failure(lambda: loc(i.query, bad, i.weights, i.field))
    for replacement in [lambda obj: 5, lambda obj: text("\udc80"), lambda obj: 1 / 0]:
        with_dumps(replacement, lambda: expect_failure(lambda: loc(i.query, i.records, i.weights)))
    real = json.dumps
    del json.dumps
    try:
        expect_failure(lambda: loc(i.query, i.records, i.weights))
    finally:
        json.dumps = real
    saved = sys.modules["json"]
    sys.modules["json"] = None
    try:
        expect_failure(lambda: loc(i.query, i.records, i.weights))
    finally:
        sys.modules["json"] = saved
    # An InternalFailure raised again by a sequence's own code, from each of its methods.
    for method in ["__getitem__", "__len__", "__iter__"]:
        expect_failure(lambda: loc(i.query, [i.records[0], Raises(method, i.internal_failure)], i.weights))
    # Two NaN distances that cannot be ordered.
    expect_failure(lambda: loc(i.nan_query, i.records, i.nan_weights))


@pytest.fixture
def inputs(capfd):
    # A resumed InternalFailure prints its traceback: capfd keeps that off the terminal.
    return Inputs()


def test_no_reference_to_an_input_is_left_behind(inputs):
    run_every_kind_of_call(inputs)  # warms caches that the host fills once
    gc.collect()
    watched = inputs.watched()
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(20):
        run_every_kind_of_call(inputs)
    gc.collect()
    after = [sys.getrefcount(obj) for obj in watched]
    changed = [(repr(obj)[:60], b, a) for obj, b, a in zip(watched, before, after) if a != b]
    assert changed == []


def test_memory_does_not_grow_over_many_calls(inputs):
    for _ in range(3):
        run_every_kind_of_call(inputs)
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(3):
            run_every_kind_of_call(inputs)
        gc.collect()
        warm, _ = tracemalloc.get_traced_memory()
        for _ in range(30):
            run_every_kind_of_call(inputs)
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - warm
    finally:
        tracemalloc.stop()
    # Each round handles about 100 records and some megabytes of text: anything kept per call
    # would add far more than this over thirty rounds.
    assert grown < 64 << 10


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc/self/statm")
@pytest.mark.skipif(bool(os.environ.get("QUORVEL_SANITIZED")), reason="the sanitizer keeps freed memory")
def test_native_memory_does_not_grow_over_many_calls(inputs):
    # The module's own buffers (search texts, lowered texts, candidates) are outside the
    # Python allocator; each call here lowers and scores a text of about 200 kB.
    def resident():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    for _ in range(5):
        run_every_kind_of_call(inputs)
    gc.collect()
    warm = resident()
    for _ in range(100):
        run_every_kind_of_call(inputs)
    gc.collect()
    assert resident() - warm < 16 << 20
