"""Speed and peak memory of the quorvel command on a city catalog of half a gigabyte (and one of
two gigabytes for memory), read as a plain file, as gzip and from standard input, beside the
tools a user would compare it with.

The catalog is tests/support/city_catalog.py's (about 290 bytes a record, alternate names in a
dozen scripts), one copy of --records records repeated to at least --mb megabytes as JSON lines,
written once into benchmarks/data/ with its gzip-compressed form. Three searches:

    selective   quorvel tokyo FILE --field name       jq 'select(.name|test("tokyo";"i"))'   grep -i tokyo
    broad       quorvel a FILE  (matches nearly all)   jq: a string value holding "a"          grep -i a
    limit       quorvel a FILE --limit 10  (also on the file of --big-mb megabytes)

Each is run by `quorvel -j1` and `quorvel` (every core), by the Python reading path that the tests
keep as the reference (python_reading_path.py), and by the peers: jq, `grep -i` with its output to
a pipe (GNU grep stops at the first match when its output is /dev/null) and `grep -i -c`, and
`zcat FILE > /dev/null` for gzip. A peer that is not installed is skipped with a line saying so.
Standard input is `cat FILE | COMMAND -`, a pipe; gzip input is `FILE.gz` for quorvel, and
`zcat FILE.gz | PEER` for jq and grep.

Every row is a fresh process tree run through a small measuring process: wall time, CPU time
(user and system, every process of the pipeline), MB/s of the uncompressed JSON, peak resident
memory of the largest process of the pipeline (getrusage of the waited-for children), and the
lines written. The identical-build control runs the same command as A and as B in alternate
rounds and gives the ratio of their medians: the noise that any other ratio here must exceed.

    python benchmarks/bench_cli.py [--mb 500] [--big-mb 2000] [--rounds 1] [--control-rounds 5]
        [--only selective,broad,limit] [--inputs plain,gzip,stdin] [--without python,jq]
        [--json PATH]
"""

import argparse
import gzip
import json
import math
import os
import pathlib
import shlex
import shutil
import statistics
import subprocess
import sys
import sysconfig

from report import add_json_option, write_json
from support import city_catalog

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "data"
COMMAND = pathlib.Path(sysconfig.get_path("scripts")) / "quorvel"
# Every form of the search gets the same weights (the command has default weights of its own, the
# function and the Python path none), written into benchmarks/data/.
WEIGHTS = {"a": 1.0, "á": 1.5, "e": 0.8, "é": 1.1, "i": 0.6, "o": 0.9, "u": 0.7, "k": 0.6, "y": 0.5, "t": 0.35,
           "n": 0.45, "s": 0.25, "α": 1.0, "ο": 0.9, "σ": 0.4, "ς": 0.4, "а": 1.0, "о": 0.9, " ": 0.05}
WEIGHTS_FILE = DATA / "bench-weights.json"

SEARCHES = {
    "selective": {"query": "tokyo", "options": ["--field", "name"], "term": "tokyo",
                  "jq": 'select(.name|test("tokyo";"i"))'},
    "broad": {"query": "a", "options": [], "term": "a",
              "jq": 'select([.[]|strings]|join(" ")|test("a";"i"))'},
    "limit": {"query": "a", "options": ["--limit", "10"], "term": None, "jq": None},
}

# Runs one shell command line with its standard output to a pipe that it drains, and prints what it
# measured as JSON. GNU time, where installed, runs the shell and reports the usage of the shell and
# every process of the pipeline (which the shell waits for): their CPU time together and the peak
# memory of the largest. Without it the usage comes from getrusage of this process's children, and
# the peak is at least this Python's own size (about 11 MB), which a forked child starts with.
MEASURE = r"""
import hashlib, json, os, resource, subprocess, sys, tempfile, time
line, gnu_time = sys.argv[1], sys.argv[2]
with tempfile.NamedTemporaryFile("r") as report:
    command = [gnu_time, "-f", "%U %S %M", "-o", report.name] if gnu_time else []
    started = time.perf_counter()
    child = subprocess.Popen([*command, "sh", "-c", line], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    size = lines = 0
    digest = hashlib.sha256()
    while chunk := os.read(child.stdout.fileno(), 1 << 20):
        size += len(chunk)
        lines += chunk.count(b"\n")
        digest.update(chunk)
    status = child.wait()
    seconds = time.perf_counter() - started
    if gnu_time:
        user, system, peak = report.read().split()[-3:]
        cpu, peak = float(user) + float(system), int(peak)
    else:
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu, peak = usage.ru_utime + usage.ru_stime, usage.ru_maxrss
print(json.dumps({"seconds": seconds, "cpu": cpu, "peak_kib": peak, "out_bytes": size, "out_lines": lines,
                  "digest": digest.hexdigest(), "status": status}))
"""
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else ""


