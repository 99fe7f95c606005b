"""The native JSON reader and record writer (src/json_records.h), through the test-only module,
against the former Python reading path in its strict form (support/reading_path.py's read_items with strict=True), the
json module and loc's walk: the same records, search texts and record JSONs for every input it
accepts, the same one-line error for every input it refuses, whatever the size of the pieces the
bytes come in."""

import json
import math
import struct
import sys

import pytest
from hypothesis import HealthCheck, assume, example, given, settings
from hypothesis import strategies as st

import _quorvel_testing as native
import quorvel
from support import city_catalog, reading_path
from support.strategies import numbers as number_texts

NEW_WORDING = sys.version_info >= (3, 13)
ESCAPE_AT_END = sys.version_info >= (3, 14)
INT_DIGITS = sys.get_int_max_str_digits()
CHUNKS = [1, 2, 7, 64]


# ---------------------------------------------------------------------------------------------
# The reference: the strict Python reading path, then loc's walk of each item
# ---------------------------------------------------------------------------------------------


def has_lone_surrogate(text):
    return any(0xD800 <= ord(c) <= 0xDFFF for c in text)


def walk_records(value, found):
    """The records of `value` as loc's walk meets them (with a stack of its own: lists nest as deep
    as loc walks)."""
    pending = [value]
    while pending:
        value = pending.pop()
        if isinstance(value, list):
            pending.extend(reversed(value))
        elif isinstance(value, dict) and not any(has_lone_surrogate(key) for key in value):
            found.append(value)


def search_pieces(record, field_name):
    if field_name is None:
        values = list(record.values())
    else:
        values = [record[field_name]] if field_name in record else []
    return [value for value in values if isinstance(value, str) and not has_lone_surrogate(value)]


def reference(data, field_name=None):
    """(records as (pieces, record JSON), None) or (None, the error line without the file name)."""
    found = []
    try:
        for item in reading_path.read_items([data], "input", strict=True):
            walk_records(item, found)
    except reading_path.InputError as error:
        return None, str(error).removeprefix("input: ")
    return [(search_pieces(record, field_name), json.dumps(record)) for record in found], None


def read(data, field_name=None, chunk=0, **options):
    return native.json_read(data, field_name=field_name, int_max_str_digits=INT_DIGITS,
                            trailing_comma_wording=NEW_WORDING, escape_at_end_wording=ESCAPE_AT_END, chunk=chunk,
                            **options)


def check_like_reference(data, field_name=None):
    """The native reader gives the reference's outcome, in one piece and in pieces of every size."""
    expected, expected_error = reference(data, field_name)
    records, failure = read(data, field_name)
    if expected_error is not None:
        assert failure is not None, f"accepted what the reference refuses: {expected_error}"
        assert failure[4] == expected_error
    else:
        assert failure is None, f"refused: {failure}"
        assert [(pieces, record_json) for _, _, pieces, record_json in records] == expected
        for begin, end, _, record_json in records:
            assert json.dumps(json.loads(data[begin:end])) == record_json
    for chunk in CHUNKS:
        assert read(data, field_name, chunk=chunk) == (records, failure), f"in pieces of {chunk}"
    return records, failure


# ---------------------------------------------------------------------------------------------
# Generated documents, aimed at the corners of JSON
# ---------------------------------------------------------------------------------------------

# Characters of every script that lowering handles, and some that it passes through.
SCRIPT_CHARACTERS = (
    "aZ~ éÀÿ İıſ ΣσςΐΆ ДжЁѐ ԱաՓ ႠაᲐ ǅǈ ßẞ ﬀ ΩΩKÅ 東京 서울 กรุง مدينة עיר नगर 🙂😀𝔘 \u00a0\u2028\u200d\u0301\u007f\u0085"
)
WHITE_SPACE = st.text(" \t\n\r", max_size=3)


