// src/unicode.h: Unicode 17.0 character data for texts held as UTF-8: lowering, term
// splitting at White_Space, and the character classes that quoted strings escape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "str_view.h"

/// Appends the lowercase form of `text` (valid UTF-8) to `out`: every character replaced by
/// its full default lowercase mapping, capital sigma by the Final_Sigma rule, no language
/// tailoring and no normalisation.
void unicode_lower(std::string_view text, std::string& out);

/// Appends the lowercase form of the str whose code points `text` views to `out`, in UTF-8:
/// byte for byte what lowering the str's UTF-8 form gives, and returns true. The code points are
/// read in place, whatever their width. A str that holds a surrogate has no UTF-8 form and so no
/// lowercase: for one, `out` is left as it was and the result is false (found in the same pass).
bool unicode_lower(const StrView& text, std::string& out);

/// True when the code points of two or four bytes each that `text` views hold a surrogate.
bool unicode_wide_has_surrogate(const StrView& text);

/// True when the str whose code points `text` views holds a surrogate, so that it has no
/// UTF-8 form. A str of one byte per code point never does.
inline bool unicode_has_surrogate(const StrView& text) { return text.kind != 1 && unicode_wide_has_surrogate(text); }

/// True for the 25 code points with the White_Space property.
bool unicode_is_white_space(char32_t c);

/// Appends to `terms` every maximal run of non-White_Space characters of `text` (valid
/// UTF-8), as views into `text`, in order; repeated terms are appended again.
void unicode_split_terms(std::string_view text, std::vector<std::string_view>& terms);

/// True when the quoted form of a string writes `c` as an escape: Grapheme_Extend characters
/// and those of general category Cc, Cf, Cs, Co, Cn, Zl, Zp, or Zs other than U+0020.
bool unicode_needs_hex_escape(char32_t c);
