"""A slow, byte-at-a-time model of how a weight file is read, written from the file format's rules
and nothing else: one byte taken at a time, one byte of look-ahead that already counts for the
position, the number conversion step by step through the doubles nearest to powers of ten.

The tests compare load_mapping with it on generated documents: same dict, or same message.
"""

from decimal import Decimal

POWERS_OF_TEN = [float(10**k) for k in range(309)]  # the doubles nearest to 10^0 .. 10^308
WHITESPACE = b" \t\n\r"
DIGITS = b"0123456789"
HEX_DIGITS = b"0123456789abcdefABCDEF"
SIGNIFICAND_LIMIT = 1844674407370955161


class Malformed(Exception):
    """A reader message, the position suffix included when there is one."""


class ReadFailure(Exception):
    """The read that would fetch the byte after the last one fails."""


class Reader:
    def __init__(self, data, read_error, needs_hex_escape):
        self.data = data
        self.needs_hex_escape = needs_hex_escape  # which characters the quoted form writes as \u{X}
        self.read_error = read_error  # OS error text of a read that fails at the end of `data`
        self.at = 0
        self.line = 1
        self.column = 0
        self.slot = None  # the looked-at byte, not yet consumed

    def _next(self):
        if self.at == len(self.data):
            if self.read_error is not None:
                raise ReadFailure(self.read_error)
            return None
        byte = self.data[self.at]
        self.at += 1
        if byte == 0x0A:
            self.line += 1
            self.column = 0
        else:
            self.column += 1
        return byte

    def peek(self):
        if self.slot is None:
            self.slot = self._next()
        return self.slot

    def take(self):
        byte = self.peek()
        self.slot = None
        return byte

    def fail(self, message):
        raise Malformed(f"{message} at line {self.line} column {self.column}")

    def skip_whitespace(self):
        while (byte := self.peek()) is not None and byte in WHITESPACE:
            self.take()
        return byte


def read_document(reader):
    """The entries of the document in file order, as (key, value) pairs."""
    try:
        byte = reader.skip_whitespace()
    except ReadFailure as failure:
        raise Malformed(str(failure)) from None
    try:
        entries = read_object(reader, byte)
    except ReadFailure as failure:
        reader.fail(str(failure))
    try:
        byte = reader.skip_whitespace()
    except ReadFailure as failure:
        raise Malformed(str(failure)) from None
    if byte is not None:
        reader.fail("trailing characters")
    return entries


def read_object(reader, byte):
    if byte is None:
        reader.fail("EOF while parsing a value")
    if byte != ord("{"):
        wrong_type(reader, "a map")
    reader.take()
    entries = []
    byte = reader.skip_whitespace()
    if byte is None:
        reader.fail("EOF while parsing an object")
    if byte == ord("}"):
        reader.take()
        return entries
    if byte != ord('"'):
        reader.fail("key must be a string")
    while True:
        reader.take()
        key = read_string(reader)
        byte = reader.skip_whitespace()
        if byte is None:
            reader.fail("EOF while parsing an object")
        if byte != ord(":"):
            reader.fail("expected `:`")
        reader.take()
        byte = reader.skip_whitespace()
        if byte is None:
            reader.fail("EOF while parsing a value")
        if byte != ord("-") and byte not in DIGITS:
            wrong_type(reader, "f64")
        entries.append((key, read_number(reader)[0]))
        byte = reader.skip_whitespace()
        if byte is None:
            reader.fail("EOF while parsing an object")
        if byte == ord("}"):
            reader.take()
            return entries
        if byte != ord(","):
            reader.fail("expected `,` or `}`")
        reader.take()
        byte = reader.skip_whitespace()
        if byte is None:
            reader.fail("EOF while parsing a value")
        if byte == ord("}"):
            reader.fail("trailing comma")
        if byte != ord('"'):
            reader.fail("key must be a string")


def wrong_type(reader, expectation):
    byte = reader.peek()
    if byte in b"ntf":
        word = {ord("n"): b"null", ord("t"): b"true", ord("f"): b"false"}[byte]
        reader.take()
        for expected in word[1:]:
            got = reader.take()
            if got is None:
                reader.fail("EOF while parsing a value")
            if got != expected:
                reader.fail("expected ident")
        description = "null" if word == b"null" else f"boolean `{word.decode()}`"
    elif byte == ord('"'):
        reader.take()
        description = "string " + quoted_form(read_string(reader), reader.needs_hex_escape)
    elif byte == ord("-") or byte in DIGITS:
        value, integer = read_number(reader)
        description = f"integer `{integer}`" if integer is not None else f"floating point `{float_text(value)}`"
    elif byte == ord("["):
        reader.take()
        description = "sequence"
    elif byte == ord("{"):
        reader.take()
        description = "map"
    else:
        reader.fail("expected value")
    reader.fail(f"invalid type: {description}, expected {expectation}")


