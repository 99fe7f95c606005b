"""The substring search of terms in lowered search texts, against Python's `in`: the fast path,
its hand-over to the two-way search on hard inputs, the two-way search alone, and the padding
that the fast path may read but must never match in."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

pytestmark = pytest.mark.architecture


def both_agree_with_in(native, text, term):
    expected = term in text
    assert native.text_contains(text, term) is expected
    for kernel in native.kernel_families():
        assert native.text_contains(text, term, b"", kernel) is expected, kernel
    assert native.two_way_contains(text, term) is expected


# Small alphabets make periodic texts and near-misses common; the non-ASCII letters give terms
# whose UTF-8 bytes share leads and continuation bytes.
ALPHABETS = ["ab", "abc", "aab", "a\u00e9", "\u00e9\u00e8", "x\u20ac\U0001f600"]


@st.composite
def text_and_term(draw):
    alphabet = draw(st.sampled_from(ALPHABETS))
    text = draw(st.text(alphabet, max_size=120))
    if text and draw(st.booleans()):
        # A stretch of the text, perhaps with one character changed: the near misses.
        start = draw(st.integers(0, len(text) - 1))
        term = list(text[start : start + draw(st.integers(1, 40))])
        if draw(st.booleans()):
            term[draw(st.integers(0, len(term) - 1))] = draw(st.sampled_from(alphabet))
        term = "".join(term)
    else:
        term = draw(st.text(alphabet, min_size=1, max_size=40))
    return text, term


@settings(max_examples=3000)
@given(text_and_term())
def test_random_texts_and_terms(native, case):
    both_agree_with_in(native, *case)


def periodic(unit, length):
    return (unit * (length // len(unit) + 1))[:length]


# Texts and terms that make a naive search compare far into the term at most positions: the
# fast path hands the rest of the text over to the two-way search, so a match is also placed
# past that point, near the end.
HARD_CASES = [
    pytest.param("a" * 5000, "a" * 300 + "b" + "a" * 300, id="a-run-with-b-in-the-middle"),
    pytest.param("a" * 5000 + "b" + "a" * 300, "a" * 300 + "b" + "a" * 300, id="a-run-matched-at-the-end"),
    pytest.param("ab" * 3000, "ab" * 100 + "c" + "ba" * 100, id="ab-run-with-c-in-the-middle"),
    pytest.param("ab" * 3000 + "c" + "ba" * 100, "ab" * 100 + "c" + "ba" * 100, id="ab-run-matched-at-the-end"),
    pytest.param("aab" * 2000, "aab" * 60 + "aaa", id="periodic-term-breaking-its-period"),
    pytest.param("aab" * 2000 + "aaa", "aab" * 60 + "aaa", id="periodic-term-matched-at-the-end"),
    pytest.param("a" * 4000, "a" * 4000, id="term-equal-to-text"),
    pytest.param("a" * 4000, "a" * 4001, id="term-longer-than-text"),
    pytest.param("a" * 4000, "a" * 10, id="ten-bytes-everywhere"),
    pytest.param(periodic("abcab", 6000), periodic("abcab", 700) + "c", id="period-five"),
    pytest.param(periodic("abaab", 6000) + "x", periodic("abaab", 400) + "x", id="fibonacci-like-then-found"),
    pytest.param("\u00e9" * 3000, "\u00e9" * 100 + "\u00e8" + "\u00e9" * 100, id="two-byte-characters"),
    pytest.param(
        "\u00e9" * 3000 + "\u00e8" + "\u00e9" * 100,
        "\u00e9" * 100 + "\u00e8" + "\u00e9" * 100,
        id="two-byte-characters-matched-at-the-end",
    ),
    pytest.param("\U0001f600" * 2000, "\U0001f600" * 50 + "\U0001f601" + "\U0001f600" * 50, id="four-byte-characters"),
]


@pytest.mark.parametrize("text, term", HARD_CASES)
def test_hard_cases(native, text, term):
    both_agree_with_in(native, text, term)


@pytest.mark.parametrize("length", range(2, 35))
def test_a_term_cut_off_by_the_end_never_matches_in_the_padding(native, length, kernel):
    # The padding holds exactly the bytes that would complete the term, for every cut.
    term = periodic("abcdefghijklmnopqrstuvwxyz", length)
    for kept in range(1, length):
        text = "xyz" + term[:kept]
        padding = term[kept:].encode()[:32]
        assert native.text_contains(text, term, padding, kernel) is False
        assert native.text_contains(text + term[kept:], term, padding, kernel) is True


@pytest.mark.parametrize("prefix", range(0, 72))
def test_every_start_offset_within_a_block(native, prefix, kernel):
    # A match may start anywhere in a block of eight, sixteen or thirty-two start positions, and so
    # may the hand-over.
    for term in ("ab", "abcdefghi", "abcdefghij", "a" * 20 + "b" + "a" * 20):
        text = "a" * prefix + term + "a" * 3
        assert native.text_contains(text, term, b"", kernel) is True
        assert native.text_contains(text[:-4], term, b"", kernel) is False
