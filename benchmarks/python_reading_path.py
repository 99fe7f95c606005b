"""The quorvel command as it read JSON in Python, for bench_cli.py to run beside the native one:
the reading path that the tests keep as their reference (tests/support/reading_path.py: json's
decoder over the decoded text, a top-level list read element by element), then loc over parts of
10,000 values whose results are merged by one more loc call, as the command did.

    python benchmarks/python_reading_path.py QUERY FILE... [--weights PATH] [--field NAME] [--limit K] [--quiet]

FILE may be gzip-compressed, or - for standard input. The output is the command's: the matching
records' JSON texts, best first, one a line; exit status 0 when something matched, 1 when nothing
did, 2 on bad input.
"""

import argparse
import gzip
import json
import sys
import traceback

import quorvel
from support import reading_path

READ_SIZE = 1 << 20
CHUNK = reading_path.DEFAULT_CHUNK


def pieces(name):
    """The bytes of one input, unpacked when they are gzip's, in pieces of READ_SIZE."""
    raw = sys.stdin.buffer if name == "-" else open(name, "rb")
    with raw:
        first = raw.peek(2)[:2] if hasattr(raw, "peek") else b""
        stream = gzip.GzipFile(fileobj=raw) if first == b"\x1f\x8b" else raw
        while piece := stream.read(READ_SIZE):
            yield piece


def search(items, query, weights, field_name, limit):
    """loc over parts of CHUNK items, the parts' kept texts merged by loc once more, as the command
    searched before it read natively: reading_path.search's steps without the input names and the
    record counts that it keeps beside them (a tenth more time on a broad search), which the
    figures of this script were measured without."""
    def merge(texts):
        return quorvel.loc(query, [json.loads(text) for text in texts], weights, field_name)[:limit]

    kept, parts, part = [], 0, []
    for item in items:
        part.append(item)
        if len(part) == CHUNK:
            kept += quorvel.loc(query, part, weights, field_name)[:limit]
            parts, part = parts + 1, []
            if limit is not None and len(kept) >= 2 * limit:
                kept, parts = merge(kept), 1
    if part:
        kept += quorvel.loc(query, part, weights, field_name)[:limit]
        parts += 1
    return kept if parts <= 1 else merge(kept)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("query")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--field", default=None)
    parser.add_argument("--weights", default=None, help="a weight file for quorvel.load_mapping (default: none)")
    parser.add_argument("--limit", type=int, default=None)
    parser.add_argument("--quiet", action="store_true", help="accepted as the command accepts it; nothing is shown")
    args = parser.parse_args()

    def items():
        for name in args.files:
            yield from reading_path.read_items(pieces(name), "standard input" if name == "-" else name, READ_SIZE)

    try:
        weights = quorvel.load_mapping(args.weights) if args.weights else {}
        texts = search(items(), args.query, weights, args.field, args.limit)
    except reading_path.InputError as error:
        print(f"quorvel: {error}", file=sys.stderr)
        return 2
    except Exception:  # noqa: BLE001 - a failure of this script must never read as "no match"
        traceback.print_exc()
        return 2
    sys.stdout.write("".join(text + "\n" for text in texts))
    return 0 if texts else 1


if __name__ == "__main__":
    sys.exit(main())