@st.composite
def string_texts(draw, keys=False):
    """The JSON text of a string: plain characters of many scripts, every escape, surrogate pairs
    written as escapes, and lone surrogates."""
    parts = draw(st.lists(st.one_of(
        st.text(SCRIPT_CHARACTERS, min_size=1, max_size=4) if not keys else st.sampled_from("abc"),
        st.sampled_from(["\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0061", "\\u00E9", "\\u00e9",
                         "\\u0000", "\\u001f", "\\u007f", "\\u2028", "\\ud83d\\ude00", "\\uD834\\uDD1E"]),
        st.sampled_from(["\\ud800", "\\udfff", "\\udc00\\ud800", "\\ud83d\\u0041"]),
    ), max_size=4 if not keys else 2))
    return '"' + "".join(parts) + '"'


special_numbers = st.sampled_from([
    "0", "-0", "-0.0", "0.0", "1E400", "-1e400", "1e-400", "-1e-400", "0.1", "5e-324", "2.5e-324", "1e16", "1e15",
    "123456789012345678", "1.7976931348623157e308", "1.7976931348623159e308", "1e308", "0e999", "-0e-999",
    "12345678901234567890123456789", "1.5E+3", "1e-05", "0.0001", "100", "9007199254740993", "1.0",
    "3.14159265358979323846", "4.9406564584124654e-324", "2.2250738585072011e-308",
])
scalars = st.one_of(
    st.sampled_from(["true", "false", "null"]),
    special_numbers,
    number_texts,
    st.integers(-(10**30), 10**30).map(str),
    st.floats(allow_nan=False, allow_infinity=False).map(repr),
    string_texts(),
)


def containers(children):
    def joined(items, opening, closing):
        return opening + ",".join(items) + closing

    members = st.tuples(WHITE_SPACE, string_texts(keys=True), WHITE_SPACE, WHITE_SPACE, children, WHITE_SPACE).map(
        lambda m: f"{m[0]}{m[1]}{m[2]}:{m[3]}{m[4]}{m[5]}")
    elements = st.tuples(WHITE_SPACE, children, WHITE_SPACE).map("".join)
    return st.one_of(
        st.lists(members, max_size=6).map(lambda items: joined(items, "{", "}")),
        st.lists(elements, max_size=5).map(lambda items: joined(items, "[", "]")),
    )


json_values = st.recursive(scalars, containers, max_leaves=20)
documents = st.lists(st.tuples(json_values, st.text(" \t\n\r", min_size=1, max_size=3)), max_size=4).map(
    lambda values: "".join(value + space for value, space in values))


# ---------------------------------------------------------------------------------------------
# Valid and invalid input against the reference
# ---------------------------------------------------------------------------------------------


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(document=documents, bom=st.booleans(), field=st.sampled_from([None, "a", "b", "ab"]))
def test_documents_read_as_the_reference_reads_them(document, bom, field):
    data = ("\ufeff" if bom else "").encode() + document.encode("utf-8", "surrogatepass")
    assume(b"\xed\xa0" not in data and b"\xed\xb0" not in data)  # raw surrogates come from the escapes only
    check_like_reference(data, field)


# Single changes that break a valid document somewhere.
BREAKS = ["", ",", ":", "]", "}", "[", "{", '"', "\\", "\x01", "\n", "-", ".", "e", "1", "0", "x", "N", "I", "t",
          "\\u12", "\\ud800\\u", "\u00e9"]


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(document=documents.filter(bool), data=st.data())
def test_broken_documents_fail_as_the_reference_fails(document, data):
    text = document.encode("utf-8", "surrogatepass").decode("utf-8", "surrogatepass")
    at = data.draw(st.integers(0, len(text)))
    cut = data.draw(st.integers(0, 2))
    broken = text[:at] + data.draw(st.sampled_from(BREAKS)) + text[at + cut:]
    encoded = broken.encode("utf-8", "surrogatepass")
    assume(b"\xed\xa0" not in encoded and b"\xed\xb0" not in encoded)
    check_like_reference(encoded)


BAD_UTF8 = [b"\xff", b"\x80", b"\xc3", b"\xc3(", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf",
            b"\xe2\x82", b"\xf0\x9f\x98"]


