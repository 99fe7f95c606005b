"""The quorvel command: searches JSON files from the shell with quorvel.loc.

    quorvel [--weights PATH] [--field NAME] [--limit K] [--chunk N] [-H] [--color WHEN] [--quiet] QUERY [FILE]...

Each FILE holds JSON values one after another: one JSON document (a list of records, or a record),
JSON lines (a value a line), or any values separated by whitespace. A list at the top of a file is
read one element at a time, so a file far larger than memory can be searched; `-` is standard
input (also when no FILE is given), and gzip-compressed input is read as it is. The matching records are written as JSON lines,
best first: exactly the texts that one loc call over every top-level value of every file, in order,
would return.

The values are searched in parts of --chunk values, and the parts' results are merged by one more
loc call over the records they hold: loc's results merge, so the outcome is that of the single call.
With --limit K every part keeps its first K texts, and so does the merge, so memory stays bounded
by K and the part size.

Exit status as grep's: 0 when something matched, 1 when nothing did, 2 on an error (one line on
standard error, naming the file, and the line for bad JSON; nothing is written to standard output
then). This module uses the standard library only; the functions other than main are its parts,
exposed for its tests.
"""

import argparse
import codecs
import collections
import contextlib
import dataclasses
import gzip
import io
import json
import os
import re
import signal
import stat
import sys
import time
import traceback
import zlib
from collections.abc import Iterable, Iterator

import quorvel

__all__ = ["main"]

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


class _Progress:
    """Bytes read of the total, rate and time left, on one line of standard error, when `shown`."""

    INTERVAL = 0.2

    def __init__(self, shown, total=None):
        self.shown = shown
        self.total = total
        self.done = 0
        self.started = time.monotonic()
        self.last = None
        self.written = False

    def advance(self, count):
        self.done += count
        if not self.shown:
            return
        now = time.monotonic()
        if self.last is not None and now - self.last < self.INTERVAL:
            return
        self.last = now
        elapsed = max(now - self.started, 1e-9)
        rate = self.done / elapsed
        line = f"quorvel: {_size(self.done)}"
        if self.total:
            line += f" of {_size(self.total)} ({min(100, 100 * self.done // self.total)}%)"
        line += f", {_size(rate)}/s"
        if self.total and rate > 0 and self.done < self.total:
            left = int((self.total - self.done) / rate)
            line += f", {left // 3600}:{left // 60 % 60:02}:{left % 60:02} left"
        try:
            columns = os.get_terminal_size(sys.stderr.fileno()).columns
        except (OSError, ValueError):
            columns = 0  # unknown, as a terminal that reports no size says too
        if columns:  # cut short of the last column: a longer line wraps, and each update starts a new one
            line = line[: columns - 1]
        sys.stderr.write("\r" + line + "\x1b[K")
        sys.stderr.flush()
        self.written = True

    def clear(self):
        if self.written:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()
            self.written = False


def _size(count):
    for unit in ("B", "KB", "MB", "GB"):
        if count < 1000 or unit == "GB":
            return f"{count:.0f} {unit}" if unit == "B" else f"{count:.1f} {unit}"
        count /= 1000
    raise AssertionError("unreachable")


def _open_inputs(names, stack):
    """Opens every input at once, before anything is read, so that a missing or unreadable one
    fails before any work; returns the raw binary stream of each (standard input for "-") with the
    name it is reported by. `stack` closes them."""
    opened = []
    for name in names:
        if name == "-":
            try:
                descriptor = sys.stdin.fileno()
                os.fstat(descriptor)
            except (AttributeError, ValueError, OSError):  # sys.stdin is None when it was closed
                raise InputError("standard input is closed") from None
            opened.append((stack.enter_context(open(descriptor, "rb", buffering=0, closefd=False)), "standard input"))
            continue
        try:
            opened.append((stack.enter_context(open(name, "rb", buffering=0)), name))
        except OSError as error:
            raise InputError(f"{name}: {error.strerror or error}") from None
    return opened


def _input_items(raw, name, progress, read_size):
    """The top-level values of one opened input (see read_items)."""
    try:
        yield from read_items(_binary_pieces(raw, name, progress, read_size), name, read_size)
    except OSError as error:
        raise InputError(f"{name}: {error.strerror or error}") from None


def _total_size(inputs):
    """The bytes of every opened input together, or None when one of them has no known size (a pipe)."""
    total = 0
    for raw, _ in inputs:
        try:
            status = os.fstat(raw.fileno())
        except OSError:
            return None
        if not stat.S_ISREG(status.st_mode):
            return None
        total += status.st_size
    return total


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


