"""loc: argument conversion, the weight table, lowering and matching, scoring and ranking."""

import json
import math

import pytest

import quorvel
from quorvel import loc


def internal_failure_message(call):
    """Runs `call`, which must fail with InternalFailure, and returns the failure's message."""
    with pytest.raises(BaseException) as info:
        call()
    kind = type(info.value)
    assert (kind.__module__, kind.__name__) == ("internal_runtime", "InternalFailure"), info.value
    assert not isinstance(info.value, Exception)
    return str(info.value)


def ranked(query, texts, mapping, field_name="t"):
    """The texts of the records {field_name: text} that qualify, in ranked order."""
    result = loc(query, [{field_name: text} for text in texts], mapping, field_name)
    assert all(type(item) is str for item in result)
    return [json.loads(item)[field_name] for item in result]


@pytest.fixture
def dumps_calls(monkeypatch):
    """Every dict that json.dumps is called with, in order."""
    calls = []
    real = json.dumps

    def spy(obj, *args, **kwargs):
        calls.append(obj)
        return real(obj, *args, **kwargs)

    monkeypatch.setattr(json, "dumps", spy)
    return calls


# ---------------------------------------------------------------------------------------
# Converting `mapping`
# ---------------------------------------------------------------------------------------


class FloatRaising:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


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
    "query, mapping, field_name, kind, names",
    [
        (1, [], 2, TypeError, "argument 'query'"),
        ("q", [], 2, TypeError, "argument 'mapping'"),
        ("q", {"ab": 1.0}, 2, ValueError, "expected a string of length 1"),
        ("q", {}, 2, TypeError, "argument 'field_name'"),
        ("q", {}, b"t", TypeError, "argument 'field_name': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_the_first_bad_argument_is_reported_before_any_record_is_serialised(
    dumps_calls, query, mapping, field_name, kind, names
):
    with pytest.raises(kind) as info:
        loc(query, [{"t": "q"}], mapping, field_name)
    assert str(info.value).startswith(names)
    assert dumps_calls == []


@pytest.mark.parametrize(
    "weight",
    [True, 1, 1.0, MinusOne(), -1, float("-0.0"), 2**53 + 1, type("F", (float,), {})(1.5)],
    ids=["True", "int", "float", "__float__ -1.0", "-1", "-0.0", "big int", "float subclass"],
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


class OwnKey(str):
    """Equal to nothing else and hashed apart, so that a dict holds it beside an equal str."""

    __eq__ = object.__eq__
    __hash__ = object.__hash__


@pytest.mark.parametrize(
    "mapping, fails",
    [
        ({OwnKey("n"): NAN, "n": 1.0}, False),
        ({"n": 1.0, OwnKey("n"): NAN}, True),
        ({OwnKey("n"): NAN, OwnKey("n"): 2.0}, False),
    ],
    ids=["later number", "later NaN", "two own keys"],
)
def test_the_later_of_two_keys_with_one_character_gives_the_weight(mapping, fails):
    # A NaN weight for "n" makes the two distances unordered; any number orders them.
    call = lambda: ranked("n", ["n", "xn"], mapping)  # noqa: E731
    if fails:
        assert "NaN" in internal_failure_message(call)
    else:
        assert call() == ["n", "xn"]


def test_a_weight_that_adds_a_key_ends_the_call():
    mapping = {}

    class Grows:
        def __float__(self):
            mapping["z"] = 1.0
            return 1.0

    mapping["a"] = Grows()
    mapping["b"] = 2.0
    assert internal_failure_message(lambda: loc("q", [], mapping)) == "dictionary changed size during iteration"


def test_a_weight_that_swaps_keys_ends_the_call():
    mapping = {}

    class Swaps:
        def __float__(self):
            del mapping["a"]  # drops the last other reference to this object
            mapping["b"] = 2.0
            return 1.0

    mapping["a"] = Swaps()
    assert internal_failure_message(lambda: loc("q", [], mapping)) == "dictionary keys changed during iteration"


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
        ("Cat cat CAT", ["a cat", "CAT", "dog"], ["a cat", "CAT"]),
        ("cat", ["Concatenate", "ca t"], ["Concatenate"]),
        ("cat,", ["Concatenate", "cat, dog"], ["cat, dog"]),
        ("caf\u00e9", ["cafe", "cafe\u0301", "CAF\u00c9"], ["CAF\u00c9"]),
        # U+0130 lowers to i followed by U+0307, in the query and in the texts.
        ("\u0130", ["\u0130", "i\u0307", "i", "I"], ["\u0130", "i\u0307"]),
        ("i", ["\u0130", "x"], ["\u0130"]),
        # A capital sigma at the end of a word lowers to the final form.
        ("\u039f\u0394\u039f\u03a3", ["\u039f\u0394\u039f\u03a3 \u039c\u039f\u03a5", "\u039f\u0394\u039f\u03a3\u039c\u039f\u03a5"],
         ["\u039f\u0394\u039f\u03a3 \u039c\u039f\u03a5"]),
        ("\u03c3", ["\u039f\u0394\u039f\u03a3\u039c\u039f\u03a5", "\u039f\u0394\u039f\u03a3"], ["\u039f\u0394\u039f\u03a3\u039c\u039f\u03a5"]),
        ("K", ["\u212a", "k"], ["\u212a", "k"]),
        ("\U00016ea0", ["\U00016ebb", "x", "\U00016ea0"], ["\U00016ebb", "\U00016ea0"]),
        ("\u1eea", ["\u1eeb", "\u1eea", "u"], ["\u1eeb", "\u1eea"]),
        ("\u00df", ["STRASSE", "stra\u00dfe"], ["stra\u00dfe"]),
        ("an ana", ["an", "Banana"], ["Banana", "an"]),
        ("na na na", ["x na", "banana"], ["x na", "banana"]),
        ("ban banana", ["ban", "banana"], ["banana", "ban"]),
        ("", ["", " ", "x"], []),
        (" \t\u3000\u2028 ", ["", " ", "x"], []),
        ("x\u00a0y", ["x", "y", "xy"], ["xy", "x", "y"]),
        ("x\u001fy", ["x", "x\u001fy"], ["x\u001fy"]),
        ("nul\x00", ["nul\x00", "nul", "xxnul", "xxxxxxxxxxxxxxxxxxxxxxnul"], ["nul\x00"]),
        ("\U0001f600", ["a\U0001f600b", "a\ufffdb"], ["a\U0001f600b"]),
    ],
    ids=[
        "one term however written", "inside longer words", "punctuation is part of a term", "no accent folding",
        "dotted capital I", "i inside dotted capital I", "final sigma", "medial sigma", "Kelvin sign",
        "Unicode 17 capitals", "Vietnamese", "no case folding", "overlapping terms both count",
        "a repeated term counts once", "a term inside another counts", "empty query", "whitespace only",
        "no-break space separates terms", "unit separator is no whitespace", "NUL is a character",
        "astral character",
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


def test_more_matched_terms_come_first_whatever_the_distance():
    # The query scores 0.0: "alpha" is at distance 0.0, the others far away.
    texts = ["alpha", "zzzz alpha beta", "zzzz beta"]
    assert ranked("alpha beta", texts, {"z": 1000.0}) == ["zzzz alpha beta", "alpha", "zzzz beta"]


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
        ("xxz q", {"z": 10.0}, 30.000000000000004, 30.0),
        # 0.1 * 1 + 0.2 * 2 + 0.30000000000000004 * 3 = 1.4000000000000001 summed left to right;
        # (i * w) * 0.1 gives 1.4, summing right to left gives 1.4000000000000004.
        ("abc q", {"a": 1.0, "b": 2.0, "c": 3.0}, 14.0, 13.999999999999998),
    ],
    ids=["multiply by a tenth first", "sum in character order"],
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
@pytest.mark.parametrize("others", [0, 3000], ids=["alone", "among many"])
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


def test_an_empty_mapping_keeps_collection_order_within_a_match_count():
    texts = ["b", "a b", "a", "b a", "ab"]
    assert ranked("a b", texts, {}) == ["a b", "b a", "ab", "b", "a"]


def test_equal_distances_keep_collection_order():
    texts = ["ya", "za", "a", "wa"]
    assert ranked("a", texts, {"a": 1.0}) == ["a", "ya", "za", "wa"]


INF = float("inf")


@pytest.mark.parametrize(
    "query, texts, mapping, expected",
    [
        # A NaN distance fails only when another candidate has its match count.
        ("n", ["n"], {"n": NAN}, ["n"]),
        ("n m", ["n m", "n"], {"n": NAN}, ["n m", "n"]),
        ("n m", ["n", "x", "m n"], {"n": NAN}, ["m n", "n"]),
        # An infinite weight met only in a text puts that record after the others; two such
        # records keep their order.
        ("q", ["qi", "q", "iq", "xq"], {"i": INF}, ["q", "xq", "qi", "iq"]),
        ("q", ["qi", "q"], {"i": -INF}, ["q", "qi"]),
    ],
    ids=["single NaN", "NaN alone at its count", "NaN count shared by no one", "+inf distances", "-inf weight"],
)
def test_ranking_with_unordered_scores(query, texts, mapping, expected):
    assert ranked(query, texts, mapping) == expected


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


def test_keyword_and_positional_calls_agree():
    records = [{"t": "q a"}, {"t": "q"}, {"u": "q"}]
    expected = loc("q a", records, {"a": 1.0}, "t")
    assert loc(field_name="t", mapping={"a": 1.0}, database_input=records, query="q a") == expected
    assert loc("q a", records, {"a": 1.0}, None) == loc("q a", records, {"a": 1.0})


def test_module_exports_loc():
    assert quorvel.loc is loc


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
