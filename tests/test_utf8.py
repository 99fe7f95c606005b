"""The strict UTF-8 validator and the repair that replaces invalid parts, against Python's codec
(which rejects the same forms and replaces the same maximal invalid parts with U+FFFD); the
one-register check of short runs against the same codec."""

import itertools

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

pytestmark = pytest.mark.architecture


def codec_valid(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


# The one-register checks of short runs, by the name the test module gives each, with the size of
# their register; each says None where the build or the CPU has no such register.
SHORT_CHECKS = [("utf8_valid_short_avx2", 32), ("utf8_valid_short_neon", 16)]


def assert_agrees_with_codec(native, data):
    valid = codec_valid(data)
    assert native.utf8_valid(data) is valid
    assert native.utf8_repaired(data) == data.decode("utf-8", "replace")
    for name, register in SHORT_CHECKS:
        if len(data) < register:
            assert getattr(native, name)(data) in (valid, None), name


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


@pytest.mark.parametrize("name, register", SHORT_CHECKS, ids=[name for name, _ in SHORT_CHECKS])
def test_short_runs_of_edge_bytes_agree_with_the_codec(native, name, register):
    # Every sequence of up to three edge bytes, and of four at the middle of the register (where
    # the two lanes of an AVX2 register meet and the bytes before a byte are carried across), after
    # ASCII bytes that put it at each place that matters: the start, both sides of the middle, the
    # end.
    check = getattr(native, name)
    if check(b"") is None:
        pytest.skip(f"no {name} on this build and CPU")
    middle = register // 2
    sequences = [bytes(s) for n in (1, 2, 3) for s in itertools.product(EDGE_BYTES, repeat=n)]
    for offset in (0, middle - 3, middle - 2, middle - 1, middle, register - 4):
        for sequence in sequences:
            data = b"a" * offset + sequence
            assert check(data) is codec_valid(data), data
    for sequence in itertools.product(EDGE_BYTES, repeat=4):
        data = b"a" * (middle - 3) + bytes(sequence)
        assert check(data) is codec_valid(data), data
