// src/first_character_table.h: the weight reader's result as it grows: the weights of first
// characters, in order of first appearance, with the index of each character's entry in a flat
// table, so that an entry of the file finds its character's weight in two loads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/// The weight of one first character.
struct FirstCharacterWeight {
    char32_t character;
    double weight;
};

// One page of 256 indexes per block of 256 code points where some first character lies, made when
// the first one of them appears. Page 0 (ASCII and Latin-1) is always there.
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
inline constexpr std::size_t kPageBits = 8;
using IndexPage = std::array<std::uint32_t, std::size_t{1} << kPageBits>;

struct FirstCharacterTable {
    std::vector<FirstCharacterWeight> weights;
    std::array<std::uint16_t, (0x10FFFF >> kPageBits) + 1> page_of;  // 0: no page, else page number + 1
    std::vector<IndexPage> pages;
};

/// Makes `table` empty, with page 0.
inline void first_character_table_init(FirstCharacterTable& table) {
    table.weights.clear();
    table.page_of.fill(0);
    table.page_of[0] = 1;
    table.pages.clear();
    table.pages.emplace_back().fill(kNoIndex);
}

/// The entry of the scalar value `c`, made when it is new.
inline FirstCharacterWeight& first_character_entry(FirstCharacterTable& table, char32_t c) {
    std::uint16_t& page = table.page_of[c >> kPageBits];
    if (page == 0) [[unlikely]] {
        table.pages.emplace_back().fill(kNoIndex);
        page = static_cast<std::uint16_t>(table.pages.size());
    }
    std::uint32_t& index = table.pages[page - 1][c & ((1u << kPageBits) - 1)];
    if (index == kNoIndex) [[unlikely]] {
        index = static_cast<std::uint32_t>(table.weights.size());
        table.weights.push_back({c, 0.0});
    }
    return table.weights[index];
}
