"""Every entry point, called many times in every way it can end, leaves the interpreter's total
of references and its count of allocated memory blocks where they were: nothing leaks, and no
reference is given back that the module did not own. Measured with what only a debug build of the
interpreter counts (sys.gettotalrefcount), so the measurement is skipped elsewhere; the table of
cases is checked against the modules' functions everywhere, so that a new entry point gets its
cases here."""

import gc
import gzip
import inspect
import json
import os
import sys

import pytest

import quorvel
from support import FloatRaising, IterFails, Raises, internal_failure

try:
    import quorvel_scan
except ImportError:  # built beside quorvel; absent from an older build
    quorvel_scan = None

RECORDS = [
    {"id": 1, "name": "Cà phê sữa đá", "tags": ["cold"]},
    [{"id": 2, "name": "Iced black coffee"}, ({"id": 3, "name": "Trà đá", "price": 2.5},)],
    "passed over",
    {"id": 4, "name": "Hot tea", "note": "đá"},
]
WEIGHTS = {"a": 1.0, "à": 1.5, "đ": 2.0, "e": 0.8, " ": 0.05}


def _nested(depth):
    value = [{"a": "x"}]
    for _ in range(depth):
        value = [value]
    return value


TOO_DEEP = _nested(100_001)
FAILURE = internal_failure()


class RaisingDumps:
    """json.dumps replaced, while a call runs, by one that raises `error` (the same object each
    time, its traceback reset)."""

    def __init__(self, error):
        self.error = error

    def __call__(self, value, *args, **kwargs):
        raise self.error.with_traceback(None)


class Reentering:
    """json.dumps replaced by one that calls loc again from inside, without end: the guard ends it
    with RecursionError."""

    def __call__(self, value, *args, **kwargs):
        quorvel.loc("x", [{"a": "x"}], {})
        return json.dumps(value)


def write_files(folder):
    """The weight files and JSON inputs that the cases read, into `folder`."""
    with open(os.path.join(folder, "weights.json"), "w", encoding="utf-8") as file:
        json.dump({"a": 1, "đ": 2.5, "e": -0.5, "x": 1e300}, file)
    with open(os.path.join(folder, "bad.json"), "w", encoding="utf-8") as file:
        file.write('{"a": 1, "b": }')
    with open(os.path.join(folder, "records.jsonl"), "w", encoding="utf-8") as file:
        file.writelines(json.dumps(record) + "\n" for record in RECORDS)
    with gzip.open(os.path.join(folder, "records.json.gz"), "wt", encoding="utf-8") as file:
        json.dump(RECORDS, file)


def scanned(*arguments, **keywords):
    """Every text of a quorvel_scan.scan and the input it came from, each asked for."""
    results = quorvel_scan.scan(*arguments, **keywords)
    return [(results[index], results.input_index(index)) for index in range(len(results))]


def failing_progress(count):
    raise LookupError("progress")


