"""Runs every benchmarks/bench_*.py in turn with this interpreter; extra arguments go to each.

Each script that takes --json writes its results to build/bench/<script>.json; they are then
gathered into docs/benchmarks.json and drawn into docs/benchmarks.png by plot.py.
"""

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
    failed = []
    written = {}
    for script in sorted(HERE.glob("bench_*.py")):
        print(f"=== {script.name}", flush=True)
        command = [sys.executable, str(script), *sys.argv[1:]]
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
        gathered = {
            "date": datetime.date.today().isoformat(),
            "machine": first["machine"],
            "python": first["python"],
            "command": " ".join(["make bench", *sys.argv[1:]]),
            "results": written,
        }
        GATHERED.write_text(json.dumps(gathered, indent=1) + "\n", encoding="utf-8")
        print(f"results: {GATHERED.relative_to(REPO)}", flush=True)
        if subprocess.run([sys.executable, str(HERE / "plot.py"), str(GATHERED), str(PICTURE)]).returncode != 0:
            failed.append("plot.py")
    if failed:
        sys.exit(f"failed: {', '.join(failed)}")


if __name__ == "__main__":
    main()
