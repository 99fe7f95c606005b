"""Lowering, term splitting and the escape class, checked against the character data files for
every code point, against Python's own Unicode data where it is the same, and on chosen cases."""

import pathlib
import types
import unicodedata

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from support import WHITE_SPACE

DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "ucd-17.0.0"
CODE_POINTS = range(0x110000)
SCALARS = [c for c in CODE_POINTS if not 0xD800 <= c <= 0xDFFF]


def read_ucd(name):
    """(code points, fields) per data line of a file in the character database's syntax."""
    for line in (DATA / name).read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            fields = [field.strip() for field in line.split(";")]
            first, _, last = fields[0].partition("..")
            yield range(int(first, 16), int(last or first, 16) + 1), fields[1:]


@pytest.fixture(scope="module")
def ucd():
    lower = {}
    for code_points, fields in read_ucd("LowercaseMapping.txt"):
        for c in code_points:
            lower[c] = "".join(chr(int(part, 16)) for part in fields[0].split())
    properties = {}
    for name in ("DerivedCoreProperties.txt", "PropList.txt"):
        for code_points, fields in read_ucd(name):
            properties.setdefault(fields[0], set()).update(code_points)
    category = [None] * len(CODE_POINTS)
    for code_points, fields in read_ucd("DerivedGeneralCategory.txt"):
        for c in code_points:
            category[c] = fields[0]
    escaped = properties["Grapheme_Extend"] | {
        c
        for c in CODE_POINTS
        if category[c] in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp") or (category[c] == "Zs" and c != 0x20)
    }
    return types.SimpleNamespace(lower=lower, properties=properties, category=category, escaped=escaped)


def names(code_points):
    return [f"U+{c:04X}" for c in code_points[:20]]


# ---------------------------------------------------------------------------------------
# Every code point
# ---------------------------------------------------------------------------------------


def test_tables_are_unicode_17(native):
    assert native.unicode_version == "17.0.0"


def test_lowercase_of_every_character_matches_the_data(native, ucd):
    wrong = [c for c in SCALARS if native.lower(chr(c)) != ucd.lower.get(c, chr(c))]
    assert not wrong, names(wrong)


def test_lowercase_agrees_with_python_except_where_unicode_changed_since(native, ucd):
    # Characters that Python's older Unicode version has not assigned yet may map differently;
    # every other character must lower exactly as str.lower() does.
    differ = [c for c in SCALARS if native.lower(chr(c)) != chr(c).lower()]
    assigned_since = [c for c in sorted(ucd.lower) if unicodedata.category(chr(c)) == "Cn"]
    assert differ == assigned_since, (unicodedata.unidata_version, names(differ), names(assigned_since))


@pytest.mark.parametrize(
    "function, data_set",
    [
        ("is_cased", "Cased"),
        ("is_case_ignorable", "Case_Ignorable"),
        ("needs_hex_escape", "escaped"),
    ],
)
def test_character_class_of_every_code_point(native, ucd, function, data_set):
    test = getattr(native, function)
    members = ucd.escaped if data_set == "escaped" else ucd.properties[data_set]
    wrong = [c for c in CODE_POINTS if test(c) != (c in members)]
    assert not wrong, names(wrong)


def test_white_space_is_exactly_the_25_code_points(native):
    assert len(WHITE_SPACE) == 25
    assert [c for c in CODE_POINTS if native.is_white_space(c)] == WHITE_SPACE


def test_escape_class_agrees_with_python_printability(native, ucd):
    # Where Python's data gives a character the same category, the escaped characters are the
    # ones str.isprintable() rejects, plus the grapheme extenders.
    wrong = [
        c
        for c in CODE_POINTS
        if unicodedata.category(chr(c)) == ucd.category[c]
        and native.needs_hex_escape(c) != (not chr(c).isprintable() or c in ucd.properties["Grapheme_Extend"])
    ]
    assert not wrong, names(wrong)


# ---------------------------------------------------------------------------------------
# Lowering: chosen cases
# ---------------------------------------------------------------------------------------

