"""loc: argument conversion, the weight table, lowering and matching, scoring and ranking."""

import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from quorvel import loc
from support import Distinct, FloatRaising, internal_failure_message
from support.loc_model import positional_score, python_loc, terms_of

pytestmark = pytest.mark.architecture


def ranked(query, texts, mapping, field_name="t"):
    """The texts of the records {field_name: text} that qualify, in ranked order."""
    result = loc(query, [{field_name: text} for text in texts], mapping, field_name)
    assert all(type(item) is str for item in result)
    return [json.loads(item)[field_name] for item in result]


# ---------------------------------------------------------------------------------------
# Converting `mapping`
# ---------------------------------------------------------------------------------------


class TypeErrorSubclass(TypeError):
    pass


class MinusOne:
    def __float__(self):
        return -1.0


@pytest.mark.parametrize(
    "mapping, kind, message",
    [
        ([], TypeError, "argument 'mapping': 'list' object cannot be converted to 'PyDict'"),
        (None, TypeError, "argument 'mapping': 'NoneType' object cannot be converted to 'PyDict'"),
        ({1: 1.0}, TypeError, "argument 'mapping': 'int' object cannot be converted to 'PyString'"),
        ({"a": 1.0, b"b": 1.0}, TypeError, "argument 'mapping': 'bytes' object cannot be converted to 'PyString'"),
        ({"ab": 1.0}, ValueError, "expected a string of length 1"),
        ({"": 1.0}, ValueError, "expected a string of length 1"),
        ({"e\u0301": 1.0}, ValueError, "expected a string of length 1"),
        ({"a": 1.0, "bc": "not even looked at"}, ValueError, "expected a string of length 1"),
        ({"a": "1.0"}, TypeError, "argument 'mapping': must be real number, not str"),
        ({"a": None}, TypeError, "argument 'mapping': must be real number, not NoneType"),
        ({"a": 10**400}, OverflowError, "int too large to convert to float"),
        ({"a": FloatRaising(ValueError("no"))}, ValueError, "no"),
        ({"a": FloatRaising(TypeErrorSubclass("kept"))}, TypeErrorSubclass, "kept"),
        ({"a": FloatRaising(TypeError("worded"))}, TypeError, "argument 'mapping': worded"),
    ],
)
def test_bad_mapping_is_reported_as_the_conversion_says(mapping, kind, message):
    with pytest.raises(BaseException) as info:
        loc("q", [{"t": "q"}], mapping)
    assert type(info.value) is kind
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_a_key_with_a_lone_surrogate_fails_with_the_hosts_encoding_error():
    with pytest.raises(UnicodeEncodeError) as info:
        loc("q", [], {"\udc80": 1.0})
    assert "mapping" not in str(info.value)


def test_a_reworded_weight_error_keeps_its_cause():
    cause = ValueError("underneath")

    class Chained:
        def __float__(self):
            raise TypeError("outer") from cause

    with pytest.raises(TypeError) as info:
        loc("q", [], {"a": Chained()})
    assert str(info.value) == "argument 'mapping': outer"
    assert info.value.__cause__ is cause

    # Without a cause the new error has none, and the original is not its context either.
    with pytest.raises(TypeError) as info:
        loc("q", [], {"a": FloatRaising(TypeError("plain"))})
    assert info.value.__cause__ is None
    assert info.value.__suppress_context__
    assert info.value.__context__ is None


@pytest.mark.parametrize("error", [TypeErrorSubclass("narrow"), ValueError("value"), ZeroDivisionError("zero")])
def test_other_weight_errors_pass_as_the_very_same_object(error):
    with pytest.raises(type(error)) as info:
        loc("q", [], {"a": FloatRaising(error)})
    assert info.value is error


