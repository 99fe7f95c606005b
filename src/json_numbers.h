// src/json_numbers.h: the numbers of the native JSON path: the strict reader's range check of a
// float's text, and the conversion and text of a number as json.loads and json.dumps give them.
#pragma once

#include <string>
#include <string_view>

// The strict reader's messages for the numbers that json.loads reads as infinities or NaN.
inline constexpr std::string_view kJsonNaN = "NaN is not a JSON number";
inline constexpr std::string_view kJsonInfinity = "Infinity is not a JSON number";
inline constexpr std::string_view kJsonMinusInfinity = "-Infinity is not a JSON number";
inline constexpr std::string_view kJsonNumberTooLarge = "Number too large for a double";

/// True when the float `text` (JSON's syntax, with a fraction or an exponent) is beyond the range
/// of a double, so that json.loads reads it as an infinity. Converts only a text at the edge.
bool json_float_overflows(std::string_view text);

/// The double nearest to the float `text` (JSON's syntax), correctly rounded, as float() gives it:
/// an infinity beyond the range, a zero of the text's sign below it.
double json_float_value(std::string_view text);

/// Appends the text json.dumps writes for the number `text` (JSON's syntax, or NaN, Infinity,
/// -Infinity): an integer as it is ("-0" as "0"), a float as repr writes the double.
void json_number_append(std::string_view text, std::string& out);