def quoted_form(text, needs_hex_escape):
    out = ['"']
    simple = {"\\": "\\\\", '"': '\\"', "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}
    for c in text:
        if c in simple:
            out.append(simple[c])
        elif needs_hex_escape(ord(c)):
            out.append("\\u{%x}" % ord(c))
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def read_string(reader):
    scratch = bytearray()
    while True:
        byte = reader.take()
        if byte is None:
            reader.fail("EOF while parsing a string")
        if byte == ord('"'):
            try:
                return scratch.decode("utf-8")
            except UnicodeDecodeError:
                reader.fail("invalid unicode code point")
        if byte < 0x20:
            reader.fail("control character (\\u0000-\\u001F) found while parsing a string")
        if byte != ord("\\"):
            scratch.append(byte)
            continue
        byte = reader.take()
        if byte is None:
            reader.fail("EOF while parsing a string")
        simple = {b'"': b'"', b"\\": b"\\", b"/": b"/", b"b": b"\b", b"f": b"\f", b"n": b"\n", b"r": b"\r",
                  b"t": b"\t"}
        if bytes([byte]) in simple:
            scratch += simple[bytes([byte])]
        elif byte == ord("u"):
            scratch += read_unicode_escape(reader)
        else:
            reader.fail("invalid escape")


def read_hex4(reader):
    got = []
    for _ in range(4):
        byte = reader.take()
        if byte is None:
            reader.fail("EOF while parsing a string")
        got.append(byte)
    if any(byte not in HEX_DIGITS for byte in got):
        reader.fail("invalid escape")
    return int(bytes(got), 16)


def read_unicode_escape(reader):
    n = read_hex4(reader)
    if 0xDC00 <= n <= 0xDFFF:
        reader.fail("lone leading surrogate in hex escape")
    if not 0xD800 <= n <= 0xDFFF:
        return chr(n).encode()
    for expected in b"\\u":
        byte = reader.take()
        if byte is None:
            reader.fail("EOF while parsing a string")
        if byte != expected:
            reader.fail("unexpected end of hex escape")
    m = read_hex4(reader)
    if not 0xDC00 <= m <= 0xDFFF:
        reader.fail("lone leading surrogate in hex escape")
    return chr(0x10000 + (n - 0xD800) * 1024 + (m - 0xDC00)).encode()


def fits(s, digit):
    return s < SIGNIFICAND_LIMIT or (s == SIGNIFICAND_LIMIT and digit <= 5)


def read_number(reader):
    """(value, integer): integer is the int for an integer in the 64-bit ranges, else None."""
    negative = reader.peek() == ord("-")
    if negative:
        reader.take()
    byte = reader.take()
    if byte is None:
        reader.fail("EOF while parsing a value")
    if byte not in DIGITS:
        reader.fail("invalid number")
    s, x, all_fitted = byte - 48, 0, True
    if s == 0:
        if (byte := reader.peek()) is not None and byte in DIGITS:
            reader.fail("invalid number")
    else:
        while (byte := reader.peek()) is not None and byte in DIGITS:
            reader.take()
            if all_fitted and fits(s, byte - 48):
                s = 10 * s + byte - 48
            else:
                all_fitted = False
                x += 1
    plain = all_fitted
    if reader.peek() == ord("."):
        reader.take()
        plain = False
        byte = reader.peek()
        if byte is None:
            reader.fail("EOF while parsing a value")
        if byte not in DIGITS:
            reader.fail("invalid number")
        fitting = True
        while (byte := reader.peek()) is not None and byte in DIGITS:
            reader.take()
            if fitting and fits(s, byte - 48):
                s = 10 * s + byte - 48
                x -= 1
            else:
                fitting = False
    if reader.peek() in (ord("e"), ord("E")):
        reader.take()
        plain = False
        negative_exponent = False
        if reader.peek() in (ord("+"), ord("-")):
            negative_exponent = reader.take() == ord("-")
        byte = reader.peek()
        if byte is None:
            reader.fail("EOF while parsing a value")
        if byte not in DIGITS:
            reader.fail("invalid number")
        exponent, overflowed = 0, False
        while (byte := reader.peek()) is not None and byte in DIGITS:
            reader.take()
            digit = byte - 48
            if not overflowed and (exponent > 214748364 or (exponent == 214748364 and digit > 7)):
                if s != 0 and not negative_exponent:
                    reader.fail("number out of range")
                overflowed = True
            if not overflowed:
                exponent = 10 * exponent + digit
        if overflowed:
            return (-0.0 if negative else 0.0), None
        x = x - exponent if negative_exponent else x + exponent
        x = max(-(2**31), min(2**31 - 1, x))
    if plain:
        value = float(s)
        integer = -s if negative else s
        in_range = 1 <= s <= 2**63 if negative else True
        return (-value if negative else value), (integer if in_range else None)
    f = float(s)
    while abs(x) > 308:
        if f == 0:
            break
        if x > 0:
            reader.fail("number out of range")
        f = f / POWERS_OF_TEN[308]
        x += 308
    if abs(x) <= 308:
        if x >= 0:
            f = f * POWERS_OF_TEN[x]
            if f == float("inf"):
                reader.fail("number out of range")
        else:
            f = f / POWERS_OF_TEN[-x]
    return (-f if negative else f), None


def float_text(value):
    if value == 0:
        return "-0.0" if str(value).startswith("-") else "0.0"
    shortest = Decimal(repr(abs(value)))  # the shortest digits that read back as the value
    digits = "".join(map(str, shortest.normalize().as_tuple().digits))
    n, e = len(digits), shortest.adjusted()
    out = "-" if value < 0 else ""
    if -5 <= e <= 15:
        if e >= n - 1:
            return out + digits + "0" * (e - n + 1) + ".0"
        if e >= 0:
            return out + digits[: e + 1] + "." + digits[e + 1 :]
        return out + "0." + "0" * (-e - 1) + digits
    return out + digits[0] + ("." + digits[1:] if n > 1 else "") + ("e-" if e < 0 else "e+") + str(abs(e))


def load(data, needs_hex_escape, read_error=None):
    """The dict load_mapping gives for `data`, or raises Malformed with the message after "Loi JSON: ".

    `needs_hex_escape(code_point)` tells which characters the quoted form writes as \\u{X}; with
    `read_error`, the read after the last byte of `data` fails with that OS error text.
    """
    entries = read_document(Reader(data, read_error, needs_hex_escape))
    result = {}
    for key, value in entries:
        if key:
            result[key[0]] = value  # the last value wins, the first occurrence fixes the place
    return result
