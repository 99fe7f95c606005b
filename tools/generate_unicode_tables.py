#!/usr/bin/env python3
"""tools/generate_unicode_tables.py: writes src/unicode_tables.cpp from the character data.

Reads the four files of data/ucd-17.0.0 (see its README) and writes one C++ source holding:

- the full lowercase mapping as a two-stage table: a block index per 2**shift code points,
  then per code point a small entry number; entry numbers below the delta count select a
  delta to add to the code point, the others a multi-character mapping;
- the same mapping once more for the characters of two and three UTF-8 bytes (U+0080..U+FFFF:
  Latin, Greek, Cyrillic, Vietnamese...), from UTF-8 to UTF-8, as the exclusive or of a
  character's bytes with those of its lowercase, or a marker where the general path must be
  taken (the capital sigma, mappings to several characters and lowercase forms of another UTF-8
  length). One table is indexed by the low six bits of a lead byte and of the byte after it: it
  gives that difference for a character of two bytes, and for one of three the block of 64
  entries, in a second table, that the last byte picks from (block 0 where all 64 characters map
  to themselves); lead bytes of four bytes give the marker;
- the sets Cased, Case_Ignorable, White_Space and "written as an escape in the quoted form
  of a string" (Grapheme_Extend, or general category Cc, Cf, Cs, Co, Cn, Zl, Zp, or Zs
  other than U+0020) as sorted range bounds: a code point belongs to the set when an odd
  number of bounds are <= it;
- Cased and Case_Ignorable once more as one byte of flags per code point for the first
  CASE_CLASS_DIRECT code points, where the Final_Sigma scans nearly always end (Latin, Greek,
  combining marks), so that they need no search there;
- for the prefilter that rules records out before lowering (src/prefilter.cpp): the "opaque"
  characters, those not ASCII whose lowercase holds an ASCII character or more than one character
  (a raw text without them lowers character for character, ASCII from ASCII), and per character
  that lowering can produce, the other characters whose lowercase it is (its "sources"; the
  capital sigma is a source of both small sigmas), where they are not just the character itself.

Before anything is written, every code point U+0000..U+10FFFF is looked up in the packed
tables exactly as the C++ code does, and must give back the value read from the data.

Standard library only. Usage:
    python3 tools/generate_unicode_tables.py [--data DIR] [--output FILE]
"""

from __future__ import annotations

import argparse
import bisect
import fractions
import pathlib
import re
import sys
from collections.abc import Iterator
from dataclasses import dataclass

REPO = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_DATA = REPO / "data" / "ucd-17.0.0"
DEFAULT_OUTPUT = REPO / "src" / "unicode_tables.cpp"
COMMAND = "python3 tools/generate_unicode_tables.py"

CODE_POINTS = 0x110000
CAPITAL_SIGMA = 0x03A3
FINAL_SIGMA = 0x03C2
SPECIAL_MAX_LENGTH = 3  # the size of LowerSpecial::chars in src/unicode_tables.h
ESCAPED_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}
CASE_CLASS_DIRECT = 0x800
LOWER_UTF8_LIMIT = 0x10000  # the code points of at most three UTF-8 bytes
LOWER_UTF8_BLOCK = 64  # the code points that share all UTF-8 bytes but the last
# kLowerUtf8General in unicode_tables.h. Never part of a byte difference: those of two lead bytes
# of the same length are below 0x20, those of two continuation bytes below 0x40.
LOWER_UTF8_GENERAL = 0x8000
LOWER_PAGE_LIMIT = 0x2000  # kLowerPageLimit in src/unicode_tables.h
LOWER_PAGE_GENERAL = 0x80000000  # kLowerPageGeneral
PREFILTER_MAX_SOURCES = 4  # kLowerMaxSources in src/unicode_tables.h
CASE_CLASS_CASED = 1  # the flag values of kCaseClassCased and kCaseClassIgnorable in unicode_tables.h
CASE_CLASS_IGNORABLE = 2


