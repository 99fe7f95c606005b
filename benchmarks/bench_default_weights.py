"""Which weight table the quorvel command uses without --weights: each candidate ranks a catalog
of cities (tests/support/city_catalog.py) in which, as in real gazetteers, many places are named
after a town ("Paris Parish", "Saint Paris", "Parisville") and come before it, searched for each
town's exact name and for one name derived from it, as a user would, with --field name and
without. Reported: how often the place searched for comes first, the mean reciprocal rank of it,
and the time of one loc call over 10,000 records with that table (a large table costs time in
every call, and the command makes one a part).

    python benchmarks/bench_default_weights.py [--towns 400] [--seed 23] [--json PATH]
"""

import argparse
import random
import statistics
import time

import quorvel
from report import add_json_option, write_json
from support import city_catalog

# How a place is named after a town: "{}" is the town's name.
DERIVED = ["{} Parish", "Saint {}", "St. {}", "{}ville", "New {}", "Port {}", "{} Heights", "{} City",
           "North {}", "{}burg", "Lake {}", "{} Springs", "Fort {}", "{} Junction", "East {}"]


def make_places(towns, seed):
    """(records, targets): the catalog, and for each name searched for, lowered, the index of the
    record named exactly that. Every town has 2 to 6 places named after it just before it, each a
    copy of another city of the catalog under the derived name; names found more than once in
    the catalog are not searched for."""
    chooser = random.Random(seed)
    cities = city_catalog.make_catalog(towns * 3, seed)
    counts = {}
    for city in cities:
        counts[city["name"].lower()] = counts.get(city["name"].lower(), 0) + 1
    records, targets = [], {}
    for number, city in enumerate(cities):
        if number % 3 == 0 and counts[city["name"].lower()] == 1:
            for order, pattern in enumerate(chooser.sample(DERIVED, chooser.randint(2, 6))):
                name = pattern.format(city["name"])
                if order == 0 and name.lower() not in counts:
                    targets[name.lower()] = len(records)
                other = chooser.choice(cities)
                records.append({**other, "id": other["id"] + 1 + order, "name": name, "ascii_name": name.encode("ascii", "ignore").decode()})
            targets[city["name"].lower()] = len(records)
        records.append(city)
    return records, targets


def characters(test):
    return {character: 1.0 for character in map(chr, range(0x10000)) if test(character)}


def candidates():
    lowered = lambda character: character.lower() == character  # noqa: E731 - what lowering leaves
    return {
        "none (every character 0)": {},
        "ASCII letters and digits 1": {character: 1.0 for character in "abcdefghijklmnopqrstuvwxyz0123456789"},
        "letters 1 (U+0000-U+FFFF)": characters(lambda c: c.isalpha() and lowered(c)),
        "letters and digits 1 (U+0000-U+FFFF)": characters(lambda c: c.isalnum() and lowered(c)),
        "letters, digits and space 1": characters(lambda c: (c.isalnum() and lowered(c)) or c == " "),
        "every character 1 (U+0000-U+FFFF)": characters(lambda c: not "\ud800" <= c <= "\udfff" and lowered(c)),
    }


def ranks(records, targets, table, field_name):
    found = []
    for query, target in targets.items():
        texts = quorvel.loc(query, records, table, field_name)
        wanted = quorvel.loc(query, [records[target]], table, field_name)[0]
        found.append(texts.index(wanted) + 1)
    return found


def call_time(records, table):
    part = (records * (10_000 // len(records) + 1))[:10_000]
    times = []
    for _ in range(11):
        started = time.thread_time()
        quorvel.loc("paris", part, table, "name")
        times.append(time.thread_time() - started)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--towns", type=int, default=400, help="places searched for (each with 2 to 6 named after it)")
    parser.add_argument("--seed", type=int, default=23, help="of the generated catalog")
    add_json_option(parser)
    args = parser.parse_args()
    records, targets = make_places(args.towns, args.seed)
    print(f"{len(records)} places, {len(targets)} searched for by their exact name")
    print(f"{'table':<38} {'entries':>7} {'field':>6} {'first':>6} {'MRR':>6} {'ms/10k':>7}")
    rows = []
    for name, table in candidates().items():
        milliseconds = call_time(records, table) * 1000
        for field_name in ("name", None):
            found = ranks(records, targets, table, field_name)
            first = sum(rank == 1 for rank in found) / len(found)
            reciprocal = statistics.mean(1 / rank for rank in found)
            print(f"{name:<38} {len(table):>7} {field_name or '-':>6} {first:>6.1%} {reciprocal:>6.3f} {milliseconds:>7.1f}")
            rows.append({"table": name, "entries": len(table), "field": field_name, "first": first,
                         "mrr": reciprocal, "ms_per_10k": milliseconds})
    write_json(args.json, "default_weights", runs=rows)


if __name__ == "__main__":
    main()
