"""The quorvel command's former reading path, in plain Python, kept as the tests' reference for the
native scanner (quorvel_scan) and timed beside it by the benchmarks: an input's bytes (gzip
unpacked) decoded as UTF-8 and read as JSON values one after another with the json module's decoder,
a top-level list element by element; its strict form refuses NaN, the infinities and numbers beyond a
double, as the scanner does. Then the command's former search in parts over loc: parts of `chunk`
values whose results are merged by one more loc call, with the input each text came from and the
records met."""

import codecs
import collections
import dataclasses
import gzip
import io
import json
import re
import sys
import zlib
from collections.abc import Iterable, Iterator

import quorvel

DEFAULT_CHUNK = 10_000
# Bytes asked of an input at a time.
READ_SIZE = 1 << 20
# A failed decode this close to the end of what has been read may only lack the text after it (a
# number or a literal cut short, an escape cut in the middle): it is tried again with more text.
_CUT_MARGIN = 16
_WHITE_SPACE = re.compile(r"[ \t\n\r]*")
_DECODER = json.JSONDecoder()


class _NonFinite(Exception):
    """Raised by the strict decoder's hooks at a number that json.loads reads as an infinity or NaN."""


def _refuse_constant(name):
    raise _NonFinite(name)


def _finite_float(text):
    value = float(text)
    if value in (float("inf"), float("-inf")):
        raise _NonFinite(text)
    return value


# Strict JSON: NaN, Infinity, -Infinity and numbers beyond the range of a double are refused.
_STRICT_DECODER = json.JSONDecoder(parse_constant=_refuse_constant, parse_float=_finite_float)
# The tokens of JSON text, in the order the decoder meets them: strings (passed over whole), the
# non-finite constants, numbers as the decoder reads them, and any other one character.
_TOKENS = re.compile(r'"(?:[^"\\]|\\.)*"|-?Infinity|NaN|-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][-+]?\d+)?|.', re.S)


# The most lists and objects nested in one another that strict reading accepts, an input's
# top-level list counting as the first: as deep as loc walks.
MAX_DEPTH = 100_000


def _decode_deep(text, start, levels_before, decoder):
    """decoder.raw_decode(text, start) for a value nested deeper than the interpreter's recursion
    allows the json module's scanner: the same value and the same errors, with a stack of its own
    for the lists and objects, and the scanner itself for everything else. RecursionError beyond
    MAX_DEPTH levels, `levels_before` of them around the value."""
    new_wording = sys.version_info >= (3, 13)
    stack = []  # [container, its key in hand] of each open list and object, innermost last

    def skip(index):
        return _WHITE_SPACE.match(text, index).end()

    index = start
    state = "value"  # what comes at index: a value, a key, or the end of a value in hand
    while True:
        if state == "value":
            opening = text[index] if index < len(text) else ""
            if opening in ("{", "["):
                if levels_before + len(stack) + 1 > MAX_DEPTH:
                    raise RecursionError("nested too deeply")
                container = {} if opening == "{" else []
                stack.append([container, None])
                index = skip(index + 1)
                if index < len(text) and text[index] == ("}" if opening == "{" else "]"):
                    stack.pop()
                    value, index, state = container, index + 1, "after"
                else:
                    state = "key" if opening == "{" else "value"
                continue
            try:
                value, index = decoder.scan_once(text, index)
            except StopIteration as stop:
                raise json.JSONDecodeError("Expecting value", text, stop.value) from None
            state = "after"
        elif state == "after":
            if not stack:
                return value, index
            container, key = stack[-1]
            is_list = isinstance(container, list)
            if is_list:
                container.append(value)
            else:
                container[key] = value
            closing = "]" if is_list else "}"
            index = skip(index)
            if index < len(text) and text[index] == closing:
                stack.pop()
                value, index = container, index + 1
                continue
            if index >= len(text) or text[index] != ",":
                raise json.JSONDecodeError("Expecting ',' delimiter", text, index)
            comma = index
            index = skip(index + 1)
            if new_wording and index < len(text) and text[index] == closing:
                kind = "array" if is_list else "object"
                raise json.JSONDecodeError(f"Illegal trailing comma before end of {kind}", text, comma)
            state = "value" if is_list else "key"
        else:
            if index >= len(text) or text[index] != '"':
                raise json.JSONDecodeError("Expecting property name enclosed in double quotes", text, index)
            key, index = json.decoder.scanstring(text, index + 1, True)
            index = skip(index)
            if index >= len(text) or text[index] != ":":
                raise json.JSONDecodeError("Expecting ':' delimiter", text, index)
            index = skip(index + 1)
            stack[-1][1] = key
            state = "value"


