"""Worst cases of the term search: periodic texts and long terms that begin and end like them.

A term that matches the text at nearly every position but differs in its middle makes a naive
search compare far into the term at every position. For each case the report gives the thread
CPU time of:

- loc: one record whose only value is the text, the term as the query, no weights (this also
  lowers the text and serialises the record once);
- search: the term search alone on the lowered text (from the test-only module, when it is
  installed, as `make test` and `make bench` do);
- in: the interpreter's own `term in text` on the same text;

and the ratios loc / in and search / in. Run with `python benchmarks/bench_term_search.py`;
`--rounds N` changes the number of rounds (the median is kept), `--large` adds the 10 MB text
with a 200 KB term, `--json PATH` also writes the results as JSON.
"""

import argparse
import statistics
import time

import quorvel
from report import add_json_option, write_json


def testing_module():
    """The test-only module when it is installed and has the term search, else None."""
    try:
        import _quorvel_testing
    except ImportError:
        return None
    return _quorvel_testing if hasattr(_quorvel_testing, "text_contains") else None


CASES = [
    ("a^2M, a^50k b a^50k", "a" * 2_000_000, "a" * 50_000 + "b" + "a" * 50_000),
    ("(ab)^1M, (ab)^25k c (ba)^25k", "ab" * 1_000_000, "ab" * 25_000 + "c" + "ba" * 25_000),
    ("a^2M, a^1000 b", "a" * 2_000_000, "a" * 1000 + "b"),
    ("a^2M, b a^1000", "a" * 2_000_000, "b" + "a" * 1000),
    ("(aab)^700k, (aab)^300 aaa", "aab" * 700_000, "aab" * 300 + "aaa"),
    ("words 2 MB, 60-byte phrase", None, None),
]
LARGE = ("a^10M, a^100k b a^100k", "a" * 10_000_000, "a" * 100_000 + "b" + "a" * 100_000)


def words_case():
    import random

    rng = random.Random(7)
    words = "fresh iced black coffee tea milk sugar bread rice noodle soup street market old town".split()
    text = " ".join(rng.choice(words) for _ in range(350_000))[:2_000_000]
    return text, "coffee tea milk sugar bread rice noodle soup street market"[:60].replace(" ", "-")


def thread_time(job):
    start = time.thread_time()
    result = job()
    return time.thread_time() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--large", action="store_true", help="add the 10 MB text with a 200 KB term")
    add_json_option(parser)
    args = parser.parse_args()
    native = testing_module()
    cases = list(CASES) + ([LARGE] if args.large else [])
    print(f"median of {args.rounds} rounds, thread CPU time, ms")
    print(f"{'case':<32} {'found':>5} {'loc':>9} {'search':>9} {'in':>8} {'loc/in':>7} {'search/in':>9}")
    rows = []
    for name, text, term in cases:
        if text is None:
            text, term = words_case()
        records = [{"t": text}]
        lowered = text.lower()
        loc_times, search_times, in_times = [], [], []
        found = None
        for _ in range(args.rounds):
            elapsed, result = thread_time(lambda: quorvel.loc(term, records, {}))
            loc_times.append(elapsed)
            elapsed, found = thread_time(lambda: term in lowered)
            in_times.append(elapsed)
            if native is not None:
                elapsed, searched = thread_time(lambda: native.text_contains(lowered, term))
                search_times.append(elapsed)
                assert searched == found
            assert (len(result) == 1) == found
        loc_ms, in_ms = statistics.median(loc_times) * 1e3, statistics.median(in_times) * 1e3
        search_ms = statistics.median(search_times) * 1e3 if search_times else float("nan")
        print(
            f"{name:<32} {str(found):>5} {loc_ms:>9.1f} {search_ms:>9.1f} {in_ms:>8.1f} "
            f"{loc_ms / in_ms:>7.1f} {search_ms / in_ms:>9.1f}"
        )
        rows.append({
            "case": name, "found": found, "loc_ms": loc_ms, "search_ms": search_ms if search_times else None,
            "in_ms": in_ms,
        })
    write_json(args.json, "term_search", cases=rows)


if __name__ == "__main__":
    main()
