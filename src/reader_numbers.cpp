// src/reader_numbers.cpp: the exact reader's numbers: digits taken across refills of the buffer,
// significands that stop fitting 64 bits, exponents of any length, and the messages of numbers
// that are wrong, cut short or out of range.

#include "reader_numbers.h"

#include <algorithm>
#include <limits>

#include "reader_tokens.h"
#include "weight_messages.h"

namespace {

// A digit may join the significand while the significand stays below 2^64.
constexpr std::uint64_t kSignificandLimit = 1844674407370955161ULL;  // floor((2^64 - 1) / 10)

inline bool digit_fits(std::uint64_t s, unsigned digit) {
    return s < kSignificandLimit || (s == kSignificandLimit && digit <= 5);
}

// An exponent takes digits while it stays at most 2^31 - 1; past that it is out of range, or zero
// where it can only make the value smaller.
constexpr std::uint32_t kExponentLimit = 214748364;  // floor((2^31 - 1) / 10)

// Calls `on_digit` with the value of each digit from `p` on, refilling the buffer as needed, and
// leaves `p` at the first byte that is not a digit (or at the end of the file), or at the digit for
// which `on_digit` returned false.
template <class OnDigit>
[[gnu::always_inline]] inline void reader_digits(ReaderState& st, OnDigit&& on_digit) {
    const unsigned char* p = st.p;
    for (;;) {
        while (is_digit(*p) && on_digit(static_cast<unsigned>(*p - '0'))) ++p;
        if (p != st.end) break;
        st.p = p;
        if (!reader_refill(st)) break;
        p = st.p;
    }
    st.p = p;
}

// take_sure_digits at `p`.
inline unsigned reader_sure_digits(ReaderState& st, std::uint64_t& s, unsigned& digits) {
    const unsigned char* p = st.p;
    const unsigned taken = take_sure_digits(p, s, digits);
    st.p = p;
    return taken;
}

// True when the number's digits stopped at a read error rather than at a byte or the end of file.
inline bool reader_stopped_by_error(const ReaderState& st) { return st.p == st.end && st.read_error != 0; }

}  // namespace

bool reader_number(ReaderState& st, ParsedNumber& number) {
    number.negative = *st.p == '-';
    if (number.negative) {
        ++st.p;
        int first = reader_peek(st);
        if (first < 0) return reader_fail_eof(st, kEofValue);
        if (!is_digit(static_cast<unsigned>(first))) return reader_fail_at_byte(st, kInvalidNumber);
    }
    std::uint64_t s = static_cast<unsigned>(*st.p++ - '0');
    std::int64_t x = 0;
    bool all_fitted = true;
    unsigned digits = 1;  // digits taken into the significand so far, at least
    if (s == 0) {
        int next = reader_peek(st);
        if (next >= 0 && is_digit(static_cast<unsigned>(next))) return reader_fail_at_byte(st, kInvalidNumber);
    } else {
        reader_sure_digits(st, s, digits);
        reader_digits(st, [&](unsigned digit) {
            ++digits;
            if (all_fitted && digit_fits(s, digit)) {
                s = s * 10 + digit;
            } else {
                all_fitted = false;  // from here on, digits only scale the significand
                ++x;
            }
            return true;
        });
    }
    if (reader_stopped_by_error(st)) return reader_fail_eof(st, kEofValue);

    bool has_fraction_or_exponent = false;
    if (*st.p == '.' && st.p != st.end) {
        has_fraction_or_exponent = true;
        ++st.p;
        int c = reader_peek(st);
        if (c < 0) return reader_fail_eof(st, kEofValue);
        if (!is_digit(static_cast<unsigned>(c))) return reader_fail_at_byte(st, kInvalidNumber);
        bool fitting = true;
        x -= reader_sure_digits(st, s, digits);
        reader_digits(st, [&](unsigned digit) {
            if (fitting && digit_fits(s, digit)) {
                s = s * 10 + digit;
                --x;
            } else {
                fitting = false;  // from here on, digits are dropped
            }
            return true;
        });
        if (reader_stopped_by_error(st)) return reader_fail_eof(st, kEofValue);
    }

    if ((*st.p == 'e' || *st.p == 'E') && st.p != st.end) {
        has_fraction_or_exponent = true;
        ++st.p;
        int c = reader_peek(st);
        bool exponent_negative = false;
        if (c == '+' || c == '-') {
            exponent_negative = c == '-';
            ++st.p;
            c = reader_peek(st);
        }
        if (c < 0) return reader_fail_eof(st, kEofValue);
        if (!is_digit(static_cast<unsigned>(c))) return reader_fail_at_byte(st, kInvalidNumber);
        std::uint32_t exponent = 0;
        bool overflowed = false;
        const bool may_overflow_to_zero = s == 0 || exponent_negative;
        bool out_of_range = false;
        reader_digits(st, [&](unsigned digit) {
            if (!overflowed && (exponent > kExponentLimit || (exponent == kExponentLimit && digit > 7))) {
                // Past 2^31 - 1: zero when it can only shrink the value, else out of range here.
                out_of_range = !may_overflow_to_zero;
                if (out_of_range) return false;
                overflowed = true;
            }
            if (!overflowed) exponent = exponent * 10 + digit;
            return true;
        });
        if (out_of_range) return reader_fail_at_byte(st, kOutOfRange);
        if (reader_stopped_by_error(st)) return reader_fail_eof(st, kEofValue);
        if (overflowed) {
            number.value = number.negative ? -0.0 : 0.0;
            number.significand = s;
            number.plain_integer = false;
            return true;
        }
        x = exponent_negative ? x - exponent : x + exponent;
        x = std::clamp<std::int64_t>(x, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
    }

    number.significand = s;
    number.plain_integer = all_fitted && !has_fraction_or_exponent;
    double magnitude;
    if (number.plain_integer) {
        magnitude = static_cast<double>(s);
    } else if (!scale_by_power_of_ten(s, x, magnitude)) {
        return reader_fail_at_byte(st, kOutOfRange);
    }
    number.value = number.negative ? -magnitude : magnitude;
    return true;
}
