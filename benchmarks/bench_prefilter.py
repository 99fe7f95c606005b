"""The prefilter of loc's records: the per-record matching work with and without it.

On the catalog and query shapes of bench_loc.py, times the work that loc does for each record
after the walk (lower the text values from their code points, look for every term) with and
without the prefilter before it, through the test-only module. Thread CPU time, the two
interleaved in every round; the report gives the median time without the prefilter, the median
ratio with it / without it (below 1: the prefilter saves time), and how many records match and
how many the prefilter let through (equal when it is exact on these texts; nearly all when it
retired itself because it let many records through). The matching work is a small part of a loc call (json.dumps of
every record is most of it): see bench_loc.py and ab_loc.py for the whole call.

    python benchmarks/bench_prefilter.py [--records N] [--rounds N]
"""

import argparse
import statistics
import time

import _quorvel_testing as native
from bench_loc import FIELD_NAME, QUERIES, flatten, make_catalog


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    records = list(flatten(make_catalog(args.records)))
    print(f"{len(records):,} records, median of {args.rounds} interleaved rounds, thread CPU time")
    print(f"{'terms':>5} {'field':>11} {'plain ms':>9} {'ratio':>6} {'matched':>8} {'passed':>8} {'of':>8}")
    for terms, query in QUERIES.items():
        for field in (None, FIELD_NAME):
            if field is None:
                texts = [[v for v in r.values() if isinstance(v, str)] for r in records]
            else:
                texts = [[r[field]] for r in records if isinstance(r.get(field), str)]
            times = {0: [], 1: []}
            answers = {}
            for _ in range(args.rounds):
                for mode in times:
                    start = time.thread_time()
                    answers[mode] = native.match_benchmark(query, texts, 1, mode)
                    times[mode].append(time.thread_time() - start)
            assert answers[0][0] == answers[1][0], f"the prefilter changed the number of matches: {answers}"
            ratio = statistics.median(b / a for a, b in zip(times[0], times[1]))
            print(
                f"{terms:>5} {field or '-':>11} {statistics.median(times[0]) * 1e3:>9.2f} {ratio:>6.3f} "
                f"{answers[0][0]:>8} {answers[1][1]:>8} {len(texts):>8}"
            )


if __name__ == "__main__":
    main()
