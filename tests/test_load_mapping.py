"""load_mapping: weight files that load, the messages of malformed ones, and the file handling."""

import errno
import itertools
import os
import signal
import subprocess
import sys

import pytest

import quorvel
from support import load_bytes, read_through_failing_pipe, same_float

pytestmark = pytest.mark.architecture


@pytest.fixture
def load(tmp_path):
    """Writes `document` (bytes) to a file and loads it."""
    counter = itertools.count()

    def load(document):
        return load_bytes(tmp_path / f"weights-{next(counter)}.json", document)

    return load


def load_error(load, document):
    with pytest.raises(ValueError) as caught:
        load(document)
    assert type(caught.value) is ValueError
    assert len(caught.value.args) == 1
    message = caught.value.args[0]
    assert message.startswith("Loi JSON: ")
    return message.removeprefix("Loi JSON: ")


def assert_same_dict(got, expected):
    assert list(got) == list(expected)  # the key order is part of the result
    for key in expected:
        assert type(got[key]) is float
        assert same_float(got[key], expected[key]), (key, got[key], expected[key])


# ---------------------------------------------------------------------------------------------
# Documents that load
# ---------------------------------------------------------------------------------------------

LOADED = [
    (b"{}", {}),
    (b' \t\r\n{ \t\r\n} \t\r\n', {}),
    (b'{"abc": 1, "xyz": 2.5}', {"a": 1.0, "x": 2.5}),
    (b'{"": 3, "b": 1}', {"b": 1.0}),
    (b'{"a": 1, "a": 2}', {"a": 2.0}),
    # Keys sharing a first character: the last entry in the file wins, the first one fixes the
    # place of the key.
    (b'{"ab": 1, "ac": 2}', {"a": 2.0}),
    (b'{"ab": 1, "b": 5, "ac": 2}', {"a": 2.0, "b": 5.0}),
    (b'{"ab": 1, "ac": 2, "ab": 3}', {"a": 3.0}),
    (b'{"z": 1, "y": 2, "x": 3, "zz": 4}', {"z": 4.0, "y": 2.0, "x": 3.0}),
    (b'{"\\ud83d\\ude00 smile": 1}', {"\U0001F600": 1.0}),
    (b'{"\\uD83D\\uDE00": 1}', {"\U0001F600": 1.0}),
    (b'{"e\xcc\x81": 1}', {"e": 1.0}),
    (b'{"\\u0000x": 1}', {"\x00": 1.0}),
    (b'{"\\u00e9t\\u00e9": 1}', {"\u00e9": 1.0}),
    (b'{"\xe2\x82\xac": 1, "\xf0\x9f\x98\x80": 2}', {"\u20ac": 1.0, "\U0001F600": 2.0}),
    (b'{"\\"": 1, "\\\\": 2, "\\/": 3, "\\b": 4, "\\f": 5, "\\n": 6, "\\r": 7, "\\t": 8}',
     {'"': 1.0, "\\": 2.0, "/": 3.0, "\b": 4.0, "\f": 5.0, "\n": 6.0, "\r": 7.0, "\t": 8.0}),
    (b'{"\x7f": 1, " ": 2}', {"\x7f": 1.0, " ": 2.0}),
    (b'{"a": 1}\n\n   \r\n', {"a": 1.0}),
    (b'{"a"\n:\n-1\n,\n"b":2}', {"a": -1.0, "b": 2.0}),
]


@pytest.mark.parametrize(("document", "expected"), LOADED, ids=itertools.count())
def test_loads(load, document, expected):
    assert_same_dict(load(document), expected)


def test_two_loads_of_one_file_give_equal_dicts(tmp_path):
    path = tmp_path / "w.json"
    path.write_bytes(b'{"beta": 1, "alpha": 2, "bravo": 3, "\xc3\xa9": 4, "": 5}')
    first = quorvel.load_mapping(str(path))
    second = quorvel.load_mapping(path=str(path))
    assert first is not second
    assert list(first.items()) == list(second.items()) == [("b", 3.0), ("a", 2.0), ("\u00e9", 4.0)]


