"""A/B comparison of two builds of quorvel on load_mapping, over the generated weight files of
bench_load_mapping.py and a small file of 200 entries.

Each build is a directory that holds a built quorvel extension module (for example a virtual
environment's site-packages, or a copy of the module file). Each round runs a fresh child process
per build, the order of the two swapped every round; a child times every file on the calling
thread's CPU time (time.thread_time), the best of a few calls for the large files and the median
of many for the small one. The report gives, per file, the median over the rounds of the ratio
B / A and the throughput of each build from the median times. Run the same build as A and B to
see the noise of the machine.

    python benchmarks/ab_load_mapping.py OLD_DIR NEW_DIR [--sizes 1,10,50] [--rounds 11]
"""

import argparse
import json
import pathlib
import random
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import bench_load_mapping  # noqa: E402
from support.weight_documents import generated_key, generated_value  # noqa: E402

CHILD = r"""
import json, statistics, sys, time
sys.path.insert(0, sys.argv[1])
import quorvel
assert quorvel.__file__.startswith(sys.argv[1]), quorvel.__file__
times = {}
for path, calls, best in json.loads(sys.argv[2]):
    spent = []
    for _ in range(calls):
        start = time.thread_time()
        quorvel.load_mapping(path)
        spent.append(time.thread_time() - start)
    times[path] = min(spent) if best else statistics.median(spent)
print(json.dumps(times))
"""


def small_file():
    """A file of 200 generated entries, the same bytes on every run."""
    path = bench_load_mapping.DATA / "weights-200-entries.json"
    if not path.exists():
        rng = random.Random(7)
        entries = [f"{generated_key(rng)}: {generated_value(rng)}" for _ in range(200)]
        bench_load_mapping.DATA.mkdir(parents=True, exist_ok=True)
        path.write_text("{\n" + ",\n".join(entries) + "\n}\n", encoding="utf-8")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("a", type=pathlib.Path, help="directory of build A (the baseline)")
    parser.add_argument("b", type=pathlib.Path, help="directory of build B")
    parser.add_argument("--sizes", default="1,10,50", help="sizes in MB of the generated files, comma-separated")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--repeat", type=int, default=3, help="calls per large file and process (the best counts)")
    args = parser.parse_args()

    files = [(str(bench_load_mapping.data_file(int(size))), args.repeat, True) for size in args.sizes.split(",")]
    files.append((str(small_file()), 2000, False))
    builds = [str(args.a.resolve()), str(args.b.resolve())]
    times = {build: {path: [] for path, _, _ in files} for build in builds}
    for round_number in range(args.rounds):
        for build in builds if round_number % 2 == 0 else builds[::-1]:
            done = subprocess.run([sys.executable, "-c", CHILD, build, json.dumps(files)], capture_output=True,
                                  text=True, check=True)
            for path, spent in json.loads(done.stdout).items():
                times[build][path].append(spent)

    print(f"load_mapping A/B, {args.rounds} rounds, thread CPU time (Python {sys.version.split()[0]})")
    print(f"{'file':>28} {'A MB/s':>8} {'B MB/s':>8} {'A us':>10} {'B us':>10} {'B/A':>7}")
    for path, _, _ in files:
        size = pathlib.Path(path).stat().st_size / 1e6
        a, b = times[builds[0]][path], times[builds[1]][path]
        ratio = statistics.median(y / x for x, y in zip(a, b))
        ta, tb = statistics.median(a), statistics.median(b)
        print(f"{pathlib.Path(path).name:>28} {size / ta:8.0f} {size / tb:8.0f} {ta * 1e6:10.1f} {tb * 1e6:10.1f} "
              f"{ratio:7.3f}")


if __name__ == "__main__":
    main()