# Each case, named "MODULE.FUNCTION, how": (the function, arguments, keyword arguments, json.dumps
# while it runs or None, the outcome: the result's type or the exception's that ends the call).
# The files are those that write_files writes into `folder`.
def cases(folder):
    good = os.path.join(folder, "weights.json")
    bad = os.path.join(folder, "bad.json")
    loc, load_mapping = quorvel.loc, quorvel.load_mapping
    table = {
        "quorvel.loc, matching": (loc, ("đá cà", RECORDS, WEIGHTS), {}, None, list),
        "quorvel.loc, not matching": (loc, ("zzz", RECORDS, WEIGHTS), {}, None, list),
        "quorvel.loc, with a field": (loc, ("COFFEE", RECORDS, WEIGHTS), {"field_name": "name"}, None, list),
        "quorvel.loc, by keyword": (loc, (), {"query": "tea", "database_input": RECORDS, "mapping": WEIGHTS}, None, list),
        "quorvel.loc, missing argument": (loc, ("x", RECORDS), {}, None, TypeError),
        "quorvel.loc, query not a str": (loc, (1, RECORDS, WEIGHTS), {}, None, TypeError),
        "quorvel.loc, mapping not a dict": (loc, ("x", RECORDS, [("a", 1.0)]), {}, None, TypeError),
        "quorvel.loc, weight not a number": (loc, ("x", RECORDS, {"a": "1"}), {}, None, TypeError),
        "quorvel.loc, key of two characters": (loc, ("x", RECORDS, {"ab": 1.0}), {}, None, ValueError),
        "quorvel.loc, weight too large": (loc, ("x", RECORDS, {"a": 10**400}), {}, None, OverflowError),
        "quorvel.loc, lone surrogate": (loc, ("\udc80", RECORDS, WEIGHTS), {}, None, UnicodeEncodeError),
        "quorvel.loc, weight's conversion raises": (
            loc, ("x", RECORDS, {"a": FloatRaising(LookupError("weight"))}), {}, None, LookupError),
        "quorvel.loc, sequence that fails": (
            loc, ("x", [IterFails({"a": "x"}), Raises("__getitem__", KeyError("k"))], WEIGHTS), {}, None, list),
        "quorvel.loc, nested too deeply": (loc, ("x", TOO_DEEP, WEIGHTS), {}, None, RecursionError),
        "quorvel.loc, InternalFailure (a set)": (loc, ("a", [{"k": {1, 2}}], {}), {}, None, type(FAILURE)),
        "quorvel.loc, InternalFailure (NaN)": (
            loc, ("x", [{"a": "x"}, {"a": "x"}], {"x": float("nan")}), {}, None, type(FAILURE)),
        "quorvel.loc, InternalFailure raised again": (
            loc, ("x", [{"a": "x"}], {}), {}, RaisingDumps(FAILURE), type(FAILURE)),
        "quorvel.loc, KeyboardInterrupt in json.dumps": (
            loc, ("x", [{"a": "x"}], {}), {}, RaisingDumps(KeyboardInterrupt()), KeyboardInterrupt),
        "quorvel.loc, endless re-entry": (loc, ("x", [{"a": "x"}], {}), {}, Reentering(), RecursionError),
        "quorvel.load_mapping, good": (load_mapping, (good,), {}, None, dict),
        "quorvel.load_mapping, bad JSON": (load_mapping, (bad,), {}, None, ValueError),
        "quorvel.load_mapping, missing file": (load_mapping, (good + ".missing",), {}, None, FileNotFoundError),
        "quorvel.load_mapping, a directory": (load_mapping, (folder,), {}, None, ValueError),
        "quorvel.load_mapping, NUL in the path": (load_mapping, ("a\0b",), {}, None, OSError),
        "quorvel.load_mapping, path not a str": (load_mapping, (b"weights.json",), {}, None, TypeError),
    }
    if quorvel_scan is None:
        return table
    lines, packed = os.path.join(folder, "records.jsonl"), os.path.join(folder, "records.json.gz")
    search, search_bytes = quorvel_scan.search, quorvel_scan.search_bytes
    data = json.dumps(RECORDS).encode()
    table |= {
        "quorvel_scan.search, matching": (search, ("đá cà", [lines, packed], WEIGHTS), {}, None, list),
        "quorvel_scan.search, not matching": (search, ("zzz", lines), {}, None, list),
        "quorvel_scan.search, with a field, a limit and threads": (
            search, ("tea", [lines, packed]), {"field_name": "name", "limit": 1, "jobs": 2}, None, list),
        "quorvel_scan.search, missing file": (search, ("x", [lines, lines + ".missing"]), {}, None, FileNotFoundError),
        "quorvel_scan.search, bad JSON": (search, ("x", [lines, bad]), {}, None, ValueError),
        "quorvel_scan.search, mapping not a dict": (search, ("x", lines, [("a", 1.0)]), {}, None, TypeError),
        "quorvel_scan.search, progress raises": (
            search, ("x", lines), {"progress": failing_progress}, None, LookupError),
        "quorvel_scan.search_bytes, matching": (search_bytes, ("coffee", data, WEIGHTS), {}, None, list),
        "quorvel_scan.search_bytes, NaN": (search_bytes, ("a", b'{"a": NaN, "b": "a"}'), {}, None, ValueError),
        "quorvel_scan.search_bytes, NaN allowed": (
            search_bytes, ("a", b'{"a": NaN, "b": "a"}'), {"allow_nan": True}, None, list),
        "quorvel_scan.search_bytes, not bytes": (search_bytes, ("a", "text"), {}, None, TypeError),
        "quorvel_scan.scan, matching": (scanned, ("đá", [lines, packed], WEIGHTS), {}, None, list),
        "quorvel_scan.scan, bad JSON": (scanned, ("x", bad), {}, None, ValueError),
    }
    return table