def _non_finite_at(text, start):
    """The position of the first token from `start` on that the strict decoder refuses, and the
    message for it: the decoder read everything before it, so the tokens up to it are JSON."""
    for token in _TOKENS.finditer(text, start):
        word = token[0]
        if word in ("NaN", "Infinity", "-Infinity"):
            return token.start(), f"{word} is not a JSON number"
        if word[0] in "-0123456789" and any(c in word for c in ".eE") and float(word) in (float("inf"), float("-inf")):
            return token.start(), "Number too large for a double"
    raise AssertionError("the decoder refused a number that is not there")




class InputError(Exception):
    """A file that cannot be read or is not JSON; the message names the file and, where it can,
    the line."""


# ---------------------------------------------------------------------------------------------
# Reading: bytes, then text, then JSON values
# ---------------------------------------------------------------------------------------------


class _Counting(io.RawIOBase):
    """A raw binary stream that reports every byte read from it to `progress` when it hands it on."""

    def __init__(self, raw, progress):
        self.raw = raw
        self.progress = progress
        self.start = b""  # read by peek_start, not yet by readinto

    def readable(self):
        return True

    def peek_start(self, size):
        """The first `size` bytes (fewer at the end of the input), read on as long as it takes: one
        read from a pipe may bring a single byte. They are read again by readinto."""
        while len(self.start) < size and (piece := self.raw.read(size - len(self.start))):
            self.start += piece
        return self.start

    def readinto(self, buffer):
        count = min(len(buffer), len(self.start))
        if count:
            buffer[:count] = self.start[:count]
            self.start = self.start[count:]
        if count < len(buffer):
            count += self.raw.readinto(memoryview(buffer)[count:]) or 0
        if count:
            self.progress.advance(count)
        return count


def _binary_pieces(raw, name, progress, read_size):
    """The bytes of `raw`, unpacked when they are gzip's, in pieces of about `read_size`."""
    counting = _Counting(raw, progress)
    packed = counting.peek_start(2) == b"\x1f\x8b"
    buffered = io.BufferedReader(counting, read_size)
    stream = gzip.GzipFile(fileobj=buffered, mode="rb") if packed else buffered
    try:
        while piece := stream.read(read_size):
            yield piece
    except (gzip.BadGzipFile, EOFError, zlib.error) as error:
        raise InputError(f"{name}: not a valid gzip file ({error})") from None


