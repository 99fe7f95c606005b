"""quorvel_scan: search and search_bytes give exactly the texts of one loc call over the values that
the command's reading path reads, whatever the number of threads and the read size; bad input is
reported as that path reports it; files, standard input and gzip; arguments; interrupts."""

import gzip
import json
import math
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorvel
from support import reading_path
import quorvel_scan
from support import city_catalog

# Threads and read sizes that the result must not depend on: one read at a time of a few bytes
# puts a segment's end inside every token, and many threads read segments that start in the middle
# of an item.
SPLITS = [(1, 1 << 20), (1, 3), (2, 1), (3, 7), (4, 64)]


def reference(data, query, mapping=None, field_name=None, limit=None):
    """What the command's reading path (strict: NaN and numbers beyond a double refused) and loc
    give: the texts, or the message of the error."""
    try:
        items = list(reading_path.read_items([data], "data", strict=True))
    except reading_path.InputError as error:
        return ValueError, str(error)
    return quorvel.loc(query, items, mapping or {}, field_name)[:limit]


def scanned(data, query, mapping=None, field_name=None, limit=None, jobs=1, read_size=None):
    try:
        return quorvel_scan.search_bytes(query, data, mapping, field_name, limit, jobs=jobs, read_size=read_size)
    except ValueError as error:
        return ValueError, str(error)


# ---------------------------------------------------------------------------------------------
# The result is loc's, for any threads and read size
# ---------------------------------------------------------------------------------------------

LETTERS = ["a", "b", "A", "é", "\u03a3", "\u03c3", "k", "\u212a", "\u0130", "ß", "東", "\U0001f600"]
texts = st.text(st.sampled_from(LETTERS + [" ", "\n", '"', "\\", "\ud800", "\x00"]), max_size=8)
scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-(10**30), 10**30),
    st.floats(allow_nan=False, allow_infinity=False), texts,
)
keys = st.one_of(st.sampled_from(["name", "alt", "n\u00e4me", "\ud83d"]), texts)
values = st.recursive(
    scalars,
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(keys, inner, max_size=4)),
    max_leaves=14,
)
records = st.dictionaries(keys, st.one_of(texts, scalars, values), max_size=4)
items = st.one_of(records, records, st.lists(st.one_of(records, values), max_size=4), values)


def layouts(data, draw):
    """The values written as one kind of input the command reads."""
    kind = draw(st.sampled_from(["document", "indented", "lines", "spaced", "ascii-lines"]))
    if kind == "document":
        return json.dumps(data, ensure_ascii=False).encode("utf-8", "surrogatepass")
    if kind == "indented":
        return json.dumps(data, indent=2).encode()
    if kind == "spaced":
        return ("\ufeff \r\n" + " \t".join(json.dumps(value) for value in data) + "\n\n").encode("utf-8")
    ensure_ascii = kind == "ascii-lines"
    return "".join(json.dumps(value, ensure_ascii=ensure_ascii) + "\n" for value in data).encode("utf-8", "surrogatepass")


@settings(max_examples=300)
@given(
    data=st.lists(items, max_size=8), draw=st.data(),
    query=st.lists(st.sampled_from(LETTERS), min_size=1, max_size=3).map(" ".join),
    mapping=st.dictionaries(st.sampled_from(LETTERS + [" "]), st.floats(-10, 10), max_size=4),
    field_name=st.sampled_from([None, "name", "\ud83d"[:0] + "alt"]),
    limit=st.one_of(st.none(), st.integers(0, 4)),
)
def test_generated_inputs_give_the_single_call_result(data, draw, query, mapping, field_name, limit):
    document = layouts(data, draw.draw)
    expected = reference(document, query, mapping, field_name, limit)
    jobs, read_size = draw.draw(st.sampled_from(SPLITS))
    assert scanned(document, query, mapping, field_name, limit, jobs, read_size) == expected