FINAL_SIGMA_CASES = [
    ("ΟΔΟΣ", "οδος"),  # word-final
    ("ΟΔΟΣ ΜΟΥ", "οδος μου"),
    ("ΟΔΟΣΜΟΥ", "οδοσμου"),  # between letters
    ("Σ", "σ"),  # alone
    (" Σ ", " σ "),
    ("ΣΑ", "σα"),  # nothing cased before
    ("ΑΣΣ", "ασς"),
    ("1Σ", "1σ"),  # a digit is not cased
    ("ΑΣ1", "ας1"),  # nor after
    ("AΣ", "aς"),  # any cased letter counts, Latin too
    ("ΑΣ.", "ας."),  # before a Case_Ignorable character at the end
    ("ΑΣ'Α", "ασ'α"),  # Case_Ignorable characters are skipped, forwards
    ("Α'Σ", "α'ς"),  # and backwards
    ("'Σ", "'σ"),
    ("Α\u0301Σ\u0301", "α\u0301ς\u0301"),  # combining marks
    ("ΑΣ\u0301Β", "ασ\u0301β"),
    ("ΑΣ\u00AD", "ας\u00AD"),  # soft hyphen
    ("ΑΣ\u02B0", "ας\u02B0"),  # a modifier letter: cased, but skipped as Case_Ignorable
    ("ΑΣ\U0001D400", "ασ\U0001D400"),  # a cased character outside the BMP after
    ("\U00010400Σ", "\U00010428ς"),  # and before
    ("abcdefghijΑΣ", "abcdefghijας"),  # after a run of ASCII
    ("ΑΣ abcdefghij", "ας abcdefghij"),
]


@pytest.mark.parametrize("text, lowered", FINAL_SIGMA_CASES)
def test_final_sigma(native, text, lowered):
    assert native.lower(text) == lowered == text.lower()


MAPPING_CASES = [
    ("\u0130", "i\u0307"),  # capital I with dot above: the one mapping to two characters
    ("\u0130STANBUL", "i\u0307stanbul"),
    ("I", "i"),  # no Turkish tailoring
    ("\u212A", "k"),  # Kelvin sign
    ("\u2126", "\u03C9"),  # Ohm sign
    ("\u212B", "\u00E5"),  # Angstrom sign
    ("\u1E9E", "\u00DF"),  # capital sharp s
    ("\u023A", "\u2C65"),  # grows from two UTF-8 bytes to three
    ("\u00C9", "\u00E9"),
    ("E\u0301", "e\u0301"),  # no normalisation
    ("\uFB00", "\uFB00"),  # nor compatibility folding
    ("\u01C5", "\u01C6"),  # titlecase letters
    ("\u1F88", "\u1F80"),
    ("\u2160", "\u2170"),  # Roman numeral
    ("\u24B6", "\u24D0"),  # circled letter
    ("ĐẶNG VĂN ƯỚC, HÀ NỘI", "đặng văn ước, hà nội"),
    ("\U00010400", "\U00010428"),  # outside the BMP
    ("\U0001E900", "\U0001E922"),  # the last block with capitals
    ("", ""),
]


@pytest.mark.parametrize("text, lowered", MAPPING_CASES)
def test_lowercase_mapping(native, text, lowered):
    assert native.lower(text) == lowered


def test_capitals_new_in_unicode_17(native):
    capitals = "".join(chr(c) for c in range(0x16EA0, 0x16EB9))
    small = "".join(chr(c) for c in range(0x16EBB, 0x16ED4))
    assert native.lower(capitals) == small
    assert native.lower(small) == small


def test_every_ascii_character(native):
    text = "".join(map(chr, range(128))) * 3
    assert native.lower(text) == text.lower()


@pytest.mark.parametrize("length", range(34))
def test_ascii_of_every_length(native, length):
    text = "".join(chr(0x21 + (i * 37) % 94) for i in range(length))
    assert native.lower(text) == text.lower()


@pytest.mark.parametrize("char", ["É", "Σ", "\u0130", "\u212A", "\U00010400", "ế"])
@pytest.mark.parametrize("offset", range(17))
def test_non_ascii_at_every_offset_of_an_ascii_run(native, offset, char):
    text = "ABCDEFGHIJKLMNOPQ"[:offset] + char + "QRSTUVWXYZabcdefgh"
    assert native.lower(text) == text.lower()


# Pieces that lowering takes different ways: two and three bytes that change or not, a lead byte
# that changes (Georgian), the capital sigma final or not, and those that change length or need
# the general path. Placed at every offset of a long ASCII text, they start, end and straddle the
# blocks of bytes that the text is lowered in.
PIECES = [
    "É", "é", "Ặ", "ặ", "Ω", "ω", "Ж", "中", "\u10A0", "\u13A0", "ΑΣ ", "ΑΣΒ", "Σ.", "'Σ",
    "\u0130", "\u212A", "\u023A", "\u1E9E", "\U00010400", "\U0001F600", "ẠΣĐỒΩ",
]