@settings(max_examples=200, deadline=None)
@given(document=documents.filter(bool), data=st.data())
def test_bad_utf8_fails_on_its_line(document, data):
    encoded = document.encode("utf-8", "surrogatepass")
    assume(b"\xed\xa0" not in encoded and b"\xed\xb0" not in encoded)
    # The reading path decodes ahead of its JSON, so bad UTF-8 after a JSON fault is found first;
    # the native reader reports the first fault in the input (see json_records.h).
    assume(reference(encoded)[1] is None)
    at = data.draw(st.integers(0, len(encoded)))
    while at < len(encoded) and 0x80 <= encoded[at] < 0xC0:  # between characters
        at += 1
    broken = encoded[:at] + data.draw(st.sampled_from(BAD_UTF8)) + encoded[at:]
    _, failure = check_like_reference(broken)
    assert failure is not None and failure[0] == "utf8"


@pytest.mark.parametrize("data", [
    # Every message of the json module, where its scanner puts it.
    b"", b" ", b"{", b'{"a"', b'{"a":', b'{"a":1', b'{"a":1,', b'{"a":1,}', b'{"a":1 , }', b"[[1,]]", b"[[1", b'"ab',
    b'"a\x01"', b'"\\x"', b'"\\u12"', b'"\\u12x5"', b'"\\ud800\\u12"', b'"\\ud800\\uzzzz"', b'"\\ud800\\udc0',
    b'"\\ud800', b'"\\', b"tru", b"nul", b"-", b"-a", b"-I", b"-Inf", b"NaN", b"Infinity", b"-Infinity", b"Nan",
    b"1.", b"1e", b"1e+", b"1.e5", b"01", b'{"a" 1}', b"{1:2}", b"[1 2]", b"[[1 2]]", b'{"a":1 "b":2}', b"[",
    b"[1", b"[1,", b"[,]", b"[1,]", b"[]]", b"]", b"}", b"1 ]", b"[\n\n1\n,\n\n", b'{"a":\n"b",\n"c"\n:\nx}',
    # Strict JSON: the constants and the numbers beyond a double.
    b"1e400", b"-1E400", b"[1, 2e308]", b'{"a": {"b": 179769313486231580793728971405303415079934132710037826936173'
    b'778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000'
    b'708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711'
    b'559699508093042880177904174497792.0}}', b"1e-400", b"1.7976931348623157e308",
    # Records: nested in lists of lists, passed over inside objects, with lone-surrogate keys.
    b'[[{"a": "x"}, [[{"b": "y"}]]], {"c": {"d": "z"}}, {"\\udc00": {"e": "w"}}, [{"\\ud83d\\ude00": "pair"}]]',
    b'{"a": "1", "b": "2", "a": "3"} {"a": 1, "a": "x"} {"a": "x", "a": 1} {"\\u0061": "u", "a": "v"}',
    b'{"a": "\\ud800", "b": "ok\\u00e9", "c": "\\ud83d\\ude00", "d": "\\udc00\\ud800"}',
    b"\xef\xbb\xbf[\r\n {\"a\": \"b\"} ,\t{} ]  \n",
])
def test_corner_documents_read_as_the_reference_reads_them(data):
    check_like_reference(data)
    check_like_reference(data, "a")


@settings(max_examples=100, deadline=None)
@given(items=st.lists(json_values, min_size=1, max_size=8), in_list=st.booleans(), data=st.data())
def test_segments_cut_between_items_read_as_the_whole(items, in_list, data):
    # Segments of whole items, each read on its own from the place where the one before ended, as
    # the scanner's workers read them, give the records of the whole input.
    texts = [item.encode("utf-8", "surrogatepass") for item in items]
    assume(all(b"\xed\xa0" not in text and b"\xed\xb0" not in text for text in texts))
    document, boundaries = b"[" if in_list else b"", []
    for k, text in enumerate(texts):
        boundaries.append(len(document))
        document += text
        boundaries.append(len(document))
        document += (b", " if k + 1 < len(texts) else b"]") if in_list else b"\n"
    cuts = sorted(set(data.draw(st.lists(st.sampled_from(boundaries), max_size=4))))
    whole = read(document)
    assert read(document, cuts=cuts) == whole


