// src/str_view.h: StrView, a view of the characters of a Python str in the form the interpreter
// stores them (one, two or four bytes per code point), read in place without asking for UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

/// The code points of a str, borrowed from it: `kind` is 1 (Latin-1), 2 (UCS-2) or 4 (UCS-4)
/// bytes per code point, as PyUnicode_KIND gives it; `data` points at `length` code points.
/// Valid while the str lives and is not modified.
struct StrView {
    const void* data;
    std::size_t length;
    unsigned kind;
};
