// src/prefilter.cpp: the prefilter of loc's records, which finds from a record's raw text pieces,
// without lowering them, that no term can occur in its lowered search text.
//
// A raw text without opaque characters (unicode_tables.h: U+0130 and U+212A) lowers character
// for character: the i-th character of the lowered text is the lowercase of the i-th raw one,
// the capital sigma giving one of the two small sigmas by its context. So a term occurs in the
// lowered text exactly when the raw text has a run of as many characters, each of which may
// lower to the term's character at its place ("may": the capital sigma to either small sigma).
// The prefilter looks for such a run: it finds candidates on the sources of the term's first
// (and, where it can, last) character, then checks the run character by character, with ASCII
// case folding for ASCII characters and one lowercase lookup for the others.
//
// An opaque character breaks that correspondence only for terms that hold one of the characters
// of its lowercase (i, k, U+0307): for those, a text with an opaque character passes unexamined.
// Any other term that occurs in the lowered text lies within the lowercase of a stretch free of
// opaque characters, where the correspondence holds.

#include "prefilter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "block_word.h"
#include "kernel_family.h"
#include "swar.h"
#include "target_arch.h"
#include "unicode_tables.h"
#include "utf8.h"

#if QUORVEL_X86
#include "block_sse2.h"
#endif
#if QUORVEL_AARCH64
#include "block_neon.h"
#endif