@pytest.mark.parametrize(
    "weight",
    [
        pytest.param(True, id="True"),
        pytest.param(1, id="int"),
        pytest.param(1.0, id="float"),
        pytest.param(MinusOne(), id="__float__ -1.0"),
        pytest.param(-1, id="-1"),
        pytest.param(float("-0.0"), id="-0.0"),
        pytest.param(2**53 + 1, id="big int"),
        pytest.param(type("F", (float,), {})(1.5), id="float subclass"),
    ],
)
def test_every_weight_the_host_converts_ranks_like_the_same_float(weight):
    texts = ["xa", "axxxxxx", "xxxa", "a", "xxa", "aa", "xxxxxxa"]
    assert ranked("a", texts, {"a": weight}) == ranked("a", texts, {"a": float(weight)})


def test_a_dict_subclass_is_a_mapping():
    class Weights(dict):
        def items(self):
            raise AssertionError("the stored items are read directly")

    texts = ["xxxa", "a", "xa"]
    assert ranked("a", texts, Weights(a=1.0)) == ["a", "xa", "xxxa"]


NAN = float("nan")


@pytest.mark.parametrize(
    "mapping, fails",
    [
        pytest.param({Distinct("n"): NAN, "n": 1.0}, False, id="later number"),
        pytest.param({"n": 1.0, Distinct("n"): NAN}, True, id="later NaN"),
        pytest.param({Distinct("n"): NAN, Distinct("n"): 2.0}, False, id="two own keys"),
    ],
)
def test_the_later_of_two_keys_with_one_character_gives_the_weight(mapping, fails):
    # A NaN weight for "n" makes the two distances unordered; any number orders them.
    call = lambda: ranked("n", ["n", "xn"], mapping)  # noqa: E731
    if fails:
        assert "NaN" in internal_failure_message(call)
    else:
        assert call() == ["n", "xn"]


def add_a_key(mapping):
    mapping["z"] = 1.0


def swap_keys(mapping):
    del mapping["a"]  # drops the last other reference to the weight being converted
    mapping["b"] = 2.0


@pytest.mark.parametrize(
    "change, others, message",
    [
        pytest.param(add_a_key, {"b": 2.0}, "dictionary changed size during iteration", id="adds-a-key"),
        pytest.param(swap_keys, {}, "dictionary keys changed during iteration", id="swaps-keys"),
    ],
)
def test_a_weight_that_changes_the_mapping_ends_the_call(change, others, message):
    mapping = {}

    class Changes:
        def __float__(self):
            change(mapping)
            return 1.0

    mapping["a"] = Changes()
    mapping.update(others)
    assert internal_failure_message(lambda: loc("q", [], mapping)) == message


def test_mapping_and_database_input_are_left_unchanged():
    mapping = {"a": 1, "b": True}
    records = [{"t": "ab"}, [{"t": "ba"}]]
    loc("a", records, mapping)
    assert mapping == {"a": 1, "b": True} and type(mapping["a"]) is int
    assert records == [{"t": "ab"}, [{"t": "ba"}]]


