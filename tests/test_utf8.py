"""The strict UTF-8 validator and the repair that replaces invalid parts, against Python's codec
(which rejects the same forms and replaces the same maximal invalid parts with U+FFFD)."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st


def assert_agrees_with_codec(native, data):
    try:
        data.decode("utf-8")
        valid = True
    except UnicodeDecodeError:
        valid = False
    assert native.utf8_valid(data) is valid
    assert native.utf8_repaired(data) == data.decode("utf-8", "replace")


CASES = [
    pytest.param(b"", id="empty"),
    pytest.param(b"plain ASCII", id="ascii"),
    pytest.param("é中😀".encode(), id="two-three-four-byte"),
    pytest.param(b"\xc0\x80", id="overlong-two-byte-nul"),
    pytest.param(b"\xc1\xbf", id="overlong-two-byte"),
    pytest.param(b"\xe0\x9f\xbf", id="overlong-three-byte"),
    pytest.param(b"\xf0\x8f\xbf\xbf", id="overlong-four-byte"),
    pytest.param(b"\xed\xa0\x80", id="leading-surrogate"),
    pytest.param(b"\xed\xbf\xbf", id="trailing-surrogate"),
    pytest.param(b"\xf4\x90\x80\x80", id="above-10FFFF"),
    pytest.param(b"\xf5\x80\x80\x80", id="lead-F5"),
    pytest.param(b"\xff", id="byte-FF"),
    pytest.param(b"\x80abc", id="lone-continuation"),
    pytest.param(b"a\xe2\x82", id="three-byte-cut-at-end"),
    pytest.param(b"a\xf0\x9f\x98", id="four-byte-cut-at-end"),
    pytest.param(b"\xe2\x82a\xe2\x82\xac", id="three-byte-cut-then-valid"),
    pytest.param(b"\xf0\x9f\xe2\x82\xac", id="four-byte-cut-by-lead"),
    pytest.param(b"\xed\xa0\x80\xed\xb0\x80", id="surrogate-pair-encoded"),
    pytest.param("é".encode() + b"\xbf\xbf" + "ok".encode(), id="extra-continuations"),
]


@pytest.mark.parametrize("data", CASES)
def test_validity_and_repair_agree_with_the_codec(native, data):
    assert_agrees_with_codec(native, data)


# Bytes near the edges of the ranges that a lead byte allows after it.
EDGE_BYTES = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
              0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF]


@settings(max_examples=2000)
@given(st.lists(st.sampled_from(EDGE_BYTES), max_size=12).map(bytes))
def test_any_bytes_agree_with_the_codec(native, data):
    assert_agrees_with_codec(native, data)
