"""loc written in plain Python: the model the tests compare loc with, and the reference the loc
benchmark times loc against.

It follows the same rules: records are dicts whose keys are all str, found depth first inside
lists, tuples and other sequences; every record is serialised with json.dumps; the search text
is the record's str values, each followed by a space (or the one named field); the query and
the texts are lowered with str.lower (the Unicode default lowercase with the Final_Sigma rule)
and matched as substrings; the ranking is by the number of terms found, then by the distance of
the position-weighted scores, ties in the order found. The scores are the same sequence of double
operations as loc's: position times 0.1, times the weight, added in text order.

Where it is simpler than loc: it walks lists, tuples and the other registered sequences only; it
has none of loc's handling of lone surrogates, of keys with the same text, or of nesting past the
bound; and str.lower follows the host's Unicode version. The tests that compare with it keep to
inputs where none of that matters.
"""

import collections.abc

from . import WHITE_SPACE

WHITE_SPACE_CHARACTERS = frozenset(map(chr, WHITE_SPACE))


def terms_of(lowered_query):
    terms, term = set(), []
    for ch in lowered_query:
        if ch in WHITE_SPACE_CHARACTERS:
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