# ---------------------------------------------------------------------------------------
# Lowering and matching
# ---------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "query, texts, expected",
    [
        pytest.param("Cat cat CAT", ["a cat", "CAT", "dog"], ["a cat", "CAT"], id="one term however written"),
        pytest.param("cat", ["Concatenate", "ca t"], ["Concatenate"], id="inside longer words"),
        pytest.param("cat,", ["Concatenate", "cat, dog"], ["cat, dog"], id="punctuation is part of a term"),
        pytest.param("caf\u00e9", ["cafe", "cafe\u0301", "CAF\u00c9"], ["CAF\u00c9"], id="no accent folding"),
        # U+0130 lowers to i followed by U+0307, in the query and in the texts.
        pytest.param("\u0130", ["\u0130", "i\u0307", "i", "I"], ["\u0130", "i\u0307"], id="dotted capital I"),
        pytest.param("i", ["\u0130", "x"], ["\u0130"], id="i inside dotted capital I"),
        # A capital sigma at the end of a word lowers to the final form.
        pytest.param(
            "\u039f\u0394\u039f\u03a3", ["\u039f\u0394\u039f\u03a3 \u039c\u039f\u03a5", "\u039f\u0394\u039f\u03a3\u039c\u039f\u03a5"], ["\u039f\u0394\u039f\u03a3 \u039c\u039f\u03a5"],
            id="final sigma",
        ),
        pytest.param("\u03c3", ["\u039f\u0394\u039f\u03a3\u039c\u039f\u03a5", "\u039f\u0394\u039f\u03a3"], ["\u039f\u0394\u039f\u03a3\u039c\u039f\u03a5"], id="medial sigma"),
        pytest.param("K", ["\u212a", "k"], ["\u212a", "k"], id="Kelvin sign"),
        pytest.param(
            "\U00016ea0", ["\U00016ebb", "x", "\U00016ea0"], ["\U00016ebb", "\U00016ea0"], id="Unicode 17 capitals"
        ),
        pytest.param("\u1eea", ["\u1eeb", "\u1eea", "u"], ["\u1eeb", "\u1eea"], id="Vietnamese"),
        pytest.param("\u00df", ["STRASSE", "stra\u00dfe"], ["stra\u00dfe"], id="no case folding"),
        pytest.param("an ana", ["an", "Banana"], ["Banana", "an"], id="overlapping terms both count"),
        pytest.param("na na na", ["x na", "banana"], ["x na", "banana"], id="a repeated term counts once"),
        pytest.param("ban banana", ["ban", "banana"], ["banana", "ban"], id="a term inside another counts"),
        pytest.param("", ["", " ", "x"], [], id="empty query"),
        pytest.param(" \t\u3000\u2028 ", ["", " ", "x"], [], id="whitespace only"),
        pytest.param("x\u00a0y", ["x", "y", "xy"], ["xy", "x", "y"], id="no-break space separates terms"),
        pytest.param("x\u001fy", ["x", "x\u001fy"], ["x\u001fy"], id="unit separator is no whitespace"),
        pytest.param(
            "nul\x00", ["nul\x00", "nul", "xxnul", "xxxxxxxxxxxxxxxxxxxxxxnul"], ["nul\x00"], id="NUL is a character"
        ),
        pytest.param("\U0001f600", ["a\U0001f600b", "a\ufffdb"], ["a\U0001f600b"], id="astral character"),
    ],
)
def test_lowered_terms_match_lowered_texts(query, texts, expected):
    assert ranked(query, texts, {}) == expected


@pytest.mark.parametrize(
    "record, query, matches",
    [
        ({"a": "\u039f\u0394\u039f\u03a3", "b": "\u039c\u039f\u03a5"}, "\u03bf\u03b4\u03bf\u03c2 \u03bc", True),
        ({"a": "\u039f\u0394\u039f\u03a3", "b": "\u039c\u039f\u03a5"}, "\u03bf\u03b4\u03bf\u03c3", False),
        ({"a": "\u0391\u0392", "b": "\u03a3"}, "\u03c3", True),  # no cased letter before it in its value
        ({"a": "\u0391\u0392", "b": "\u03a3"}, "\u03c2", False),
        ({"a": "\u03a3", "b": "\u0391\u0392"}, "\u03c3 \u03b1\u03b2", True),
        ({"a": "\u0391\u03a3'", "b": "'\u0391"}, "\u03b1\u03c2'", True),  # the apostrophe is skipped
    ],
)
def test_sigma_context_ends_at_the_space_between_values(record, query, matches):
    assert loc(query, [record], {}) == ([json.dumps(record)] if matches else [])


def test_an_empty_query_still_collects_every_record(dumps_calls):
    records = [{"t": "x"}, [{"t": "y"}, {"u": 1}]]
    assert loc(" ", records, {}) == []
    assert dumps_calls == [{"t": "x"}, {"t": "y"}, {"u": 1}]


def test_an_empty_query_still_reports_a_serialisation_failure():
    message = internal_failure_message(lambda: loc("", [{"t": {1, 2}}], {}))
    assert "set" in message


# ---------------------------------------------------------------------------------------
# Scoring: exact arithmetic in a fixed order
# ---------------------------------------------------------------------------------------