# Values as the file format defines them: the significand and decimal exponent scaled step by step
# through the nearest doubles to powers of ten, which is not always the correctly rounded value.
NUMBERS = [
    ("3", 3.0),
    ("-0", -0.0),
    ("0", 0.0),
    ("-0.0", -0.0),
    ("1.5e3", 1500.0),
    ("1500.0", 1500.0),
    ("1E2", 100.0),
    ("1e+2", 100.0),
    ("25e-1", 2.5),
    ("1e-400", 0.0),
    ("-1e-400", -0.0),
    ("0e99999999999", 0.0),
    ("-0e99999999999", -0.0),
    ("1e-99999999999", 0.0),
    ("-5e-2147483648", -0.0),
    ("1e308", 1e308),
    ("5e-324", 5e-324),
    ("1" + "0" * 308, 1e308),
    ("0." + "0" * 400 + "1", 0.0),
    # 64-bit boundaries of the significand.
    ("18446744073709551615", 18446744073709551615.0),
    ("-9223372036854775808", -9223372036854775808.0),
    ("9007199254740993", 9007199254740992.0),
    ("18446744073709551616", float(1844674407370955161) * 10),
    ("123456789012345678901234", float(12345678901234567890) * 1e4),
    # A digit that does not fit ends the integer digits' part; a fraction digit can fit again.
    ("18446744073709551619.5", 18446744073709551615.0),
    ("0.12345678901234567890123", float(12345678901234567890) / 1e20),
    # Not the correctly rounded doubles.
    ("3e23", 2.9999999999999997e23),
    ("1e-23", 1.0000000000000001e-23),
    ("9007199254740993.0", 9007199254740994.0),
    ("1.2345678901234567e300", 1.2345678901234568e300),
]


@pytest.mark.parametrize(("text", "expected"), NUMBERS, ids=[n[0][:30] for n in NUMBERS])
def test_number_values(load, text, expected):
    got = load(b'{"v": ' + text.encode() + b"}")["v"]
    assert same_float(got, expected), (got, expected)


def test_the_step_by_step_conversion_differs_from_correct_rounding(load):
    got = load(b'{"v": 3e23, "w": 9007199254740993.0}')
    assert got["v"] != float("3e23")
    assert got["w"] != float("9007199254740993.0")


# ---------------------------------------------------------------------------------------------
# Malformed documents
# ---------------------------------------------------------------------------------------------

