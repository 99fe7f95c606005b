"""loc against a small pure-Python model of its rules, on generated queries, records and
weights. The records hold one text value each, or are searched by a field name, so that the
order of values inside a search text plays no part."""

import json

from hypothesis import given, settings
from hypothesis import strategies as st

from quorvel import loc
from support import WHITE_SPACE

WHITE_SPACE_CHARACTERS = frozenset(map(chr, WHITE_SPACE))


def model_terms(lowered_query):
    terms, term = set(), ""
    for ch in lowered_query + " ":
        if ch in WHITE_SPACE_CHARACTERS:
            if term:
                terms.add(term)
            term = ""
        else:
            term += ch
    return terms


def model_score(text, weights):
    total = 0.0
    for position, ch in enumerate(text, 1):
        p = float(position)
        p = p * 0.1
        t = p * weights.get(ch, 0.0)
        total = total + t
    return total


def model_records(database_input):
    for item in database_input:
        if isinstance(item, dict):
            yield item
        else:
            yield from model_records(item)


def model_loc(query, database_input, mapping, field_name):
    """The rules of loc for records whose search text does not depend on the order of values.
    Python's own lowering is the Unicode default lowercase with the Final_Sigma rule."""
    weights = {key: float(value) for key, value in mapping.items()}
    lowered_query = query.lower()
    terms = model_terms(lowered_query)
    query_score = model_score(lowered_query, weights)
    candidates = []
    for record in model_records(database_input):
        if field_name is None:
            search_text = "".join(value + " " for value in record.values() if isinstance(value, str))
        elif isinstance(record.get(field_name), str):
            search_text = record[field_name]
        else:
            continue
        lowered = search_text.lower()
        count = sum(term in lowered for term in terms)
        if count:
            candidates.append((json.dumps(record), count, abs(query_score - model_score(lowered, weights))))
    candidates.sort(key=lambda candidate: (-candidate[1], candidate[2]))
    return [candidate[0] for candidate in candidates]


# Characters whose case data is the same in every Unicode version since long ago, so that the
# host's lowering and the module's agree; chosen to make matches, sigmas and expansions likely.
CHARACTERS = list("abcxyzABCXYZ '.") + [
    "\u0130",  # capital I with dot above: lowers to two characters
    "\u0307",  # combining dot above: case-ignorable
    "\u03a3", "\u03c3", "\u03c2", "\u039f", "\u03bf",  # sigmas and omicron
    "\u212a", "k",  # Kelvin sign lowers to k
    "\u00c9", "\u00e9", "\u1ec6", "\u1ec7", "\u00df",
    "\u00a0", "\u3000", "\t", "\x1f",
    "\U0001f600",
]
texts = st.text(st.sampled_from(CHARACTERS), max_size=10)
weights = st.one_of(
    st.floats(min_value=-1000, max_value=1000, allow_nan=False), st.integers(-50, 50), st.booleans()
)
mappings = st.dictionaries(st.sampled_from(CHARACTERS), weights, max_size=8)
others = st.one_of(st.integers(), st.none(), st.lists(texts, max_size=2), st.dictionaries(st.just("k"), texts))

one_text_records = st.fixed_dictionaries({"t": texts}, optional={"n": others, "m": others})
field_records = st.dictionaries(st.sampled_from(["f", "g", "F"]), st.one_of(texts, others), max_size=3)


def nested(records):
    return st.lists(st.one_of(records, st.lists(records, max_size=3), st.tuples(records)), max_size=8)


@settings(max_examples=400)
@given(query=texts, database_input=nested(one_text_records), mapping=mappings)
def test_records_with_one_text_value(query, database_input, mapping):
    assert loc(query, database_input, mapping) == model_loc(query, database_input, mapping, None)


@settings(max_examples=400)
@given(query=texts, database_input=nested(field_records), mapping=mappings)
def test_records_searched_by_field_name(query, database_input, mapping):
    assert loc(query, database_input, mapping, "f") == model_loc(query, database_input, mapping, "f")
