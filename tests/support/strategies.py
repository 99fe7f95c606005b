"""Hypothesis strategies that more than one test file draws from: the numbers of weight files, at
the limits of their conversion (long significands, the 64-bit bounds, exponents at and past the
range of doubles)."""

from hypothesis import strategies as st


def digit_strings(min_size, max_size):
    return st.text("0123456789", min_size=min_size, max_size=max_size) | st.text("09", min_size=min_size,
                                                                                 max_size=max_size)


integer_parts = (
    digit_strings(1, 45).map(lambda digits: digits.lstrip("0") or "0")
    | st.sampled_from(["18446744073709551615", "18446744073709551616", "18446744073709551619",
                       "9223372036854775808", "9223372036854775809", "1844674407370955161", "1844674407370955162"])
)
exponents = st.integers(-400, 400) | st.sampled_from([
    308, 309, -308, -309, -324, -325, -616, -617, 2147483647, 2147483648, -2147483648, -2147483649, 99999999999,
])
exponent_parts = st.tuples(st.sampled_from("eE"), st.sampled_from(["", "+", "0", "+00"]), exponents).map(
    lambda p: f"{p[0]}{p[1] if p[2] >= 0 else '-'}{abs(p[2])}")
numbers = st.tuples(
    st.sampled_from(["", "-"]),
    integer_parts,
    st.none() | digit_strings(1, 45).map(lambda digits: "." + digits),
    st.none() | exponent_parts,
).map(lambda p: "".join(part for part in p if part))