namespace {

// The code points that a str of one, and of two, bytes per code point can hold lie below these.
constexpr char32_t kOneByteLimit = 0x100;
constexpr char32_t kTwoByteLimit = 0x10000;

// Sixteen bytes, copied as one.
struct Block16 {
    unsigned char bytes[16];
};

// The characters that the checks of candidates for one term may compare per unit of the text
// before the prefilter gives up on it (see prefilter_units_may_hold).
constexpr std::size_t kPrefilterWorkPerUnit = 4;

// True when the raw character `x` (not opaque) may lower to `c`. The lowercase of a character
// that is neither ASCII nor opaque is one character, the first of its mapping.
inline bool prefilter_may_lower_to(char32_t x, char32_t c) {
    if (x < 0x80) return (x - 'A' < 26 ? x + 0x20 : x) == c;
    if (c < 0x80) return false;
    if (x == kCapitalSigma) return c == kSmallSigma || c == kSmallFinalSigma;
    return unicode_lower_char(x).first == c;
}

// ---------------------------------------------------------------------------------------
// Scans of code units
// ---------------------------------------------------------------------------------------

// The scans compare a block of `Block` (block_word.h) at a time: Block::kBytes bytes of units of
// one or two bytes each. They read whole blocks, so a joined text is followed by the padding of
// search texts, which covers one block.

// The units of the block at `units` that equal `a` or `b`.
template <class Block, class Unit>
[[gnu::always_inline]] inline typename Block::Lanes prefilter_units_equal(const Unit* units, Unit a, Unit b) {
    const typename Block::Bytes block = Block::load(units);
    if constexpr (sizeof(Unit) == 1) {
        return Block::either(Block::equal8(block, a), Block::equal8(block, b));
    } else {
        return Block::either(Block::equal16(block, a), Block::equal16(block, b));
    }
}

// The units of a block of `Block`, and the bits of their first bytes (Block::bits gives a unit's
// first byte, and may give its second).
template <class Block, class Unit>
inline constexpr std::size_t kBlockUnits = Block::kBytes / sizeof(Unit);

template <class Block, class Unit>
inline constexpr unsigned kFirstByteBits = [] {
    static_assert(Block::kBytes <= kSearchPadding);
    unsigned bits = 0;
    for (std::size_t i = 0; i < kBlockUnits<Block, Unit>; ++i) bits |= 1u << (i * sizeof(Unit));
    return bits;
}();

// Calls `check(i)` for every start i in [0, last] that `pairs` lets through, in order, and
// returns true as soon as a call does. Reads p[0, last + pairs.offset] and, for units of one or
// two bytes, in blocks of `Block`, up to a block less one byte past it: the joined texts are
// padded.
template <class Block, class Unit, class Check>
bool prefilter_pair_scan(const Unit* p, std::size_t last, const PrefilterPairs& pairs, Check check) {
    const std::size_t offset = pairs.offset;
    const auto first0 = static_cast<Unit>(pairs.first[0]);
    const auto first1 = static_cast<Unit>(pairs.first[1]);
    const auto last0 = static_cast<Unit>(pairs.last[0]);
    const auto last1 = static_cast<Unit>(pairs.last[1]);
    if constexpr (sizeof(Unit) <= 2) {
        constexpr std::size_t kBlock = kBlockUnits<Block, Unit>;
        for (std::size_t at = 0; at <= last; at += kBlock) {
            unsigned mask = Block::bits(Block::both(prefilter_units_equal<Block>(p + at, first0, first1),
                                                    prefilter_units_equal<Block>(p + at + offset, last0, last1))) &
                            kFirstByteBits<Block, Unit>;
            // Starts past the last one (in the padding) are masked off.
            if (last - at < kBlock - 1) mask &= (2u << ((last - at) * sizeof(Unit))) - 1;
            while (mask != 0) {
                if (check(at + static_cast<std::size_t>(std::countr_zero(mask)) / sizeof(Unit))) return true;
                mask &= mask - 1;
            }
        }
        return false;
    }
    for (std::size_t at = 0; at <= last; ++at) {
        const Unit x = p[at];
        const Unit y = p[at + offset];
        if ((x == first0 || x == first1) && (y == last0 || y == last1) && check(at)) return true;
    }
    return false;
}

// True when the term's characters after the first may come from p[1, size of the term); adds
// the characters it compared to `work`.
template <class Unit>
bool prefilter_rest_may_lower(const Unit* p, const PrefilterTerm& term, std::size_t& work) {
    for (std::size_t j = 1; j < term.chars.size(); ++j) {
        if (!prefilter_may_lower_to(p[j], term.chars[j])) {
            work += j;
            return false;
        }
    }
    return true;
}

// True when the term may occur in the lowercase of the n code points at p (no opaque ones
// among them, or none that matters to the term).
//
// A long term that begins and ends like a periodic text is a candidate nearly everywhere and can
// be compared far into each time. Rather than search such a text any better, the prefilter gives
// up once its comparisons pass kPrefilterWorkPerUnit per unit of the text and lets the record
// through: the term search that follows stays linear on its own.
template <class Block, class Unit>
bool prefilter_units_may_hold(const Unit* p, std::size_t n, const PrefilterTerm& term) {
    const std::size_t k = term.chars.size();
    if (k > n) return false;
    std::size_t work = 0;
    const std::size_t budget = kPrefilterWorkPerUnit * n;
    const auto check = [&](std::size_t i) { return prefilter_rest_may_lower(p + i, term, work) || work > budget; };
    if constexpr (sizeof(Unit) <= 2) {
        const PrefilterPairs& pairs = sizeof(Unit) == 1 ? term.latin1 : term.ucs2;
        if (!pairs.possible) return false;
        if (pairs.usable) return prefilter_pair_scan<Block>(p, n - k, pairs, check);
    }
    for (std::size_t i = 0; i <= n - k; ++i) {
        const char32_t x = p[i];
        bool first = false;
        for (std::size_t s = 0; s < term.first_count; ++s) first |= x == term.first_sources[s];
        if (first && check(i)) return true;
    }
    return false;
}

// True when the n code points at p (padded) hold an opaque character.
template <class Block, class Unit>
bool prefilter_units_have_opaque(const Unit* p, std::size_t n) {
    if constexpr (sizeof(Unit) == 2) {
        // A block of units at a time against the opaque characters of two bytes (those above
        // U+FFFF cannot occur), the units of the padding masked off: equal() takes two of them.
        static_assert(kLowerOpaqueCount <= 2);
        Unit wanted[2];
        std::size_t count = 0;
        for (const char32_t opaque : kLowerOpaque) {
            if (opaque < kTwoByteLimit) wanted[count++] = static_cast<Unit>(opaque);
        }
        if (count == 0) return false;
        if (count == 1) wanted[1] = wanted[0];
        constexpr std::size_t kBlock = kBlockUnits<Block, Unit>;
        for (std::size_t at = 0; at < n; at += kBlock) {
            unsigned bits = Block::bits(prefilter_units_equal<Block>(p + at, wanted[0], wanted[1])) &
                            kFirstByteBits<Block, Unit>;
            if (n - at < kBlock) bits &= (1u << ((n - at) * sizeof(Unit))) - 1;
            if (bits != 0) return true;
        }
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (unicode_is_lower_opaque(p[i])) return true;
    }
    return false;
}

// True when a term may occur in the lowercase of the n code points at p.
template <class Block, class Unit>
bool prefilter_units_may_match(const Prefilter& prefilter, const Unit* p, std::size_t n) {
    // The text is looked at for opaque characters once, when a term first needs it; a text of one
    // byte per code point holds none (every opaque character is above U+00FF).
    bool opaque_ruled_out = sizeof(Unit) == 1;
    for (const PrefilterTerm& term : prefilter.terms) {
        if (term.opaque_sensitive && !opaque_ruled_out) {
            if (prefilter_units_have_opaque<Block>(p, n)) return true;
            opaque_ruled_out = true;
        }
        if (prefilter_units_may_hold<Block>(p, n, term)) return true;
    }
    return false;
}

// Copies the n bytes at `from` to `to` without reading or writing a byte outside either: blocks
// of sixteen, and the last one (or, for fewer bytes, two smaller ones) placed at the end so that
// it overlaps the one before. The pieces of a search text are mostly a few words each, where a
// call of memcpy would cost more than the copy.
inline void prefilter_copy_bytes(unsigned char* to, const unsigned char* from, std::size_t n) {
    const auto copy = [&](auto word, std::size_t at) {
        std::memcpy(&word, from + at, sizeof word);
        std::memcpy(to + at, &word, sizeof word);
    };
    if (n >= 16) {
        for (std::size_t at = 0; at + 16 <= n; at += 16) copy(Block16{}, at);
        if (n % 16 != 0) copy(Block16{}, n - 16);
    } else if (n >= 8) {
        copy(std::uint64_t{}, 0);
        copy(std::uint64_t{}, n - 8);
    } else if (n >= 4) {
        copy(std::uint32_t{}, 0);
        copy(std::uint32_t{}, n - 4);
    } else {
        for (std::size_t at = 0; at < n; ++at) to[at] = from[at];
    }
}

// Widens the n code points of one byte each at `from` into units of two bytes at `to`, reading
// and writing nothing outside either, in the same way: eight at a time, the last eight (or, for
// fewer, the last four) overlapping.
inline void prefilter_widen_latin1(std::uint16_t* to, const std::uint8_t* from, std::size_t n) {
    const auto widen8 = [&](std::size_t at) {
        std::uint64_t bytes;
        std::memcpy(&bytes, from + at, 8);
        std::uint16_t units[8];
        for (unsigned i = 0; i < 8; ++i) units[i] = static_cast<std::uint8_t>(bytes >> (8 * i));
        std::memcpy(to + at, units, sizeof units);
    };
    if (n >= 8) {
        for (std::size_t at = 0; at + 8 <= n; at += 8) widen8(at);
        if (n % 8 != 0) widen8(n - 8);
    } else {
        for (std::size_t at = 0; at < n; ++at) to[at] = from[at];
    }
}

// Copies the code points of `piece` to `to`, whose units are at least as wide.
template <class Unit>
inline void prefilter_put(Unit* to, const StrView& piece) {
    const std::size_t n = piece.length;
    if (piece.kind == sizeof(Unit)) {
        prefilter_copy_bytes(reinterpret_cast<unsigned char*>(to), static_cast<const unsigned char*>(piece.data),
                             n * sizeof(Unit));
    } else if (sizeof(Unit) == 2) {
        prefilter_widen_latin1(reinterpret_cast<std::uint16_t*>(to), static_cast<const std::uint8_t*>(piece.data), n);
    } else if (piece.kind == 1) {
        std::copy_n(static_cast<const std::uint8_t*>(piece.data), n, to);
    } else {
        std::copy_n(static_cast<const std::uint16_t*>(piece.data), n, to);
    }
}

// The pieces joined into `text`, each followed by a space, then padded; true when a term may
// occur in their lowercase. The space never lowers to a term's character, so no run found
// crosses two pieces. `units` is the number of units they take, spaces included.
template <class Block, class Unit>
bool prefilter_join_may_match(const Prefilter& prefilter, std::vector<Unit>& text, std::span<const StrView> pieces,
                              std::size_t units) {
    // The room only grows: what the padding holds does not matter.
    const std::size_t room = units + kSearchPadding / sizeof(Unit);
    if (text.size() < room) text.resize(room);
    Unit* to = text.data();
    for (const StrView& piece : pieces) {
        prefilter_put(to, piece);
        to += piece.length;
        *to++ = ' ';
    }
    return prefilter_units_may_match<Block>(prefilter, text.data(), units);
}

// Adds `value` to `pair` (holding `count` values): false when it would be a third.
bool prefilter_pair_add(char32_t pair[2], std::size_t& count, char32_t value) {
    if (std::find(pair, pair + count, value) != pair + count) return true;
    if (count == 2) return false;
    pair[count++] = value;
    return true;
}

// The filter of starts for texts whose code points are all below `limit`: on the sources of the
// term's first and last characters.
PrefilterPairs prefilter_pairs_of(const std::u32string& chars, char32_t limit) {
    PrefilterPairs pairs{true, true, chars.size() - 1, {}, {}};
    char32_t sources[kLowerMaxSources];
    for (char32_t c : chars) {
        const std::size_t count = unicode_lower_sources(c, sources);
        pairs.possible &= std::any_of(sources, sources + count, [&](char32_t s) { return s < limit; });
    }
    const auto fill = [&](char32_t c, char32_t pair[2]) {
        const std::size_t count = unicode_lower_sources(c, sources);
        std::size_t found = 0;
        for (std::size_t s = 0; s < count; ++s) {
            if (sources[s] < limit && !prefilter_pair_add(pair, found, sources[s])) return false;
        }
        if (found == 1) pair[1] = pair[0];
        return found > 0;
    };
    pairs.usable = pairs.possible && fill(chars.front(), pairs.first) && fill(chars.back(), pairs.last);
    return pairs;
}

// Counts one answer of the prefilter and retires it when it passes most records. A record that
// passes is lowered and matched all the same, so past two in five of the trial's records its scans
// cost more than they save. `python benchmarks/bench_prefilter.py` reports, for each query shape,
// the matching work with the prefilter over that without it and how many records it let through.
bool prefilter_count(Prefilter& prefilter, bool may_match) {
    prefilter.passed += may_match;
    if (++prefilter.asked == kPrefilterTrial) {
        prefilter.retired = prefilter.passed * PrefilterMostPassed::den > prefilter.asked * PrefilterMostPassed::num;
    }
    return may_match;
}

}  // namespace

