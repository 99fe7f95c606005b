"""Searching in parts: loc over consecutive slices of the input, then loc once more over the
records of the partial results (each JSON text loaded back, slices in order), gives exactly the
result of one call over the whole input; and keeping only the first k texts of every partial
result still gives the first k texts of the whole."""

import json

from hypothesis import given, settings
from hypothesis import strategies as st

from quorvel import loc

# Few distinct characters, so that terms match often and scores tie often; the sigma, the dotted
# capital I and a character outside the BMP take the lowering's less common paths.
LETTERS = list("abAB") + ["\u03a3", "\u0130", "\u00e9", "\U0001f600"]
CHARACTERS = LETTERS + [" ", "\u3000"]
texts = st.text(st.sampled_from(CHARACTERS), max_size=12)
# Mostly terms of one letter, so that most records match some terms and match counts differ.
terms = st.one_of(st.sampled_from(LETTERS), st.text(st.sampled_from(LETTERS), min_size=2, max_size=3))
words = st.lists(terms, min_size=1, max_size=3).map(" ".join)
queries = st.one_of(words, words, words, texts)
# Values that are not texts (one strategy, so that texts stay two thirds of all values): they
# reach the JSON text only, and must come back from it unchanged.
others = st.sampled_from([0, -7, 10**20, 1.5, -0.0, 1e300, float("inf"), True, None, [], ["a"], ("A", 1), {"a": "B"}])
values = st.one_of(st.text(st.sampled_from(CHARACTERS), min_size=1, max_size=12), texts, others)
records = st.dictionaries(st.sampled_from(["f", "g", "h", ""]), values, min_size=1, max_size=4)
# Top-level items: records, lists of records, and things that are passed over.
items = st.one_of(records, records, records, st.lists(records, max_size=3), st.tuples(records), texts, st.integers())
mappings = st.dictionaries(
    st.sampled_from(CHARACTERS), st.floats(min_value=-100, max_value=100, allow_nan=False), max_size=6
)


@st.composite
def partitioned(draw):
    """A top-level list and the slices it is cut into: consecutive, covering it, some empty."""
    database_input = draw(st.lists(items, min_size=2, max_size=16))
    cuts = sorted(draw(st.lists(st.integers(0, len(database_input)), max_size=5)))
    bounds = [0, *cuts, len(database_input)]
    return database_input, [database_input[low:high] for low, high in zip(bounds, bounds[1:])]


def merged(query, parts, mapping, field_name, keep=None):
    partial = [loc(query, part, mapping, field_name)[:keep] for part in parts]
    union = [json.loads(text) for texts in partial for text in texts]
    return loc(query, union, mapping, field_name)[:keep]


@settings(max_examples=500)
@given(
    query=queries, cut=partitioned(), mapping=mappings,
    field_name=st.sampled_from([None, "f", ""]), keep=st.integers(1, 4),
)
def test_partial_results_merge_into_the_whole(query, cut, mapping, field_name, keep):
    database_input, parts = cut
    whole = loc(query, database_input, mapping, field_name)
    assert merged(query, parts, mapping, field_name) == whole
    assert merged(query, parts, mapping, field_name, keep) == whole[:keep]
