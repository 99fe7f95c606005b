"""A/B comparison of two builds of quorvel on the loc workload of bench_loc.py.

Each build is a directory that holds a built quorvel extension module (for example a CMake build
directory, or a virtual environment's site-packages). Times are the calling thread's CPU time
(time.thread_time). Two ways of alternating the builds:

- by process (the default): each round runs a fresh child process per build, the order of the
  two swapped every round; a child times every workload shape, best of a few repetitions;
- by call (--same-process): one child process loads both builds (two extension modules from two
  files) and alternates them call by call, the order swapped every round, which takes process
  start-up and memory layout out of the comparison and shows small differences best.

With --stub-dumps, each child replaces json.dumps by operator.itemgetter("id") (a record's id for
its text) before it loads a build, so that the times are the module's own work rather than mostly
the host's serialiser's; a comparison of two compilers' builds wants that.

The report gives, per shape, the median over the rounds of the ratio B / A (with its quartiles
in the same-process mode) and the medians of the times. A ratio of 1.000 means no change; on a
shared machine, run the same build as A and B to see the noise.

    python benchmarks/ab_loc.py OLD_DIR NEW_DIR [--rounds 9] [--records 100000] [--repeat 3]
    python benchmarks/ab_loc.py OLD_DIR NEW_DIR --same-process [--rounds 41] [--records 50000]
    python benchmarks/ab_loc.py GCC_DIR WHEEL_DIR --same-process --stub-dumps --rounds 21
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

# Times every shape in a process that imports one build.
BY_PROCESS = r"""
import json, operator, sys, time
dump_json = json.dumps
if {stub_dumps!r}:
    json.dumps = operator.itemgetter("id")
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
        quorvel.loc(query, catalog, bench_loc.WEIGHTS, field)  # warm-up: each str's text is read once
        best = float("inf")
        for _ in range({repeat}):
            start = time.thread_time()
            quorvel.loc(query, catalog, bench_loc.WEIGHTS, field)
            best = min(best, time.thread_time() - start)
        times[f"{{terms}} terms, field {{field or '-'}}"] = best
print(dump_json(times))
"""

# Loads both builds into one process and alternates them call by call.
BY_CALL = r"""
import glob, importlib.util, json, operator, sys, time
dump_json = json.dumps
if {stub_dumps!r}:
    json.dumps = operator.itemgetter("id")
sys.path.insert(0, {here!r})
import bench_loc

def load(directory):
    path, = glob.glob(directory + "/quorvel.*.so")
    found = importlib.util.spec_from_file_location("quorvel", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module

builds = [load({a!r}), load({b!r})]
assert builds[0].loc is not builds[1].loc
catalog = bench_loc.make_catalog({records})
shapes = [(terms, field) for terms in [0, *bench_loc.QUERIES] for field in (None, bench_loc.FIELD_NAME)]
for build in builds:
    for terms, field in shapes:
        build.loc(bench_loc.QUERIES.get(terms, ""), catalog, bench_loc.WEIGHTS, field)
times = {{f"{{terms}} terms, field {{field or '-'}}": [[], []] for terms, field in shapes}}
for round_index in range({rounds}):
    order = (0, 1) if round_index % 2 == 0 else (1, 0)
    for terms, field in shapes:
        query = bench_loc.QUERIES.get(terms, "")
        for which in order:
            start = time.thread_time()
            builds[which].loc(query, catalog, bench_loc.WEIGHTS, field)
            times[f"{{terms}} terms, field {{field or '-'}}"][which].append(time.thread_time() - start)
print(dump_json(times))
"""


def run_child(code):
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def by_process(args):
    runs = {"a": [], "b": []}
    for round_index in range(args.rounds):
        order = ("a", "b") if round_index % 2 == 0 else ("b", "a")
        for which in order:
            code = BY_PROCESS.format(build=str(getattr(args, which).resolve()), here=str(HERE),
                                     records=args.records, repeat=args.repeat, stub_dumps=args.stub_dumps)
            runs[which].append(run_child(code))
    print(f"{args.rounds} rounds, {args.records:,} records, a fresh process per build and round, "
          f"best of {args.repeat} per process, thread CPU time")
    print(f"{'shape':<28} {'A ms':>8} {'B ms':>8} {'B/A':>7}")
    for shape in runs["a"][0]:
        a_times = [run[shape] for run in runs["a"]]
        b_times = [run[shape] for run in runs["b"]]
        ratio = statistics.median(b / a for a, b in zip(a_times, b_times))
        print(f"{shape:<28} {statistics.median(a_times) * 1e3:>8.1f} {statistics.median(b_times) * 1e3:>8.1f} {ratio:>7.3f}")


def by_call(args):
    code = BY_CALL.format(a=str(args.a.resolve()), b=str(args.b.resolve()), here=str(HERE),
                          records=args.records, rounds=args.rounds, stub_dumps=args.stub_dumps)
    times = run_child(code)
    print(f"{args.rounds} rounds, {args.records:,} records, both builds in one process alternating "
          f"call by call, thread CPU time")
    print(f"{'shape':<28} {'A ms':>8} {'B ms':>8} {'B/A':>7} {'q1':>7} {'q3':>7}")
    for shape, (a_times, b_times) in times.items():
        ratios = [b / a for a, b in zip(a_times, b_times)]
        q1, _, q3 = statistics.quantiles(ratios, n=4)
        print(f"{shape:<28} {statistics.median(a_times) * 1e3:>8.1f} {statistics.median(b_times) * 1e3:>8.1f} "
              f"{statistics.median(ratios):>7.3f} {q1:>7.3f} {q3:>7.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("a", type=pathlib.Path, help="directory of build A (the baseline)")
    parser.add_argument("b", type=pathlib.Path, help="directory of build B")
    parser.add_argument("--same-process", action="store_true", help="alternate the builds call by call in one process")
    parser.add_argument("--rounds", type=int, default=None, help="default: 9, or 41 with --same-process")
    parser.add_argument("--records", type=int, default=None, help="default: 100000, or 50000 with --same-process")
    parser.add_argument("--stub-dumps", action="store_true",
                        help='replace json.dumps by operator.itemgetter("id"): time the module\'s own work')
    parser.add_argument("--repeat", type=int, default=3, help="calls per shape and process (by process only)")
    args = parser.parse_args()
    if args.same_process and args.a.resolve() == args.b.resolve():
        # One process loads a module file once: the second load would be the first module again.
        parser.error("--same-process needs two copies of the module in two directories (to see the noise, "
                     "copy the module file into a second one)")
    if args.rounds is None:
        args.rounds = 41 if args.same_process else 9
    if args.records is None:
        args.records = 50_000 if args.same_process else 100_000
    print(f"A = {args.a}\nB = {args.b}")
    if args.stub_dumps:
        print('json.dumps replaced by operator.itemgetter("id")')
    (by_call if args.same_process else by_process)(args)


if __name__ == "__main__":
    main()
