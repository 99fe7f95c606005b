"""An example search: loads a weight table and ranks a small catalog against a few queries."""

import inspect
import json
import pathlib

import quorvel

HERE = pathlib.Path(__file__).parent


def main():
    print(f"quorvel exports {quorvel.__all__}")
    for name in quorvel.__all__:
        print(f"  {name}{inspect.signature(getattr(quorvel, name))}")
    print()

    weights = quorvel.load_mapping(str(HERE / "weights.json"))
    print(f"weights: {len(weights)} characters, e.g. 'đ' -> {weights['đ']}")
    catalog = json.loads((HERE / "catalog.json").read_text(encoding="utf-8"))

    for query, field_name in [
        ("cà phê", None),
        ("COFFEE black", None),
        ("ΚΑΦΕΣ", None),
        ("đá", "name"),
    ]:
        where = f" in field {field_name!r}" if field_name else ""
        print(f"\nquery {query!r}{where}:")
        for text in quorvel.loc(query, catalog, weights, field_name):
            record = json.loads(text)
            print(f"  {record['id']:>2}  {record['name']}")


if __name__ == "__main__":
    main()
