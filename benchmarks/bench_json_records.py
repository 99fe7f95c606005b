"""The native JSON reader alone: MB/s of one thread over a real-shaped city catalog (about 280 bytes
a record: a name, an ASCII name, alternate names in many scripts, codes, coordinates, population,
time zone; tests/support/city_catalog.py) as JSON lines and as one JSON document, finding every
record and its search text (all str values, or the `name` field alone), with nothing matched or
written. Beside it, the record writer over every record, and json.loads of every line for scale.

Reports the best of several runs of the calling thread's CPU time (`--json PATH` also writes the
figures as JSON). Needs the test-only module (`make install`):

    python benchmarks/bench_json_records.py [--records 50000] [--copies 4] [--runs 5]
"""

import argparse
import json
import time

import _quorvel_testing as native
from report import add_json_option, write_json
from support import city_catalog


def best_seconds(function, runs):
    best = None
    for _ in range(runs):
        started = time.thread_time()
        function()
        elapsed = time.thread_time() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--records", type=int, default=50_000, help="records in the generated catalog")
    parser.add_argument("--copies", type=int, default=4, help="the catalog repeated this many times")
    parser.add_argument("--runs", type=int, default=5, help="runs of each measurement; the best is reported")
    add_json_option(parser)
    arguments = parser.parse_args()

    records = city_catalog.make_catalog(arguments.records)
    lines = "".join(json.dumps(record, ensure_ascii=False) + "\n" for record in records).encode() * arguments.copies
    document = (json.dumps(records, ensure_ascii=False, indent=1) + "\n").encode()
    document = b"[" + b",".join([document.strip()[1:-1]] * arguments.copies) + b"]"
    print(f"catalog: {len(records) * arguments.copies} records, {len(lines) / 1e6:.1f} MB as JSON lines "
          f"({len(lines) / (len(records) * arguments.copies):.0f} bytes a record), {len(document) / 1e6:.1f} MB "
          "as one document")

    rows = []

    def measure(name, data, function):
        seconds = best_seconds(function, arguments.runs)
        rows.append({"case": name, "megabytes": len(data) / 1e6, "seconds": seconds,
                     "mb_per_s": len(data) / 1e6 / seconds})
        print(f"{name:<44} {len(data) / 1e6 / seconds:8.0f} MB/s  ({seconds:.3f} s)", flush=True)

    for field in (None, "name"):
        label = "every str value" if field is None else "--field name"
        measure(f"reader, JSON lines, {label}", lines, lambda: native.json_count_records(lines, field))
        measure(f"reader, one document, {label}", document, lambda: native.json_count_records(document, field))
    one_copy = lines[: len(lines) // arguments.copies]
    record_lines = one_copy.splitlines()
    measure("writer, every record (JSON lines)", one_copy, lambda: [native.json_write(line) for line in record_lines])
    measure("json.loads of every line (for scale)", one_copy, lambda: [json.loads(line) for line in record_lines])
    if arguments.json:
        write_json(arguments.json, "json_records", runs=rows)


if __name__ == "__main__":
    main()