class DataError(Exception):
    """The data files are not what the generator expects."""


# ---------------------------------------------------------------------------------------
# Reading the data files
# ---------------------------------------------------------------------------------------


@dataclass
class Line:
    first: int
    last: int
    fields: list[str]
    where: str


def read_lines(path: pathlib.Path) -> Iterator[Line]:
    """The data lines of a file in the character database's syntax: `code point or range ;
    field ; ...`, with `#` starting a comment."""
    with path.open(encoding="utf-8") as file:
        for number, raw in enumerate(file, 1):
            text = raw.split("#", 1)[0].strip()
            if not text:
                continue
            fields = [field.strip() for field in text.split(";")]
            first, _, last = fields[0].partition("..")
            where = f"{path.name}:{number}"
            try:
                line = Line(int(first, 16), int(last or first, 16), fields[1:], where)
            except ValueError:
                raise DataError(f"{where}: bad code point or range {fields[0]!r}") from None
            if not 0 <= line.first <= line.last < CODE_POINTS or not line.fields:
                raise DataError(f"{where}: bad line {raw.strip()!r}")
            yield line


def read_version(path: pathlib.Path) -> str:
    """The Unicode version that a data file names in its heading ("# Unicode 17.0.0 -- ...")."""
    with path.open(encoding="utf-8") as file:
        for raw in file:
            if not raw.startswith("#"):
                break
            match = re.match(r"# Unicode (\d+\.\d+\.\d+) ", raw)
            if match:
                return match.group(1)
    raise DataError(f"{path.name}: no Unicode version in its heading")


@dataclass
class CharacterData:
    version: str
    lower: dict[int, tuple[int, ...]]  # code points whose lowercase differs from themselves
    properties: dict[str, set[int]]  # Cased, Case_Ignorable, Grapheme_Extend, White_Space
    category: list[str]  # General_Category of every code point


def read_properties(path: pathlib.Path, wanted: set[str]) -> dict[str, set[int]]:
    sets: dict[str, set[int]] = {name: set() for name in wanted}
    for line in read_lines(path):
        name = line.fields[0]
        if name in sets:
            sets[name].update(range(line.first, line.last + 1))
    for name, members in sets.items():
        if not members:
            raise DataError(f"{path.name}: no code point has {name}")
    return sets


def read_lowercase(path: pathlib.Path) -> dict[int, tuple[int, ...]]:
    lower: dict[int, tuple[int, ...]] = {}
    for line in read_lines(path):
        if line.first != line.last or len(line.fields) != 2:
            raise DataError(f"{line.where}: expected `code point; mapping; simple|special`")
        mapping = tuple(int(part, 16) for part in line.fields[0].split())
        kind = line.fields[1]
        if kind not in ("simple", "special") or (kind == "simple" and len(mapping) != 1):
            raise DataError(f"{line.where}: bad mapping kind {kind!r} for {len(mapping)} code points")
        if not mapping or mapping == (line.first,) or line.first in lower:
            raise DataError(f"{line.where}: empty, identical or repeated mapping")
        lower[line.first] = mapping
    # Final_Sigma is applied by code (unicode.cpp); make sure the data still names the same rule.
    text = path.read_text(encoding="utf-8")
    if not re.search(r"^#.*Final_Sigma.*%04X\s*->\s*%04X" % (CAPITAL_SIGMA, FINAL_SIGMA), text, re.MULTILINE):
        raise DataError(f"{path.name}: the Final_Sigma rule is no longer {CAPITAL_SIGMA:04X} -> {FINAL_SIGMA:04X}")
    return lower


def read_categories(path: pathlib.Path) -> list[str]:
    category: list[str | None] = [None] * CODE_POINTS
    for line in read_lines(path):
        for c in range(line.first, line.last + 1):
            if category[c] is not None:
                raise DataError(f"{line.where}: U+{c:04X} has a category already")
            category[c] = line.fields[0]
    missing = [c for c, value in enumerate(category) if value is None]
    if missing:
        raise DataError(f"{path.name}: U+{missing[0]:04X} and {len(missing) - 1} more have no category")
    return category  # type: ignore[return-value]


