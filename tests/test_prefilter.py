"""The prefilter that rules records out before lowering, against the plain path (lower every
piece, then look for every term). It may only say "may match" where the plain path finds a term;
away from the characters that make it conservative (U+0130, U+212A and the capital sigma), and for
terms short enough that it never gives up on a text (at most five characters), it must give
exactly the plain path's answer, so that it also rules records out."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from support.loc_model import python_loc

pytestmark = pytest.mark.architecture

# The characters for which the prefilter answers "may match" without being sure.
INEXACT = {"\u0130", "\u212a", "\u03a3"}


def plain_match(native, query, pieces):
    terms = set(native.split_terms(native.lower(query)))
    text = "".join(native.lower(piece) + " " for piece in pieces)
    return any(term in text for term in terms)


def check(native, query, pieces):
    """Runs the prefilter with the scans of every kernel family against the plain path; returns the
    plain answer."""
    expected = plain_match(native, query, pieces)
    found = native.prefilter_may_match(query, pieces)
    for kernel in native.kernel_families():
        assert native.prefilter_may_match(query, pieces, [], kernel) is found, (kernel, query, pieces)
    longest = max(len(term) for term in native.split_terms(native.lower(query)))
    if longest > 5 or any(c in INEXACT for piece in pieces for c in piece):
        assert found or not expected, (query, pieces)
    else:
        assert found == expected, (query, pieces)
    return expected


# Case-mapping corner cases: the opaque characters and what they lower to (U+0130 -> i U+0307,
# U+212A -> k), the dotless i, the sigmas, characters with three sources (U+00E5 and U+212B,
# U+03B8 and U+03F4, U+01C4..U+01C6), capitals outside Latin-1 with small letters inside it
# (U+0178, U+1E9E), characters of four UTF-8 bytes with and without a lowercase.
CORNERS = (
    "aiIkK\u0130\u0307\u212a\u0131\u03a3\u03c3\u03c2\u00df\u1e9e\u00e5\u00c5\u212b\u03b8\u0398\u03f4"
    "\u03d1\u00e9\u00c9\u00ff\u0178\u00b5\u039c\u03bc\u01c4\u01c5\u01c6\U0001f600\U00010400\U00010428x-"
)
# One alphabet per storage width of a str, so that every kind of piece is met.
ALPHABETS = [
    "aAiIkKxX\u00e9\u00c9\u00ff\u00df\u00e5\u00c5\u00b5-",  # one byte per character
    CORNERS.replace("\U0001f600", "").replace("\U00010400", "").replace("\U00010428", ""),  # two
    CORNERS,  # four
]


@st.composite
def query_and_pieces(draw):
    alphabet = draw(st.sampled_from(ALPHABETS))
    pieces = draw(st.lists(st.text(alphabet, max_size=30), min_size=1, max_size=3))
    if draw(st.booleans()):
        # Terms taken from the pieces, perhaps in another case or with a character changed.
        source = draw(st.sampled_from(pieces)) or "a"
        start = draw(st.integers(0, len(source) - 1))
        term = source[start : start + draw(st.integers(1, 6))]
        term = draw(st.sampled_from([term, term.upper(), term.lower(), term.swapcase()]))
        if draw(st.booleans()):
            term = term[:-1] + draw(st.sampled_from(CORNERS))
        words = [term]
    else:
        words = draw(st.lists(st.text(CORNERS, min_size=1, max_size=5), min_size=1, max_size=3))
    return " ".join(words), pieces


@settings(max_examples=4000)
@given(query_and_pieces())
def test_prefilter_agrees_with_the_plain_path(native, case):
    check(native, *case)


CASES = [
    # (id, query, pieces, whether a term occurs)
    ("ascii-other-case", "COFFEE", ["Iced Coffee"], True),
    ("ascii-absent", "coffee", ["iced tea", "milk"], False),
    ("term-across-pieces-never-matches", "teamilk", ["iced tea", "milk"], False),
    ("dotted-capital-i-gives-i", "i", ["\u0130"], True),
    ("dotted-capital-i-gives-combining-dot", "\u0307", ["x\u0130x"], True),
    ("dotted-capital-i-query", "\u0130", ["\u0130"], True),
    ("dotted-capital-i-query-against-i", "\u0130", ["i"], False),
    ("kelvin-gives-k", "k", ["\u212a"], True),
    ("kelvin-inside-a-word", "ok", ["O\u212a!"], True),
    ("kelvin-text-other-term", "zz", ["\u212a ZZ"], True),
    ("dotless-i-is-not-i", "i", ["\u0131"], False),
    ("final-sigma-at-the-end", "\u03bf\u03b4\u03bf\u03c2", ["\u039f\u0394\u039f\u03a3 \u039c\u039f\u03a5"], True),
    ("final-sigma-in-the-middle", "\u03bf\u03b4\u03bf\u03c2", ["\u039f\u0394\u039f\u03a3\u039c\u039f\u03a5"], False),
    ("small-final-sigma-raw", "\u03c2", ["\u03c2"], True),
    ("small-sigma-is-not-final", "\u03c2", ["\u03c3"], False),
    ("angstrom-gives-a-ring", "\u00e5", ["\u212b"], True),
    ("capital-theta-symbol", "\u03b8", ["\u03f4"], True),
    ("theta-symbol-stays", "\u03d1", ["\u0398"], False),
    ("capital-sharp-s", "\u00df", ["STRA\u1e9eE"], True),
    ("y-diaeresis-capital-outside-latin-1", "\u00ff", ["\u0178"], True),
    ("latin-1-text-greek-term", "\u03bc", ["\u00b5"], False),
    ("micro-sign-stays", "\u00b5", ["\u039c"], False),
    ("titlecase-dz", "\u01c6", ["\u01c5"], True),
    ("deseret-capital", "\U00010428", ["\U00010400"], True),
    ("astral-absent", "\U0001f601", ["\U0001f600"], False),
    ("one-of-several-terms", "tea \u03ba\u03b1\u03c6\u03b5\u03c2", ["\u039a\u0391\u03a6\u0395\u03a3"], True),
    ("accent-is-not-folded", "caf\u00e9", ["CAFE", "cafe\u0301"], False),
    ("term-longer-than-text", "abcdefghijklmnopq", ["abcdefghijklmnop"], False),
    ("match-at-the-end-of-a-long-text", "needle", ["x" * 100 + "NEEDLE"], True),
    ("match-at-the-end-of-a-long-latin-1-text", "n\u00e9edle", ["\u00e9" * 100 + "N\u00c9EDLE"], True),
    ("match-at-the-end-of-a-long-ucs-2-text", "n\u0113edle", ["\u0113" * 100 + "N\u0112EDLE"], True),
    ("match-at-the-end-of-a-long-ucs-4-text", "n\U00010428", ["\U0001f600" * 100 + "N\U00010400"], True),
    ("empty-piece", "a", [""], False),
    # A long term that begins and ends like a periodic text: the prefilter may give up on it.
    ("periodic-text-long-term", "a" * 40 + "b" + "a" * 40, ["A" * 3000], False),
    ("periodic-text-long-term-found", "a" * 40 + "b" + "a" * 40, ["A" * 3000 + "B" + "a" * 40], True),
]


@pytest.mark.parametrize("query, pieces, occurs", [pytest.param(*case[1:], id=case[0]) for case in CASES])
def test_case_mapping_corners(native, query, pieces, occurs):
    assert check(native, query, pieces) is occurs


@pytest.mark.parametrize("length", range(1, 40))
def test_every_start_and_length(native, length):
    # Runs of every length against texts of every kind, with the match at every offset of the
    # blocks that the scans take (eight or sixteen bytes at a time).
    for filler, term in [("x", "ab"), ("\u00e9", "\u00e8b"), ("\u0113", "\u0113a"), ("\U0001f600", "a\U00010428")]:
        for offset in range(0, 20):
            text = filler * offset + term.upper() + filler * length
            assert check(native, term, [text[: offset + len(term) + length]]) is True
            assert check(native, term, [text[: offset + len(term) - 1]]) is False


# The prefilter is reused from record to record: what a longer record left behind its room must
# never be taken for part of the next one.
AFTER_A_LONGER_RECORD = [
    # (id, query, earlier records, pieces, whether a term occurs)
    ("term-left-behind-one-byte", "ab", [["xxxxxxAB"]], ["xx"], False),
    ("term-left-behind-two-bytes", "ab", [["\u0113\u0113\u0113\u0113AB"]], ["\u0113\u0113"], False),
    ("dotted-capital-i-left-behind", "i", [["\u014b" * 6 + "\u0130"]], ["\u014b\u014b\u014b"], False),
    ("kelvin-left-behind", "k", [["\u014b" * 9 + "\u212a"]], ["\u014b" * 3, "\u014b"], False),
    ("dotted-capital-i-found-after", "i", [["\u014b" * 30]], ["\u014b\u0130"], True),
    ("term-found-after", "ab", [["x" * 40]], ["xAb"], True),
]


@pytest.mark.parametrize(
    "query, before, pieces, occurs", [pytest.param(*case[1:], id=case[0]) for case in AFTER_A_LONGER_RECORD]
)
def test_nothing_of_an_earlier_record_is_seen(native, query, before, pieces, occurs, kernel):
    assert native.prefilter_may_match(query, pieces, before, kernel) is occurs
    assert native.prefilter_may_match(query, pieces, [], kernel) is occurs


@pytest.mark.parametrize("width", ["\u00e9", "\u0113", "\U0001f600"], ids=["one-byte", "two-bytes", "four-bytes"])
def test_pieces_of_every_length_joined(native, width):
    # Pieces of every length up to past two blocks, of one width or with narrower ones among them,
    # so that every way a piece is copied into the joined text is met; the term lies in the last.
    for length in range(0, 40):
        for narrow in (False, True):
            filler = "x" if narrow else width
            pieces = [filler * length, width * (length // 2), "q" * length + "AB" + filler * (length % 5)]
            assert check(native, "ab", pieces) is True
            assert check(native, "ab", pieces[:2] + ["q" * length + "A"]) is False


def catalog(matching_first):
    """Records that match the query `kelvin istanbul σοφια` in every way the prefilter has to
    allow for, and records that do not; the matching ones first or last."""
    matching = [
        {"name": "Kelvin scale", "note": "x"},
        {"name": "\u212aELVIN"},  # Kelvin sign
        {"city": "\u0130STANBUL"},  # capital I with dot above: lowers to i + U+0307
        {"city": "\u03a3\u039f\u03a6\u0399\u0391"},  # capital sigma at the start
        {"city": "\u03c3\u03bf\u03c6\u03b9\u03b1 \u03a3"},
    ]
    missing = [
        {"name": "Celsius scale"},
        {"city": "Ankara", "note": "\u0130zmir"},  # an opaque character, but no term
        {"city": "\u03a3\u039f\u03a6\u0399"},  # one letter short
        {"city": "\u03c3\u03bf\u03c6\u03b9\u03b1", "extra": 3},  # matches: the same letters lowered already
    ]
    records = [dict(record, id=n) for n in range(150) for record in matching] if matching_first else []
    records += [dict(record, id=n) for n in range(300) for record in missing]
    if not matching_first:
        records += [dict(record, id=n) for n in range(150) for record in matching]
    return records


@pytest.mark.parametrize(
    "matching_first", [pytest.param(True, id="prefilter-retires"), pytest.param(False, id="prefilter-stays")]
)
@pytest.mark.parametrize("field_name", [None, "city"])
def test_loc_results_do_not_depend_on_the_prefilter(loc_ways, matching_first, field_name):
    # Most of the first records pass in one order, so the prefilter stops looking after its
    # trial; in the other it keeps ruling records out. The results are those of the model, with
    # every kernel family's scans.
    query = "kelvin istanbul \u03c3\u03bf\u03c6\u03b9\u03b1"
    records = catalog(matching_first)
    # No weights: the order of a record's values, which the model does not follow, plays no part.
    expected = python_loc(query, records, {}, field_name)
    for way, loc in loc_ways.items():
        assert loc(query, records, {}, field_name) == expected, way
