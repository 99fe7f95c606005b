"""The quorvel command (quorvel_cli), the installed command run as a subprocess; and the Python
reading path and search in parts that the command ran before it searched with quorvel_scan, kept
as the tests' reference (support/reading_path.py): its reader of JSON values and its search."""

import fcntl
import gzip
import importlib.metadata
import io
import json
import os
import pathlib
import pty
import resource
import select
import signal
import struct
import subprocess
import sys
import sysconfig
import termios
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorvel
import quorvel_cli
import quorvel_scan
from support import reading_path

COMMAND = pathlib.Path(sysconfig.get_path("scripts")) / "quorvel"

# ---------------------------------------------------------------------------------------------
# Reading JSON values
# ---------------------------------------------------------------------------------------------

json_scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-(10**30), 10**30), st.floats(allow_nan=False),
    st.text(st.characters(codec="utf-8"), max_size=8),
)
json_values = st.recursive(
    json_scalars,
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(st.text(max_size=4), inner, max_size=4)),
    max_leaves=12,
)


def layouts(values):
    """The same values written as each kind of input the command reads, with the items it must
    give: one compact document, one indented document, JSON lines, and values separated by
    assorted white space (lists among them streamed element by element)."""
    items = [item for value in values for item in (value if isinstance(value, list) else [value])]
    return [
        (json.dumps(values), values),
        (json.dumps(values, indent=2, ensure_ascii=False), values),
        ("".join(json.dumps(value, ensure_ascii=False) + "\n" for value in values), items),
        ("\ufeff \r\n" + " \t".join(json.dumps(value) for value in values) + "\n\n", items),
    ]


def read_all(document, piece_size, read_size=4):
    data = document.encode("utf-8") if isinstance(document, str) else document
    pieces = [data[start : start + piece_size] for start in range(0, len(data), piece_size)]
    return list(reading_path.read_items(pieces, "input", read_size))


@settings(max_examples=300)
@given(values=st.lists(json_values, max_size=6), piece_size=st.integers(1, 9), read_size=st.integers(1, 12))
def test_values_come_out_whole_wherever_the_input_is_cut(values, piece_size, read_size):
    # Tiny pieces put a piece boundary inside every token (numbers, escapes, UTF-8 sequences).
    for document, items in layouts(values):
        assert read_all(document, piece_size, read_size) == items, document


@pytest.mark.parametrize(
    ("document", "message"),
    [
        pytest.param('{"a": 1}\n{"b": \n{"c": 3}\n', "input: line 2: invalid JSON: Expecting ',' delimiter (line 4 column 1)",
                     id="a-line-cut-short"),
        pytest.param('{"a": 1}\n{"b": "x\n', "input: line 2 column 9: invalid JSON: Invalid control character",
                     id="a-line-break-in-a-string"),
        pytest.param('{"a": 1}\n{"b": "x', "input: line 2 column 7: invalid JSON: Unterminated string", id="unterminated"),
        pytest.param('[\n  {"a": 1},\n  {"a": 2 "b": 3}\n]', "input: line 3 column 11: invalid JSON: Expecting ',' delimiter",
                     id="an-element-of-an-indented-list"),
        pytest.param('[{"a": 1},\n{"a": 2}', "input: line 1: invalid JSON: the list that starts here is not closed",
                     id="list-not-closed"),
        pytest.param('[{"a": 1} {"a": 2}]', "input: line 1 column 11: invalid JSON: Expecting ',' or ']'", id="no-comma"),
        pytest.param('[1,]', "input: line 1 column 4: invalid JSON: Expecting value", id="trailing-comma-in-the-list"),
        pytest.param('{"a": 1}\nnul\n', "input: line 2 column 1: invalid JSON: Expecting value", id="bad-literal"),
        pytest.param("[" * 100_000, "input: line 1 column 2: invalid JSON: nested too deeply", id="too-deep"),
        pytest.param("1" * 5000, "input: line 1 column 1: invalid JSON: Exceeds the limit", id="huge-integer"),
        pytest.param(b'{"a": 1}\n\n{"b": "\xff"}', "input: line 3: not UTF-8 text (invalid start byte)", id="not-utf-8"),
    ],
)
def test_bad_json_is_reported_with_its_line(document, message):
    for piece_size in (1, 3, 1 << 20):
        with pytest.raises(reading_path.InputError) as info:
            read_all(document, piece_size)
        assert str(info.value).startswith(message), (piece_size, str(info.value))


