// src/weight_messages.h: the texts of the weight file reader's messages: the fixed messages, and
// the descriptions that some of them are made of (a string's quoted form, a number, an errno).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";

/// The quoted form of the decoded string `text` (valid UTF-8), as a wrong-type message shows it:
/// in double quotes, with backslash escapes for quote, backslash, tab, CR, LF and U+0000, and
/// `\u{hex}` for marks and characters that are not printable.
std::string quoted_text(std::string_view text);

/// "0.0", "1.5", "100.0", "1e+16", "0.00001", "1e-6": the shortest digits that read back as
/// `value`, laid out positionally for decimal exponents -5 to 15 and in scientific form otherwise.
std::string float_text(double value);

/// How a wrong-type message describes a number: "integer `N`" for a plain integer (no fraction,
/// no exponent, every digit kept in `significand`) that fits 64 bits with its sign, otherwise
/// "floating point `X`" with X the float text of `value`.
std::string number_description(bool plain_integer, bool negative, std::uint64_t significand, double value);

/// "{description} (os error {errno})": the C library's text for `error`, invalid UTF-8 in it
/// replaced by U+FFFD, and the number in decimal.
std::string os_error_text(int error);
