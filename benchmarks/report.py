"""Shared by the benchmark scripts: the --json option and the JSON file it writes."""

import datetime
import json
import os
import pathlib
import platform
import sys


def add_json_option(parser):
    parser.add_argument("--json", metavar="PATH", type=pathlib.Path, help="also write the results to PATH as JSON")


def machine():
    """One line naming the processor, the core count and the system of this machine."""
    processor = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    processor = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{processor}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def write_json(path, benchmark, **tables):
    """Writes `tables` (name -> list of row dicts) with what identifies the run."""
    if path is None:
        return
    document = {
        "benchmark": benchmark,
        "date": datetime.date.today().isoformat(),
        "python": sys.version.split()[0],
        "machine": machine(),
        "command": " ".join(["python", *sys.argv]),
        "tables": tables,
    }
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(document, indent=1) + "\n", encoding="utf-8")
