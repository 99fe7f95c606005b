"""Speed of loc on a synthetic catalog, against the floor F1 that no call can go below.

The catalog is deterministic: records of 4 to 6 text fields (English, Vietnamese and Greek
text) plus non-text fields, some of the records nested in sublists. loc must import json, look
up json.dumps and call it for every record it meets, and return the texts of the records that
match. The floor F1 is a plain Python loop that does exactly that: per record,
`__import__("json").dumps(record)`, keeping the texts of the records that the query matches
at their places in loc's result (the places are found from one loc call before timing, and
F1's result is checked to equal loc's). Everything loc does beyond F1 (the walk, lowering,
search, scoring, ranking) is its own cost; F1 in turn pays the interpreter's loop, which loc
does not.

Shapes: queries of 0, 1, 3 and 5 terms, each without and with a field name. Every round runs
loc and F1 once per shape, the two in alternating order, and times each on the thread's CPU
time (time.thread_time); loc/F1 is the median over the rounds of each round's ratio, which
cancels most of the drift of a shared machine.

Per-record costs (ns per record met) come from the test-only module's loc_phases, which runs
the steps of one loc call each in a batch of its own over all records and times each batch on
the thread's CPU time: walk = (the walk with every record serialised) - import - dumps; import
= importing json and looking up dumps as the walk does; dumps = json.dumps alone; prefilter
(which rules records out from their raw text), lowering and search (counting the terms) of the
records that pass it, scoring (qualifying records only) and ranking (the stable sort).
Each is the median over five runs. Batches are timed alone, so a step's cache misses are not
charged to another, and the parts do not add up exactly to a call.

A last table times the 3-term query over catalogs of growing size, to show that the time per
record stays flat, beside F1 and loc written in plain Python (tests/support/loc_model.py,
checked to give the same result). Run with `python benchmarks/bench_loc.py` (or `make
bench`); `--records N` changes the catalog size, `--rounds N` the number of timed rounds,
`--json PATH` also writes the tables as JSON.
"""

import argparse
import json
import random
import statistics
import time

import quorvel
from report import add_json_option, write_json
from support.loc_model import python_loc

ENGLISH = (
    "fresh iced black coffee tea milk sugar bread rice noodle soup beef chicken pork fish "
    "street market old town harbour station garden hotel room view breakfast dinner lunch "
    "large small hot cold sweet spicy organic local imported daily special family house"
).split()
VIETNAMESE = (
    "Cà phê sữa đá đen nóng Bánh mì thịt nướng Phở bò tái chín Bún chả Hà Nội Sài Gòn "
    "Đà Nẵng Huế Phố cổ Quận Phường Đường Nguyễn Trãi Lê Lợi Trần Hưng Đạo Chợ Bến Thành "
    "NGON RẺ ĐẶC BIỆT Mới Tươi Ngọt Cay Nước mắm Gạo Trà Đá Xanh"
).split()
GREEK = (
    "ΕΛΛΗΝΙΚΟΣ ΚΑΦΕΣ Φραπέ Ελληνικός καφές Αθήνα ΘΕΣΣΑΛΟΝΙΚΗ Πλάκα Οδός ΕΡΜΟΥ Σουβλάκι "
    "Χωριάτικη σαλάτα Μουσακάς Τυρόπιτα Μέλι Ελιές ΦΡΕΣΚΟ ΖΕΣΤΟ Κρύο Γλυκό ΠΑΡΑΔΟΣΙΑΚΟ "
    "Λεμόνι Ψωμί Νερό Κρασί ΤΑΒΕΡΝΑ Θάλασσα Σπίτι"
).split()
LANGUAGES = [ENGLISH, VIETNAMESE, GREEK]
TEXT_FIELDS = ["name", "category", "description", "city", "street", "note"]

QUERIES = {
    1: "coffee",
    3: "Phở bò ΚΑΦΕΣ",
    5: "fresh Cà phê Αθήνα tea",
}
FIELD_NAME = "description"

WEIGHTS = {
    "a": 1.0, "à": 1.5, "á": 1.5, "ă": 1.2, "â": 1.2, "đ": 2.0, "e": 0.8, "ê": 1.1, "i": 0.6,
    "o": 0.9, "ô": 1.1, "ơ": 1.1, "u": 0.7, "ư": 1.2, "c": 0.5, "f": 0.4, "p": 0.3, "h": 0.2,
    "t": 0.35, "n": 0.45, "s": 0.25, "r": 0.3, "m": 0.55, "b": 0.65, "l": 0.15,
    "α": 1.0, "ε": 0.9, "ο": 0.9, "φ": 1.3, "κ": 0.6, "ι": 0.7, "ς": 0.4, "σ": 0.4, "ρ": 0.3,
    " ": 0.05,
}