@pytest.mark.parametrize("piece", PIECES)
def test_piece_at_every_offset_of_a_long_ascii_text(native, piece):
    for offset in range(72):
        text = ("ABCDEFGHIJ" * 8)[:offset] + piece + "KLMNOPQRST" * 4
        assert native.lower(text) == text.lower(), offset


MIXED_WORDS = ["Nguyễn", "HỒ", "Đà", "ΟΔΟΣ", "Αθήνα", "ΣΑ", "Σ", "İ", "\u212A", "\U00010400", "ab", "CDE", " ", "9"]


@settings(max_examples=300)
@given(st.lists(st.sampled_from(MIXED_WORDS), max_size=60))
def test_long_mixed_texts_agree_with_python(native, words):
    text = "".join(words)
    assert native.lower(text) == text.lower()


@pytest.mark.parametrize(
    "text",
    [
        pytest.param("\u0130" * 1000, id="dotted-I"),
        pytest.param("\u023A" * 999, id="grows"),
        pytest.param("a\u0130" * 500, id="ascii-dotted-I"),
        pytest.param("ABCDEFG\u0130" * 300, id="word-then-dotted-I"),
        pytest.param("\u212A" * 1000, id="shrinks"),
        pytest.param("Ⱥİ" * 7, id="short"),
    ],
)
def test_texts_that_grow_or_shrink(native, text):
    assert native.lower(text) == text.lower()


@pytest.mark.parametrize("prefix", ["", "x", "Prefix İ " * 100])
def test_lowering_appends_to_what_the_string_holds(native, prefix):
    text = "ΟΔΟΣ İ ABC " * 50
    assert native.lower(text, prefix) == prefix + text.lower()


# Characters whose data has not changed for many Unicode versions, so that Python agrees.
MIXED_ALPHABET = (
    "AaBbZz09 .'-:^`\u00AD\u0301\u0308\u0345\u02B0\u200D"
    "ΣσςΑΒΓΟΔάΆΐΰ\u0130iIÉéĐđẶặƯưỚớ\u212AK\u00DF\u1E9E\u023A\U00010400\U00010428\U0001D400"
)


@settings(max_examples=400)
@given(st.text(alphabet=MIXED_ALPHABET, max_size=40))
def test_mixed_text_agrees_with_python(native, text):
    assert native.lower(text) == text.lower()


# ---------------------------------------------------------------------------------------
# Term splitting
# ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("c", WHITE_SPACE, ids="U+{:04X}".format)
def test_every_white_space_splits_terms(native, c):
    space = chr(c)
    assert native.split_terms(f"{space}ab{space}cé{space}{space}") == ["ab", "cé"]


NOT_WHITE_SPACE = [0x0000, 0x001C, 0x001D, 0x001E, 0x001F, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF]


@pytest.mark.parametrize("c", NOT_WHITE_SPACE, ids="U+{:04X}".format)
def test_near_misses_do_not_split_terms(native, c):
    assert native.split_terms(f"a{chr(c)}b") == [f"a{chr(c)}b"]


@pytest.mark.parametrize(
    "text, terms",
    [
        ("", []),
        (" \t\n\u3000", []),
        ("cat", ["cat"]),
        ("  cat   dog ", ["cat", "dog"]),
        ("cat cat", ["cat", "cat"]),  # repeated terms come back repeated
        ("\u3000東京\u3000大阪", ["東京", "大阪"]),
        ("a\U0001F600 b", ["a\U0001F600", "b"]),
        ("οδος\u2029μου", ["οδος", "μου"]),
    ],
)
def test_split_terms(native, text, terms):
    assert native.split_terms(text) == terms


# ---------------------------------------------------------------------------------------
# Lowering a str in place, from its code points
# ---------------------------------------------------------------------------------------
#
# lower_str reads the str's own storage (one, two or four bytes per code point); it must give the
# bytes that lowering the str's UTF-8 form gives, whatever the width.

LATIN_1 = [c for c in range(0x80, 0x100)]
WIDTHS = [
    pytest.param(lambda text: text, id="as-is"),
    pytest.param(lambda text: text + " \u0100", id="two-bytes"),
    pytest.param(lambda text: "\U0001F600 " + text, id="four-bytes"),
]


def width_of(text):
    return 1 if max(map(ord, text), default=0) < 0x100 else 2 if max(map(ord, text)) < 0x10000 else 4


@pytest.mark.parametrize(
    "code_points",
    [
        pytest.param(LATIN_1, id="latin-1"),
        pytest.param([c for c in SCALARS if c < 0x10000], id="bmp"),
        pytest.param(SCALARS, id="all"),
    ],
)
def test_in_place_lowering_of_every_character(native, code_points):
    # Each character between spaces, so that every capital sigma is alone in its context.
    text = " ".join(map(chr, code_points))
    lowered = native.lower_str(text)
    if lowered != native.lower(text):
        wrong = [c for c in code_points if native.lower_str(chr(c) + text[-1]) != native.lower(chr(c) + text[-1])]
        pytest.fail(f"differs for {names(wrong)}")


