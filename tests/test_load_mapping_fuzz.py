"""load_mapping on generated documents: never anything but a dict of floats or a "Loi JSON" error,
and well-formed documents give what a plain reading of them gives."""

import json
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from support import FRAGMENTS, load_bytes, same_float

POSITIONED = re.compile(r"Loi JSON: .+ at line [1-9][0-9]* column [0-9]+", re.DOTALL)


def check_outcome(path, document):
    """Either a dict of one-character keys to floats, or a positioned ValueError."""
    try:
        result = load_bytes(path, document)
    except ValueError as error:
        assert type(error) is ValueError
        assert len(error.args) == 1
        assert POSITIONED.fullmatch(error.args[0]), error.args[0]
        return None
    assert type(result) is dict
    for key, value in result.items():
        assert type(key) is str and len(key) == 1
        assert type(value) is float
    return result


fragment_documents = st.lists(st.sampled_from(FRAGMENTS) | st.binary(max_size=3), max_size=40).map(b"".join)


@settings(max_examples=600)
@given(fragment_documents)
def test_fragments_give_a_dict_or_a_positioned_error(weight_path, document):
    check_outcome(weight_path, document)


whitespace = st.sampled_from(["", " ", "\n", "\t", "\r\n", "  "])
keys = st.text(max_size=6)
integers = st.integers(min_value=-(2**63), max_value=2**64 - 1)


def render(pairs, ascii_only, spaces):
    spaces = iter(spaces)
    parts = []
    for key, value in pairs:
        parts.append(f"{next(spaces)}{json.dumps(key, ensure_ascii=ascii_only)}{next(spaces)}:{next(spaces)}{value}")
    return ("{" + ",".join(parts) + next(spaces) + "}").encode()


def reduced(pairs):
    expected = {}
    for key, value in pairs:
        if key:
            expected[key[0]] = value
    return expected


documents_with_integers = st.tuples(
    st.lists(st.tuples(keys, integers), max_size=12), st.booleans(), st.lists(whitespace, min_size=40, max_size=40)
)


@settings(max_examples=300)
@given(documents_with_integers)
def test_integer_documents_load_as_a_plain_reading_gives(weight_path, generated):
    pairs, ascii_only, spaces = generated
    result = load_bytes(weight_path, render(pairs, ascii_only, spaces))
    expected = reduced([(key, float(value)) for key, value in pairs])
    assert list(result.items()) == list(expected.items())


@settings(max_examples=300)
@given(
    st.tuples(
        st.lists(st.tuples(keys, integers), min_size=1, max_size=8),
        st.booleans(),
        st.lists(whitespace, min_size=40, max_size=40),
    ),
    st.data(),
)
def test_damaged_documents_give_a_dict_or_a_positioned_error(weight_path, generated, data):
    document = bytearray(render(*generated))
    for _ in range(data.draw(st.integers(1, 3))):
        at = data.draw(st.integers(0, len(document)))
        action = data.draw(st.sampled_from(["insert", "delete", "replace"]))
        byte = data.draw(st.integers(0, 255))
        if action == "insert":
            document.insert(at, byte)
        elif at < len(document):
            if action == "delete":
                del document[at]
            else:
                document[at] = byte
    check_outcome(weight_path, bytes(document))


# Numbers whose significand and power of ten are both exact doubles: one rounding step, so the
# value is the correctly rounded one and Python's float() is an independent oracle.
exact_numbers = st.builds(
    lambda significand, exponent, form: (
        f"{significand}e{exponent}" if form == 0 else
        f"{significand}E+{exponent}" if form == 1 and exponent >= 0 else
        f"{significand // 10}.{significand % 10}e{exponent}" if form == 2 else
        f"-{significand}e{exponent}"
    ),
    st.integers(0, 2**53 - 1),
    st.integers(-21, 22),  # form 2 moves the exponent one further down
    st.integers(0, 3),
)


@settings(max_examples=300)
@given(exact_numbers)
def test_numbers_that_need_one_rounding_step(weight_path, text):
    got = load_bytes(weight_path, b'{"v": ' + text.encode() + b"}")["v"]
    expected = float(text)
    assert same_float(got, expected), (text, got, expected)


# Raw key bytes (without quote, backslash and controls, which end or escape the key): the key loads
# exactly when the bytes are strict UTF-8, which Python's own decoder decides independently.
key_bytes = st.lists(
    st.integers(0x20, 0xFF).filter(lambda b: b not in (0x22, 0x5C))
    | st.sampled_from([0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF]),
    min_size=1,
    max_size=8,
).map(bytes)


@settings(max_examples=1000)
@given(key_bytes)
def test_raw_key_bytes_load_exactly_when_they_are_utf8(weight_path, raw):
    document = b'{"' + raw + b'": 1}'
    try:
        key = raw.decode("utf-8")
    except UnicodeDecodeError:
        with pytest.raises(ValueError) as caught:
            load_bytes(weight_path, document)
        assert caught.value.args[0] == f"Loi JSON: invalid unicode code point at line 1 column {len(raw) + 3}"
    else:
        assert load_bytes(weight_path, document) == {key[0]: 1.0}