def read_data(directory: pathlib.Path) -> CharacterData:
    files = {
        "lower": directory / "LowercaseMapping.txt",
        "core": directory / "DerivedCoreProperties.txt",
        "list": directory / "PropList.txt",
        "category": directory / "DerivedGeneralCategory.txt",
    }
    versions = {read_version(path) for path in files.values()}
    if len(versions) != 1:
        raise DataError(f"the data files name different Unicode versions: {sorted(versions)}")
    properties = read_properties(files["core"], {"Cased", "Case_Ignorable", "Grapheme_Extend"})
    properties |= read_properties(files["list"], {"White_Space"})
    return CharacterData(versions.pop(), read_lowercase(files["lower"]), properties, read_categories(files["category"]))


# ---------------------------------------------------------------------------------------
# Packing
# ---------------------------------------------------------------------------------------


@dataclass
class LowerTables:
    shift: int
    limit: int  # code points from here on map to themselves
    blocks: list[int]  # block number per 2**shift code points below limit
    entries: list[int]  # the blocks, one after the other: an entry number per code point
    deltas: list[int]  # entry number -> delta; entry 0 is delta 0
    special: list[tuple[int, ...]]  # entry number - len(deltas) -> multi-character mapping
    growth: fractions.Fraction  # the most UTF-8 bytes out per byte in


def utf8_length(code_points: tuple[int, ...]) -> int:
    return sum(1 if c < 0x80 else 2 if c < 0x800 else 3 if c < 0x10000 else 4 for c in code_points)