@pytest.mark.parametrize("shape", ["lines", "document", "keyed"])
@pytest.mark.parametrize("field", [None, "name", "alternate_names"])
def test_the_city_catalog_reads_as_the_reference_reads_it(tmp_path, shape, field):
    path = tmp_path / "cities.json"
    city_catalog.write(path, city_catalog.make_catalog(3000), shape)
    data = path.read_bytes()
    expected, _ = reference(data, field)
    records, failure = read(data, field)
    assert failure is None
    assert [(pieces, record_json) for _, _, pieces, record_json in records] == expected
    assert len(records) == (1 if shape == "keyed" else 3000)
    assert read(data, field, chunk=4096) == (records, None)


def test_the_json_modules_wording_for_trailing_commas():
    for wording, expected in [(False, "column 8: invalid JSON: Expecting property name enclosed in double quotes"),
                              (True, "column 7: invalid JSON: Illegal trailing comma before end of object")]:
        assert native.json_read(b'{"a":1,}', trailing_comma_wording=wording)[1][4].endswith(expected)
    for wording, expected in [(False, "column 5: invalid JSON: Expecting value"),
                              (True, "column 4: invalid JSON: Illegal trailing comma before end of array")]:
        assert native.json_read(b"[[1,]]", trailing_comma_wording=wording)[1][4].endswith(expected)
    # The top-level list has the reading path's own wording either way.
    assert native.json_read(b"[1,]", trailing_comma_wording=True)[1][4] == "line 1 column 4: invalid JSON: Expecting value"


@pytest.mark.parametrize("data, before_314, from_314", [
    (b'"\\ud800', "column 3: invalid JSON: Invalid \\uXXXX escape", "column 1: invalid JSON: Unterminated string"),
    (b'"\\ud800\\udc00', "column 9: invalid JSON: Invalid \\uXXXX escape", "column 1: invalid JSON: Unterminated string"),
    (b'"\\ud800\\udc0', "column 9: invalid JSON: Invalid \\uXXXX escape", "column 9: invalid JSON: Invalid \\uXXXX escape"),
    (b'"\\u12', "column 3: invalid JSON: Invalid \\uXXXX escape", "column 3: invalid JSON: Invalid \\uXXXX escape"),
])
def test_the_json_modules_reading_of_an_escape_at_the_end(data, before_314, from_314):
    for wording, expected in [(False, before_314), (True, from_314)]:
        assert native.json_read(data, escape_at_end_wording=wording)[1][4] == "line 1 " + expected


def test_positions_count_characters_and_lines():
    data = '\ufeff{"é": "東京",\n  "b": [1,\n 2 x'.encode()
    _, error = reference(data)
    assert error == "line 1: invalid JSON: Expecting ',' delimiter (line 3 column 4)"
    assert read(data)[1][4] == error
    assert read("\n\n  é\n".encode())[1][4] == "line 3 column 3: invalid JSON: Expecting value"
    assert read(b'["a",\n\n"b"\n\xff]')[1][4] == "line 4: not UTF-8 text (invalid start byte)"
    assert read(b'[\n"a",\n"b"')[1][4] == "line 1: invalid JSON: the list that starts here is not closed"


# ---------------------------------------------------------------------------------------------
# Options: non-finite numbers, the integer digit limit, one value
# ---------------------------------------------------------------------------------------------


def test_non_finite_numbers_are_read_when_allowed():
    data = b'{"a": NaN, "b": Infinity, "c": -Infinity, "d": 1e400, "e": -1E999, "f": 1e-999}'
    records, failure = native.json_read(data, allow_non_finite=True)
    assert failure is None
    assert records[0][3] == json.dumps(json.loads(data)) == (
        '{"a": NaN, "b": Infinity, "c": -Infinity, "d": Infinity, "e": -Infinity, "f": 0.0}')
    assert native.json_read(data)[1][3] == "NaN is not a JSON number"