# ---------------------------------------------------------------------------------------------
# Weights
# ---------------------------------------------------------------------------------------------

DEFAULT_WEIGHTS_TEXT = (
    "every letter and digit (of U+0000 to U+FFFF, as lowered) and the space weigh 1, every other character 0"
)


def default_weights() -> dict[str, float]:
    """The weight table used without --weights. Measured against the others tried on a catalog of
    cities in which places named after a town come before it (benchmarks/bench_default_weights.py),
    it puts the place searched for by its exact name first as often as any with --field, and most
    often without it."""
    table = {
        character: 1.0
        for character in map(chr, range(0x10000))
        if character.isalnum() and character.lower() == character
    }
    table[" "] = 1.0
    return table


def _load_weights(path):
    if path is None:
        return default_weights()
    _text_argument(path, "weight file's name")
    try:
        return quorvel.load_mapping(path)
    except (OSError, ValueError) as error:
        raise InputError(f"{path}: {error}") from None


# ---------------------------------------------------------------------------------------------
# Output: lines, file names, highlighted terms
# ---------------------------------------------------------------------------------------------

# The White_Space characters, at which loc splits the query into terms.
_TERM_SEPARATORS = re.compile(
    "[\t\n\v\f\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+"
)
# In a JSON text: a string, or a character that opens, closes or separates.
_JSON_TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|[{}\[\]:,]', re.DOTALL)
# In a JSON string: what one character is written as (a surrogate pair's escape is one).
_JSON_CHARACTER = re.compile(
    r"\\u[dD][89abAB][0-9a-fA-F]{2}\\u[dD][c-fC-F][0-9a-fA-F]{2}|\\u[0-9a-fA-F]{4}|\\.|.", re.DOTALL
)
MATCH_COLOR = "\x1b[01;31m"
NAME_COLOR = "\x1b[35m"
SEPARATOR_COLOR = "\x1b[36m"
END_COLOR = "\x1b[m"


class Highlighter:
    """Marks the query's terms in the JSON text of a record where loc found them: in the strings
    that are values of the record itself (with a field name, in that field's only), wherever they
    occur once lowered. Everything else in the text stays as it is."""

    def __init__(self, query: str, field_name: str | None):
        self.terms = {term for term in _TERM_SEPARATORS.split(query.lower()) if term}
        self.field_name = field_name

    def mark(self, text: str) -> str:
        pieces = []
        done = 0
        depth = 0
        expect_key = False
        key = None
        for token in _JSON_TOKEN.finditer(text):
            mark = token[0]
            if mark in "{[":
                depth += 1
                expect_key = mark == "{"
            elif mark in "}]":
                depth -= 1
            elif depth != 1:
                continue
            elif mark == ",":
                expect_key = True
            elif mark == ":":
                expect_key = False
            elif expect_key:
                key = json.loads(mark)
            elif self.field_name is None or key == self.field_name:
                marked = self._mark_string(mark)
                if marked != mark:
                    pieces += [text[done : token.start()], marked]
                    done = token.end()
        return "".join(pieces) + text[done:] if pieces else text

    def _mark_string(self, literal):
        written = _JSON_CHARACTER.findall(literal, 1, len(literal) - 1)
        value = json.loads(literal)
        if len(value) != len(written):  # not a string as JSON writes it: left alone
            return literal
        # Lowering may write a character as two ("İ"), so each lowered character points back to the
        # character it came from; the whole string is lowered at once for a final sigma.
        lowered = value.lower()
        owner = [index for index, character in enumerate(value) for _ in character.lower()]
        if len(owner) != len(lowered):
            return literal
        marked = [False] * len(value)
        for term in self.terms:
            at = lowered.find(term)
            while at >= 0:
                for index in owner[at : at + len(term)]:
                    marked[index] = True
                at = lowered.find(term, at + 1)
        if not any(marked):
            return literal
        pieces = ['"']
        for index, character in enumerate(written):
            if marked[index] and (index == 0 or not marked[index - 1]):
                pieces.append(MATCH_COLOR)
            pieces.append(character)
            if marked[index] and (index + 1 == len(written) or not marked[index + 1]):
                pieces.append(END_COLOR)
        pieces.append('"')
        return "".join(pieces)


def _lines(found, with_names, highlighter):
    """The output lines of `found`."""
    texts = found.texts if highlighter is None else [highlighter.mark(text) for text in found.texts]
    if not with_names:
        return texts
    if highlighter is None:
        return [f"{name}:{text}" for name, text in zip(found.names, texts)]
    return [f"{NAME_COLOR}{name}{END_COLOR}{SEPARATOR_COLOR}:{END_COLOR}{text}" for name, text in zip(found.names, texts)]