@settings(max_examples=200)
@given(
    values=st.lists(json_values, min_size=1, max_size=8), data=st.data(),
    piece_size=st.integers(1, 9), read_size=st.integers(1, 12),
)
def test_a_bad_line_is_named_wherever_the_input_is_cut(values, data, piece_size, read_size):
    lines = [json.dumps(value, indent=None, ensure_ascii=False) + "\n" for value in values]
    bad = data.draw(st.integers(0, len(lines) - 1))
    lines[bad] = '{"a": ]\n'
    with pytest.raises(reading_path.InputError) as info:
        read_all("".join(lines), piece_size, read_size)
    assert str(info.value).startswith(f"input: line {bad + 1} column 7: invalid JSON: Expecting value"), str(info.value)


def test_columns_count_from_the_start_of_the_line_after_text_is_dropped():
    # A long first line is dropped piece by piece while its values are read.
    document = "[" + ", ".join(['{"a": 1}'] * 1000) + ", {]"
    with pytest.raises(reading_path.InputError) as info:
        read_all(document, 7, read_size=5)
    assert str(info.value).startswith(f"input: line 1 column {len(document)}: invalid JSON: Expecting property name"), str(info.value)


# ---------------------------------------------------------------------------------------------
# Searching in parts
# ---------------------------------------------------------------------------------------------

LETTERS = list("abAB") + ["\u03a3", "\u00e9"]
texts = st.text(st.sampled_from(LETTERS + [" "]), max_size=8)
records = st.dictionaries(st.sampled_from(["f", "g"]), st.one_of(texts, st.integers(), st.none()), min_size=1, max_size=3)
items = st.one_of(records, records, st.lists(records, max_size=3), texts)