def phrase(rng, low, high):
    words = []
    for _ in range(rng.randint(low, high)):
        language = LANGUAGES[0] if rng.random() < 0.4 else rng.choice(LANGUAGES)
        words.append(rng.choice(language))
    return " ".join(words)


def make_record(rng, index):
    record = {"id": f"SKU-{index:07d}"}
    for field in rng.sample(TEXT_FIELDS[1:], rng.randint(3, 5)) + ["name"]:
        record[field] = phrase(rng, 8, 20) if field == "description" else phrase(rng, 1, 5)
    record["price"] = round(rng.uniform(1, 500_000), 2)
    record["stock"] = rng.randint(0, 1000)
    record["active"] = rng.random() < 0.9
    if rng.random() < 0.5:
        record["tags"] = [rng.choice(ENGLISH) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.2:
        record["size"] = {"w": rng.randint(1, 99), "h": rng.randint(1, 99)}
    return record


def make_catalog(count, seed=20261214):
    """`count` records, about one in ten of them inside a sublist (some two levels deep)."""
    rng = random.Random(seed)
    catalog = []
    index = 0
    while index < count:
        if rng.random() < 0.03 and count - index >= 4:
            group = [make_record(rng, index + k) for k in range(3)]
            group.append([make_record(rng, index + 3)])
            catalog.append(group)
            index += 4
        else:
            catalog.append(make_record(rng, index))
            index += 1
    return catalog


def flatten(catalog):
    for item in catalog:
        if isinstance(item, dict):
            yield item
        else:
            yield from flatten(item)


def search_text_bytes(records, field_name):
    if field_name is not None:
        return sum(len(r[field_name].encode()) for r in records if isinstance(r.get(field_name), str))
    return sum(len(v.encode()) + 1 for r in records for v in r.values() if isinstance(v, str))


def floor_f1(records, places, size):
    """F1: per record, import json, look up dumps and call it; keep the texts of the records
    that match at their places in loc's result (`places[i]` is -1 for a record that does not)."""
    kept = [None] * size
    for record, place in zip(records, places):
        text = __import__("json").dumps(record)
        if place >= 0:
            kept[place] = text
    return kept


def places_in_result(records, result):
    """Each record's index in loc's result, -1 when it is not there (record texts are unique)."""
    where = {text: place for place, text in enumerate(result)}
    assert len(where) == len(result), "two records serialise alike"
    return [where.get(json.dumps(record), -1) for record in records]


def interleaved(pairs, rounds):
    """Per pair (a, b) of jobs: each job's thread CPU times and the per-round ratios a/b, the two
    run in alternating order every round."""
    times = [([], []) for _ in pairs]
    for round_number in range(rounds):
        for (a, b), (a_times, b_times) in zip(pairs, times):
            order = ((a, a_times), (b, b_times)) if round_number % 2 == 0 else ((b, b_times), (a, a_times))
            for job, kept in order:
                start = time.thread_time()
                job()
                kept.append(time.thread_time() - start)
    return [(a_times, b_times, [x / y for x, y in zip(a_times, b_times)]) for a_times, b_times in times]


def thread_time_of(job):
    start = time.thread_time()
    job()
    return time.thread_time() - start


def phases_per_record(native, query, catalog, field, runs=5):
    """loc_phases as ns per record, each step the median over `runs` runs (the walk's own cost
    taken per run, then the median); None without the module."""
    if native is None:
        return None
    measured = [native.loc_phases(query, catalog, WEIGHTS, field) for _ in range(runs)]
    records = measured[0]["records"]
    for run in measured:
        run["walk"] = run["walk_serialise"] - run["import"] - run["dumps"]
    return {name: statistics.median(run[name] for run in measured) / records * 1e9 for name in PHASES}


PHASES = ["walk", "import", "dumps", "prefilter", "lowering", "search", "scoring", "ranking"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=11)
    add_json_option(parser)
    args = parser.parse_args()
    try:
        import _quorvel_testing as native
    except ImportError:
        native = None

    catalog = make_catalog(args.records)
    records = list(flatten(catalog))
    shapes = [(terms, field) for terms in [0, *QUERIES] for field in (None, FIELD_NAME)]
    pairs = []
    for terms, field in shapes:
        query = QUERIES.get(terms, "")
        result = quorvel.loc(query, catalog, WEIGHTS, field)
        places = places_in_result(records, result)
        assert floor_f1(records, places, len(result)) == result, "F1 and loc disagree"
        pairs.append((
            lambda q=query, f=field: quorvel.loc(q, catalog, WEIGHTS, f),
            lambda p=places, n=len(result): floor_f1(records, p, n),
        ))
    measured = interleaved(pairs, args.rounds)

    count = len(records)
    print(f"loc over {count:,} records ({len(catalog):,} top-level items), {args.rounds} interleaved rounds, thread CPU time")
    print("floor: per record __import__('json').dumps(record), keeping the matching texts in loc's order")
    print(f"{'terms':>5} {'field':>11} {'results':>8} {'loc ms':>8} {'floor ms':>8} {'loc/floor':>9} {'loc-floor ns/record':>19}")
    shape_rows = []
    for (terms, field), (loc_times, f1_times, ratios) in zip(shapes, measured):
        loc_ms, f1_ms = statistics.median(loc_times) * 1e3, statistics.median(f1_times) * 1e3
        ratio = statistics.median(ratios)
        results = len(quorvel.loc(QUERIES.get(terms, ""), catalog, WEIGHTS, field))
        gap = (loc_ms - f1_ms) / count * 1e6
        print(
            f"{terms:>5} {field or '-':>11} {results:>8} {loc_ms:>8.1f} {f1_ms:>8.1f} {ratio:>9.3f} {gap:>19.0f}"
        )
        shape_rows.append({
            "terms": terms, "field_name": field, "results": results, "loc_ms": loc_ms, "floor_ms": f1_ms,
            "ratio": ratio, "search_text_mb": search_text_bytes(records, field) / 1e6,
        })

    if native is None:
        print("\nper-record costs: the test-only module _quorvel_testing is not installed (make install)")
    else:
        print("\nper-record costs, ns per record (median of 5 runs of each step in a batch of its own)")
        print(f"{'terms':>5} {'field':>11} " + " ".join(f"{name:>8}" for name in PHASES))
        for (terms, field), row in zip(shapes, shape_rows):
            costs = phases_per_record(native, QUERIES.get(terms, ""), catalog, field)
            row["ns_per_record"] = costs
            print(f"{terms:>5} {field or '-':>11} " + " ".join(f"{costs[name]:>8.0f}" for name in PHASES))

    print("\ngrowth: 3 terms, no field name; python: loc in plain Python")
    print(f"{'records':>8} {'loc ms':>8} {'ns/record':>10} {'floor ms':>9} {'loc/floor':>9} {'python ms':>10} {'x loc':>6}")
    growth_rows = []
    for size in (args.records // 4, args.records // 2, args.records, args.records * 2):
        part = make_catalog(size)
        flat = list(flatten(part))
        result = quorvel.loc(QUERIES[3], part, WEIGHTS)
        places = places_in_result(flat, result)
        loc_job = lambda: quorvel.loc(QUERIES[3], part, WEIGHTS)  # noqa: E731
        f1_job = lambda: floor_f1(flat, places, len(result))  # noqa: E731
        python_job = lambda: python_loc(QUERIES[3], part, WEIGHTS)  # noqa: E731
        assert python_job() == result, "loc and its plain Python version disagree"
        rounds = max(3, args.rounds // 2)
        (loc_times, f1_times, ratios), = interleaved([(loc_job, f1_job)], rounds)
        python_time = thread_time_of(python_job)  # once: it is the slow one
        loc_time, f1_time = statistics.median(loc_times), statistics.median(f1_times)
        print(
            f"{size:>8} {loc_time * 1e3:>8.1f} {loc_time / size * 1e9:>10.0f} {f1_time * 1e3:>9.1f} "
            f"{statistics.median(ratios):>9.3f} {python_time * 1e3:>10.1f} {python_time / loc_time:>6.1f}"
        )
        growth_rows.append({
            "records": size, "loc_ms": loc_time * 1e3, "floor_ms": f1_time * 1e3, "python_ms": python_time * 1e3,
        })
    write_json(args.json, "loc", shapes=shape_rows, growth=growth_rows)


if __name__ == "__main__":
    main()