def _write(lines):
    """Writes the lines; a reader that stops early (a closed pipe) ends the output."""
    try:
        for start in range(0, len(lines), 1024):
            sys.stdout.write("".join(line + "\n" for line in lines[start : start + 1024]))
        sys.stdout.flush()
    except BrokenPipeError:
        _silence(sys.stdout)


def _silence(stream):
    """Points the descriptor of a standard stream that cannot be written to at /dev/null: Python
    flushes the stream again at exit, and would report the failure then, and end with status 120."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, stream.fileno())
        os.close(null)
    except (OSError, ValueError):  # no descriptor of its own: nothing to do
        pass


def _use_color(choice):
    if choice == "auto":
        return sys.stdout.isatty() and os.environ.get("TERM") != "dumb" and not os.environ.get("NO_COLOR")
    return choice == "always"


# ---------------------------------------------------------------------------------------------
# The command
# ---------------------------------------------------------------------------------------------


def _count(minimum):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < minimum:
            raise argparse.ArgumentTypeError(f"must be {minimum} or more: {text}")
        return value

    return parse


EPILOG = f"""\
examples:
  quorvel paris cities.jsonl --field name --limit 3
  zcat places.json.gz | quorvel "saint paul" --weights weights.json
  quorvel -- -free catalog.json          (a QUERY that starts with - comes after --)
  quorvel coffee a.jsonl b.jsonl.gz -H --color=always | less -R

order: records holding more of the distinct terms come first; among those, the records whose
score is closest to the query's. A text's score adds, for each character, its position (from 1)
times 0.1 times its weight; the text is the record's string values, each followed by a space,
or with --field the value of that field alone, both lowered. Without --weights,
  {DEFAULT_WEIGHTS_TEXT}
so with --field the records whose field is as long as the query (the exact name among them) come
first; --weights replaces this table.

weight file (--weights): one JSON object from single characters to numbers, such as
  {{"a": 1, "b": 1, "é": 1.5, " ": 0.05}}
a character that the file does not hold weighs 0; a key of more than one character counts for its
first character, and the last entry for a character wins.