class _Text:
    """The decoded text of one input, read as it is needed. `buffer[at:]` is what has not been
    consumed yet; the text before it is dropped from time to time, and only its line count (and
    the length of its last line, for columns) is kept."""

    def __init__(self, pieces, name, read_size, strict=False):
        self.strict = strict
        self.decoder = _STRICT_DECODER if strict else _DECODER
        self.pieces = pieces
        self.name = name
        self.read_size = read_size
        # utf-8-sig: a byte order mark at the start is passed over.
        self.text_decoder = codecs.getincrementaldecoder("utf-8-sig")()
        self.buffer = ""
        self.at = 0
        self.ended = False
        self.dropped_lines = 0
        self.dropped_tail = 0  # characters of the dropped text after its last line break
        # Line breaks in buffer[:counted_to], counted once: lines are asked for at positions that
        # mostly grow, so the count goes on from the last one.
        self.counted_to = 0
        self.counted_breaks = 0

    def more(self, at_least=1):
        """Reads on until at least `at_least` more characters came or the input ended; returns
        whether any came. Positions in the buffer stay valid."""
        if self.ended:
            return False
        pieces = []
        added = 0
        while added < at_least:
            piece = next(self.pieces, None)
            try:
                text = self.text_decoder.decode(piece or b"", final=piece is None)
            except UnicodeDecodeError as error:
                line = self.dropped_lines + self.buffer.count("\n") + sum(done.count("\n") for done in pieces)
                line += error.object.count(b"\n", 0, error.start) + 1
                raise InputError(f"{self.name}: line {line}: not UTF-8 text ({error.reason})") from None
            pieces.append(text)
            added += len(text)
            if piece is None:
                self.ended = True
                break
        self.buffer += "".join(pieces)
        return added > 0

    def _drop_consumed(self):
        """Drops the text before `at` once there is enough of it; moves every position."""
        if self.at < self.read_size:
            return
        dropped = self.buffer[: self.at]
        last_break = dropped.rfind("\n")
        breaks = dropped.count("\n")
        if last_break < 0:
            self.dropped_tail += len(dropped)
        else:
            self.dropped_lines += breaks
            self.dropped_tail = len(dropped) - last_break - 1
        if self.counted_to >= self.at:
            self.counted_to -= self.at
            self.counted_breaks -= breaks
        else:
            self.counted_to = self.counted_breaks = 0
        self.buffer = self.buffer[self.at :]
        self.at = 0

    def skip_white_space(self):
        """Moves past JSON white space; returns the next character, or "" at the end. The text
        consumed before is dropped here, between values, and only here."""
        self._drop_consumed()
        while True:
            self.at = _WHITE_SPACE.match(self.buffer, self.at).end()
            if self.at < len(self.buffer):
                return self.buffer[self.at]
            if not self.more():
                return ""

    def line(self, index):
        """The line (from 1) of buffer[index] in the whole text."""
        if index >= self.counted_to:
            self.counted_breaks += self.buffer.count("\n", self.counted_to, index)
        else:
            self.counted_breaks -= self.buffer.count("\n", index, self.counted_to)
        self.counted_to = index
        return self.dropped_lines + self.counted_breaks + 1

    def position(self, index):
        """The line and column (both from 1) of buffer[index] in the whole text."""
        line_start = self.buffer.rfind("\n", 0, index) + 1
        column = index - line_start + 1 + (self.dropped_tail if line_start == 0 else 0)
        return self.line(index), column

    def fail(self, start, message, index=None):
        """An InputError for the value that starts at buffer[start], whose fault `message` is at
        buffer[index] (at its start when not given)."""
        start_line, _ = self.position(start)
        line, column = self.position(start if index is None else index)
        if line == start_line:
            return InputError(f"{self.name}: line {line} column {column}: invalid JSON: {message}")
        return InputError(f"{self.name}: line {start_line}: invalid JSON: {message} (line {line} column {column})")

    def value(self, levels_before=0):
        """Decodes the JSON value that starts at `at` and moves past it. When strict, a value
        nested deeper than the json module's scanner goes is read by _decode_deep, down to
        MAX_DEPTH levels (`levels_before` of them around the value)."""
        while True:
            start = self.at
            try:
                try:
                    value, end = self.decoder.raw_decode(self.buffer, start)
                except RecursionError:
                    if not self.strict:
                        raise
                    value, end = _decode_deep(self.buffer, start, levels_before, self.decoder)
            except json.JSONDecodeError as error:
                cut = error.pos >= len(self.buffer) - _CUT_MARGIN or error.msg.startswith("Unterminated string")
                if cut and self.more(max(self.read_size, len(self.buffer) - start)):
                    continue
                # The decoder's messages end with " at" where they expect a position after them.
                message = error.msg.removesuffix(" at").removesuffix(" starting")
                raise self.fail(start, message, error.pos) from None
            except RecursionError:
                raise self.fail(start, "nested too deeply") from None
            except _NonFinite:
                index, message = _non_finite_at(self.buffer, start)
                # A number this close to the end of the text read so far may go on.
                if index >= len(self.buffer) - _CUT_MARGIN and self.more(self.read_size):
                    continue
                raise self.fail(start, message, index) from None
            except ValueError as error:  # an integer of more digits than int() converts
                raise self.fail(start, str(error)) from None
            # A number that ends close to the end of the text read so far may go on ("1" of "1.5",
            # "0" of "0.e1" when the text ends at the point).
            if end > len(self.buffer) - _CUT_MARGIN and self.more(self.read_size):
                continue
            self.at = end
            return value


