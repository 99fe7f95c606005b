"""A/B of two builds of quorvel in one process, on the query shapes of bench_loc.py.

Loads the installed quorvel (B) and another build of it (A, `--baseline DIR`, a directory that
holds a quorvel extension module, e.g. one made by `pip install --target DIR <checkout>`), then
times loc with each of them on the same catalog in interleaved rounds, on the thread's CPU time,
and prints per query shape the median over rounds of the ratio B/A (below 1: B is faster), with
the median times. Both builds must give the same results; the script checks that first.

    python benchmarks/compare_builds.py --baseline /tmp/before/site [--records N] [--rounds N]
"""

import argparse
import importlib.machinery
import importlib.util
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import quorvel  # noqa: E402
from bench_loc import FIELD_NAME, QUERIES, WEIGHTS, make_catalog  # noqa: E402


def load_build(directory):
    suffixes = importlib.machinery.EXTENSION_SUFFIXES
    for path in sorted(pathlib.Path(directory).iterdir()):
        if path.name.startswith("quorvel.") and any(path.name.endswith(s) for s in suffixes):
            loader = importlib.machinery.ExtensionFileLoader("quorvel", str(path))
            spec = importlib.util.spec_from_file_location("quorvel", path, loader=loader)
            module = importlib.util.module_from_spec(spec)
            loader.exec_module(module)
            return module
    sys.exit(f"no quorvel extension module in {directory}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--baseline", required=True, help="directory of the baseline build (A)")
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    baseline = load_build(args.baseline)
    if pathlib.Path(baseline.__file__).resolve() == pathlib.Path(quorvel.__file__).resolve():
        sys.exit("the baseline is the installed build itself")
    catalog = make_catalog(args.records)
    shapes = [(terms, field) for terms in [0, *QUERIES] for field in (None, FIELD_NAME)]
    for terms, field in shapes:
        query = QUERIES.get(terms, "")
        if baseline.loc(query, catalog, WEIGHTS, field) != quorvel.loc(query, catalog, WEIGHTS, field):
            sys.exit(f"the builds disagree on the query {query!r} (field {field!r})")

    times = {shape: ([], []) for shape in shapes}
    for round_number in range(args.rounds):
        for shape in shapes:
            query, field = QUERIES.get(shape[0], ""), shape[1]
            # Alternate which build goes first, so that neither always runs on a warmer cache.
            order = (baseline, quorvel) if round_number % 2 == 0 else (quorvel, baseline)
            for module in order:
                start = time.thread_time()
                module.loc(query, catalog, WEIGHTS, field)
                times[shape][module is quorvel].append(time.thread_time() - start)

    print(f"A: {baseline.__file__}\nB: {quorvel.__file__}")
    print(f"{args.records:,} records, {args.rounds} interleaved rounds, thread CPU time")
    print(f"{'terms':>5} {'field':>11} {'A ms':>8} {'B ms':>8} {'B/A':>6}")
    for (terms, field), (a, b) in times.items():
        ratio = statistics.median(y / x for x, y in zip(a, b))
        print(f"{terms:>5} {field or '-':>11} {statistics.median(a) * 1e3:>8.1f} {statistics.median(b) * 1e3:>8.1f} {ratio:>6.3f}")


if __name__ == "__main__":
    main()