# Each case proves one exact score: the query's score is compared with two records whose
# scores are one double apart, and only the exact value is closer to the intended one. The
# term "q" carries no weight and makes every record qualify with one matched term.
@pytest.mark.parametrize(
    "query, mapping, exact, rounded_otherwise",
    [
        # ((3 * 0.1) * 10) = 3.0000000000000004; (3 * 10) * 0.1 and 3 * (0.1 * 10) give 3.0.
        pytest.param("xxz q", {"z": 10.0}, 30.000000000000004, 30.0, id="multiply by a tenth first"),
        # 0.1 * 1 + 0.2 * 2 + 0.30000000000000004 * 3 = 1.4000000000000001 summed left to right;
        # (i * w) * 0.1 gives 1.4, summing right to left gives 1.4000000000000004.
        pytest.param("abc q", {"a": 1.0, "b": 2.0, "c": 3.0}, 14.0, 13.999999999999998, id="sum in character order"),
    ],
)
def test_scores_follow_the_fixed_order_of_operations(query, mapping, exact, rounded_otherwise):
    # A probe character at position 1 scores 0.1 * weight: these weights give the exact score
    # and the score that a wrong order of operations would give.
    weights = dict(mapping, e=exact, r=rounded_otherwise)
    assert 0.1 * exact != 0.1 * rounded_otherwise
    assert ranked(query, ["rq", "eq"], weights) == ["eq", "rq"]
    assert ranked(query, ["eq", "rq"], weights) == ["eq", "rq"]


def test_the_query_score_counts_its_whitespace():
    # " ab" scores 0.5 and "ab" 0.30000000000000004 with a = b = 1: the same term, other scores.
    weights = {"a": 1.0, "b": 1.0}
    assert ranked(" ab", ["ab", " ab"], weights) == [" ab", "ab"]
    assert ranked("ab", [" ab", "ab"], weights) == ["ab", " ab"]


def test_positions_count_characters_not_bytes_or_code_units():
    # With a = 1 the query "a" scores 0.1; the records score 0.2, 0.5, 0.30000000000000004 by
    # characters, but the second and third would swap by UTF-8 bytes or tie by UTF-16 units.
    order = ranked("a", ["xa", "xxxxa", "\U0001f600\U0001f600a"], {"a": 1.0})
    assert order == ["xa", "\U0001f600\U0001f600a", "xxxxa"]


@pytest.mark.parametrize("character", ["\u00e9", "\u07ff", "\u0800", "\u1ec7", "\uffff", "\U00010000", "\U0010ffff"])
@pytest.mark.parametrize("others", [pytest.param(0, id="alone"), pytest.param(3000, id="among many")])
def test_a_weight_applies_to_its_character_whatever_its_encoded_length(character, others):
    # The query "q" scores 0.0; the character at positions 2 to 4, at 2, and at 3.
    mapping = {chr(0x800 + i): 0.0 for i in range(others)} | {"\u00ff": 5.0, character: 1.0}
    texts = ["q" + character * 3, "q" + character, "qx" + character]
    assert ranked("q", texts, mapping) == ["q" + character, "qx" + character, "q" + character * 3]


def test_scores_use_the_lowered_texts():
    # The weight for "A" never applies; the weight for "a" applies to "A" in query and text.
    assert ranked("xa", ["xaaaa", "XA", "xa"], {"A": 100.0}) == ["xaaaa", "XA", "xa"]
    assert ranked("XA", ["xaaaa", "xa", "Xa"], {"a": 1.0}) == ["xa", "Xa", "xaaaa"]
    # "İ q" lowers to "i", U+0307, " ", "q": U+0307 at 2 scores 0.2, as in the second record.
    assert ranked("\u0130 q", ["q", "x\u0307q"], {"\u0307": 1.0}) == ["x\u0307q", "q"]


