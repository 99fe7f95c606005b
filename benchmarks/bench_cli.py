"""Speed and peak memory of the quorvel command on generated catalogs, as JSON lines, as one JSON
document and gzip-compressed, with and without --limit.

The catalog is bench_loc.py's (records of 4 to 6 text fields, some in sublists), written once
into benchmarks/data/. Every row runs the installed command in a fresh process and reports its
wall time, the input read per second and the process's peak resident memory: with --limit the
memory stays flat as the input grows (the command holds one part of --chunk values and the best
K texts), without it it grows with the number of matching records, which are all kept to be
ranked. `loc alone` is the time of one loc call over the same catalog already in memory.

    python benchmarks/bench_cli.py [--records 200000] [--json PATH]
"""

import argparse
import gzip
import json
import pathlib
import subprocess
import sys
import sysconfig
import time

import bench_loc
import quorvel
from report import add_json_option, write_json

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "data"
COMMAND = pathlib.Path(sysconfig.get_path("scripts")) / "quorvel"
QUERY = "coffee đá"

# Runs one command and prints its peak resident memory in KiB: the only child of this process.
MEASURE = "import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True); " \
    "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"


def inputs(records):
    """The catalog of `records` records as JSON lines, as one document and as gzip-compressed
    JSON lines, written once."""
    DATA.mkdir(exist_ok=True)
    lines = DATA / f"catalog-{records}.jsonl"
    document = DATA / f"catalog-{records}.json"
    packed = DATA / f"catalog-{records}.jsonl.gz"
    if not (lines.exists() and document.exists() and packed.exists()):
        catalog = bench_loc.make_catalog(records)
        text = "".join(json.dumps(value, ensure_ascii=False) + "\n" for value in catalog)
        lines.write_text(text, encoding="utf-8")
        document.write_text(json.dumps(catalog, ensure_ascii=False), encoding="utf-8")
        packed.write_bytes(gzip.compress(text.encode("utf-8"), compresslevel=6))
    return lines, document, packed


def run(arguments):
    started = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", MEASURE, str(COMMAND), *arguments],
                          capture_output=True, text=True, check=True)
    return time.perf_counter() - started, int(done.stdout) / 1024


def loc_alone(path):
    records = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]
    started = time.perf_counter()
    quorvel.loc(QUERY, records, {})
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--records", type=int, default=200_000, help="records in the largest catalog")
    add_json_option(parser)
    args = parser.parse_args()

    print(f"the quorvel command, query {QUERY!r}, no weights, a fresh process per row, wall time")
    print(f"{'input':<28} {'MB':>7} {'options':<12} {'seconds':>8} {'MB/s':>6} {'peak MiB':>9}")
    rows = []
    for records in (args.records // 4, args.records):
        lines, document, packed = inputs(records)
        cases = [(lines, []), (lines, ["--limit", "10"]), (document, ["--limit", "10"]), (packed, ["--limit", "10"])]
        for path, options in cases:
            seconds, peak = run([QUERY, str(path), "--quiet", *options])
            size = path.stat().st_size / 1e6
            print(f"{path.name:<28} {size:>7.1f} {' '.join(options) or '-':<12} {seconds:>8.2f} "
                  f"{size / seconds:>6.1f} {peak:>9.1f}")
            rows.append({"input": path.name, "records": records, "mb": size, "options": options,
                         "seconds": seconds, "peak_mib": peak})
        print(f"{'loc alone, records in memory':<28} {'':>7} {'-':<12} {loc_alone(lines):>8.2f}")
    write_json(args.json, "cli", runs=rows)


if __name__ == "__main__":
    main()
