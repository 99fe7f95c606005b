"""The quorvel command: searches JSON files from the shell as quorvel.loc ranks records.

    quorvel [--weights PATH] [--field NAME] [--limit K] [-j N] [-H] [--color WHEN] [--quiet] QUERY [FILE]...

Each FILE holds JSON values one after another: one JSON document (a list of records, or a record),
JSON lines (a value a line), or any values separated by whitespace. A list at the top of a file is
read one element at a time, so a file far larger than memory can be searched; `-` is standard
input (also when no FILE is given), and gzip-compressed input is read as it is. The matching
records are written as JSON lines, best first: exactly the texts that one loc call over every
top-level value of every file, in order, would return.

The search is quorvel_scan.scan's, native code on -j N threads (default: every core): no Python
object is made for a record that does not match, a match is kept as a small record (with --limit K,
the best K only, so memory stays bounded), and the texts are made as they are written.

Exit status as grep's: 0 when something matched, 1 when nothing did, 2 on an error (one line on
standard error, naming the file, and the line for bad JSON; nothing is written to standard output
then). This module uses the standard library and the package's modules only; the functions other
than main are its parts, exposed for its tests.
"""

import argparse
import contextlib
import itertools
import json
import os
import re
import signal
import stat
import sys
import time
import traceback

import quorvel
import quorvel_scan

__all__ = ["main"]


class InputError(Exception):
    """A file that cannot be read or is not JSON; the message names the file and, where it can,
    the line."""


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


def _own_members(text):
    """The record's own members in its JSON text, read token by token without decoding what is
    nested in them (which may be deeper than the json module reads): (key, None) for each key, then
    (key, the token) for a value that is a string."""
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
            yield key, None
        else:
            yield key, token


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
        for key, token in _own_members(text):
            if token is not None and (self.field_name is None or key == self.field_name):
                mark = token[0]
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


def _lines(results, input_names, with_names, highlighter):
    """The output lines of quorvel_scan's `results`, one at a time (the texts are made as they are
    asked for); `input_names` names each input of the scan."""
    texts = iter(results) if highlighter is None else (highlighter.mark(text) for text in results)
    if not with_names:
        return texts
    names = (input_names[results.input_index(i)] for i in range(len(results)))
    if highlighter is None:
        return (f"{name}:{text}" for name, text in zip(names, texts))
    return (f"{NAME_COLOR}{name}{END_COLOR}{SEPARATOR_COLOR}:{END_COLOR}{text}" for name, text in zip(names, texts))


def _write(lines):
    """Writes the lines, a few thousand at a time; a reader that stops early (a closed pipe) ends the
    output."""
    try:
        while batch := list(itertools.islice(lines, 4096)):
            sys.stdout.write("".join(line + "\n" for line in batch))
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
        "-j", "--jobs", metavar="N", type=_count(1),
        help="threads that read and search (default: the machine's cores); the output does not depend on N",
    )
    parser.add_argument(
        "--chunk", metavar="N", type=_count(1),
        help="accepted for the scripts that pass it; the search no longer reads values in parts",
    )
    parser.add_argument("-H", "--with-filename", action="store_true",
                        help="start each line with the name of the file the record came from, and a colon")
    parser.add_argument(
        "--color", "--colour", choices=["auto", "always", "never"], default="auto",
        help="highlight the terms found (default: auto, when standard output is a terminal and NO_COLOR "
        "is not set)",
    )
    parser.add_argument(
        "--allow-nan", action="store_true",
        help="read NaN, Infinity, -Infinity and numbers beyond the double range as Python's json module "
        "does (they are not JSON, and records holding them are written with NaN or Infinity)",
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


def _nothing_to_search(results, field_name):
    """Why an input in which nothing matched had nothing to search, or None when it had: quorvel_scan's
    `results` count the records the search met and those with text to search (a value that is a
    string, or with a field name, a string in that field), and keep the first record's JSON, whose
    keys the message names."""
    if results.searchable:
        return None
    point = "take them out first and search that (for example jq -c '.[]' FILE for the values of an object " \
        "keyed by id, jq -c '.cities[]' FILE for a list under that key)"
    if not results.records:
        return f"no record in the input (a record is a JSON object, alone or in lists); {point}"
    if field_name is None:
        which = "the one record has no" if results.records == 1 else f"none of the {results.records} records has a"
        return f"{which} string value to search; if the records are inside, {point}"
    first = results.first_record
    keys = [] if first is None else [key for key, value in _own_members(first) if value is None]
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
            # The inputs stay open meanwhile: the scan opens them again by name.
            results = quorvel_scan.scan(
                query, args.files, weights, field_name, args.limit, jobs=args.jobs, progress=progress.advance,
                allow_nan=args.allow_nan,
            )
        except ValueError as error:  # bad input: the message names the input and the line
            progress.clear()
            _say(str(error))
            return 2
        except OSError as error:
            progress.clear()
            _say(f"{'standard input' if error.filename is None else error.filename}: {error.strerror or error}")
            return 2
        finally:
            progress.clear()  # also when Ctrl-C ends the search
        input_names = [name for _, name in inputs]
    highlighter = Highlighter(query, field_name) if _use_color(args.color) else None
    try:
        _write(_lines(results, input_names, args.with_filename, highlighter))
    except OSError as error:
        _say(f"standard output: {error.strerror or error}")
        return 2
    if results:
        return 0
    if (why := _nothing_to_search(results, field_name)) is not None:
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
