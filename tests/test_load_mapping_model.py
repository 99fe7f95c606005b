"""load_mapping against a slow byte-at-a-time model of the weight file format (weight_file_model):
on generated documents both give the same dict, or the same message with the same position, for
load_mapping itself and for load_mapping run whole with each kernel family."""

import errno
import os

from hypothesis import given, settings
from hypothesis import strategies as st

from support import FRAGMENTS, load_bytes, read_through_failing_pipe, same_float
from support import weight_file_model as model
from support.strategies import numbers


def outcome(load):
    """("dict", items with the float values as text, so that -0.0 and 0.0 differ) or ("error", message)."""
    try:
        result = load()
    except model.Malformed as error:
        return ("error", str(error))
    except ValueError as error:
        return ("error", error.args[0].removeprefix("Loi JSON: "))
    return ("dict", [(key, repr(value)) for key, value in result.items()])


def assert_read_as_the_model_reads(native, load_mapping_ways, path, document):
    """load_mapping itself and with each kernel family give what the model gives."""
    expected = outcome(lambda: model.load(document, native.needs_hex_escape))
    for way, load_mapping in load_mapping_ways.items():
        assert outcome(lambda: load_bytes(path, document, load_mapping)) == expected, way


# Documents of fragments, some starting inside an object, some with padding that moves the rest
# across the end of the first 8192-byte buffer.
documents = st.tuples(
    st.sampled_from([b"", b'{"k": ', b"{" + b" " * 8180, b'{\n"k":' + b"\n" * 8185]),
    st.lists(st.sampled_from(FRAGMENTS) | st.binary(max_size=3), max_size=30).map(b"".join),
).map(b"".join)


@settings(max_examples=1000)
@given(documents)
def test_documents_read_as_the_model_reads_them(native, load_mapping_ways, weight_path, document):
    assert_read_as_the_model_reads(native, load_mapping_ways, weight_path, document)


@settings(max_examples=1000)
@given(numbers)
def test_numbers_read_as_the_model_reads_them(native, load_mapping_ways, weight_path, text):
    # As a value (its double, or its error) and in place of the object (its description).
    for document in (b'{"v": ' + text.encode() + b"}", text.encode()):
        assert_read_as_the_model_reads(native, load_mapping_ways, weight_path, document)


def test_number_model_agrees_with_python_where_one_rounding_step_suffices():
    # The model's own check: a significand below 2^53 times an exactly representable power of ten
    # takes one rounding step, so the value is the correctly rounded one that float() gives.
    for text in ["123456789e-22", "-9007199254740991e22", "5e-1", "1.5", "4503599627370497e-7"]:
        value = model.load(b'{"v": ' + text.encode() + b"}", lambda c: False)["v"]
        assert same_float(value, float(text)), text


READ_ERROR_TEXT = f"{os.strerror(errno.EAGAIN)} (os error {errno.EAGAIN})"
whole_documents = st.sampled_from([
    b' {"ab": 1.5e3, "c\\u00e9": -2, "\\ud83d\\ude00": 0.25}  \n ',
    b'{\n"a" : 1 ,\n"b": [1]}',
    b'{"k": "str\\ting", "x": 1}',
    b'{"k": nul',
    b"12.5e-3",
    b'"abc\\u2028" ',
    b"-0e-99999999999 ",
    b"{" + b" " * 8190 + b'"k": 1}',
])


@settings(max_examples=500)
@given(whole_documents, st.data())
def test_read_errors_are_reported_as_the_model_reports_them(native, document, data):
    document = document[: data.draw(st.integers(0, len(document)))]
    try:
        expected = model.load(document, native.needs_hex_escape, read_error=READ_ERROR_TEXT)
    except model.Malformed as error:
        expected = str(error)
    assert read_through_failing_pipe(native, document) == expected