MALFORMED = [
    # End of file.
    (b"", "EOF while parsing a value at line 1 column 0"),
    (b"   \n ", "EOF while parsing a value at line 2 column 1"),
    (b"{", "EOF while parsing an object at line 1 column 1"),
    (b'{"a"', "EOF while parsing an object at line 1 column 4"),
    (b'{"a":', "EOF while parsing a value at line 1 column 5"),
    (b'{"a": 1', "EOF while parsing an object at line 1 column 7"),
    (b'{"a": 1,', "EOF while parsing a value at line 1 column 8"),
    (b'{"a": 1,\n ', "EOF while parsing a value at line 2 column 1"),
    (b'{"a', "EOF while parsing a string at line 1 column 3"),
    (b'{"a\\', "EOF while parsing a string at line 1 column 4"),
    (b'{"\\u00', "EOF while parsing a string at line 1 column 6"),
    (b'{"\\ud800', "EOF while parsing a string at line 1 column 8"),
    (b'{"\\ud800\\', "EOF while parsing a string at line 1 column 9"),
    (b'{"\\ud800\\udc', "EOF while parsing a string at line 1 column 12"),
    (b'{"a": nul', "EOF while parsing a value at line 1 column 9"),
    (b'{"a": -', "EOF while parsing a value at line 1 column 7"),
    (b'{"a": 1.', "EOF while parsing a value at line 1 column 8"),
    (b'{"a": 1e', "EOF while parsing a value at line 1 column 8"),
    (b'{"a": 1e-', "EOF while parsing a value at line 1 column 9"),
    # Wrong types.
    (b"[1]", "invalid type: sequence, expected a map at line 1 column 1"),
    (b"null", "invalid type: null, expected a map at line 1 column 4"),
    (b" true ", "invalid type: boolean `true`, expected a map at line 1 column 5"),
    (b'"x"', 'invalid type: string "x", expected a map at line 1 column 3'),
    (b'{"a": null}', "invalid type: null, expected f64 at line 1 column 10"),
    (b'{"a": true}', "invalid type: boolean `true`, expected f64 at line 1 column 10"),
    (b'{"a": false}', "invalid type: boolean `false`, expected f64 at line 1 column 11"),
    (b'{"a": "1"}', 'invalid type: string "1", expected f64 at line 1 column 9'),
    (b'{"a": {}}', "invalid type: map, expected f64 at line 1 column 7"),
    (b'{"a": [1]}', "invalid type: sequence, expected f64 at line 1 column 7"),
    # No value at all.
    (b'{"a": .5}', "expected value at line 1 column 7"),
    (b'{"a": +1}', "expected value at line 1 column 7"),
    (b'{"a": NaN}', "expected value at line 1 column 7"),
    (b'{"a": @}', "expected value at line 1 column 7"),
    (b"\xef\xbb\xbf{}", "expected value at line 1 column 1"),
    (b"\x0c{}", "expected value at line 1 column 1"),
    (b'{"a": nan}', "expected ident at line 1 column 8"),
    (b'{"a": nul}', "expected ident at line 1 column 10"),
    (b'{"a": tx}', "expected ident at line 1 column 8"),
    (b'{"a": fals\n}', "expected ident at line 2 column 0"),
    # Numbers.
    (b'{"a": 01}', "invalid number at line 1 column 8"),
    (b'{"a": 00}', "invalid number at line 1 column 8"),
    (b'{"a": -01}', "invalid number at line 1 column 9"),
    (b'{"a": -}', "invalid number at line 1 column 8"),
    (b'{"a": -x}', "invalid number at line 1 column 8"),
    (b'{"a": 1.}', "invalid number at line 1 column 9"),
    (b'{"a": 1.e5}', "invalid number at line 1 column 9"),
    (b'{"a": 1e}', "invalid number at line 1 column 9"),
    (b'{"a": 1e+}', "invalid number at line 1 column 10"),
    (b'{"a": 1e\n}', "invalid number at line 2 column 0"),
    (b'{"a": 1.5.}', "expected `,` or `}` at line 1 column 10"),
    (b'{"a": 1e400}', "number out of range at line 1 column 12"),
    (b'{"a": 1e400\n}', "number out of range at line 2 column 0"),
    (b'{"a": -1e400 }', "number out of range at line 1 column 13"),
    (b'{"a": 1e99999999999}', "number out of range at line 1 column 18"),
    # The exponent's 32-bit limit: reaching it overflows the value, passing it stops at that digit.
    (b'{"a": 1e2147483647}', "number out of range at line 1 column 19"),
    (b'{"a": 1e2147483648}', "number out of range at line 1 column 18"),
    (b'{"a": 2e308}', "number out of range at line 1 column 12"),
    (b'{"a": 1' + b"0" * 329 + b"}", "number out of range at line 1 column 337"),
    (b'{"a": 1' + b"0" * 329, "number out of range at line 1 column 336"),
    # Structure.
    (b'{"a": 1,}', "trailing comma at line 1 column 9"),
    (b'{"a": 1,\n\n}', "trailing comma at line 3 column 1"),
    (b'{"a": 1} x', "trailing characters at line 1 column 10"),
    (b'{"a": 1}}', "trailing characters at line 1 column 9"),
    (b'{"a": 1}\x00', "trailing characters at line 1 column 9"),
    (b"{} {}", "trailing characters at line 1 column 4"),
    (b"{a: 1}", "key must be a string at line 1 column 2"),
    (b"{1: 2}", "key must be a string at line 1 column 2"),
    (b'{"a": 1, 2: 3}', "key must be a string at line 1 column 10"),
    (b'{"a": 1,,}', "key must be a string at line 1 column 9"),
    (b'{"a": 1 "b": 2}', "expected `,` or `}` at line 1 column 9"),
    (b'{"a": 1]', "expected `,` or `}` at line 1 column 8"),
    (b'{\n"a" 1}', "expected `:` at line 2 column 5"),
    (b'{"a"\r\n:\t1 ,\r\n"b" x', "expected `:` at line 3 column 5"),  # CR is an ordinary byte
    (b'{"\xc3\xa9\xc3\xa9": 1 x}', "expected `,` or `}` at line 1 column 12"),  # columns count bytes
    # Strings.
    (b'{"a\tb": 1}', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"),
    (b'{"a\nb": 1}', "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"),
    (b'{"a\x00": 1}', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"),
    (b'{"\xff\x01": 1}', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"),
    (b'{"\\x": 1}', "invalid escape at line 1 column 4"),
    (b'{"\\U0041": 1}', "invalid escape at line 1 column 4"),
    (b'{"\\\n": 1}', "invalid escape at line 2 column 0"),
    (b'{"\\uzzzz": 1}', "invalid escape at line 1 column 8"),
    (b'{"\\u12"}', "invalid escape at line 1 column 8"),
    (b'{"\\u\n123": 1}', "invalid escape at line 2 column 3"),
    (b'{"\\udc00": 1}', "lone leading surrogate in hex escape at line 1 column 8"),
    (b'{"\\ud800\\u0041": 1}', "lone leading surrogate in hex escape at line 1 column 14"),
    (b'{"\\ud800\\ud800": 1}', "lone leading surrogate in hex escape at line 1 column 14"),
    (b'{"\\ud800x": 1}', "unexpected end of hex escape at line 1 column 9"),
    (b'{"\\ud800": 1}', "unexpected end of hex escape at line 1 column 9"),
    (b'{"\\ud800\\x": 1}', "unexpected end of hex escape at line 1 column 10"),
    (b'{"\xff": 1}', "invalid unicode code point at line 1 column 4"),
    (b'{"ab\xc3\x28": 1}', "invalid unicode code point at line 1 column 7"),
    (b'{"\xc0\xaf": 1}', "invalid unicode code point at line 1 column 5"),  # overlong
    (b'{"\xed\xa0\x80": 1}', "invalid unicode code point at line 1 column 6"),  # encoded surrogate
    (b'{"\xf4\x90\x80\x80": 1}', "invalid unicode code point at line 1 column 7"),  # above U+10FFFF
    (b'{"\xe2\x82": 1}', "invalid unicode code point at line 1 column 5"),  # cut short
    (b'{"\xc3\\u00a9": 1}', "invalid unicode code point at line 1 column 10"),  # checked after decoding
    (b'{"a": "\xff"}', "invalid unicode code point at line 1 column 9"),
    (b'{"a": "\\q"}', "invalid escape at line 1 column 9"),
]


@pytest.mark.parametrize(("document", "message"), MALFORMED, ids=itertools.count())
def test_malformed(load, document, message):
    assert load_error(load, document) == message


# The description of a number that stands where the object should be; the position is that of the
# byte looked at after the number, or its last digit at the end of the file.
DESCRIBED_NUMBERS = [
    (b"5", "integer `5`", 1),
    (b"0", "integer `0`", 1),
    (b"100 ", "integer `100`", 4),
    (b"18446744073709551615", "integer `18446744073709551615`", 20),
    (b"-9223372036854775808", "integer `-9223372036854775808`", 20),
    (b"-1", "integer `-1`", 2),
    (b"-0", "floating point `-0.0`", 2),
    (b"18446744073709551616", "floating point `1.8446744073709552e+19`", 20),
    (b"-9223372036854775809", "floating point `-9.223372036854776e+18`", 20),
    (b"1.5", "floating point `1.5`", 3),
    (b"1.0", "floating point `1.0`", 3),
    (b"0.0", "floating point `0.0`", 3),
    (b"1e2", "floating point `100.0`", 3),
    (b"123.456", "floating point `123.456`", 7),
    (b"1e15", "floating point `1000000000000000.0`", 4),
    (b"1234567890123456e-1", "floating point `123456789012345.6`", 19),
    (b"1e16", "floating point `1e+16`", 4),
    (b"0.00001", "floating point `0.00001`", 7),
    (b"0.000012", "floating point `0.000012`", 8),
    (b"0.000001", "floating point `1e-6`", 8),
    (b"-2.5e-300", "floating point `-2.5e-300`", 9),
    (b"5e-324", "floating point `5e-324`", 6),
    (b"3e23", "floating point `2.9999999999999997e+23`", 4),
    (b"1e-400", "floating point `0.0`", 6),
    (b"-0e99999999999", "floating point `-0.0`", 14),
]


@pytest.mark.parametrize(("document", "description", "column"), DESCRIBED_NUMBERS, ids=itertools.count())
def test_number_where_the_object_should_be(load, document, description, column):
    expected = f"invalid type: {description}, expected a map at line 1 column {column}"
    assert load_error(load, document) == expected


def test_number_before_a_line_feed_is_positioned_on_the_next_line(load):
    assert load_error(load, b"7\n") == "invalid type: integer `7`, expected a map at line 2 column 0"


# The quoted form of a string value in a wrong-type message: (the string as written in the file,
# the quoted form).
QUOTED = [
    (b"plain", '"plain"'),
    (b"a\\\\b", '"a\\\\b"'),
    (b'say \\"hi\\"', '"say \\"hi\\""'),
    (b"\\t\\r\\n", '"\\t\\r\\n"'),
    (b"\\u0000", '"\\0"'),
    (b"\\u0001\\b\\f\\u001f\\u007f", '"\\u{1}\\u{8}\\u{c}\\u{1f}\\u{7f}"'),
    (b"it's", "\"it's\""),
    (b"caf\xc3\xa9 \xce\xbb \xe4\xb8\xad \\ud83d\\ude00", '"caf\u00e9 \u03bb \u4e2d \U0001F600"'),
    (b"e\xcc\x81", '"e\\u{301}"'),  # combining acute accent
    (b"a\xc2\xa0b", '"a\\u{a0}b"'),  # no-break space
    (b"a\\u200bb", '"a\\u{200b}b"'),  # zero width space
    (b"\\u2028\\u2029", '"\\u{2028}\\u{2029}"'),  # line and paragraph separators
    (b"\\ue000", '"\\u{e000}"'),  # private use
    (b"\\/", '"/"'),
    (b"", '""'),
]


@pytest.mark.parametrize(("written", "quoted"), QUOTED, ids=itertools.count())
def test_quoted_form_of_strings(load, written, quoted):
    document = b'{"k": "' + written + b'"}'
    expected = f"invalid type: string {quoted}, expected f64 at line 1 column {len(document) - 1}"
    assert load_error(load, document) == expected


# ---------------------------------------------------------------------------------------------
# Positions across buffer refills
# ---------------------------------------------------------------------------------------------


def expected_position(document, index):
    """Line and column once the bytes up to and including `index` have been taken."""
    taken = document[: index + 1]
    line = taken.count(b"\n") + 1
    column = len(taken) - (taken.rfind(b"\n") + 1)
    return f"at line {line} column {column}"


# Each document is shifted so that the interesting byte lands on either side of the 8192-byte
# boundary of the read buffer.
SHIFTED = [
    # (document after the padding, message, index of the byte the position points at, from the end)
    (b'"key": 1 x}', "expected `,` or `}`", -2),
    (b'"k\\u00e9y": 12.5e1, "x": tru}', "expected ident", -1),
    (b'"abc\x01": 1}', "control character (\\u0000-\\u001F) found while parsing a string", -6),
    (b'"\\ud83d\\ude0": 1}', "invalid escape", -5),
    (b'"ab\xff": 1}', "invalid unicode code point", -5),
    (b'"a": 1e400}', "number out of range", -1),
    (b'"a": 12345678901234567890e2147483648}', "number out of range", -2),
    (b'"a": 1,}', "trailing comma", -1),
]


@pytest.mark.parametrize("padding", [8180, 8186, 8188, 8189, 8190, 8191, 8192, 8193, 8194, 16380])
@pytest.mark.parametrize(("tail", "message", "at"), SHIFTED, ids=itertools.count())
def test_positions_across_buffer_boundaries(load, padding, tail, message, at):
    head = b"{" + b"\n" * 3 + b" " * (padding - 4)
    document = head + tail
    expected = f"{message} {expected_position(document, len(document) + at)}"
    assert load_error(load, document) == expected


@pytest.mark.parametrize("padding", range(8170, 8200))
def test_tokens_split_by_a_buffer_boundary_load(load, padding):
    document = (b"{" + b" " * padding + b'"\\u00e9t\\u00e9": 123456789.125e-3, "\xe2\x82\xac\\ud83d\\ude00": -7,'
                b' "x": 18446744073709551615 }')
    assert_same_dict(load(document), {"\u00e9": 123456.789125, "\u20ac": -7.0, "x": 18446744073709551615.0})


def test_many_lines_count_across_refills(load):
    entries = b",\n".join(b'"k%d": %d' % (i, i) for i in range(5000))
    document = b"{\n" + entries + b"\n\n  oops}"
    lines = document.count(b"\n") + 1
    assert load_error(load, document) == f"expected `,` or `}}` at line {lines} column 3"


def test_long_key_and_long_number_across_refills(load):
    key = "\u00e9" * 20000
    digits = b"1" * 30000
    document = b'{"' + key.encode() + b'": 0.' + digits + b"}"
    assert load(document) == {"\u00e9": float(11111111111111111111) / 1e20}


# ---------------------------------------------------------------------------------------------
# Read errors
# ---------------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def read_with_failing_read(native):
    """Runs the reader on a non-blocking pipe that holds `document`: the read after its last byte
    fails with EAGAIN."""
    return lambda document: read_through_failing_pipe(native, document)


# The OS error text comes bare while the first byte of the document is looked for and after the
# closing brace; anywhere else it carries the position reached.
READ_ERRORS = [
    (b"", ""),
    (b" \t\r\n ", ""),
    (b"{}", ""),
    (b'{"a": 1}\n ', ""),
    (b"{", " at line 1 column 1"),
    (b"{\n", " at line 2 column 0"),
    (b'{"ab', " at line 1 column 4"),
    (b'{"a\\', " at line 1 column 4"),
    (b'{"\\u00', " at line 1 column 6"),
    (b'{"\\ud800', " at line 1 column 8"),
    (b'{"\\ud800\\', " at line 1 column 9"),
    (b'{"a"', " at line 1 column 4"),
    (b'{"a":', " at line 1 column 5"),
    (b'{"a": 12', " at line 1 column 8"),
    (b'{"a": -', " at line 1 column 7"),
    (b'{"a": 0', " at line 1 column 7"),
    (b'{"a": 1.', " at line 1 column 8"),
    (b'{"a": 1.5', " at line 1 column 9"),
    (b'{"a": 1e', " at line 1 column 8"),
    (b'{"a": 1e-', " at line 1 column 9"),
    (b'{"a": -1e-99999999999', " at line 1 column 21"),
    (b'{"a": 1 ', " at line 1 column 8"),
    (b'{"a": 1,', " at line 1 column 8"),
    (b'{"a": nu', " at line 1 column 8"),
    (b'{"a": "x', " at line 1 column 8"),
    (b"12", " at line 1 column 2"),
    (b"-0", " at line 1 column 2"),
    (b"{" + b" " * 9000, " at line 1 column 9001"),
    (b'{"' + b"k" * 9000, " at line 1 column 9002"),
]


@pytest.mark.parametrize(("document", "suffix"), READ_ERRORS, ids=itertools.count())
def test_read_errors(read_with_failing_read, document, suffix):
    expected = f"{os.strerror(errno.EAGAIN)} (os error {errno.EAGAIN}){suffix}"
    assert read_with_failing_read(document) == expected


def test_reading_a_pipe_to_its_end(native):
    # The reader stops at end of file, not only at a read error.
    reading, writing = os.pipe()
    os.write(writing, b'{"b": 2, "\\u00e9t\\u00e9": 0.5}')
    os.close(writing)
    try:
        assert native.read_weight_file(reading) == [("b", 2.0), ("\u00e9", 0.5)]
    finally:
        os.close(reading)


# ---------------------------------------------------------------------------------------------
# Paths and files
# ---------------------------------------------------------------------------------------------


def os_text(number):
    return f"{os.strerror(number)} (os error {number})"


def assert_exception(caught, exception_type, message):
    assert type(caught) is exception_type
    assert caught.args == (message,)
    if isinstance(caught, OSError):
        assert caught.errno is None and caught.strerror is None and caught.filename is None


def load_failure(path):
    try:
        quorvel.load_mapping(path)
    except BaseException as caught:  # noqa: BLE001
        return caught
    pytest.fail("load_mapping did not fail")


def below_a_file(tmp_path):
    (tmp_path / "file").write_bytes(b"{}")
    return tmp_path / "file" / "below"


def symlink_loop(tmp_path):
    loop = tmp_path / "loop"
    loop.symlink_to(loop)
    return loop


def unreadable(tmp_path):
    path = tmp_path / "secret.json"
    path.write_bytes(b"{}")
    path.chmod(0)
    return path


NUL_IN_NAME = "file name contained an unexpected NUL byte"

# The path to open (made in a new directory), the exception and its message: the errors that the
# file handling names take their own OSError subclass, any other is a plain OSError.
OPEN_FAILURES = [
    pytest.param(lambda tmp: tmp / "missing.json", FileNotFoundError, "No such file or directory (os error 2)",
                 id="missing"),
    pytest.param(lambda tmp: "", FileNotFoundError, os_text(errno.ENOENT), id="empty-path"),
    pytest.param(lambda tmp: tmp, ValueError, "Loi JSON: Is a directory (os error 21)", id="directory"),
    pytest.param(unreadable, PermissionError, os_text(errno.EACCES), id="unreadable",
                 marks=pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")),
    pytest.param(below_a_file, OSError, os_text(errno.ENOTDIR), id="below-a-file"),
    pytest.param(lambda tmp: "/" + "x" * 5000, OSError, os_text(errno.ENAMETOOLONG), id="name-too-long"),
    pytest.param(symlink_loop, OSError, os_text(errno.ELOOP), id="symlink-loop"),
    pytest.param(lambda tmp: "a\x00b", OSError, NUL_IN_NAME, id="nul-inside"),
    pytest.param(lambda tmp: "\x00", OSError, NUL_IN_NAME, id="nul-alone"),
    pytest.param(lambda tmp: "/" + "x" * 5000 + "\x00", OSError, NUL_IN_NAME, id="nul-after-a-long-name"),
]


@pytest.mark.parametrize(("make_path", "kind", "message"), OPEN_FAILURES)
def test_files_that_cannot_be_opened(tmp_path, make_path, kind, message):
    assert_exception(load_failure(str(make_path(tmp_path))), kind, message)


def test_relative_path(tmp_path, monkeypatch):
    (tmp_path / "rel.json").write_bytes(b'{"r": 2}')
    monkeypatch.chdir(tmp_path)
    assert quorvel.load_mapping("rel.json") == {"r": 2.0}


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc/self/fd")
def test_no_descriptor_left_open_after_failing_loads(tmp_path):
    malformed = tmp_path / "bad.json"
    malformed.write_bytes(b'{"a": 1, "b": nope}')
    valid = tmp_path / "good.json"
    valid.write_bytes(b'{"a": 1}')
    paths = [str(malformed), str(tmp_path), str(tmp_path / "missing.json")]
    before = open_descriptors()
    for i in range(1000):
        with pytest.raises((ValueError, OSError)):
            quorvel.load_mapping(paths[i % len(paths)])
    quorvel.load_mapping(str(valid))
    assert open_descriptors() == before


@pytest.mark.skipif(sys.platform != "linux", reason="relies on Linux signal delivery")
def test_reads_interrupted_by_signals_are_retried(tmp_path):
    # A FIFO blocks `open` until the writer comes and `read` until it writes; a timer signal every
    # millisecond interrupts both calls many times meanwhile.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    script = f"sleep 0.2; exec > {fifo}; printf '{{\"a\": 1,'; sleep 0.2; printf ' \"b\": 2}}'"
    writer = subprocess.Popen(["sh", "-c", script])
    interrupts = []
    previous = signal.signal(signal.SIGALRM, lambda *_: interrupts.append(1))
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        result = quorvel.load_mapping(str(fifo))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        writer.wait()
    assert result == {"a": 1.0, "b": 2.0}
    assert interrupts  # the signals did arrive while the call was blocked


# A child process blocks in load_mapping on a FIFO, in `open` (no writer yet) or in `read` (a
# writer that sent the start of the document and then says nothing), until a signal comes: a
# SIGALRM whose handler raises TimeoutError, or a SIGINT (Ctrl-C). It
# prints what ended the call, whether that is the very exception the handler raised, and whether
# every descriptor the call opened was closed.
INTERRUPTED_LOAD = """
import os, signal, subprocess
import quorvel

fifo, stall, interrupt = {fifo!r}, {stall!r}, {interrupt!r}
if stall == "read":
    writer = os.open(fifo, os.O_RDWR)  # a writer of its own: `open` returns, `read` waits
    os.write(writer, b'{{"a": 1, "b"')
raised = []
if interrupt == "timeout":
    def on_alarm(signum, frame):
        raised.append(TimeoutError("the weight file stalled"))
        raise raised[-1]
    signal.signal(signal.SIGALRM, on_alarm)
    signal.setitimer(signal.ITIMER_REAL, 0.3)
else:
    # Python's own SIGINT handler, installed also where the child starts with SIGINT ignored. The
    # call holds the interpreter lock, so the Ctrl-C comes from another process, as from a terminal.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {{os.getpid()}}"])
descriptors = sorted(os.listdir("/proc/self/fd"))
try:
    quorvel.load_mapping(fifo)
    print("returned")
except BaseException as caught:
    same = caught is raised[0] if raised else None
    print(type(caught).__name__, same, sorted(os.listdir("/proc/self/fd")) == descriptors)
"""


@pytest.mark.skipif(sys.platform != "linux", reason="relies on Linux signal delivery and /proc/self/fd")
@pytest.mark.parametrize(
    "stall, interrupt, printed",
    [
        pytest.param("open", "timeout", "TimeoutError True True", id="open-timeout"),
        pytest.param("read", "timeout", "TimeoutError True True", id="read-timeout"),
        pytest.param("open", "ctrl-c", "KeyboardInterrupt None True", id="open-ctrl-c"),
        pytest.param("read", "ctrl-c", "KeyboardInterrupt None True", id="read-ctrl-c"),
    ],
)
def test_a_signal_whose_handler_raises_ends_a_stalled_load(tmp_path, run_python, stall, interrupt, printed):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    done = run_python(INTERRUPTED_LOAD.format(fifo=str(fifo), stall=stall, interrupt=interrupt), timeout=30)
    assert done.stdout.strip() == printed, done.stderr
    assert done.returncode == 0, done.stderr

