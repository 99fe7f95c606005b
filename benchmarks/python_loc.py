"""loc written in plain Python, the reference that the benchmarks time the module against.

It follows the same rules: records are dicts whose keys are all str, found depth first inside
lists, tuples and other sequences; every record is serialised with json.dumps; the search text
is the record's str values, each followed by a space (or the one named field); the query and
the texts are lowered with str.lower and matched as substrings; the ranking is by the number of
terms found, then by the distance of the position-weighted scores, ties in the order found.
"""

import collections.abc

WHITE_SPACE = frozenset(
    chr(c) for c in [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
)


def terms_of(lowered_query):
    terms, term = set(), []
    for ch in lowered_query:
        if ch in WHITE_SPACE:
            if term:
                terms.add("".join(term))
            term = []
        else:
            term.append(ch)
    if term:
        terms.add("".join(term))
    return terms


def positional_score(text, weights):
    total = 0.0
    for position, ch in enumerate(text, 1):
        total += (position * 0.1) * weights.get(ch, 0.0)
    return total


def records_of(item):
    if isinstance(item, dict):
        if all(isinstance(key, str) for key in item):
            yield item
    elif isinstance(item, str):
        return
    elif isinstance(item, collections.abc.Sequence):
        for element in list(item):
            yield from records_of(element)


def python_loc(query, database_input, mapping, field_name=None):
    weights = {key: float(value) for key, value in mapping.items()}
    candidates = []
    entries = []
    for record in records_of(database_input):
        text = __import__("json").dumps(record)
        if field_name is None:
            entries.append(("".join(value + " " for value in record.values() if isinstance(value, str)), text))
        elif isinstance(record.get(field_name), str):
            entries.append((record[field_name], text))
    lowered_query = query.lower()
    terms = terms_of(lowered_query)
    query_score = positional_score(lowered_query, weights)
    for search_text, text in entries:
        lowered = search_text.lower()
        count = sum(term in lowered for term in terms)
        if count:
            candidates.append((text, count, abs(query_score - positional_score(lowered, weights))))
    candidates.sort(key=lambda candidate: (-candidate[1], candidate[2]))
    return [candidate[0] for candidate in candidates]