def test_lowercase_fits_the_room_kept_for_its_width(native):
    # The in-place lowering keeps 2, 3 or 4 bytes per code point of a str of width 1, 2 or 4.
    bound = {1: 2, 2: 3, 4: 4}
    too_long = [c for c in SCALARS if len(native.lower(chr(c)).encode()) > bound[width_of(chr(c))]]
    assert not too_long, names(too_long)


IN_PLACE_CASES = [
    *FINAL_SIGMA_CASES,
    *MAPPING_CASES,
    ("\u00C0\u00DE\u00D7\u00DF\u00FF\u00B5ABCDEFGHIJ\u00C9", "\u00E0\u00FE\u00D7\u00DF\u00FF\u00B5abcdefghij\u00E9"),
    ("ABCDEFGHIJKLMNOPΣ", "abcdefghijklmnopς"),  # after a run of eight ASCII code points
    ("ABCDEFGΣ", "abcdefgς"),
    ("\u0130" * 9, "i\u0307" * 9),
]


@pytest.mark.parametrize("widen", WIDTHS)
@pytest.mark.parametrize("text, lowered", IN_PLACE_CASES)
def test_in_place_lowering_cases(native, widen, text, lowered):
    assert native.lower_str(text) == lowered
    wide = widen(text)
    assert native.lower_str(wide) == native.lower(wide)


@pytest.mark.parametrize("widen", WIDTHS)
@pytest.mark.parametrize("piece", PIECES)
def test_in_place_piece_at_every_offset_of_a_long_ascii_text(native, widen, piece):
    for offset in range(20):
        text = widen(("ABCDEFGHIJ" * 2)[:offset] + piece + "KLMNOPQRST")
        assert native.lower_str(text) == native.lower(text), offset


@settings(max_examples=400)
@given(st.text(alphabet=MIXED_ALPHABET + "\u00C0\u00C9\u00D7\u00FF\u00B5", max_size=40), st.sampled_from([0, 1, 2]))
def test_in_place_lowering_agrees_with_utf8(native, text, width):
    text = [text, text + "\u0100", "\U00010400" + text][width]
    assert native.lower_str(text) == native.lower(text)
    assert native.lower_str(text, "pré") == native.lower(text, "pré")


@settings(max_examples=200)
@given(st.lists(st.one_of(st.integers(0xD800, 0xDFFF).map(chr), st.characters()), max_size=20).map("".join))
def test_surrogates_found_from_code_points(native, text):
    try:
        text.encode()
        has_utf8 = True
    except UnicodeEncodeError:
        has_utf8 = False
    assert native.has_surrogate(text) == (not has_utf8)
    # Lowering in place finds them itself, in the same pass, and then adds nothing.
    if has_utf8:
        assert native.lower_str(text, "pr\u00e9") == native.lower(text, "pr\u00e9")
    else:
        with pytest.raises(ValueError, match="surrogate"):
            native.lower_str(text, "pr\u00e9")


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", False),
        ("caf\u00e9", False),
        ("\ud7ff\ue000", False),  # the code points either side of the surrogates
        ("\U0001F600\uffff", False),
        ("\ud800", True),
        ("ab\udfff", True),
        ("\U0001F600\udc00", True),  # in a str of four bytes per code point
        ("\ud83d\ude00", True),  # a pair of surrogates in a str is two lone ones
    ],
)
def test_surrogate_edges(native, text, expected):
    assert native.has_surrogate(text) is expected
    if expected:
        with pytest.raises(ValueError, match="surrogate"):
            native.lower_str(text, "x")
    else:
        assert native.lower_str(text, "x") == native.lower(text, "x")


@pytest.mark.parametrize("width_char", ["\u0100", "\U00010000"], ids=["two-bytes", "four-bytes"])
def test_a_surrogate_at_every_offset(native, width_char):
    # Found a word at a time and then one code point at a time: at every place of both.
    for length in (1, 4, 7, 13):
        assert native.has_surrogate(width_char * length) is False
        for at in range(length):
            for surrogate in ("\ud800", "\udfff"):
                text = width_char * at + surrogate + width_char * (length - at - 1)
                assert native.has_surrogate(text) is True, (length, at)
                with pytest.raises(ValueError, match="surrogate"):
                    native.lower_str(text, "x")