exit status: 0 when a record matched, 1 when none did, 2 on an error (one line on standard error,
nothing on standard output)."""


def _parser():
    parser = argparse.ArgumentParser(
        prog="quorvel",
        usage="%(prog)s [OPTION]... QUERY [FILE]...",
        description="Ranks the JSON records of FILEs against QUERY with quorvel.loc and writes the matching "
        "ones as JSON lines, best first.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    # Both optional to argparse, so that options may come between them and after them (see _arguments).
    parser.add_argument("query", metavar="QUERY", nargs="?", help="the terms to look for, separated by white space")
    parser.add_argument(
        "files", metavar="FILE", nargs="*",
        help="a JSON document (a list of records, or a record), JSON lines, or - for standard input (the "
        "default without FILE); gzip-compressed files are read as they are",
    )
    parser.add_argument(
        "--weights", metavar="PATH",
        help=f"a weight file for quorvel.load_mapping, in place of the default: {DEFAULT_WEIGHTS_TEXT}",
    )
    parser.add_argument("--field", metavar="NAME", help="search this field of each record only")
    parser.add_argument("--limit", metavar="K", type=_count(1), help="write the best K records only")
    parser.add_argument(
        "--chunk", metavar="N", type=_count(1), default=DEFAULT_CHUNK,
        help=f"values searched at a time (default: {DEFAULT_CHUNK}); memory grows with N, and with K "
        "or else with the number of matching records",
    )
    parser.add_argument("-H", "--with-filename", action="store_true",
                        help="start each line with the name of the file the record came from, and a colon")
    parser.add_argument(
        "--color", "--colour", choices=["auto", "always", "never"], default="auto",
        help="highlight the terms found (default: auto, when standard output is a terminal and NO_COLOR "
        "is not set)",
    )
    parser.add_argument("--quiet", "-q", action="store_true", help="no progress on standard error")
    parser.add_argument("-V", "--version", action="version", version=f"quorvel {_version()}")
    return parser


def _arguments(argv):
    """The parsed arguments. Options may come before, between and after QUERY and the FILEs, as
    with grep; everything after "--" is QUERY or FILE even when it starts with "-". (argparse's own
    reading of "--" is not that of intermixed arguments, so "--" is taken off first.)"""
    parser = _parser()
    argv = sys.argv[1:] if argv is None else list(argv)
    after = []
    if "--" in argv:
        at = argv.index("--")
        argv, after = argv[:at], argv[at + 1 :]
    args = parser.parse_intermixed_args(argv)
    words = ([] if args.query is None else [args.query]) + args.files + after
    if not words:
        parser.error("the following arguments are required: QUERY")
    args.query, args.files = words[0], words[1:] or ["-"]
    return args


def _version():
    from importlib import metadata

    try:
        return metadata.version("quorvel")
    except metadata.PackageNotFoundError:
        return "unknown"


def _text_argument(text, what):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise InputError(f"the {what} is not valid UTF-8") from None
    return text


def _say(line):
    """Writes a line to standard error, or nowhere when it is closed (never to standard output):
    the exit status tells the rest."""
    if sys.stderr is None:
        return
    try:
        print(f"quorvel: {line}", file=sys.stderr, flush=True)
    except OSError:  # a pipe whose reader is gone, a full disk
        _silence(sys.stderr)


def _nothing_to_search(found, field_name):
    """Why an input in which nothing matched had nothing to search, or None when it had."""
    if found.searchable:
        return None
    point = "point at the records with --records ('.[]' for the values of an object keyed by id, " \
        "'.cities' for a list under that key)"
    if not found.records:
        return f"no record in the input (a record is a JSON object, alone or in lists); {point}"
    if field_name is None:
        which = "the one record has no" if found.records == 1 else f"none of the {found.records} records has a"
        return f"{which} string value to search; if the records are inside, {point}"
    keys = found.first_keys or []
    shown = ", ".join(json.dumps(key, ensure_ascii=False) for key in keys[:10]) + (", ..." if len(keys) > 10 else "")
    return f"no record has a string in the field {json.dumps(field_name, ensure_ascii=False)} " \
        f"(the first record's fields: {shown or 'none'}); if the records are deeper, {point}"


def _run(args):
    if sys.stdout is None:
        _say("standard output is closed")
        return 2
    with contextlib.ExitStack() as stack:
        try:
            query = _text_argument(args.query, "query")
            field_name = None if args.field is None else _text_argument(args.field, "field name")
            inputs = _open_inputs(args.files, stack)
            weights = _load_weights(args.weights)
        except InputError as error:
            _say(str(error))
            return 2
        shown = not args.quiet and sys.stderr is not None and sys.stderr.isatty()
        progress = _Progress(shown, total=_total_size(inputs))
        try:
            found = search(
                ((name, _input_items(raw, name, progress, READ_SIZE)) for raw, name in inputs),
                query, weights, field_name, args.limit, args.chunk,
            )
        except InputError as error:
            progress.clear()
            _say(str(error))
            return 2
        finally:
            progress.clear()  # also when Ctrl-C ends the search
    highlighter = Highlighter(query, field_name) if _use_color(args.color) else None
    try:
        _write(_lines(found, args.with_filename, highlighter))
    except OSError as error:
        _say(f"standard output: {error.strerror or error}")
        return 2
    if found.texts:
        return 0
    if (why := _nothing_to_search(found, field_name)) is not None:
        _say(why)
    return 1


def _hold_closed_standard_streams():
    """Puts /dev/null, opened the wrong way round, on a standard descriptor that is closed, so that no
    file this process opens takes its number and reads or writes meant for it (Python leaves
    sys.stdin, sys.stdout or sys.stderr None then, and this command treats it as closed)."""
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            held = os.open(os.devnull, os.O_WRONLY if descriptor == 0 else os.O_RDONLY)
            if held != descriptor:  # a lower one is free after all: leave things as they were
                os.close(held)


def _report_failure():
    """Reports the exception being handled with its traceback on standard error; a short line
    when there is no memory left to print it."""
    if sys.stderr is None:
        return
    try:
        try:
            traceback.print_exc()
        except MemoryError:
            os.write(sys.stderr.fileno(), b"\nquorvel: out of memory\n")
    except OSError:  # standard error cannot be written to: the exit status tells
        _silence(sys.stderr)


def main(argv: list[str] | None = None) -> int:
    """Runs the command with `argv` (default: the process's arguments); returns its exit status.
    Ctrl-C ends the process as it ends Python, by SIGINT, but without a traceback. Any other
    failure (memory running out, also while the arguments are parsed, an InternalFailure of the
    module, a fault of this command) is reported with its traceback as Python reports it, and
    ends with the error status 2, never with the status 1 that means "nothing matched"."""
    try:
        _hold_closed_standard_streams()
        return _run(_arguments(argv))
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 128 + signal.SIGINT  # where the signal does not end the process
    except SystemExit:
        raise
    except BaseException:  # noqa: BLE001 - reported in full, then the error status
        _report_failure()
        return 2


if __name__ == "__main__":
    sys.exit(main())