@pytest.mark.parametrize("limit", [0, 640, INT_DIGITS])
def test_integers_longer_than_the_interpreters_limit_fail_as_json_loads_does(limit):
    lengths = [limit, limit + 1] if limit else [5000]
    for digits in lengths:
        for sign in ("", "-"):
            number = sign + "7" * digits
            data = f'[\n  {{"a": "b",\n "n": {number}}}]'.encode()
            records, failure = native.json_read(data, int_max_str_digits=limit)
            if limit and digits > limit:
                old = sys.get_int_max_str_digits()
                sys.set_int_max_str_digits(limit)
                try:
                    _, expected = reference(data)
                finally:
                    sys.set_int_max_str_digits(old)
                assert failure[4] == expected == (
                    f"line 2 column 3: invalid JSON: Exceeds the limit ({limit} digits) for integer string conversion: "
                    f"value has {digits} digits; use sys.set_int_max_str_digits() to increase the limit")
            else:
                assert failure is None
                assert records[0][3] == f'{{"a": "b", "n": {number}}}'
    # Floats have no such limit.
    assert native.json_read(("0." + "1" * 5000).encode(), int_max_str_digits=640)[1] is None


@pytest.mark.parametrize("data, outcome", [
    (b' {"a": "b"} ', [(1, 11)]),
    (b'[{"a": "b"}, [{"c": "d"}]]', [(1, 11), (14, 24)]),
    (b'{"a": "b"} {"c": "d"}', "line 1 column 12: invalid JSON: Extra data"),
    (b"[1,]", "line 1 column 4: invalid JSON: Expecting value"),
    (b"   ", "line 1 column 4: invalid JSON: Expecting value"),
])
def test_one_value(data, outcome):
    records, failure = native.json_read(data, one_value=True)
    if isinstance(outcome, str):
        assert failure[4] == outcome
        with pytest.raises(json.JSONDecodeError):
            json.loads(data)
    else:
        assert failure is None and [(begin, end) for begin, end, _, _ in records] == outcome


# ---------------------------------------------------------------------------------------------
# Depth
# ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize("shape", ["lists", "objects", "objects in the top-level list"])
def test_nesting_is_read_down_to_100000_levels(shape):
    # Every container counts, the input's top-level list too (it is walked as loc walks a list).
    for levels, accepted in [(100_000, True), (100_001, False)]:
        if shape == "lists":
            data = "[" * (levels - 1) + '{"a": "deep"}' + "]" * (levels - 1)
            expected = [(["deep"], '{"a": "deep"}')]
            item_column = 2
        else:
            inner = levels - 1 if shape == "objects" else levels - 2
            record = '{"a": ' * inner + '{"b": "deep"}' + "}" * inner
            data = record if shape == "objects" else f"[{record}]"
            expected = [([], record)]
            item_column = 1 if shape == "objects" else 2
        records, failure = native.json_read(data.encode())
        if accepted:
            assert failure is None
            assert [(pieces, record_json) for _, _, pieces, record_json in records] == expected
        else:
            assert failure[4] == f"line 1 column {item_column}: invalid JSON: nested too deeply"


def deep_lists(levels, inner):
    """`inner` at the bottom of `levels` lists, with a record beside the list of every 997th level."""
    return "".join('[{"level": "%d"}, ' % i if i % 997 == 0 else "[" for i in range(levels)) + inner + "]" * levels


@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(levels=st.sampled_from([1_500, 99_998, 99_999, 100_000]), inner=json_values, data=st.data())
def test_deep_documents_read_as_the_reference_reads_them(levels, inner, data):
    # The reference reads what the json module's scanner cannot (too deep for it) with a stack of
    # its own; a break near the bottom tests its messages there.
    text = deep_lists(levels, inner) + data.draw(st.sampled_from(["", " 1", " [[{}]]"]))
    if data.draw(st.booleans()):
        at = data.draw(st.integers(len(text) - levels - len(inner) - 2, len(text)))
        text = text[:at] + data.draw(st.sampled_from(BREAKS)) + text[at + data.draw(st.integers(0, 2)):]
    encoded = text.encode("utf-8", "surrogatepass")
    assume(b"\xed\xa0" not in encoded and b"\xed\xb0" not in encoded)
    expected, expected_error = reference(encoded)
    records, failure = read(encoded)
    if expected_error is not None:
        assert failure is not None and failure[4] == expected_error
    else:
        assert failure is None
        assert [(pieces, record_json) for _, _, pieces, record_json in records] == expected


