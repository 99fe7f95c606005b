"""A/B comparison of two builds of quorvel on the loc workload of bench_loc.py.

Each build is a directory that holds a built quorvel extension module (for example a CMake build
directory, or a virtual environment's site-packages). The two builds run in alternation, each
round in a fresh child process per build, so that both see the same machine load; a child
times every workload shape on its own thread's CPU time (time.thread_time), best of a few
repetitions. The report gives, per shape, the median over the rounds of the ratio B / A and
the medians of the times. A ratio of 1.000 means no change; on a shared machine differences of
a few per cent are noise.

    python benchmarks/ab_loc.py OLD_DIR NEW_DIR [--rounds 9] [--records 100000] [--repeat 3]
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

CHILD = r"""
import json, sys, time
sys.path.insert(0, {build!r})
sys.path.insert(1, {here!r})
import quorvel
assert quorvel.__file__.startswith({build!r}), quorvel.__file__
import bench_loc

catalog = bench_loc.make_catalog({records})
times = {{}}
for terms in [0, *bench_loc.QUERIES]:
    for field in (None, bench_loc.FIELD_NAME):
        query = bench_loc.QUERIES.get(terms, "")
        quorvel.loc(query, catalog, bench_loc.WEIGHTS, field)  # warm-up: UTF-8 forms are cached
        best = float("inf")
        for _ in range({repeat}):
            start = time.thread_time()
            quorvel.loc(query, catalog, bench_loc.WEIGHTS, field)
            best = min(best, time.thread_time() - start)
        times[f"{{terms}} terms, field {{field or '-'}}"] = best
print(json.dumps(times))
"""


def run_child(build, records, repeat):
    code = CHILD.format(build=str(build), here=str(HERE), records=records, repeat=repeat)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("a", type=pathlib.Path, help="directory of build A (the baseline)")
    parser.add_argument("b", type=pathlib.Path, help="directory of build B")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    runs = {"a": [], "b": []}
    for round_index in range(args.rounds):
        # Alternate which build goes first, so that neither always meets a warmer machine.
        order = ("a", "b") if round_index % 2 == 0 else ("b", "a")
        for which in order:
            runs[which].append(run_child(getattr(args, which).resolve(), args.records, args.repeat))
    shapes = list(runs["a"][0])
    print(f"A = {args.a}\nB = {args.b}")
    print(f"{args.rounds} rounds, {args.records:,} records, best of {args.repeat} per child, thread CPU time")
    print(f"{'shape':<28} {'A ms':>8} {'B ms':>8} {'B/A':>7}")
    for shape in shapes:
        a_times = [run[shape] for run in runs["a"]]
        b_times = [run[shape] for run in runs["b"]]
        ratio = statistics.median(b / a for a, b in zip(a_times, b_times))
        print(f"{shape:<28} {statistics.median(a_times) * 1e3:>8.1f} {statistics.median(b_times) * 1e3:>8.1f} {ratio:>7.3f}")


if __name__ == "__main__":
    main()
