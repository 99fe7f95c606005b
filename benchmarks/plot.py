"""Draws the results gathered by run_all.py (docs/benchmarks.json) into one picture.

    python benchmarks/plot.py [docs/benchmarks.json] [docs/benchmarks.png]

Left: the time of loc per record over catalogs of growing size, beside the floor (a Python loop
that imports json and calls json.dumps for every record, keeping the texts of the matching ones)
and loc written in plain Python. Right: the throughput of
load_mapping against json.load and orjson.loads, each followed by the same reduction to first
characters, over weight files of growing size. Needs matplotlib (the `bench` extra).
"""

import argparse
import json
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent


def draw_loc(axes, table):
    records = [row["records"] for row in table]
    for key, label, style in [
        ("python_ms", "loc in plain Python", "s--"),
        ("loc_ms", "quorvel.loc", "o-"),
        ("floor_ms", "floor: import json and json.dumps per record", "^:"),
    ]:
        axes.plot(records, [row[key] * 1e3 / row["records"] for row in table], style, label=label)
    axes.set_xscale("log")
    axes.set_xticks(records, [f"{count // 1000}k" for count in records])
    axes.minorticks_off()
    axes.set_ylim(bottom=0)
    axes.set_xlabel("records in the catalog")
    axes.set_ylabel("µs per record (less is better)")
    axes.set_title("loc: 3-term query, no field name")
    axes.legend(loc="center right")
    axes.grid(alpha=0.3)


def draw_load_mapping(axes, table):
    readers = [("quorvel_mb_s", "quorvel.load_mapping"), ("json_mb_s", "json.load + reduction"),
               ("orjson_mb_s", "orjson.loads + reduction")]
    readers = [(key, label) for key, label in readers if all(row.get(key) for row in table)]
    width = 0.8 / len(readers)
    highest = 0.0
    for index, (key, label) in enumerate(readers):
        positions = [number + (index - (len(readers) - 1) / 2) * width for number in range(len(table))]
        values = [row[key] for row in table]
        highest = max(highest, *values)
        bars = axes.bar(positions, values, width, label=label)
        axes.bar_label(bars, fmt="%.0f", fontsize=7)
    axes.set_xticks(range(len(table)), [f"{row['mb']:.0f} MB\n{row['entries']:,} keys" for row in table])
    axes.set_ylim(0, highest * 1.3)
    axes.set_ylabel("MB/s (more is better)")
    axes.set_title("load_mapping: weight files")
    axes.legend(loc="upper right", fontsize=8)
    axes.grid(axis="y", alpha=0.3)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source", nargs="?", type=pathlib.Path, default=REPO / "docs" / "benchmarks.json",
                        help="the gathered results (default: docs/benchmarks.json)")
    parser.add_argument("target", nargs="?", type=pathlib.Path, default=REPO / "docs" / "benchmarks.png",
                        help="the picture to write (default: docs/benchmarks.png)")
    args = parser.parse_args()
    source, target = args.source, args.target
    gathered = json.loads(source.read_text(encoding="utf-8"))
    results = gathered["results"]
    panels = [(draw_loc, results.get("bench_loc", {}).get("tables", {}).get("growth")),
              (draw_load_mapping, results.get("bench_load_mapping", {}).get("tables", {}).get("speed"))]
    panels = [(draw, table) for draw, table in panels if table]
    if not panels:
        sys.exit(f"{source}: no results of bench_loc or bench_load_mapping to draw")
    # Imported here, so that --help works without matplotlib.
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, len(panels), figsize=(6 * len(panels), 4.6), squeeze=False)
    for (draw, table), where in zip(panels, axes[0]):
        draw(where, table)
    figure.text(
        0.5, 0.01,
        f"{gathered['machine']}, Python {gathered['python']}, {gathered['date']}: `{gathered['command']}`",
        ha="center", fontsize=8, color="dimgray",
    )
    figure.tight_layout(rect=(0, 0.04, 1, 1))
    figure.savefig(target, dpi=110)
    print(f"picture: {target}")


if __name__ == "__main__":
    main()
