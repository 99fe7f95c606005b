"""Memory of loc calls: what a first call costs at its peak, and what it leaves behind.

Each measurement runs in a fresh child process, which builds the catalog of bench_loc.py
(1,000,000 records by default), then calls loc with one query shape:

- values MiB: the sum of sys.getsizeof over the catalog's str values, before and after the
  calls; it grows when a call makes the host keep a UTF-8 copy inside each non-ASCII str;
- first peak MiB: how far the process's peak resident size (VmHWM, reset just before the call
  through /proc/self/clear_refs) rises above the resident size before the first call;
- result MiB: the size of that call's result list and its strs;
- kept MiB: the resident size after the first call, its result dropped, minus the size before
  (memory that the allocators keep for reuse counts here too, so this is an upper bound);
- second peak MiB: the same peak rise for a second call on the same catalog.

    python benchmarks/bench_loc_memory.py [--records N] [--build DIR]

`--build DIR` measures another build of the module (a directory holding a quorvel extension
module, as for ab_loc.py) in place of the installed one. Linux only.
"""

import argparse
import json
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

CHILD = r"""
import gc, json, sys
if {build!r}:
    sys.path.insert(0, {build!r})
sys.path.insert(1, {here!r})
import quorvel
assert quorvel.__file__.startswith({build!r}), quorvel.__file__
from bench_loc import FIELD_NAME, QUERIES, WEIGHTS, flatten, make_catalog

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise LookupError(field)

def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")

def values_size(records):
    return sum(sys.getsizeof(v) for r in records for v in r.values() if isinstance(v, str))

catalog = make_catalog({records})
records = list(flatten(catalog))
query, field = QUERIES.get({terms}, ""), {field!r}
gc.collect()
values_before = values_size(records)
peaks = []
for call in range(2):
    gc.collect()
    before = status("VmRSS")
    reset_peak()
    result = quorvel.loc(query, catalog, WEIGHTS, field)
    peaks.append(status("VmHWM") - before)
    if call == 0:
        result_size = sys.getsizeof(result) + sum(sys.getsizeof(s) for s in result)
        del result
        gc.collect()
        kept = status("VmRSS") - before
    else:
        del result
print(json.dumps(dict(values_before=values_before, values_after=values_size(records), first_peak=peaks[0],
                      second_peak=peaks[1], result=result_size, kept=kept)))
"""


def measure(records, terms, field, build):
    code = CHILD.format(here=str(HERE), build=build, records=records, terms=terms, field=field)
    output = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    return json.loads(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--build", default="", help="directory of another build of the module")
    args = parser.parse_args()
    sys.path.insert(0, str(HERE))
    from bench_loc import FIELD_NAME, QUERIES

    mib = 1 << 20
    print(f"loc over {args.records:,} records, one fresh process per line")
    print(
        f"{'terms':>5} {'field':>11} {'values MiB':>17} {'first peak MiB':>14} {'result MiB':>10} "
        f"{'kept MiB':>8} {'second peak MiB':>15}"
    )
    for terms in [0, 3]:
        for field in (None, FIELD_NAME):
            m = measure(args.records, terms, field, args.build)
            values = f"{m['values_before'] / mib:.1f} -> {m['values_after'] / mib:.1f}"
            print(
                f"{terms:>5} {field or '-':>11} {values:>17} {m['first_peak'] / mib:>14.1f} {m['result'] / mib:>10.1f} "
                f"{m['kept'] / mib:>8.1f} {m['second_peak'] / mib:>15.1f}"
            )


if __name__ == "__main__":
    main()