def pack_lower(lower: dict[int, tuple[int, ...]]) -> LowerTables:
    deltas = [0] + sorted({m[0] - c for c, m in lower.items() if len(m) == 1} - {0})
    special = sorted({m for m in lower.values() if len(m) > 1})
    if any(len(m) > SPECIAL_MAX_LENGTH for m in special):
        raise DataError(f"a lowercase mapping is longer than {SPECIAL_MAX_LENGTH} code points")
    delta_entry = {delta: number for number, delta in enumerate(deltas)}
    special_entry = {m: len(deltas) + number for number, m in enumerate(special)}
    if len(deltas) + len(special) > 256:
        raise DataError("more than 256 distinct lowercase entries: widen kLowerEntries")

    def entry(c: int) -> int:
        mapping = lower.get(c)
        if mapping is None:
            return 0
        return delta_entry[mapping[0] - c] if len(mapping) == 1 else special_entry[mapping]

    best: LowerTables | None = None
    for shift in range(2, 11):
        size = 1 << shift
        limit = (max(lower) // size + 1) * size
        blocks: list[int] = []
        entries: list[int] = []
        known: dict[tuple[int, ...], int] = {}
        for start in range(0, limit, size):
            block = tuple(entry(c) for c in range(start, start + size))
            if block not in known:
                known[block] = len(known)
                entries.extend(block)
            blocks.append(known[block])
        if len(known) > 256:
            continue  # kLowerBlocks holds bytes
        candidate = LowerTables(shift, limit, blocks, entries, deltas, special, fractions.Fraction(0))
        if best is None or table_bytes(candidate) < table_bytes(best):
            best = candidate
    if best is None:
        raise DataError("no block size gives at most 256 distinct blocks")
    best.growth = max(fractions.Fraction(utf8_length(m), utf8_length((c,))) for c, m in lower.items())
    best.growth = max(best.growth, fractions.Fraction(1))
    return best


def table_bytes(tables: LowerTables) -> int:
    return len(tables.blocks) + len(tables.entries)


def to_bounds(members: set[int]) -> list[int]:
    """Sorted bounds b0 < b1 < ...: the set is [b0, b1) + [b2, b3) + ..."""
    bounds: list[int] = []
    for c in sorted(members):
        if bounds and bounds[-1] == c:
            bounds[-1] = c + 1
        else:
            bounds += [c, c + 1]
    return bounds


def escaped_set(data: CharacterData) -> set[int]:
    members = set(data.properties["Grapheme_Extend"])
    for c, category in enumerate(data.category):
        if category in ESCAPED_CATEGORIES or (category == "Zs" and c != 0x20):
            members.add(c)
    return members


@dataclass
class LowerUtf8:
    pairs: list[int]  # per (lead byte & 0x3F) << 6 | (next byte & 0x3F): a difference or a block
    entries: list[int]  # LOWER_UTF8_BLOCK entries per block; those of block 0 are all 0 ("itself")


def utf8_bytes(c: int) -> bytes:
    return chr(c).encode("utf-8", "surrogatepass")


def lower_utf8_entry(c: int, mapping: tuple[int, ...]) -> int:
    """The exclusive or of the UTF-8 bytes of `c` and of its lowercase, first byte lowest, when
    both have as many; LOWER_UTF8_GENERAL for the general path."""
    encoded, lowered = utf8_bytes(c), utf8_bytes(mapping[0])
    if c == CAPITAL_SIGMA or len(mapping) > 1 or len(lowered) != len(encoded):
        return LOWER_UTF8_GENERAL
    difference = int.from_bytes(encoded, "little") ^ int.from_bytes(lowered, "little")
    if difference & LOWER_UTF8_GENERAL:
        raise DataError(f"the byte difference of U+{c:04X} and its lowercase holds the marker bit")
    return difference


def lower_utf8(lower: dict[int, tuple[int, ...]]) -> LowerUtf8:
    tables = LowerUtf8([], [0] * LOWER_UTF8_BLOCK)
    blocks = {}  # c >> 6 -> block, for the blocks of three-byte characters with a mapping
    for start in range(0x800, LOWER_UTF8_LIMIT, LOWER_UTF8_BLOCK):
        code_points = range(start, start + LOWER_UTF8_BLOCK)
        if any(c in lower for c in code_points):
            blocks[start >> 6] = len(tables.entries) // LOWER_UTF8_BLOCK
            tables.entries += [lower_utf8_entry(c, lower.get(c, (c,))) for c in code_points]
    if len(blocks) >= LOWER_UTF8_GENERAL:
        raise DataError("too many blocks of three-byte characters have mappings for kLowerUtf8Pairs")
    for lead in range(0xC0, 0x100):
        for second in range(0x80, 0xC0):
            if lead < 0xE0:  # two bytes: the character itself
                c = (lead & 0x1F) << 6 | (second & 0x3F)
                tables.pairs.append(lower_utf8_entry(c, lower.get(c, (c,))) if c >= 0x80 else LOWER_UTF8_GENERAL)
            elif lead < 0xF0:  # three bytes: the block of 64 that the last byte picks from
                tables.pairs.append(blocks.get((lead & 0x0F) << 6 | (second & 0x3F), 0))
            else:  # four bytes
                tables.pairs.append(LOWER_UTF8_GENERAL)
    return tables


def lower_page(lower: dict[int, tuple[int, ...]]) -> list[int]:
    """Per code point below LOWER_PAGE_LIMIT, the UTF-8 bytes of its lowercase (first byte lowest)
    and their count from bit 24 on; LOWER_PAGE_GENERAL for the capital sigma."""
    entries = []
    for c in range(LOWER_PAGE_LIMIT):
        if c == CAPITAL_SIGMA:
            entries.append(LOWER_PAGE_GENERAL)
            continue
        lowered = "".join(map(chr, lower.get(c, (c,)))).encode("utf-8")
        if len(lowered) > 3:
            raise DataError(f"the lowercase of U+{c:04X} takes more than three UTF-8 bytes")
        entries.append(int.from_bytes(lowered, "little") | len(lowered) << 24)
    return entries


def lookup_lower_utf8(tables: LowerUtf8, encoded: bytes) -> bytes | None:
    """The lowercase of the character `encoded` (of two to four bytes) as the C++ finds it, None
    for the general path."""
    pair = tables.pairs[(encoded[0] & 0x3F) << 6 | (encoded[1] & 0x3F)]
    entry = tables.entries[pair * LOWER_UTF8_BLOCK + (encoded[2] & 0x3F)] if len(encoded) == 3 else pair
    if entry & LOWER_UTF8_GENERAL:
        return None
    if len(encoded) == 4:
        raise AssertionError(f"the character {encoded!r} of four bytes does not take the general path")
    return (int.from_bytes(encoded, "little") ^ entry).to_bytes(len(encoded), "little")


def case_class(data: CharacterData, c: int) -> int:
    """The flags of kCaseClassDirect for one code point."""
    cased = CASE_CLASS_CASED if c in data.properties["Cased"] else 0
    return cased | (CASE_CLASS_IGNORABLE if c in data.properties["Case_Ignorable"] else 0)


@dataclass
class PrefilterTables:
    opaque: list[int]  # sorted
    opaque_lowercase: list[int]  # sorted: the characters of the lowercase forms of the opaque ones
    characters: list[int]  # sorted: the characters not ASCII whose sources are not just themselves
    offsets: list[int]  # the sources of characters[k] are sources[offsets[k]:offsets[k + 1]]
    sources: list[int]


def prefilter_tables(lower: dict[int, tuple[int, ...]]) -> PrefilterTables:
    opaque = sorted(c for c, m in lower.items() if c >= 0x80 and (len(m) > 1 or any(x < 0x80 for x in m)))
    if any(c < 0x100 for c in opaque):
        raise DataError("an opaque character is below U+0100: the one-byte path of the prefilter needs none")
    sources: dict[int, set[int]] = {}
    for c in range(CODE_POINTS):
        if 0xD800 <= c <= 0xDFFF or c in opaque:
            continue
        mapping = lower.get(c, (c,))
        sources.setdefault(mapping[0], set()).add(c)
    sources.setdefault(FINAL_SIGMA, set()).add(CAPITAL_SIGMA)  # Final_Sigma
    for c in range(0x80):
        expected = {c, c - 0x20} if ord("a") <= c <= ord("z") else set() if ord("A") <= c <= ord("Z") else {c}
        if sources.get(c, set()) != expected:
            raise DataError(f"the sources of U+{c:04X} are not the ASCII case pair the prefilter assumes")
    opaque_lowercase = sorted({x for c in opaque for x in lower[c]})
    tables = PrefilterTables(opaque, opaque_lowercase, [], [0], [])
    for c in sorted(sources):
        if c >= 0x80 and sources[c] != {c}:
            if len(sources[c]) > PREFILTER_MAX_SOURCES:
                raise DataError(f"U+{c:04X} has more than {PREFILTER_MAX_SOURCES} sources")
            tables.characters.append(c)
            tables.sources += sorted(sources[c])
            tables.offsets.append(len(tables.sources))
    if len(tables.sources) >= 1 << 16:
        raise DataError("too many sources for 16-bit offsets")
    return tables


def lookup_sources(tables: PrefilterTables, c: int) -> set[int]:
    """The sources of `c` as the C++ finds them."""
    if c < 0x80:
        return {c, c - 0x20} if ord("a") <= c <= ord("z") else {c}
    k = bisect.bisect_left(tables.characters, c)
    if k < len(tables.characters) and tables.characters[k] == c:
        return set(tables.sources[tables.offsets[k] : tables.offsets[k + 1]])
    return {c}


def prove_prefilter(lower: dict[int, tuple[int, ...]], tables: PrefilterTables) -> None:
    """Every character but the opaque ones is found among the sources of its lowercase."""
    for c in range(CODE_POINTS):
        if 0xD800 <= c <= 0xDFFF or c in tables.opaque:
            continue
        lowered = lower.get(c, (c,))
        if len(lowered) != 1 or (lowered[0] < 0x80) != (c < 0x80):
            raise AssertionError(f"U+{c:04X} lowers to several characters or across ASCII but is not opaque")
        if c not in lookup_sources(tables, lowered[0]):
            raise AssertionError(f"U+{c:04X} is not among the sources of its lowercase")
    if CAPITAL_SIGMA not in lookup_sources(tables, FINAL_SIGMA):
        raise AssertionError("the capital sigma is not a source of the final sigma")


def render_prefilter(tables: PrefilterTables) -> str:
    out = [
        "\n",
        f"// The prefilter's tables: kLowerOpaque {4 * len(tables.opaque)} bytes, kLowerOpaqueLowercase "
        f"{4 * len(tables.opaque_lowercase)}, kLowerSourceCharacters\n",
        f"// {4 * len(tables.characters)}, kLowerSourceOffsets {2 * len(tables.offsets)}, "
        f"kLowerSourceList {4 * len(tables.sources)}.\n",
        f"static_assert(kLowerMaxSources == {PREFILTER_MAX_SOURCES});\n",
        f"static_assert(kLowerOpaqueCount == {len(tables.opaque)});\n",
    ]
    out.append(c_array(f"static const char32_t kLowerOpaqueData[{len(tables.opaque)}]", hex_values(tables.opaque, 5), 10))
    out.append("const std::span<const char32_t> kLowerOpaque(kLowerOpaqueData);\n\n")
    out.append(
        c_array(
            f"static const char32_t kLowerOpaqueLowercaseData[{len(tables.opaque_lowercase)}]",
            hex_values(tables.opaque_lowercase, 5),
            10,
        )
    )
    out.append("const std::span<const char32_t> kLowerOpaqueLowercase(kLowerOpaqueLowercaseData);\n\n")
    out.append(
        c_array(
            f"static const char32_t kLowerSourceCharactersData[{len(tables.characters)}]",
            hex_values(tables.characters, 5),
            10,
        )
    )
    out.append("const std::span<const char32_t> kLowerSourceCharacters(kLowerSourceCharactersData);\n\n")
    out.append(c_array(f"const std::uint16_t kLowerSourceOffsets[{len(tables.offsets)}]", [str(v) for v in tables.offsets], 16))
    out.append("\n")
    out.append(c_array(f"const char32_t kLowerSourceList[{len(tables.sources)}]", hex_values(tables.sources, 5), 10))
    return "".join(out)


# ---------------------------------------------------------------------------------------
# Proof: every code point round-trips through the packed form, looked up as the C++ does
# ---------------------------------------------------------------------------------------


def lookup_lower(tables: LowerTables, c: int) -> tuple[int, ...]:
    if c >= tables.limit:
        return (c,)
    mask = (1 << tables.shift) - 1
    number = tables.entries[(tables.blocks[c >> tables.shift] << tables.shift) | (c & mask)]
    if number < len(tables.deltas):
        return (c + tables.deltas[number],)
    return tables.special[number - len(tables.deltas)]


def in_bounds(bounds: list[int], c: int) -> bool:
    return bisect.bisect_right(bounds, c) % 2 == 1


def prove(
    data: CharacterData,
    tables: LowerTables,
    sets: dict[str, tuple[set[int], list[int]]],
    case_classes: list[int],
    utf8_tables: LowerUtf8,
) -> None:
    for lead in range(0xF0, 0xF8):
        for second in range(0x80, 0xC0):
            lookup_lower_utf8(utf8_tables, bytes((lead, second, 0x80, 0x80)))
    for c in range(0x80, LOWER_UTF8_LIMIT):
        if 0xD800 <= c <= 0xDFFF:
            continue
        expected = data.lower.get(c, (c,))
        found = lookup_lower_utf8(utf8_tables, utf8_bytes(c))
        if found is None:
            if c != CAPITAL_SIGMA and len(expected) < 2 and utf8_length(expected) == utf8_length((c,)):
                raise AssertionError(f"U+{c:04X} takes the general path without need")
        elif found != "".join(map(chr, expected)).encode("utf-8"):
            raise AssertionError(f"the UTF-8 lowercase of U+{c:04X} does not round-trip")
    for c, flags in enumerate(case_classes):
        if bool(flags & CASE_CLASS_CASED) != (c in data.properties["Cased"]) or bool(
            flags & CASE_CLASS_IGNORABLE
        ) != (c in data.properties["Case_Ignorable"]):
            raise AssertionError(f"the case class of U+{c:04X} does not round-trip")
    for c in range(CODE_POINTS):
        expected = data.lower.get(c, (c,))
        if lookup_lower(tables, c) != expected:
            raise AssertionError(f"lowercase of U+{c:04X} does not round-trip")
        if utf8_length(expected) > tables.growth * utf8_length((c,)):
            raise AssertionError(f"lowercase of U+{c:04X} grows beyond the recorded bound")
        for name, (members, bounds) in sets.items():
            if in_bounds(bounds, c) != (c in members):
                raise AssertionError(f"{name} of U+{c:04X} does not round-trip")


# ---------------------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------------------


def c_array(declaration: str, values: list[str], per_line: int) -> str:
    rows = [", ".join(values[i : i + per_line]) for i in range(0, len(values), per_line)]
    body = "".join(f"    {row},\n" for row in rows)
    return f"{declaration} = {{\n{body}}};\n"


def hex_values(values: list[int], width: int) -> list[str]:
    return [f"0x{value:0{width}X}" for value in values]


def render(
    data: CharacterData,
    data_name: str,
    tables: LowerTables,
    sets: dict[str, tuple[set[int], list[int]]],
    case_classes: list[int],
    utf8_tables: LowerUtf8,
    page: list[int],
) -> str:
    bounds_names = {
        "Cased": "kCasedBounds",
        "Case_Ignorable": "kCaseIgnorableBounds",
        "White_Space": "kWhiteSpaceBounds",
        "Escaped": "kHexEscapeBounds",
    }
    sizes = [
        ("kLowerBlocks", len(tables.blocks)),
        ("kLowerEntries", len(tables.entries)),
        ("kLowerDeltas", 4 * len(tables.deltas)),
        ("kLowerSpecial", 4 * (SPECIAL_MAX_LENGTH + 1) * len(tables.special)),
        ("kLowerUtf8Pairs", 2 * len(utf8_tables.pairs)),
        ("kLowerUtf8", 4 * len(utf8_tables.entries)),
        ("kLowerPage", 4 * len(page)),
    ] + [(bounds_names[name] + "Data", 4 * len(bounds)) for name, (_, bounds) in sets.items()]
    sizes.append(("kCaseClassDirect", len(case_classes)))
    width = max(len(name) for name, _ in sizes)
    out = [
        f"// Generated by `{COMMAND}` from {data_name}: do not edit.\n",
        f"// src/unicode_tables.cpp: Unicode {data.version} tables for lowering, Final_Sigma, White_Space\n",
        "// and the characters that quoted strings write as escapes (layout in unicode_tables.h).\n",
        "//\n",
    ]
    out += [f"// {name + ':':<{width + 1}} {size:>6} bytes\n" for name, size in sizes]
    out += [f"// {'total:':<{width + 1}} {sum(size for _, size in sizes):>6} bytes\n", "\n"]
    out.append('#include "unicode_tables.h"\n\n')
    out.append(f'const char unicode_version[] = "{data.version}";\n\n')
    out.append(f"const unsigned kLowerShift = {tables.shift};\n")
    out.append(f"const char32_t kLowerLimit = 0x{tables.limit:X};\n")
    out.append(f"const unsigned kLowerDeltaCount = {len(tables.deltas)};\n")
    out.append(f"const unsigned kLowerGrowthNumerator = {tables.growth.numerator};\n")
    out.append(f"const unsigned kLowerGrowthDenominator = {tables.growth.denominator};\n\n")
    out.append(c_array(f"const std::uint8_t kLowerBlocks[{len(tables.blocks)}]", [str(v) for v in tables.blocks], 24))
    out.append("\n")
    out.append(c_array(f"const std::uint8_t kLowerEntries[{len(tables.entries)}]", [str(v) for v in tables.entries], 24))
    out.append("\n")
    out.append(c_array(f"const std::int32_t kLowerDeltas[{len(tables.deltas)}]", [str(v) for v in tables.deltas], 12))
    out.append("\n")
    special = [
        "{{" + ", ".join(f"0x{c:04X}" for c in m + (0,) * (SPECIAL_MAX_LENGTH - len(m))) + "}, " + f"{len(m)}}}"
        for m in tables.special
    ]
    out.append(c_array(f"const LowerSpecial kLowerSpecial[{len(tables.special)}]", special, 1))
    out.append("\n")
    out.append(f"static_assert(kLowerUtf8General == 0x{LOWER_UTF8_GENERAL:X});\n")
    out.append(
        c_array(f"const std::uint16_t kLowerUtf8Pairs[{len(utf8_tables.pairs)}]", hex_values(utf8_tables.pairs, 4), 12)
    )
    out.append("\n")
    out.append(
        c_array(f"const std::uint32_t kLowerUtf8[{len(utf8_tables.entries)}]", hex_values(utf8_tables.entries, 6), 10)
    )
    out.append("\n")
    out.append(
        f"static_assert(kLowerPageLimit == 0x{LOWER_PAGE_LIMIT:X} && kLowerPageGeneral == 0x{LOWER_PAGE_GENERAL:X});\n"
    )
    out.append(c_array(f"const std::uint32_t kLowerPage[{len(page)}]", hex_values(page, 8), 8))
    out.append("\n")
    out.append(
        f"static_assert(kCaseClassCased == {CASE_CLASS_CASED} && kCaseClassIgnorable == {CASE_CLASS_IGNORABLE});\n"
    )
    out.append(f"const char32_t kCaseClassDirectLimit = 0x{len(case_classes):X};\n")
    out.append(c_array(f"const std::uint8_t kCaseClassDirect[{len(case_classes)}]", [str(v) for v in case_classes], 32))
    for name, (_, bounds) in sets.items():
        array = bounds_names[name] + "Data"
        out.append("\n")
        out.append(c_array(f"static const char32_t {array}[{len(bounds)}]", hex_values(bounds, 5), 10))
        out.append(f"const std::span<const char32_t> {bounds_names[name]}({array});\n")
    return "".join(out)


def generate(data_dir: pathlib.Path) -> str:
    data = read_data(data_dir)
    tables = pack_lower(data.lower)
    members = {
        "Cased": data.properties["Cased"],
        "Case_Ignorable": data.properties["Case_Ignorable"],
        "White_Space": data.properties["White_Space"],
        "Escaped": escaped_set(data),
    }
    sets = {name: (values, to_bounds(values)) for name, values in members.items()}
    case_classes = [case_class(data, c) for c in range(CASE_CLASS_DIRECT)]
    utf8_tables = lower_utf8(data.lower)
    page = lower_page(data.lower)
    prove(data, tables, sets, case_classes, utf8_tables)
    resolved = data_dir.resolve()
    data_name = str(resolved.relative_to(REPO)) if resolved.is_relative_to(REPO) else str(data_dir)
    prefilter = prefilter_tables(data.lower)
    prove_prefilter(data.lower, prefilter)
    return render(data, data_name, tables, sets, case_classes, utf8_tables, page) + render_prefilter(prefilter)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA, help="directory of the data files")
    parser.add_argument("--output", type=pathlib.Path, default=DEFAULT_OUTPUT, help="C++ file to write")
    args = parser.parse_args(argv)
    try:
        text = generate(args.data)
    except DataError as error:
        print(f"generate_unicode_tables: {error}", file=sys.stderr)
        return 1
    args.output.write_bytes(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