def python_path():
    """The command line prefix of the Python reading path (python_reading_path.py)."""
    return [sys.executable, str(HERE / "python_reading_path.py")]


# (label, command line prefix) of the native search: the command on one thread and on every core.
NATIVE_FORMS = [("quorvel -j1", [str(COMMAND), "-j1"]), ("quorvel", [str(COMMAND)])]


def catalogs(records, megabytes, big_megabytes):
    """The catalog's JSON lines repeated to `megabytes`, its gzip form, and the one repeated to
    `big_megabytes` (None when 0), made once in benchmarks/data/."""
    DATA.mkdir(exist_ok=True)
    WEIGHTS_FILE.write_text(json.dumps(WEIGHTS, ensure_ascii=False), encoding="utf-8")
    one = DATA / f"cities-{records}.jsonl"
    if not one.exists():
        print(f"writing {one.name}", flush=True)
        city_catalog.write(one.with_suffix(".partial"), city_catalog.make_catalog(records))
        os.replace(one.with_suffix(".partial"), one)
    size = one.stat().st_size

    def repeated(target_mb):
        copies = max(1, math.ceil(target_mb * 1e6 / size))
        path = DATA / f"cities-{records}-x{copies}.jsonl"
        if not path.exists():
            print(f"writing {path.name}", flush=True)
            city_catalog.repeat(one, path, copies)
        return path

    plain = repeated(megabytes)
    packed = plain.with_name(plain.name + ".gz")
    if not packed.exists():
        print(f"writing {packed.name}", flush=True)
        partial = packed.with_name(packed.name + ".partial")
        if shutil.which("gzip"):
            with open(partial, "wb") as out:
                subprocess.run(["gzip", "-6", "-c", str(plain)], stdout=out, check=True)
        else:
            with open(plain, "rb") as source, gzip.open(partial, "wb", compresslevel=6) as out:
                shutil.copyfileobj(source, out, 1 << 22)
        os.replace(partial, packed)
    big = repeated(big_megabytes) if big_megabytes else None
    return plain, packed, big


def warm(path):
    """Reads the file once, so that every row finds it in the page cache."""
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def measure(line):
    done = subprocess.run([sys.executable, "-c", MEASURE, line, GNU_TIME], stdout=subprocess.PIPE, text=True, check=True)
    return json.loads(done.stdout)


def commands(search, kind, path, quorvel_forms, python):
    """(label, shell command line) of every command that runs `search` on `path` read as `kind`."""
    searched = SEARCHES[search]
    quoted = shlex.quote(str(path))
    feed = {"plain": "", "gzip": f"zcat {quoted} | ", "stdin": f"cat {quoted} | "}[kind]
    quorvel_source = "-" if kind == "stdin" else quoted
    quorvel_feed = f"cat {quoted} | " if kind == "stdin" else ""
    options = ["--quiet", "--weights", str(WEIGHTS_FILE), *searched["options"]]
    arguments = f"{shlex.quote(searched['query'])} {quorvel_source} {shlex.join(options)}"
    lines = []
    for label, prefix in quorvel_forms:
        lines.append((label, f"{quorvel_feed}{shlex.join(prefix)} {arguments}"))
    if python is not None:
        lines.append(("python path", f"{quorvel_feed}{shlex.join(python)} {arguments}"))
    source = "" if kind != "plain" else f" {quoted}"
    if searched["jq"] is not None:
        lines.append(("jq", f"{feed}jq -c {shlex.quote(searched['jq'])}{source}" if shutil.which("jq") else None))
    if searched["term"] is not None:
        term = shlex.quote(searched["term"])
        lines.append(("grep -i", f"{feed}grep -i {term}{source}"))
        lines.append(("grep -i -c", f"{feed}grep -i -c {term}{source}"))
    if kind == "gzip" and search == "selective":
        lines.append(("zcat > /dev/null", f"zcat {quoted} > /dev/null"))
    return lines


PEERS = {"jq", "grep", "zcat"}