def entry_points():
    """The public functions of the modules, by qualified name."""
    modules = [quorvel] + ([quorvel_scan] if quorvel_scan is not None else [])
    return {
        f"{module.__name__}.{name}"
        for module in modules
        for name, value in vars(module).items()
        if not name.startswith("_") and callable(value) and not inspect.isclass(value)
    }


def test_every_entry_point_has_cases():
    covered = {name.split(",")[0] for name in cases("")}
    assert entry_points() <= covered


def discard(kind, value, traceback):
    """sys.excepthook while the calls run: the traceback that the module has printed for an
    InternalFailure raised again is the interpreter's to print, whose printer keeps caches of its
    own that grow now and then (as it does without the module)."""


def run(case, calls):
    function, arguments, keywords, dumps, outcome = case
    real_dumps, real_hook = json.dumps, sys.excepthook
    sys.excepthook = discard
    try:
        for _ in range(calls):
            json.dumps = dumps or real_dumps
            try:
                result = function(*arguments, **keywords)
            except BaseException as error:  # noqa: BLE001 - the outcome may be any of them
                if type(error) is not outcome:
                    raise
            else:
                assert type(result) is outcome, result
                del result
            finally:
                json.dumps = real_dumps
    finally:
        sys.excepthook = real_hook


CALLS = 50  # a round
ROUNDS = 5  # measured, after two of warm-up (imports, caches, the first exception of a kind)
MOST_ROUNDS = 12  # measured while the interpreter's own caches still settle (threads, free lists)
# Small ints made ahead: a delta stored from here makes no new object between two measurements.
POOLED = {value: value for value in range(-1000, 1000)}


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug build of the interpreter")
@pytest.mark.parametrize("name", sorted(cases("")))
def test_no_reference_or_block_leaks(tmp_path, capfd, name):
    write_files(tmp_path)
    case = cases(str(tmp_path))[name]
    run(case, 2 * CALLS)
    references, blocks = [0] * MOST_ROUNDS, [0] * MOST_ROUNDS
    gc.collect()
    references_before, blocks_before = sys.gettotalrefcount(), sys.getallocatedblocks()
    for index in range(MOST_ROUNDS):
        run(case, CALLS)
        gc.collect()
        references_after, blocks_after = sys.gettotalrefcount(), sys.getallocatedblocks()
        references[index] = POOLED.get(references_after - references_before, references_after - references_before)
        blocks[index] = POOLED.get(blocks_after - blocks_before, blocks_after - blocks_before)
        references_before, blocks_before = references_after, blocks_after
        # Enough rounds once each way a leak shows has been ruled out by one of them.
        settled = (min(references[: index + 1]) <= 0 <= max(references[: index + 1])
                   and min(blocks[: index + 1]) <= 0)
        if index + 1 >= ROUNDS and settled:
            del references[index + 1 :], blocks[index + 1 :]
            break
    capfd.readouterr()  # the InternalFailure reports
    # A leak shows in every round (once a call, or once in a few calls); caches that fill up now
    # and then show in a few rounds (the scanner's threads let the interpreter's own caches settle
    # over more of them), and a reference given back that the module did not own, as a fall in
    # every round.
    assert not all(delta > 0 for delta in references), (references, blocks)
    assert not all(delta < 0 for delta in references), (references, blocks)
    assert not all(delta > 0 for delta in blocks), (references, blocks)