@pytest.fixture(scope="module")
def catalog(tmp_path_factory):
    """The real-shaped city catalog as JSON lines, as one indented document, and gzip."""
    where = tmp_path_factory.mktemp("scan")
    records = city_catalog.make_catalog(3000)
    lines = "".join(json.dumps(record, ensure_ascii=False) + "\n" for record in records).encode("utf-8")
    (where / "cities.jsonl").write_bytes(lines)
    (where / "cities.json").write_text(json.dumps(records, indent=1), encoding="utf-8")
    (where / "cities.jsonl.gz").write_bytes(gzip.compress(lines[: len(lines) // 2]) + gzip.compress(lines[len(lines) // 2 :]))
    return where, records


@pytest.mark.parametrize(("jobs", "read_size"), [(1, None), (1, 4096), (3, 1000), (8, 65536)])
@pytest.mark.parametrize("name", ["cities.jsonl", "cities.json", "cities.jsonl.gz"])
@pytest.mark.parametrize(
    ("query", "field_name", "limit"),
    [("tokyo", None, None), ("tokyo", "name", 5), ("a", None, None), ("σ á", None, 10), ("東京", "alternatenames", None)],
)
def test_the_catalog_gives_the_single_call_result(catalog, name, jobs, read_size, query, field_name, limit):
    where, records = catalog
    weights = {"a": 0.5, "o": 1.5, "σ": 2.0, " ": 0.1}
    expected = quorvel.loc(query, records, weights, field_name)[:limit]
    assert quorvel_scan.search(query, where / name, weights, field_name, limit, jobs=jobs, read_size=read_size) == expected


def test_files_are_searched_in_order_as_one_input(catalog):
    where, records = catalog
    files = [where / "cities.jsonl", str(where / "cities.json"), os.fsencode(where / "cities.jsonl.gz")]
    assert quorvel_scan.search("tokyo", files, jobs=2, read_size=5000) == quorvel.loc("tokyo", [records] * 3, {})
    assert quorvel_scan.search("tokyo", []) == []


def test_results_make_each_text_when_asked(catalog, tmp_path):
    where, records = catalog
    files = [where / "cities.jsonl", where / "cities.jsonl.gz"]
    results = quorvel_scan.scan("tokyo", files, jobs=3, read_size=10000)
    expected = quorvel.loc("tokyo", [records, records], {})
    assert len(results) == len(expected) > 2
    assert list(results) == expected
    assert (results[0], results[-1]) == (expected[0], expected[-1])
    with pytest.raises(IndexError):
        results[len(expected)]
    # Ties keep input order, so the texts of the second file follow those of the first.
    assert [results.input_index(i) for i in range(len(results))] == sorted(results.input_index(i) for i in range(len(results)))
    assert {results.input_index(0), results.input_index(-1)} == {0, 1}
    assert (results.records, results.searchable) == (2 * len(records), 2 * len(records))
    assert results.first_record == json.dumps(records[0])
    nothing = quorvel_scan.scan("tokyo", [], field_name="name")
    assert (len(nothing), nothing.records, nothing.first_record) == (0, 0, None)
    path = tmp_path / "fields.json"
    path.write_bytes(b'[{"name": 1}, {"name": "y"}, {"\\ud800": "x"}, [{"a": "x"}]]')
    some = quorvel_scan.scan("x", path, field_name="name")
    assert (len(some), some.records, some.searchable, some.first_record) == (0, 3, 1, '{"name": 1}')


def test_results_read_from_several_threads_at_once(catalog):
    where, records = catalog
    results = quorvel_scan.scan("a", where / "cities.jsonl", jobs=2)
    expected = quorvel.loc("a", records, {})
    seen = []

    def read(step):
        seen.append([results[i] for i in range(0, len(results), step)])

    threads = [threading.Thread(target=read, args=(step,)) for step in (1, 3, 7, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(seen, key=len) == sorted([expected[::step] for step in (1, 3, 7, 1)], key=len)


def test_standard_input(catalog):
    where, records = catalog
    script = "import sys, quorvel_scan; print('\\n'.join(quorvel_scan.search('tokyo', ['-', '-'], jobs=3, read_size=999)))"
    for name in ("cities.jsonl", "cities.jsonl.gz"):
        with open(where / name, "rb") as source:
            done = subprocess.run([sys.executable, "-c", script], stdin=source, capture_output=True, timeout=120)
        assert done.returncode == 0, done.stderr
        # Standard input is read to its end by the first "-": the second finds it empty.
        assert done.stdout.decode().splitlines() == quorvel.loc("tokyo", records, {})


@pytest.mark.parametrize(
    "document",
    [
        pytest.param(b"[" * 1000 + b'{"name": "a"}' + b"]" * 1000, id="deep-nesting"),
        pytest.param(b'{"name": "a", "name": "b a", "x": 1, "x": [1e300], "x": -0}\n', id="duplicate-keys"),
        pytest.param(b'{"name": "\\ud83d\\ude00 a \\u00e9\\n"}\n{"name": "\\ud800 a"}\n{"\\udc00": "a"}', id="escapes"),
        pytest.param(b'[{"name": "a", "n": 1.0e1}, 0.5e-7, {"n": 12345678901234567890123, "name": "a"}, {"n": 1E16, "name": "a"}]',
                     id="numbers"),
        pytest.param(b'{"name": "a"}{"name": "b a"}[]["a", {"name": "a"}]"a"1 2', id="no-separators"),
        pytest.param(b'\xef\xbb\xbf{"name": "a"}', id="byte-order-mark"),
        pytest.param(b"", id="empty"),
    ],
)
def test_corners_give_the_single_call_result(document):
    for field_name in (None, "name"):
        expected = reference(document, "a", None, field_name)
        for jobs, read_size in SPLITS:
            assert scanned(document, "a", None, field_name, None, jobs, read_size) == expected, (jobs, read_size)


# ---------------------------------------------------------------------------------------------
# Bad input
# ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "document",
    [
        pytest.param(b'{"a": 1}\n{"b": \n{"c": 3}\n', id="a-line-cut-short"),
        pytest.param(b'{"a": 1}\n{"b": "x\n', id="line-break-in-a-string"),
        pytest.param(b'{"a": 1}\n{"b": "x', id="unterminated"),
        pytest.param(b'[\n  {"a": 1},\n  {"a": 2 "b": 3}\n]', id="an-element-of-an-indented-list"),
        pytest.param(b'[{"a": 1},\n{"a": 2}', id="list-not-closed"),
        pytest.param(b'{"x": 0}\n' * 50 + b'[\n' + b'{"a": 1},\n' * 300, id="long-list-not-closed"),
        pytest.param(b'[{"a": 1} {"a": 2}]', id="no-comma"),
        pytest.param(b'{"a": 1}\nnul\n', id="bad-literal"),
        pytest.param(b'{"a": 1}\n\n{"b": "\xff"}', id="not-utf-8"),
        pytest.param(b'{"a": "' + "é".encode() * 300 + b'", "b": tru}', id="column-in-characters"),
        pytest.param(b'{"a": 1}\n' * 400 + b'{"b": 1}}\n', id="far-down"),
        pytest.param(b'{"a": 1}\n[1, {"b": [1e400]}]\n', id="beyond-a-double"),
        pytest.param(b'{"a": 1}\n{"b": NaN}\n', id="nan"),
    ],
)
def test_bad_input_is_reported_as_the_reading_path_reports_it(document):
    expected = reference(document, "a")
    assert expected[0] is ValueError
    for jobs, read_size in SPLITS:
        assert scanned(document, "a", jobs=jobs, read_size=read_size) == expected, (jobs, read_size)


def test_the_first_fault_is_reported_whichever_thread_finds_it():
    # Later segments hold faults too; only the first, as the sequential read meets it, counts.
    document = b'{"name": "a"}\n' * 200 + b'{"name": x}\n' + (b'{"name": "a"}\n' * 50 + b"]\n") * 20
    expected = reference(document, "a")
    for jobs in (2, 4, 8):
        assert scanned(document, "a", jobs=jobs, read_size=100) == expected


def test_files(tmp_path):
    good = tmp_path / "good.jsonl"
    good.write_bytes(b'{"name": "a"}\n')
    read = []
    with pytest.raises(FileNotFoundError) as info:
        quorvel_scan.search("a", [good, tmp_path / "missing.json"], progress=read.append)
    assert info.value.filename == str(tmp_path / "missing.json")
    assert read == []  # every input is opened before any is read
    with pytest.raises(IsADirectoryError):
        quorvel_scan.search("a", tmp_path)
    (tmp_path / "bad.gz").write_bytes(gzip.compress(b'{"name": "a"}\n')[:-6])
    with pytest.raises(ValueError, match=r"bad.gz: not a valid gzip file \(Compressed file ended"):
        quorvel_scan.search("a", tmp_path / "bad.gz")
    (tmp_path / "trailing.gz").write_bytes(gzip.compress(b'{"name": "a"}\n') + b"\0\0\0" + b"xy")
    with pytest.raises(ValueError, match=r"trailing.gz: not a valid gzip file \(Not a gzipped file \(b'xy'\)\)"):
        quorvel_scan.search("a", tmp_path / "trailing.gz")
    (tmp_path / "padded.gz").write_bytes(gzip.compress(b'{"name": "a"}\n') + b"\0" * 10)
    assert quorvel_scan.search("a", tmp_path / "padded.gz") == ['{"name": "a"}']


def test_a_file_that_changes_while_it_is_searched_is_reported(tmp_path):
    path = tmp_path / "changing.jsonl"
    path.write_bytes(b'{"name": "a"}\n' * 10)
    calls = []

    def shrink(count):
        calls.append(count)
        path.write_bytes(b"")

    with pytest.raises(ValueError, match="changing.jsonl: the file changed while it was searched"):
        quorvel_scan.search("a", path, progress=shrink)
    assert calls
    path.write_bytes(b'{"name": "a"}\n' * 10)
    results = quorvel_scan.scan("a", path)
    path.write_bytes(b'{"name": ')
    with pytest.raises(ValueError, match="changing.jsonl: the file changed while it was searched"):
        results[3]


# ---------------------------------------------------------------------------------------------
# Ranking, arguments, progress and interrupts
# ---------------------------------------------------------------------------------------------


def is_internal_failure(error):
    return type(error).__name__ == "InternalFailure" and type(error).__module__ == "internal_runtime"


@pytest.mark.parametrize("limit", [None, 1])
def test_a_ranking_without_order_fails_as_loc_fails(limit):
    # A NaN weight gives NaN distances: two records with the same match count have no order,
    # even when the limit drops one of them.
    document = b'{"name": "a"}\n{"name": "ab"}\n'
    for call in (lambda: quorvel.loc("a", [{"name": "a"}, {"name": "ab"}], {"a": math.nan}),
                 lambda: quorvel_scan.search_bytes("a", document, {"a": math.nan}, limit=limit, jobs=2, read_size=4)):
        with pytest.raises(BaseException) as info:
            call()
        assert is_internal_failure(info.value)
        assert "no" in str(info.value) and "NaN" in str(info.value)
    # NaN distances with different match counts have their order.
    assert quorvel_scan.search_bytes("a b", b'{"name": "a"}\n{"name": "b a"}', {"a": math.nan}, "name", limit) == \
        quorvel.loc("a b", [{"name": "a"}, {"name": "b a"}], {"a": math.nan}, "name")[:limit]


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        pytest.param(dict(query=1), TypeError, "argument 'query'", id="query-not-str"),
        pytest.param(dict(query="\ud800"), UnicodeEncodeError, "surrogate", id="query-surrogate"),
        pytest.param(dict(mapping={"ab": 1}), ValueError, "length 1", id="mapping-key"),
        pytest.param(dict(mapping=[]), TypeError, "argument 'mapping'", id="mapping-not-dict"),
        pytest.param(dict(field_name=3), TypeError, "argument 'field_name'", id="field-not-str"),
        pytest.param(dict(limit=-1), ValueError, "argument 'limit' must be 0 or more, not -1", id="limit-negative"),
        pytest.param(dict(limit="2"), TypeError, "argument 'limit'", id="limit-not-int"),
        pytest.param(dict(jobs=0), ValueError, "argument 'jobs' must be 1 or more, not 0", id="jobs-zero"),
        pytest.param(dict(read_size=0), ValueError, "argument 'read_size' must be 1 or more", id="read-size-zero"),
        pytest.param(dict(progress=3), TypeError, "argument 'progress'", id="progress-not-callable"),
        pytest.param(dict(files=3), TypeError, "argument 'files'", id="files-not-paths"),
        pytest.param(dict(files=["a\0b"]), ValueError, "null", id="files-null"),
        pytest.param(dict(nonsense=1), TypeError, "unexpected keyword argument 'nonsense'", id="unknown-keyword"),
    ],
)
def test_bad_arguments(tmp_path, arguments, error, message):
    call = {"query": "a", "files": [os.devnull], **arguments}
    with pytest.raises(error, match=message):
        quorvel_scan.search(**call)


def test_bytes_arguments():
    assert quorvel_scan.search_bytes("a", bytearray(b'{"name": "a"}')) == ['{"name": "a"}']
    assert quorvel_scan.search_bytes("a", memoryview(gzip.compress(b'{"name": "a"}'))) == ['{"name": "a"}']
    with pytest.raises(TypeError, match="argument 'data'"):
        quorvel_scan.search_bytes("a", "text")


def test_limit_and_huge_counts():
    document = b'{"name": "a"}\n{"name": "a b"}\n{"name": "b a"}\n'
    assert quorvel_scan.search_bytes("a b", document, limit=0) == []
    assert quorvel_scan.search_bytes("a b", document, limit=2**80, jobs=2**80) == quorvel_scan.search_bytes("a b", document)


def test_progress_counts_every_byte_read(catalog):
    where, _ = catalog
    for name in ("cities.jsonl", "cities.jsonl.gz"):
        counts = []
        quorvel_scan.search("tokyo", where / name, progress=counts.append, read_size=4096, jobs=2)
        assert sum(counts) == (where / name).stat().st_size
        assert len(counts) > 2


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, SystemExit, RuntimeError])
def test_an_exception_of_progress_ends_the_call_unchanged(catalog, error):
    where, _ = catalog

    def stop(count):
        raise error("stop")

    with pytest.raises(error, match="stop"):
        quorvel_scan.search("tokyo", where / "cities.jsonl", progress=stop, jobs=4, read_size=1000)


def test_ctrl_c_stops_a_search_waiting_on_its_input(tmp_path):
    # Standard input stays open and silent: the search waits in a read when SIGINT comes.
    script = textwrap.dedent(
        """
        import sys, quorvel_scan
        print("ready", flush=True)
        try:
            quorvel_scan.search("a", "-", jobs=4)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        """
    )
    reading, writing = os.pipe()
    process = subprocess.Popen(
        [sys.executable, "-c", script], stdin=reading, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    os.close(reading)
    os.write(writing, b'{"name": "a"}\n' * 1000)
    assert process.stdout.readline() == b"ready\n"
    time.sleep(0.3)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    os.close(writing)
    assert out == b"interrupted\n", err