def test_a_space_weight_applies_to_the_space_after_each_value():
    # Without a field name "ab" is searched as "ab " (space at 3) and "xabx" as "xabx " (space
    # at 5); the query "ab" has no space, so the closer record is the shorter one.
    records = [{"t": "xabx"}, {"t": "ab"}]
    result = [json.loads(item)["t"] for item in loc("ab", records, {" ": 1.0})]
    assert result == ["ab", "xabx"]
    # With a field name nothing is added, so both score 0.0 and keep their order.
    result = [json.loads(item)["t"] for item in loc("ab", records, {" ": 1.0}, "t")]
    assert result == ["xabx", "ab"]


def test_values_enter_the_search_text_in_the_dicts_order():
    # "x y " puts y at 3, "y x " puts y at 1: the query "x" scores 0.0, so the second is closer.
    records = [{"a": "x", "b": "y"}, {"b": "y", "a": "x"}]
    assert loc("x", records, {"y": 1.0}) == ['{"b": "y", "a": "x"}', '{"a": "x", "b": "y"}']


# ---------------------------------------------------------------------------------------
# Ranking
# ---------------------------------------------------------------------------------------


INF = float("inf")


@pytest.mark.parametrize(
    "query, texts, mapping, expected",
    [
        # The query scores 0.0: "alpha" is at distance 0.0, the others far away.
        pytest.param(
            "alpha beta", ["alpha", "zzzz alpha beta", "zzzz beta"], {"z": 1000.0},
            ["zzzz alpha beta", "alpha", "zzzz beta"], id="more matched terms first whatever the distance",
        ),
        pytest.param(
            "a b", ["b", "a b", "a", "b a", "ab"], {}, ["a b", "b a", "ab", "b", "a"],
            id="an empty mapping keeps collection order within a match count",
        ),
        pytest.param("a", ["ya", "za", "a", "wa"], {"a": 1.0}, ["a", "ya", "za", "wa"],
                     id="equal distances keep collection order"),
        # A NaN distance fails only when another candidate has its match count.
        pytest.param("n", ["n"], {"n": NAN}, ["n"], id="single NaN"),
        pytest.param("n m", ["n m", "n"], {"n": NAN}, ["n m", "n"], id="NaN alone at its count"),
        pytest.param("n m", ["n", "x", "m n"], {"n": NAN}, ["m n", "n"], id="NaN count shared by no one"),
        # An infinite weight met only in a text puts that record after the others; two such
        # records keep their order.
        pytest.param("q", ["qi", "q", "iq", "xq"], {"i": INF}, ["q", "xq", "qi", "iq"], id="+inf distances"),
        pytest.param("q", ["qi", "q"], {"i": -INF}, ["q", "qi"], id="-inf weight"),
    ],
)
def test_ranking(query, texts, mapping, expected):
    assert ranked(query, texts, mapping) == expected


def test_the_timing_of_each_step_ranks_as_loc_does(native):
    records = [{"t": "n"}, {"t": "xn"}, {"t": "y"}]
    phases = native.loc_phases("n", records, {"n": 1.0}, "t")
    assert (phases["records"], phases["candidates"]) == (3, 2)
    assert "NaN" in internal_failure_message(lambda: native.loc_phases("n", records, {"n": NAN}, "t"))


@pytest.mark.parametrize(
    "candidates, order",
    [
        ([], []),
        ([(1, 2.0), (3, 9.0), (1, 0.5), (3, 9.0), (2, INF)], [1, 3, 4, 2, 0]),
        ([(1, NAN), (2, NAN), (3, 0.0)], [2, 1, 0]),  # each NaN alone at its count
        ([(2, 1.0), (1, NAN), (2, NAN)], None),
        ([(1, NAN), (1, NAN)], None),
    ],
)
def test_the_ranking_stage_ranks_candidates_that_carry_no_python_object(native, candidates, order):
    # None is the stage's "no order", which loc turns into its InternalFailure.
    assert native.rank(candidates) == order


SEARCH_TEXT_CHARACTERS = "aAbΣσς ßÉé文😀x-"


