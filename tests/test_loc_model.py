"""loc against a small pure-Python model of its rules, on generated queries, records and
weights, for loc itself and for loc run whole with each kernel family. The records hold one text
value each, or are searched by a field name, so that the order of values inside a search text
plays no part."""

from hypothesis import given, settings
from hypothesis import strategies as st

from support.loc_model import python_loc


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
def test_records_with_one_text_value(loc_ways, query, database_input, mapping):
    expected = python_loc(query, database_input, mapping, None)
    for way, loc in loc_ways.items():
        assert loc(query, database_input, mapping) == expected, way


@settings(max_examples=400)
@given(query=texts, database_input=nested(field_records), mapping=mappings)
def test_records_searched_by_field_name(loc_ways, query, database_input, mapping):
    expected = python_loc(query, database_input, mapping, "f")
    for way, loc in loc_ways.items():
        assert loc(query, database_input, mapping, field_name="f") == expected, way