def read_items(pieces: Iterable[bytes], name: str, read_size: int = READ_SIZE, strict: bool = False) -> Iterator[object]:
    """The top-level JSON values in the bytes of `pieces`, in order; a top-level list gives its
    elements one by one instead (loc walks a list as it walks its elements, so nothing changes but
    the memory needed). Raises InputError for bad JSON, naming `name` and the line. `strict`:
    NaN, Infinity, -Infinity and numbers beyond the range of a double are bad JSON too, and values
    nest down to MAX_DEPTH levels (the top-level list counting), as deep as loc walks."""
    text = _Text(iter(pieces), name, read_size, strict)
    while (first := text.skip_white_space()) != "":
        if first != "[":
            yield text.value()
            continue
        opening_line = text.line(text.at)
        text.at += 1
        following = text.skip_white_space()
        if following == "]":
            text.at += 1
            continue
        while True:
            if following == "":
                raise InputError(f"{name}: line {opening_line}: invalid JSON: the list that starts here is not closed")
            yield text.value(levels_before=1)
            following = text.skip_white_space()
            if following == ",":
                text.at += 1
                following = text.skip_white_space()
            elif following == "]":
                text.at += 1
                break
            elif following != "":
                raise text.fail(text.at, "Expecting ',' or ']' after an element of a list")


def _input_items(raw, name, progress, read_size):
    """The top-level values of one opened input (see read_items)."""
    try:
        yield from read_items(_binary_pieces(raw, name, progress, read_size), name, read_size)
    except OSError as error:
        raise InputError(f"{name}: {error.strerror or error}") from None


# ---------------------------------------------------------------------------------------------
# Searching in parts
# ---------------------------------------------------------------------------------------------


@dataclasses.dataclass
class Found:
    """What a search gives: the texts, best first, with the name of the input each came from, and
    how many records loc saw and how many of them had text to search (a value that is a string,
    or with a field name, a string in that field): with no match at all, these tell an input
    without records from a search that found nothing in them. The counts are only what that
    needs: they stop at the part in which a record with text to search was first met, so they are
    exact when no record had any."""

    texts: list[str] = dataclasses.field(default_factory=list)
    names: list[str] = dataclasses.field(default_factory=list)
    records: int = 0
    searchable: int = 0
    first_keys: list[str] | None = None  # the keys of the first record, to name in a message


def _tally(items, field_name, found):
    """Counts the records in `items` as loc finds them (objects, also inside lists) into `found`."""
    pending = [iter(items)]
    while pending:
        for item in pending[-1]:
            if type(item) is dict:
                found.records += 1
                if found.first_keys is None:
                    found.first_keys = list(item)
                if field_name is None:
                    found.searchable += any(type(value) is str for value in item.values())
                else:
                    found.searchable += type(item.get(field_name)) is str
            elif type(item) is list:
                pending.append(iter(item))
                break
        else:
            pending.pop()


def search(inputs: Iterable[tuple[str, Iterable[object]]], query: str, mapping: dict, field_name: str | None = None,
           limit: int | None = None, chunk: int = DEFAULT_CHUNK) -> Found:
    """loc(query, every item of every input, mapping, field_name)[:limit], computed over parts of
    `chunk` items of one input whose results are merged by loc once more, so that only one part
    and the texts kept so far are held at a time. With a limit, the texts kept are merged down to
    `limit` whenever they reach twice that many. `inputs` holds (name, items) pairs."""

    def merge(kept):
        texts = quorvel.loc(query, [json.loads(text) for text, _ in kept], mapping, field_name)[:limit]
        # loc gives each text back as it was (json.dumps of json.loads of a text it wrote), and
        # equal texts rank equally, so they keep their order: the first of them came first.
        names: dict[str, collections.deque] = {}
        for text, name in kept:
            names.setdefault(text, collections.deque()).append(name)
        return [(text, names[text].popleft()) for text in texts]

    found = Found()
    kept: list[tuple[str, str]] = []
    results_kept = 0  # how many loc results `kept` holds one after another

    def search_part(part, name):
        nonlocal kept, results_kept
        if not found.searchable:  # counting costs a few percent of a search: only until it tells
            _tally(part, field_name, found)
        kept += [(text, name) for text in quorvel.loc(query, part, mapping, field_name)[:limit]]
        results_kept += 1
        if limit is not None and len(kept) >= 2 * limit:
            kept, results_kept = merge(kept), 1

    for name, items in inputs:
        part: list[object] = []
        for item in items:
            part.append(item)
            if len(part) >= chunk:
                search_part(part, name)
                part = []
        if part:
            search_part(part, name)
    if results_kept > 1:
        kept = merge(kept)
    found.texts = [text for text, _ in kept]
    found.names = [name for _, name in kept]
    return found
