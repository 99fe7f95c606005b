"""The quorvel command: searches JSON files from the shell with quorvel.loc.

    quorvel QUERY FILE... [--weights PATH] [--field NAME] [--limit K] [--chunk N] [--quiet]

Each FILE holds JSON values one after another: one JSON document (a list of records, or a record),
JSON lines (a value a line), or any values separated by whitespace. A list at the top of a file is
read one element at a time, so a file far larger than memory can be searched; `-` is standard
input, and gzip-compressed input is read as it is. The matching records are written as JSON lines,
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
    """A raw binary stream that reports every byte read from it to `progress`."""

    def __init__(self, raw, progress):
        self.raw = raw
        self.progress = progress

    def readable(self):
        return True

    def readinto(self, buffer):
        count = self.raw.readinto(buffer)
        if count:
            self.progress.advance(count)
        return count


def _binary_pieces(raw, name, progress, read_size):
    """The bytes of `raw`, unpacked when they are gzip's, in pieces of about `read_size`."""
    buffered = io.BufferedReader(_Counting(raw, progress), read_size)
    stream = gzip.GzipFile(fileobj=buffered, mode="rb") if buffered.peek(2)[:2] == b"\x1f\x8b" else buffered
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


def _open_inputs(names):
    """The raw binary stream of each input in turn (standard input for "-"), with its name."""
    for name in names:
        if name == "-":
            yield open(sys.stdin.fileno(), "rb", buffering=0, closefd=False), "standard input"
            continue
        try:
            raw = open(name, "rb", buffering=0)
        except OSError as error:
            raise InputError(f"{name}: {error.strerror or error}") from None
        with raw:
            yield raw, name


def _all_items(names, progress, read_size):
    for raw, name in _open_inputs(names):
        try:
            yield from read_items(_binary_pieces(raw, name, progress, read_size), name, read_size)
        except OSError as error:
            raise InputError(f"{name}: {error.strerror or error}") from None


def _total_size(names):
    """The bytes of every input together, or None when one of them has no known size (a pipe)."""
    total = 0
    for name in names:
        try:
            status = os.stat(sys.stdin.fileno() if name == "-" else name)
        except OSError:
            return None
        if not stat.S_ISREG(status.st_mode):
            return None
        total += status.st_size
    return total


# ---------------------------------------------------------------------------------------------
# Searching in parts
# ---------------------------------------------------------------------------------------------


def search(items: Iterable[object], query: str, mapping: dict, field_name: str | None = None,
           limit: int | None = None, chunk: int = DEFAULT_CHUNK) -> list[str]:
    """loc(query, list(items), mapping, field_name)[:limit], computed over parts of `chunk` items
    whose results are merged by loc once more, so that only one part and the texts kept so far
    are held at a time. With a limit, the texts kept are merged down to `limit` whenever they reach
    twice that many."""

    def merge(texts):
        return quorvel.loc(query, [json.loads(text) for text in texts], mapping, field_name)[:limit]

    kept: list[str] = []
    results_kept = 0  # how many loc results `kept` holds one after another
    part: list[object] = []
    for item in items:
        part.append(item)
        if len(part) < chunk:
            continue
        kept += quorvel.loc(query, part, mapping, field_name)[:limit]
        results_kept += 1
        part = []
        if limit is not None and len(kept) >= 2 * limit:
            kept, results_kept = merge(kept), 1
    if part:
        kept += quorvel.loc(query, part, mapping, field_name)[:limit]
        results_kept += 1
    return kept if results_kept <= 1 else merge(kept)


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


def _parser():
    parser = argparse.ArgumentParser(
        prog="quorvel",
        description="Ranks the JSON records of FILEs against QUERY with quorvel.loc and writes the matching "
        "ones as JSON lines, best first.",
        epilog="Exit status: 0 when a record matched, 1 when none did, 2 on an error.",
    )
    parser.add_argument("query", metavar="QUERY", help="the terms to look for, separated by white space")
    parser.add_argument(
        "files", metavar="FILE", nargs="+",
        help="a JSON document (a list of records, or a record), JSON lines, or - for standard input; "
        "gzip-compressed files are read as they are",
    )
    parser.add_argument(
        "--weights", metavar="PATH",
        help="a weight file for quorvel.load_mapping (default: every character weighs 0, so records "
        "rank by the number of distinct terms they hold, then in input order)",
    )
    parser.add_argument("--field", metavar="NAME", help="search this field of each record only")
    parser.add_argument("--limit", metavar="K", type=_count(1), help="write the best K records only")
    parser.add_argument(
        "--chunk", metavar="N", type=_count(1), default=DEFAULT_CHUNK,
        help=f"values searched at a time (default: {DEFAULT_CHUNK}); memory grows with N, and with K "
        "or else with the number of matching records",
    )
    parser.add_argument("--quiet", "-q", action="store_true", help="no progress on standard error")
    parser.add_argument("--version", action="version", version=f"quorvel {_version()}")
    return parser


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


def _load_weights(path):
    if path is None:
        return {}
    _text_argument(path, "weight file's name")
    try:
        return quorvel.load_mapping(path)
    except (OSError, ValueError) as error:
        raise InputError(f"{path}: {error}") from None


def _write(texts):
    """Writes the texts as lines; a reader that stops early (a closed pipe) ends the output."""
    try:
        for start in range(0, len(texts), 1024):
            sys.stdout.write("".join(text + "\n" for text in texts[start : start + 1024]))
        sys.stdout.flush()
    except BrokenPipeError:
        # Python would report the closed pipe again when it flushes standard output at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def _run(args):
    progress = _Progress(shown=not args.quiet and sys.stderr.isatty(), total=_total_size(args.files))
    try:
        query = _text_argument(args.query, "query")
        field_name = None if args.field is None else _text_argument(args.field, "field name")
        weights = _load_weights(args.weights)
        texts = search(_all_items(args.files, progress, READ_SIZE), query, weights, field_name, args.limit, args.chunk)
    except InputError as error:
        progress.clear()
        print(f"quorvel: {error}", file=sys.stderr)
        return 2
    finally:
        progress.clear()  # also when Ctrl-C ends the search
    try:
        _write(texts)
    except OSError as error:
        print(f"quorvel: standard output: {error.strerror or error}", file=sys.stderr)
        return 2
    return 0 if texts else 1


def main(argv: list[str] | None = None) -> int:
    """Runs the command with `argv` (default: the process's arguments); returns its exit status.
    Ctrl-C ends the process as it ends Python, by SIGINT, but without a traceback. Any other
    failure (memory running out, an InternalFailure of the module, a fault of this command) is
    reported with its traceback as Python reports it, and ends with the error status 2, never
    with the status 1 that means "nothing matched"."""
    args = _parser().parse_args(argv)
    try:
        return _run(args)
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 128 + signal.SIGINT  # where the signal does not end the process
    except SystemExit:
        raise
    except BaseException:  # noqa: BLE001 - reported in full, then the error status
        traceback.print_exc()
        return 2


if __name__ == "__main__":
    sys.exit(main())