Prefilter prefilter_of(const std::vector<Term>& terms) {
    Prefilter prefilter;
    prefilter.terms.reserve(terms.size());
    for (const Term& source : terms) {
        PrefilterTerm term{};
        for (std::size_t at = 0; at < source.text.size();) term.chars.push_back(utf8_next(source.text, at));
        term.first_count = unicode_lower_sources(term.chars.front(), term.first_sources);
        term.opaque_sensitive = std::any_of(term.chars.begin(), term.chars.end(), unicode_in_opaque_lowercase);

        term.latin1 = prefilter_pairs_of(term.chars, kOneByteLimit);
        term.ucs2 = prefilter_pairs_of(term.chars, kTwoByteLimit);
        prefilter.terms.push_back(std::move(term));
    }
    return prefilter;
}

namespace {

// prefilter_may_match with the scans over one family's block.
template <class Block>
bool prefilter_may_match_with(Prefilter& prefilter, std::span<const StrView> pieces) {
    if (prefilter.retired) return true;
    unsigned kind = 1;
    std::size_t units = 0;
    for (const StrView& piece : pieces) {
        kind = std::max(kind, piece.kind);
        units += piece.length + 1;
    }
    switch (kind) {
        case 1:
            return prefilter_count(prefilter, prefilter_join_may_match<Block>(prefilter, prefilter.units8, pieces, units));
        case 2:
            return prefilter_count(prefilter, prefilter_join_may_match<Block>(prefilter, prefilter.units16, pieces, units));
        default:
            return prefilter_count(prefilter, prefilter_join_may_match<Block>(prefilter, prefilter.units32, pieces, units));
    }
}

bool prefilter_may_match_portable(Prefilter& prefilter, std::span<const StrView> pieces) {
    return prefilter_may_match_with<WordBlock>(prefilter, pieces);
}

#if QUORVEL_X86
bool prefilter_may_match_sse2(Prefilter& prefilter, std::span<const StrView> pieces) {
    return prefilter_may_match_with<Sse2Block>(prefilter, pieces);
}
#endif

#if QUORVEL_AARCH64
bool prefilter_may_match_neon(Prefilter& prefilter, std::span<const StrView> pieces) {
    return prefilter_may_match_with<NeonBlock>(prefilter, pieces);
}
#endif

using PrefilterMayMatch = bool (*)(Prefilter& prefilter, std::span<const StrView> pieces);

// The prefilter's kernel of each family. The AVX2 family takes the scans of sixteen bytes: the
// prefilter has none of thirty-two.
constexpr auto kPrefilterMayMatch = KernelRow<PrefilterMayMatch>{}
    .with(KernelFamily::portable, prefilter_may_match_portable)
#if QUORVEL_X86
    .with(KernelFamily::sse2, prefilter_may_match_sse2)
    .with(KernelFamily::avx2, prefilter_may_match_sse2)
#endif
#if QUORVEL_AARCH64
    .with(KernelFamily::neon, prefilter_may_match_neon)
#endif
    ;

}  // namespace

bool prefilter_may_match(Prefilter& prefilter, std::span<const StrView> pieces) {
    return process_kernel(kPrefilterMayMatch)(prefilter, pieces);
}