@settings(max_examples=300)
@given(
    database=st.lists(items, max_size=30),
    query=st.lists(st.sampled_from(LETTERS), min_size=1, max_size=3).map(" ".join),
    mapping=st.dictionaries(st.sampled_from(LETTERS + [" "]), st.floats(-10, 10), max_size=4),
    field_name=st.sampled_from([None, "f"]),
    limit=st.one_of(st.none(), st.integers(1, 5)),
    chunk=st.integers(1, 12),
)
def test_any_chunk_size_gives_the_single_call_result(database, query, mapping, field_name, limit, chunk):
    whole = quorvel.loc(query, database, mapping, field_name)[:limit]
    inputs = {"a": database[: len(database) // 3], "b": [], "c": database[len(database) // 3 :]}
    found = reading_path.search(iter(inputs.items()), query, mapping, field_name, limit, chunk)
    assert found.texts == whole
    # Ranking is a stable sort, so the texts named after one input are that input's own ranking.
    for name, items in inputs.items():
        own = [text for text, source in zip(found.texts, found.names, strict=True) if source == name]
        assert own == quorvel.loc(query, items, mapping, field_name)[: len(own)]


# ---------------------------------------------------------------------------------------------
# The installed command
# ---------------------------------------------------------------------------------------------

CATALOG = [
    {"id": 1, "name": "Cà phê sữa đá", "tags": ["cold"]},
    {"id": 2, "name": "Iced black coffee"},
    [{"id": 3, "name": "Trà đá"}, {"id": 4, "name": "Hot tea", "note": "coffee-free"}],
    "not a record",
    {"id": 5, "name": "Coffee beans", "price": 12.5},
    {"id": 6, "name": "Greek coffee", "note": "ΚΑΦΕΣ đá"},
]
WEIGHTS = {"c": 0.5, "o": 0.9, "f": 0.4, "e": 0.8, "đ": 2.0, "á": 1.5, " ": 0.05}


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """A folder with the catalog as a JSON document, as JSON lines, and gzip-compressed; weights;
    and files that are not what they should be."""
    where = tmp_path_factory.mktemp("cli")
    (where / "catalog.json").write_text(json.dumps(CATALOG, indent=1), encoding="utf-8")
    lines = "".join(json.dumps(value, ensure_ascii=False) + "\n" for value in CATALOG)
    (where / "catalog.jsonl").write_text(lines, encoding="utf-8")
    (where / "catalog.jsonl.gz").write_bytes(gzip.compress(lines.encode("utf-8")))
    (where / "weights.json").write_text(json.dumps(WEIGHTS), encoding="utf-8")
    (where / "bad-weights.json").write_text('{"a": 1,}', encoding="utf-8")
    (where / "bad.jsonl").write_text('{"id": 1, "name": "coffee"}\n{"id": 2, "name": coffee}\n', encoding="utf-8")
    (where / "bad.gz").write_bytes(gzip.compress(b'{"a": "coffee"}\n')[:-6])
    return where


def expected(query, weights=None, field_name=None, limit=None):
    weights = quorvel_cli.default_weights() if weights is None else weights
    return [text + "\n" for text in quorvel.loc(query, CATALOG, weights, field_name)[:limit]]


@pytest.mark.parametrize(
    ("arguments", "stdin", "status", "output", "error"),
    [
        pytest.param(["coffee đá", "catalog.json"], None, 0, expected("coffee đá"), "", id="document"),
        pytest.param(["coffee đá", "catalog.jsonl", "--weights", "weights.json"], None, 0,
                     expected("coffee đá", WEIGHTS), "", id="json-lines-with-weights"),
        pytest.param(["COFFEE", "catalog.jsonl.gz", "--field", "name"], None, 0,
                     expected("coffee", field_name="name"), "", id="gzip-and-field"),
        pytest.param(["đá coffee", "-", "--limit", "2"], "catalog.jsonl", 0, expected("đá coffee", limit=2), "",
                     id="standard-input-and-limit"),
        pytest.param(["coffee đá", "catalog.json", "--chunk", "1", "--weights", "weights.json"], None, 0,
                     expected("coffee đá", WEIGHTS), "", id="chunks-of-one"),
        pytest.param(["coffee", "catalog.jsonl", "--chunk", "2", "--limit", "3", "--weights", "weights.json"], None, 0,
                     expected("coffee", WEIGHTS, limit=3), "", id="chunks-and-limit"),
        pytest.param(["coffee đá", "catalog.jsonl", "catalog.json"], None, 0,
                     [text + "\n" for text in quorvel.loc("coffee đá", [CATALOG, CATALOG], quorvel_cli.default_weights())], "", id="two-files"),
        pytest.param(["tiramisu", "catalog.json"], None, 1, [], "", id="no-match"),
        pytest.param(["coffee", "missing.json"], None, 2, [], "quorvel: missing.json: No such file or directory\n",
                     id="missing-file"),
        pytest.param(["coffee", "catalog.json", "bad.jsonl"], None, 2, [],
                     "quorvel: bad.jsonl: line 2 column 19: invalid JSON: Expecting value\n", id="bad-json-line"),
        pytest.param(["coffee", "bad.gz"], None, 2, [], "quorvel: bad.gz: not a valid gzip file", id="bad-gzip"),
        pytest.param(["coffee", "catalog.json", "--weights", "bad-weights.json"], None, 2, [],
                     "quorvel: bad-weights.json: Loi JSON: trailing comma at line 1 column 9\n", id="bad-weights"),
        pytest.param(["coffee", "catalog.json", "--weights", "nowhere.json"], None, 2, [],
                     "quorvel: nowhere.json: No such file or directory (os error 2)\n", id="missing-weights"),
        pytest.param(["coffee", "catalog.json", "--limit", "0"], None, 2, [], "usage: quorvel", id="bad-option"),
    ],
)
def test_command(folder, arguments, stdin, status, output, error):
    with open(folder / stdin, "rb") if stdin else open(os.devnull, "rb") as source:
        done = subprocess.run(
            [str(COMMAND), *arguments], stdin=source, capture_output=True, cwd=folder, timeout=120,
        )
    assert done.returncode == status, done.stderr
    assert done.stdout.decode("utf-8").splitlines(keepends=True) == output
    assert done.stderr.decode("utf-8").startswith(error), done.stderr
    assert b"Traceback" not in done.stderr
    if status == 2 and error.endswith("\n"):
        assert done.stderr.count(b"\n") == 1


def test_ctrl_c_ends_the_command_as_it_ends_python(folder):
    # Standard input stays open, so the command waits in a read when the signal comes: it is sent
    # once the command has taken the first record out of the pipe. The child starts with SIGINT's
    # default action, which the test's own process may not have (a job started in the background
    # ignores SIGINT, and Python then leaves it ignored).
    reading, writing = os.pipe()
    with os.fdopen(writing, "wb") as feed:
        process = subprocess.Popen(
            [str(COMMAND), "coffee", "-"], stdin=reading, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
        )
        os.close(reading)
        feed.write(b'{"name": "coffee"}\n')
        feed.flush()
        deadline = time.monotonic() + 60
        while unread(feed) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    assert process.returncode == -signal.SIGINT
    assert (out, err) == (b"", b"")


def unread(pipe):
    """The bytes written into a pipe that its reader has not taken yet."""
    return struct.unpack("i", fcntl.ioctl(pipe.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


class Failure(BaseException):
    """Stands in for the module's InternalFailure, which derives from BaseException too."""


@pytest.mark.parametrize(
    "error", [MemoryError(), Failure("a step failed"), RuntimeError("a fault")], ids=lambda error: type(error).__name__
)
def test_any_other_failure_is_reported_in_full_with_the_error_status(folder, monkeypatch, capsys, error):
    def failing(*arguments, **keywords):
        raise error

    monkeypatch.setattr(quorvel_scan, "scan", failing)
    assert quorvel_cli.main(["coffee", str(folder / "catalog.json")]) == 2
    out, err = capsys.readouterr()
    assert out == ""
    assert err.startswith("Traceback") and f"{type(error).__name__}" in err.splitlines()[-1]


def run_with_terminal_stderr(arguments, cwd, columns=None):
    """Runs the command with standard error on a terminal (`columns` wide when given); returns its
    output and what reached the terminal."""
    control, terminal = pty.openpty()
    if columns is not None:
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    if not os.isatty(terminal):
        os.close(control)
        os.close(terminal)
        pytest.skip("a pseudo-terminal does not read as a terminal here (seen under emulation)")
    process = subprocess.Popen([str(COMMAND), *arguments], stdout=subprocess.PIPE, stderr=terminal, cwd=cwd)
    os.close(terminal)
    shown = io.BytesIO()
    while True:
        ready, _, _ = select.select([control], [], [], 60)
        try:
            data = os.read(control, 4096) if ready else b""
        except OSError:  # the terminal is closed once the process ends
            data = b""
        if not data:
            break
        shown.write(data)
    os.close(control)
    out = process.stdout.read()
    process.wait(timeout=60)
    return process.returncode, out, shown.getvalue()


@pytest.mark.parametrize(("quiet", "shown"), [pytest.param([], True, id="terminal"), pytest.param(["--quiet"], False, id="quiet")])
def test_progress_goes_to_a_terminal_only(folder, quiet, shown):
    status, out, terminal = run_with_terminal_stderr(["coffee đá", "catalog.json", *quiet], folder)
    assert status == 0
    assert out.decode("utf-8").splitlines(keepends=True) == expected("coffee đá")
    size = (folder / "catalog.json").stat().st_size
    if shown:
        assert f"quorvel: {size} B of {size} B (100%)".encode() in terminal, terminal
        assert terminal.endswith(b"\r\x1b[K")
    else:
        assert terminal == b""


# ---------------------------------------------------------------------------------------------
# Where the records are, and why nothing was searched
# ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("document", "arguments", "says"),
    [
        pytest.param('{"2988507": {"name": "Paris"}, "2988508": {"name": "Lyon"}}', [],
                     "the one record has no string value to search", id="object-keyed-by-id"),
        pytest.param('{"3166-2": [["Paris"], ["Lyon"]]}\n{"3166-1": [{"name": "Paris"}]}', ["--chunk", "1"], "none of the 2 records has a string value", id="wrapped-lists"),
        pytest.param('[1, "Paris", [2, null]]\n"Paris"\n', [], "no record in the input", id="no-object"),
        pytest.param("", [], "no record in the input", id="empty"),
        pytest.param('{"name": "Paris", "id": 1}\n{"name": "Lyon"}\n', ["--field", "Name"],
                     'no record has a string in the field "Name" (the first record\'s fields: "name", "id")',
                     id="misspelt-field"),
        pytest.param('{"name": {"fr": "Paris"}}\n', ["--field", "name"], 'no record has a string in the field "name"',
                     id="field-not-a-string"),
        pytest.param('{"name": "Paris", "x": ' + "[" * 50_000 + "]" * 50_000 + '}\n', ["--field", "Name"],
                     'no record has a string in the field "Name" (the first record\'s fields: "name", "x")',
                     id="first-record-deeper-than-the-json-module-reads"),
    ],
)
def test_an_input_with_nothing_to_search_says_how_to_point_at_the_records(tmp_path, document, arguments, says):
    (tmp_path / "input.json").write_text(document, encoding="utf-8")
    done = subprocess.run([str(COMMAND), "paris", "input.json", *arguments], capture_output=True, cwd=tmp_path, timeout=60)
    assert (done.returncode, done.stdout) == (1, b"")
    (line,) = done.stderr.decode("utf-8").splitlines()
    assert line.startswith(f"quorvel: {says}") and "jq -c '.[]'" in line, line


@pytest.mark.parametrize(
    ("document", "arguments"),
    [
        pytest.param('{"name": "Lyon"}\n', [], id="records-without-a-match"),
        pytest.param('{"name": "Lyon"}\n{"city": "Paris"}\n', ["--field", "name"], id="field-without-a-match"),
    ],
)
def test_a_search_that_finds_nothing_in_records_says_nothing(tmp_path, document, arguments):
    (tmp_path / "input.json").write_text(document, encoding="utf-8")
    done = subprocess.run([str(COMMAND), "paris", "input.json", *arguments], capture_output=True, cwd=tmp_path, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (1, b"", b"")


# ---------------------------------------------------------------------------------------------
# Failing before any search
# ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("arguments", "error"),
    [
        pytest.param(["coffee", "-", "missing.json"], "quorvel: missing.json: No such file or directory\n", id="missing-file"),
        pytest.param(["coffee", "-", "."], "quorvel: .: Is a directory\n", id="directory"),
        pytest.param(["coffee", "-", "--weights", "bad-weights.json"],
                     "quorvel: bad-weights.json: Loi JSON: trailing comma at line 1 column 9\n", id="bad-weights"),
    ],
)
def test_inputs_and_weights_fail_before_any_input_is_read(folder, arguments, error):
    # Standard input is a pipe that stays open and empty: a command that read it first would wait.
    reading, writing = os.pipe()
    try:
        done = subprocess.run([str(COMMAND), *arguments], stdin=reading, capture_output=True, cwd=folder, timeout=60)
    finally:
        os.close(reading)
        os.close(writing)
    assert (done.returncode, done.stdout, done.stderr.decode("utf-8")) == (2, b"", error)


# ---------------------------------------------------------------------------------------------
# The order without a weight file
# ---------------------------------------------------------------------------------------------

PLACES = [
    {"id": 1, "name": "St. Paul Parish", "country": "JM"},
    {"id": 2, "name": "Paris Parish", "country": "US"},
    {"id": 3, "name": "Saint Paris", "country": "US"},
    {"id": 4, "name": "Paris", "country": "FR"},
    {"id": 5, "name": "Parisville", "country": "US"},
]


@pytest.mark.parametrize(
    ("arguments", "ids"),
    [
        pytest.param(["paris", "--field", "name"], [4, 5, 3, 2, 1], id="default-with-field"),
        pytest.param(["paris"], [4, 5, 3, 2, 1], id="default"),
        pytest.param(["paris", "--field", "name", "--weights", "none.json"], [1, 2, 3, 4, 5], id="weights-replace-it"),
    ],
)
def test_the_default_weights_put_the_exact_name_first(tmp_path, arguments, ids):
    (tmp_path / "places.jsonl").write_text("".join(json.dumps(place) + "\n" for place in PLACES), encoding="utf-8")
    (tmp_path / "none.json").write_text("{}", encoding="utf-8")
    done = subprocess.run([str(COMMAND), *arguments, "places.jsonl"], capture_output=True, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    assert [json.loads(line)["id"] for line in done.stdout.splitlines()] == ids


# ---------------------------------------------------------------------------------------------
# Output: file names and highlighted terms
# ---------------------------------------------------------------------------------------------

RED, END = quorvel_cli.MATCH_COLOR, quorvel_cli.END_COLOR


@pytest.mark.parametrize(
    ("query", "field_name", "text", "marked"),
    [
        pytest.param("coffee", None, '{"a": "Iced Coffee, coffee"}', f'{{"a": "Iced {RED}Coffee{END}, {RED}coffee{END}"}}',
                     id="every-occurrence-any-case"),
        pytest.param("cà đá", None, '{"n": "C\\u00e0 ph\\u00ea \\u0111\\u00e1"}',
                     f'{{"n": "{RED}C\\u00e0{END} ph\\u00ea {RED}\\u0111\\u00e1{END}"}}', id="escaped-characters"),
        pytest.param("cà đá", None, '{"n": "Cà phê đá"}', f'{{"n": "{RED}Cà{END} phê {RED}đá{END}"}}', id="raw-characters"),
        pytest.param("ab bc", None, '{"n": "xabcx"}', f'{{"n": "x{RED}abc{END}x"}}', id="overlapping-terms"),
        pytest.param("i̇s", None, '{"n": "\\u0130S x"}', f'{{"n": "{RED}\\u0130S{END} x"}}', id="lowered-to-two-characters"),
        pytest.param("ς", None, '{"n": "\\u039f\\u0394\\u039f\\u03a3"}', f'{{"n": "\\u039f\\u0394\\u039f{RED}\\u03a3{END}"}}',
                     id="final-sigma"),
        pytest.param("😀", None, '{"n": "a\\ud83d\\ude00"}', f'{{"n": "a{RED}\\ud83d\\ude00{END}"}}', id="surrogate-pair"),
        pytest.param("tea", None, '{"tea": "tea", "t": ["tea"], "o": {"x": "tea"}, "q": "a \\"tea\\""}',
                     f'{{"tea": "{RED}tea{END}", "t": ["tea"], "o": {{"x": "tea"}}, "q": "a \\"{RED}tea{END}\\""}}',
                     id="values-of-the-record-only"),
        pytest.param("tea", "name", '{"note": "tea", "name": "Green tea"}', f'{{"note": "tea", "name": "Green {RED}tea{END}"}}',
                     id="the-field-only"),
        pytest.param("tea", None, '{"n": "coffee", "m": 12}', '{"n": "coffee", "m": 12}', id="nothing-to-mark"),
    ],
)
def test_terms_are_marked_where_they_were_found(query, field_name, text, marked):
    assert quorvel_cli.Highlighter(query, field_name).mark(text) == marked


def test_file_names_and_colors(folder):
    arguments = [str(COMMAND), "coffee đá", "catalog.jsonl", "catalog.json", "--limit", "3"]
    plain = subprocess.run(arguments, capture_output=True, cwd=folder, timeout=60)
    named = subprocess.run([*arguments, "-H"], capture_output=True, cwd=folder, timeout=60)
    colored = subprocess.run([*arguments, "--with-filename", "--color=always"], capture_output=True, cwd=folder, timeout=60)
    never = subprocess.run([*arguments, "--color=never"], capture_output=True, cwd=folder, env={**os.environ, "TERM": "xterm"},
                           timeout=60)
    texts = [text for text in quorvel.loc("coffee đá", [CATALOG, CATALOG], quorvel_cli.default_weights())[:3]]
    assert plain.stdout.decode().splitlines() == texts and never.stdout == plain.stdout  # auto: not a terminal
    # The same record is in both files: the first file's comes first.
    names = [line.split(":", 1)[0] for line in named.stdout.decode().splitlines()]
    assert [line.split(":", 1)[1] for line in named.stdout.decode().splitlines()] == texts
    assert texts[0] == texts[1] and names == ["catalog.jsonl", "catalog.json", "catalog.jsonl"]
    lines = colored.stdout.decode().splitlines()
    marker = quorvel_cli.Highlighter("coffee đá", None)
    assert lines == [f"\x1b[35m{name}\x1b[m\x1b[36m:\x1b[m{marker.mark(text)}" for name, text in zip(names, texts, strict=True)]
    assert all(RED in line for line in lines)


# ---------------------------------------------------------------------------------------------
# Conventions
# ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("arguments", "status", "output"),
    [
        pytest.param(["đá coffee", "--limit", "2"], 0, expected("đá coffee", limit=2), id="standard-input-without-file"),
        pytest.param(["--limit", "2", "đá", "--field", "name", "-", "-q"], 0, expected("đá", field_name="name", limit=2),
                     id="options-anywhere"),
        pytest.param(["--", "-free", "-"], 0, expected("-free"), id="query-after-double-dash"),
        pytest.param(["-free"], 2, [], id="query-starting-with-dash"),
        pytest.param(["-V"], 0, [f"quorvel {importlib.metadata.version('quorvel')}\n"], id="short-version"),
    ],
)
def test_conventions(folder, arguments, status, output):
    with open(folder / "catalog.jsonl", "rb") as source:
        done = subprocess.run([str(COMMAND), *arguments], stdin=source, capture_output=True, cwd=folder, timeout=60)
    assert done.returncode == status, done.stderr
    assert done.stdout.decode("utf-8").splitlines(keepends=True) == output


def test_help_gives_examples_the_default_weights_and_the_weight_file(folder):
    done = subprocess.run([str(COMMAND), "--help"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0
    for shown in ["examples:", "quorvel -- -free", quorvel_cli.DEFAULT_WEIGHTS_TEXT, "weight file (--weights)",
                  '{"a": 1, "b": 1, "é": 1.5, " ": 0.05}', "exit status:"]:
        assert shown in done.stdout, shown


def test_progress_is_cut_to_the_terminal_width(folder):
    status, _, terminal = run_with_terminal_stderr(["coffee đá", "catalog.json"], folder, columns=30)
    assert status == 0
    updates = [update.split(b"\x1b[K")[0] for update in terminal.split(b"\r") if update]
    assert updates and all(len(update) <= 29 for update in updates) and any(updates), terminal


# ---------------------------------------------------------------------------------------------
# Faults
# ---------------------------------------------------------------------------------------------


def test_memory_running_out_while_the_arguments_are_parsed_is_an_error_not_no_match(folder):
    # Where an address-space limit makes it run out depends on the build; this makes it certain.
    code = (
        "import argparse, sys, quorvel_cli\n"
        "def failing(*arguments, **keywords):\n    raise MemoryError\n"
        "argparse.ArgumentParser.add_argument = failing\n"
        "sys.exit(quorvel_cli.main(['coffee', 'catalog.json']))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=folder, timeout=60)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.startswith("Traceback") and done.stderr.splitlines()[-1] == "MemoryError"


def test_a_record_nested_deeper_than_pythons_json_reads_is_written(tmp_path):
    # The command reads values down to 100,000 levels, far below where the json module stops: no
    # step of writing a match may decode one in Python.
    depth = 50_000
    text = '{"name": "paris", "x": ' + "[" * depth + "]" * depth + "}"
    (tmp_path / "deep.jsonl").write_text(text + "\n", encoding="utf-8")
    done = subprocess.run([str(COMMAND), "paris", "deep.jsonl"], capture_output=True, cwd=tmp_path, timeout=60)
    assert (done.returncode, done.stdout.decode("utf-8"), done.stderr) == (0, text + "\n", b"")


@pytest.mark.parametrize(
    ("redirection", "arguments", "error"),
    [
        pytest.param("2>&-", ["coffee", "missing.json"], "", id="standard-error-closed"),
        pytest.param("<&-", ["coffee", "-"], "quorvel: standard input is closed\n", id="standard-input-closed"),
        pytest.param("<&-", ["coffee", "catalog.json", "-"], "quorvel: standard input is closed\n",
                     id="standard-input-closed-after-a-file"),
        pytest.param(">&-", ["coffee", "catalog.json"], "quorvel: standard output is closed\n", id="standard-output-closed"),
    ],
)
def test_closed_standard_streams(folder, redirection, arguments, error):
    done = subprocess.run(["sh", "-c", f'exec "$@" {redirection}', "sh", str(COMMAND), *arguments],
                          capture_output=True, text=True, cwd=folder, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (2, "", error)


@pytest.mark.parametrize(
    ("arguments", "status"),
    [pytest.param(["coffee", "missing.json"], 2, id="error"), pytest.param(["coffee", "catalog.json", "--field", "Name"], 1, id="hint")],
)
def test_standard_error_on_a_pipe_without_reader(folder, arguments, status):
    reading, writing = os.pipe()
    os.close(reading)
    try:
        done = subprocess.run([str(COMMAND), *arguments], stdout=subprocess.PIPE, stderr=writing, cwd=folder, timeout=60)
    finally:
        os.close(writing)
    assert (done.returncode, done.stdout) == (status, b"")


@pytest.mark.parametrize(
    ("value", "column"), [("NaN", 22), ("Infinity", 22), ("-Infinity", 22), ("1e999", 22), ("[1, -1E400]", 26)]
)
def test_numbers_that_are_not_json_are_refused_unless_allowed(folder, value, column):
    (folder / "odd.jsonl").write_text(f'{{"a": "coffee", "b": {value}}}\n', encoding="utf-8")
    done = subprocess.run([str(COMMAND), "coffee", "odd.jsonl"], capture_output=True, cwd=folder, timeout=60)
    assert (done.returncode, done.stdout) == (2, b"")
    assert done.stderr.decode("utf-8").startswith(f"quorvel: odd.jsonl: line 1 column {column}: invalid JSON: "), done.stderr
    done = subprocess.run([str(COMMAND), "coffee", "odd.jsonl", "--allow-nan"], capture_output=True, cwd=folder, timeout=60)
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout.decode("utf-8") == json.dumps(json.loads(f'{{"a": "coffee", "b": {value}}}')) + "\n"


@pytest.mark.parametrize("opening, closing", [(b"", b'{"a": "coffee"}\n'), (b"[", b'{"a": "coffee"}]')],
                         ids=["values", "list"])
@pytest.mark.skipif(os.environ.get("QUORVEL_SANITIZED") == "1", reason="the sanitizers map far more memory")
def test_a_long_run_of_white_space_is_not_held_whole(opening, closing):
    # 300 MB of spaces on a pipe, read under an address-space limit far below that: the run is cut
    # and passed over a block at a time, not gathered into one buffer.
    limit = 160 * 1024 * 1024
    process = subprocess.Popen(
        [str(COMMAND), "-j1", "--limit", "10", "coffee"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)),
    )
    try:
        process.stdin.write(opening)
        block = b" " * (1 << 20)
        for _ in range(300):
            process.stdin.write(block)
    except BrokenPipeError:  # the command ended early: what it said is asserted below
        pass
    out, err = process.communicate(closing, timeout=120)
    assert (process.returncode, out, err) == (0, b'{"a": "coffee"}\n', b"")


def test_gzip_is_told_when_a_pipe_brings_its_first_byte_alone(folder):
    packed = (folder / "catalog.jsonl.gz").read_bytes()
    reading, writing = os.pipe()
    with os.fdopen(writing, "wb") as feed:
        process = subprocess.Popen([str(COMMAND), "coffee đá"], stdin=reading, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=folder)
        os.close(reading)
        feed.write(packed[:1])
        feed.flush()
        deadline = time.monotonic() + 60
        while unread(feed) and time.monotonic() < deadline:  # the command has read the byte alone
            time.sleep(0.01)
        time.sleep(0.1)
        feed.write(packed[1:])
    out, err = process.communicate(timeout=60)
    assert (process.returncode, err) == (0, b"")
    assert out.decode("utf-8").splitlines(keepends=True) == expected("coffee đá")