@settings(max_examples=300)
@given(
    query=st.text(SEARCH_TEXT_CHARACTERS, max_size=6),
    pieces=st.lists(st.text(SEARCH_TEXT_CHARACTERS, max_size=10), max_size=4),
    weights=st.dictionaries(st.sampled_from("abσς éx文😀"), st.floats(-100, 100), max_size=5),
    spaced=st.booleans(),
)
def test_a_search_text_matches_alike_from_strs_and_from_utf8(native, query, pieces, weights, spaced):
    # loc matches pieces of strs read in place, the file scanner pieces of UTF-8 text: the same
    # stages must give both the model's count and distance.
    if not spaced:
        pieces = pieces[:1]  # a named field: one piece, no space after it
    text = "".join(piece + " " for piece in pieces) if spaced else "".join(pieces)
    lowered, lowered_query = text.lower(), query.lower()
    count = sum(term in lowered for term in terms_of(lowered_query))
    expected = None
    if count:
        expected = (count, abs(positional_score(lowered_query, weights) - positional_score(lowered, weights)))
    assert native.search_text(query, pieces, weights, spaced) == (expected, expected)


@settings(max_examples=200)
@given(
    texts=st.lists(st.text("abcxyz ", max_size=12), min_size=2, max_size=300),
    weights=st.dictionaries(
        st.sampled_from("abcyz "),
        st.one_of(st.floats(-1e6, 1e6), st.sampled_from([0.0, -0.0, 5e-324, 1e-300])),
        max_size=6,
    ),
    with_infinity=st.booleans(),
)
def test_many_candidates_ranked_as_by_a_stable_comparison_sort(texts, weights, with_infinity):
    # Many candidates, with distances of every magnitude (and +inf where "x" occurs), in every
    # order of match counts: the same order as the model's stable sort.
    mapping = dict(weights, x=INF) if with_infinity else weights
    records = [{"t": text} for text in texts]
    assert loc("a b c", records, mapping) == python_loc("a b c", records, mapping, None)


@pytest.mark.parametrize(
    "query, texts, mapping",
    [
        ("n", ["n", "xn"], {"n": NAN}),
        ("n m", ["n m", "n", "m"], {"m": NAN}),
        ("qi", ["qi", "xqi"], {"i": INF}),  # inf - inf in both distances
        ("q", ["q", "qn"], {"n": NAN}),  # only one of the two distances is NaN
    ],
)
def test_two_candidates_that_cannot_be_ordered_end_the_call(query, texts, mapping, dumps_calls):
    message = internal_failure_message(lambda: ranked(query, texts, mapping))
    assert "NaN" in message
    assert len(dumps_calls) == len(texts)  # every record was collected first


def test_the_same_record_twice_gives_its_json_twice():
    record = {"t": "q", "n": [1, 2]}
    result = loc("q", [record, {"t": "x"}, record], {})
    assert result == ['{"t": "q", "n": [1, 2]}'] * 2
    assert all(type(item) is str for item in result)


def test_the_result_is_a_new_list_each_call():
    records = [{"t": "q"}]
    first = loc("q", records, {})
    second = loc("q", records, {})
    assert first == second and first is not second
    assert type(first) is list


@pytest.mark.parametrize("length", [1, 2, 3, 5, 15, 16, 17, 33])
def test_a_term_is_found_at_every_position_and_near_misses_are_not(length):
    term = "".join(chr(ord("a") + i % 26) for i in range(length))
    width = 48
    hits = ["-" * before + term + "-" * (width - before) for before in range(width + 1)]
    misses = ["-" * before + term[:-1] for before in range(width + 1)]  # cut short at the end
    if length >= 3:
        misses += ["-" * before + term[0] + "#" + term[2:] + "-" * (width - before) for before in range(width + 1)]
        misses += ["-" * before + term[:-1] + "#" + "-" * (width - before) for before in range(width + 1)]
    texts = [text for pair in zip(hits, misses) for text in pair] + misses[len(hits):]
    assert ranked(term.upper(), texts, {}) == hits
