"""Speed of loc on a synthetic catalog, against the host work that no call can avoid.

The catalog is deterministic: records of 4 to 6 text fields (English, Vietnamese and Greek
text) plus non-text fields, some of the records nested in sublists. loc must call json.dumps
once for every record it meets, so the floor is a plain Python loop that does exactly that
over the same records, timed in the same run. The report gives, for queries of 1, 3 and 5
terms with and without a field name:

- loc: the best time of a call;
- floor: the best time of the json.dumps loop;
- ratio: loc / floor (1.00 would mean that the module's own work costs nothing);
- own: loc - floor, everything the call adds to the json.dumps calls;
- matching: loc - the same call with an empty query (which collects and serialises every
  record but lowers, matches and scores nothing), and that per MB of search text, the search
  text being what loc lowers and matches (every text value plus a space, or the named field).
  What remains of `own` is the walk and the per-record import of json.

A second table times one query over catalogs of growing size, to show that the time per
record stays flat, beside the floor and loc written in plain Python (benchmarks/python_loc.py,
checked to give the same result). Run with `python benchmarks/bench_loc.py` (or `make bench`);
`--records N` changes the catalog size, `--rounds N` the number of timed rounds, `--json PATH`
also writes both tables as JSON.
"""

import argparse
import json
import random
import time

import quorvel
from python_loc import python_loc
from report import add_json_option, write_json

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


def dumps_loop(records):
    for record in records:
        json.dumps(record)


def best_times(jobs, rounds):
    """Runs every job once per round, interleaved, and keeps each job's best time."""
    best = [float("inf")] * len(jobs)
    for _ in range(rounds):
        for k, job in enumerate(jobs):
            start = time.perf_counter()
            job()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=7)
    add_json_option(parser)
    args = parser.parse_args()

    catalog = make_catalog(args.records)
    records = list(flatten(catalog))
    shapes = [(terms, field) for terms in [0, *QUERIES] for field in (None, FIELD_NAME)]
    jobs = [lambda: dumps_loop(records)]
    for terms, field in shapes:
        jobs.append(lambda q=QUERIES.get(terms, ""), f=field: quorvel.loc(q, catalog, WEIGHTS, f))
    # Warm up: the host caches each str's UTF-8 form on first use.
    for job in jobs:
        job()
    times = best_times(jobs, args.rounds)
    floor = times[0]

    print(f"loc over {len(records):,} records ({len(catalog):,} top-level items), best of {args.rounds} rounds")
    print(f"floor: json.dumps for every record in a Python loop: {floor * 1e3:.1f} ms")
    print(
        f"{'terms':>5} {'field':>11} {'results':>8} {'loc ms':>8} {'ratio':>6} {'own ms':>7} "
        f"{'matching ms':>11} {'MB text':>8} {'matching ms/MB':>15}"
    )
    collection_only = {field: elapsed for (terms, field), elapsed in zip(shapes, times[1:]) if terms == 0}
    shape_rows, growth_rows = [], []
    for (terms, field), elapsed in zip(shapes, times[1:]):
        results = len(quorvel.loc(QUERIES.get(terms, ""), catalog, WEIGHTS, field))
        megabytes = search_text_bytes(records, field) / 1e6
        matching = elapsed - collection_only[field]
        print(
            f"{terms:>5} {field or '-':>11} {results:>8} {elapsed * 1e3:>8.1f} {elapsed / floor:>6.3f} "
            f"{(elapsed - floor) * 1e3:>7.1f} {matching * 1e3:>11.1f} {megabytes:>8.2f} "
            f"{matching * 1e3 / megabytes:>15.2f}"
        )
        shape_rows.append({
            "terms": terms, "field_name": field, "results": results, "loc_ms": elapsed * 1e3,
            "floor_ms": floor * 1e3, "matching_ms": matching * 1e3, "search_text_mb": megabytes,
        })

    print("\ngrowth: 3 terms, no field name; python: loc in plain Python")
    print(f"{'records':>8} {'loc ms':>8} {'ns/record':>10} {'floor ms':>9} {'ratio':>6} {'python ms':>10} {'x loc':>6}")
    for count in (args.records // 4, args.records // 2, args.records, args.records * 2):
        part = make_catalog(count)
        flat = list(flatten(part))
        loc_job = lambda: quorvel.loc(QUERIES[3], part, WEIGHTS)  # noqa: E731
        floor_job = lambda: dumps_loop(flat)  # noqa: E731
        python_job = lambda: python_loc(QUERIES[3], part, WEIGHTS)  # noqa: E731
        assert loc_job() == python_job(), "loc and its plain Python version disagree"
        loc_time, floor_time, python_time = best_times([loc_job, floor_job, python_job], max(3, args.rounds // 2))
        print(
            f"{count:>8} {loc_time * 1e3:>8.1f} {loc_time / count * 1e9:>10.0f} {floor_time * 1e3:>9.1f} "
            f"{loc_time / floor_time:>6.3f} {python_time * 1e3:>10.1f} {python_time / loc_time:>6.1f}"
        )
        growth_rows.append({
            "records": count, "loc_ms": loc_time * 1e3, "floor_ms": floor_time * 1e3, "python_ms": python_time * 1e3,
        })
    write_json(args.json, "loc", shapes=shape_rows, growth=growth_rows)


if __name__ == "__main__":
    main()