# ---------------------------------------------------------------------------------------------
# The record writer: numbers and strings as json.dumps writes them
# ---------------------------------------------------------------------------------------------


def dumped(text):
    return json.dumps(json.loads(text))


@settings(max_examples=2000, deadline=None)
@given(value=st.floats(allow_nan=False, allow_infinity=False), form=st.sampled_from(["{!r}", "{:.17g}", "{:.3e}",
                                                                                       "{:.20f}", "{:.1f}"]))
@example(value=1e16, form="{!r}")
@example(value=1e-5, form="{!r}")
@example(value=5e-324, form="{!r}")
@example(value=-0.0, form="{!r}")
def test_floats_are_written_as_repr_writes_them(value, form):
    text = form.format(value)
    if "." not in text and "e" not in text and "inf" not in text:
        text += ".0"
    assume("inf" not in text and "nan" not in text)
    assert native.json_write(f"[{text}]".encode()) == dumped(f"[{text}]")


@settings(max_examples=500, deadline=None)
@given(bits=st.integers(0, 2**64 - 1))
def test_doubles_of_every_bit_pattern_round_trip(bits):
    value = struct.unpack("<d", struct.pack("<Q", bits))[0]
    assume(math.isfinite(value))
    assert native.json_write(repr(value).encode()) == repr(value)


@settings(max_examples=300, deadline=None)
@given(text=number_texts)
def test_number_texts_are_converted_as_float_and_int_do(text):
    expected = dumped(text) if not json.loads(text) in (math.inf, -math.inf) else None
    written = native.json_write(text.encode(), allow_non_finite=True)
    assert written == (expected if expected is not None else dumped(text))


@settings(max_examples=300, deadline=None)
@given(value=json_values)
def test_values_are_written_as_json_dumps_writes_them(value):
    data = value.encode("utf-8", "surrogatepass")
    assume(b"\xed\xa0" not in data and b"\xed\xb0" not in data)
    expected = dumped(data)
    assert native.json_write(data, allow_non_finite=True) == expected
    # What the writer wrote reads back to the same text.
    assert native.json_write(expected.encode(), allow_non_finite=True) == expected


def test_every_character_is_escaped_as_json_dumps_escapes_it():
    characters = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
    for start in range(0, len(characters), 4096):
        value = "".join(characters[start:start + 4096])
        encoded = json.dumps(value, ensure_ascii=False).encode()
        assert native.json_write(encoded) == json.dumps(value)


def test_the_writer_refuses_what_is_not_one_value():
    for data in [b"", b"{", b'{"a"}', b'{"a":1,}', b"[1,]", b"[,1]", b'{,"a":1}', b"1 2", b"tru", b'"a', b"01",
                 b"1.", b"--1", b'{"a":1}}', b'"\\x"', b'"\xff"', b'"\xc3"', b'"\xed\xa0\x80"', b'"\x01"', b'"\\u12"']:
        assert native.json_write(data) is None, data


# ---------------------------------------------------------------------------------------------
# loc itself
# ---------------------------------------------------------------------------------------------


def test_records_and_texts_are_those_loc_finds(tmp_path):
    data = ('[{"name": "Cà phê", "tags": ["cold"], "n": -0}, [{"name": "Trà đá", "x": 1e16}], "s", '
            '{"\\ud800": {"name": "hidden"}}, {"name": "\\ud800 lone", "other": "Cà"}]').encode()
    records, failure = read(data)
    assert failure is None
    items = list(reading_path.read_items([data], "input", strict=True))
    for field in (None, "name"):
        # Every record holds "à" in its search text here, so loc returns them all, best first; the
        # native texts are the same set.
        expected = quorvel.loc("à", items, {}, field)
        by_field = read(data, field)[0]
        kept = [record_json for _, _, pieces, record_json in by_field if any("à" in piece.lower() for piece in pieces)]
        assert sorted(kept) == sorted(expected)
