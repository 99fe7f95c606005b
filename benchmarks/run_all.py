"""Runs every benchmarks/bench_*.py in turn with this interpreter; extra arguments go to each.

    python benchmarks/run_all.py [--only loc,load_mapping] [arguments for every script]

Each script that takes --json writes its results to build/bench/<script>.json; they are then
gathered into docs/benchmarks.json (replacing the results of the scripts that ran, keeping the
others) and drawn into docs/benchmarks.png by plot.py. --only runs the named scripts alone
(bench_NAME.py).
"""

import argparse
import datetime
import json
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent
RESULTS = REPO / "build" / "bench"
GATHERED = REPO / "docs" / "benchmarks.json"
PICTURE = REPO / "docs" / "benchmarks.png"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--only", help="comma-separated names of the scripts to run (bench_NAME.py)")
    args, forwarded = parser.parse_known_args()
    scripts = sorted(HERE.glob("bench_*.py"))
    if args.only:
        names = {f"bench_{name}.py" for name in args.only.split(",")}
        scripts = [script for script in scripts if script.name in names]
        if len(scripts) != len(names):
            sys.exit(f"no such benchmark among: {', '.join(sorted(names))}")
    failed = []
    written = {}
    for script in scripts:
        print(f"=== {script.name}", flush=True)
        command = [sys.executable, str(script), *forwarded]
        result = RESULTS / f"{script.stem}.json"
        if "add_json_option" in script.read_text(encoding="utf-8"):
            result.unlink(missing_ok=True)
            command += ["--json", str(result)]
        if subprocess.run(command).returncode != 0:
            failed.append(script.name)
        elif result.is_file():
            written[script.stem] = json.loads(result.read_text(encoding="utf-8"))
        print(flush=True)
    if written:
        first = next(iter(written.values()))
        kept = json.loads(GATHERED.read_text(encoding="utf-8"))["results"] if GATHERED.is_file() else {}
        gathered = {
            "date": datetime.date.today().isoformat(),
            "machine": first["machine"],
            "python": first["python"],
            "command": " ".join(["python benchmarks/run_all.py", *sys.argv[1:]]) if sys.argv[1:] else "make bench",
            "results": {**kept, **written},
        }
        GATHERED.write_text(json.dumps(gathered, indent=1) + "\n", encoding="utf-8")
        print(f"results: {GATHERED.relative_to(REPO)}", flush=True)
        if subprocess.run([sys.executable, str(HERE / "plot.py"), str(GATHERED), str(PICTURE)]).returncode != 0:
            failed.append("plot.py")
    if failed:
        sys.exit(f"failed: {', '.join(failed)}")


if __name__ == "__main__":
    main()