def run_rows(rows, search, kind, path, size, forms, python, rounds, without=()):
    for label, line in commands(search, kind, path, forms, python):
        if label.split()[0] in without:
            continue
        if line is None:
            print(f"{search:<10} {kind:<6} {label:<18} skipped: not installed", flush=True)
            continue
        runs = [measure(line) for _ in range(rounds)]
        failed = [run["status"] for run in runs if run["status"] not in (0, 1)]
        seconds = statistics.median(run["seconds"] for run in runs)
        row = {
            "search": search, "input": kind, "file": path.name, "mb": size / 1e6, "command": label, "line": line,
            "seconds": seconds, "mb_per_s": size / 1e6 / seconds, "cpu": statistics.median(run["cpu"] for run in runs),
            "peak_mib": max(run["peak_kib"] for run in runs) / 1024, "out_lines": runs[0]["out_lines"],
            "out_bytes": runs[0]["out_bytes"],
            "status": runs[0]["status"],
        }
        # Every form of the search itself (not the peers) must write the same bytes as the first.
        first = next((other for other in rows if other["search"] == search and other["mb"] == row["mb"]
                      and other["command"].split()[0] not in PEERS), None)
        differs = len({run["digest"] for run in runs}) > 1 or (
            label.split()[0] not in PEERS and first is not None and first["digest"] != runs[0]["digest"])
        row["digest"] = runs[0]["digest"]
        rows.append(row)
        note = f"  FAILED with status {failed[0]}" if failed else "  OUTPUT DIFFERS" if differs else ""
        print(f"{search:<10} {kind:<6} {label:<18} {size / 1e6:>7.0f} {seconds:>8.2f} {row['mb_per_s']:>7.0f} "
              f"{row['cpu']:>7.2f} {row['peak_mib']:>8.1f} {row['out_lines']:>9}{note}", flush=True)


def control(label, prefix, path, rounds):
    """The same command as A and B, alternated: the ratio of their median wall times."""
    line = f"{shlex.join(prefix)} tokyo {shlex.quote(str(path))} --quiet --weights {shlex.quote(str(WEIGHTS_FILE))} --field name"
    a, b = [], []
    for _ in range(rounds):
        a.append(measure(line)["seconds"])
        b.append(measure(line)["seconds"])
    result = {"line": line, "a": a, "b": b, "ratio": statistics.median(b) / statistics.median(a),
              "spread": max(a + b) / min(a + b)}
    print(f"identical-build control, {rounds} rounds of {label}, selective, {path.name}: median B / A = {result['ratio']:.3f}, "
          f"slowest / fastest of all runs = {result['spread']:.3f}", flush=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--records", type=int, default=234_908, help="records in one copy of the catalog")
    parser.add_argument("--mb", type=int, default=500, help="megabytes, at least, of the catalog searched")
    parser.add_argument("--big-mb", type=int, default=2000, help="megabytes of the catalog for the memory of "
                        "--limit 10 (0: none)")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each row (its median time is shown)")
    parser.add_argument("--control-rounds", type=int, default=5, help="rounds of the identical-build control")
    parser.add_argument("--only", default="selective,broad,limit", help="the searches to run")
    parser.add_argument("--inputs", default="plain,gzip,stdin", help="the inputs to read: plain, gzip, stdin")
    parser.add_argument("--without", default="", help="peers left out, of: python (the Python reading path), jq, "
                        "grep, zcat")
    add_json_option(parser)
    args = parser.parse_args()

    searches = args.only.split(",")
    without = set(args.without.split(",")) - {""}
    kinds = args.inputs.split(",")
    if unknown := set(searches) - set(SEARCHES) or set(kinds) - {"plain", "gzip", "stdin"}:
        parser.error(f"unknown: {', '.join(sorted(unknown))}")
    plain, packed, big = catalogs(args.records, args.mb, args.big_mb)
    size = plain.stat().st_size
    forms = NATIVE_FORMS
    python = None if "python" in without else python_path()
    if not GNU_TIME:
        print("no /usr/bin/time: peak memory from getrusage, never below this Python's own size")
    print(f"{os.cpu_count()} cores; MB/s of the uncompressed JSON; CPU time of every process of the pipeline; "
          "peak memory of its largest process")
    print(f"{'search':<10} {'input':<6} {'command':<18} {'MB':>7} {'seconds':>8} {'MB/s':>7} {'cpu s':>7} "
          f"{'peak MiB':>8} {'lines out':>9}", flush=True)
    rows = []
    warm(plain)
    for search in searches:
        for kind in kinds:
            if kind == "gzip":
                warm(packed)
            run_rows(rows, search, kind, packed if kind == "gzip" else plain, size, forms, python, args.rounds,
                     without)
    if big is not None and "limit" in searches:
        warm(big)
        run_rows(rows, "limit", "plain", big, big.stat().st_size, forms, None, args.rounds)
    # The native search on every core.
    noise = control(*forms[1], plain, args.control_rounds) if args.control_rounds else None
    by_row = {(row["search"], row["input"], row["file"], row["command"]): row for row in rows}
    for row in rows:
        other = by_row.get((row["search"], row["input"], row["file"], "quorvel"))
        if row["command"] == "quorvel -j1" and other is not None:
            print(f"speed-up from one thread to {os.cpu_count()}, quorvel, {row['search']} {row['input']} "
                  f"{row['file']}: {row['seconds'] / other['seconds']:.2f}")
    write_json(args.json, "cli", runs=rows, control=[noise] if noise else [])


if __name__ == "__main__":
    main()
