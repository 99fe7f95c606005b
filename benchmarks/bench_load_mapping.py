"""Throughput and peak memory of load_mapping on generated weight files of about 1, 10 and 50 MB.

Compares, in the same run and on the same files, with `json.load` and (when installed) with
`orjson.loads`, each followed by the same reduction to first characters in Python. The files are
generated deterministically into benchmarks/data/ (not kept in git) and reused while they match.

    python benchmarks/bench_load_mapping.py [--sizes 1,10,50] [--repeat 5] [--json PATH]
"""

import argparse
import hashlib
import json
import pathlib
import subprocess
import sys
import textwrap
import time

import quorvel
from report import add_json_option, write_json
from support.weight_documents import generate

try:
    import orjson
except ImportError:  # the `bench` extra installs it
    orjson = None

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "data"
FORMAT_VERSION = 1  # bump when support.weight_documents.generate changes


def data_file(megabytes):
    path = DATA / f"weights-{megabytes}mb-v{FORMAT_VERSION}.json"
    if not path.exists():
        DATA.mkdir(parents=True, exist_ok=True)
        generate(path, megabytes, seed=1000 + megabytes)
    return path


def reduce_pairs(table):
    reduced = {}
    for key, value in table.items():
        if key:
            reduced[key[0]] = float(value)
    return reduced


def with_json(path):
    with open(path, encoding="utf-8") as stream:
        return reduce_pairs(json.load(stream))


def with_orjson(path):
    with open(path, "rb") as stream:
        return reduce_pairs(orjson.loads(stream.read()))


def with_quorvel(path):
    return quorvel.load_mapping(str(path))


def best_time(function, path, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function(path)
        best = min(best, time.perf_counter() - start)
    return best


MEMORY_PROBE = textwrap.dedent(
    """
    import json, resource, sys
    import quorvel

    def peak_kib():
        # VmHWM, the peak resident set of this process image. ru_maxrss would do too, except that
        # Linux carries it over from the parent through fork and exec.
        try:
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    kind, path = sys.argv[1], sys.argv[2]
    before = peak_kib()
    if kind == "quorvel":
        result = quorvel.load_mapping(path)
    else:
        with open(path, encoding="utf-8") as stream:
            table = json.load(stream)
        result = {}
        for key, value in table.items():
            if key:
                result[key[0]] = float(value)
    after = peak_kib()
    print(before, after, len(result))
    """
)


def peak_growth_kib(kind, path):
    """Growth of the peak resident set (KiB) of a fresh process over its baseline after imports."""
    done = subprocess.run([sys.executable, "-c", MEMORY_PROBE, kind, str(path)], capture_output=True, text=True,
                          check=True)
    before, after, kept = map(int, done.stdout.split())
    return after - before, before, kept


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1,10,50", help="file sizes in MB, comma-separated")
    parser.add_argument("--repeat", type=int, default=5, help="runs per measurement (the best is kept)")
    add_json_option(parser)
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]

    print(f"load_mapping benchmark (Python {sys.version.split()[0]}, best of {args.repeat})")
    if orjson is None:
        print("orjson is not installed: its column is left out (make bench installs it)")
    header = f"{'file':>22} {'MB':>7} {'entries':>9} {'quorvel MB/s':>13} {'json MB/s':>10} {'orjson MB/s':>12} " \
             f"{'x json':>7} {'x orjson':>9}"
    print(header)
    speed_rows, memory_rows = [], []
    for megabytes in sizes:
        path = data_file(megabytes)
        size_mb = path.stat().st_size / 1_000_000
        ours = with_quorvel(path)
        reference = with_json(path)
        assert list(ours) == list(reference), "the two readings disagree on the keys"
        entries = path.read_bytes().count(b":")  # every key holds one colon-free name
        t_ours = best_time(with_quorvel, path, args.repeat)
        t_json = best_time(with_json, path, args.repeat)
        t_orjson = best_time(with_orjson, path, args.repeat) if orjson else None
        row = f"{path.name:>22} {size_mb:7.2f} {entries:9d} {size_mb / t_ours:13.0f} {size_mb / t_json:10.0f} "
        row += f"{size_mb / t_orjson:12.0f} " if t_orjson else f"{'-':>12} "
        row += f"{t_json / t_ours:7.1f} "
        row += f"{t_orjson / t_ours:9.1f}" if t_orjson else f"{'-':>9}"
        print(row)
        speed_rows.append({
            "file": path.name, "mb": size_mb, "entries": entries, "quorvel_mb_s": size_mb / t_ours,
            "json_mb_s": size_mb / t_json, "orjson_mb_s": size_mb / t_orjson if t_orjson else None,
        })

    print()
    print("peak memory growth over the import baseline, fresh process per measurement:")
    print(f"{'file':>22} {'quorvel KiB':>12} {'json+reduce KiB':>16} {'keys kept':>10}")
    for megabytes in sizes:
        path = data_file(megabytes)
        ours, _, kept = peak_growth_kib("quorvel", path)
        theirs, _, _ = peak_growth_kib("json", path)
        print(f"{path.name:>22} {ours:12d} {theirs:16d} {kept:10d}")
        memory_rows.append({"file": path.name, "quorvel_kib": ours, "json_kib": theirs, "keys_kept": kept})
    digest = hashlib.sha256(data_file(sizes[-1]).read_bytes()).hexdigest()[:16]
    print(f"\n{data_file(sizes[-1]).name} sha256 {digest} (same bytes on every machine)")
    write_json(args.json, "load_mapping", speed=speed_rows, memory=memory_rows)


if __name__ == "__main__":
    main()
