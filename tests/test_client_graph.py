"""canonical_json_and_revision: canonical text and its SHA-256 revision."""
import hashlib
import json
import sys

import pytest
from hypothesis import given, settings, strategies as st

from nuvio_core import _native

canonical = _native.client_graph.canonical_json_and_revision

MAX = 2**53 - 1
RANGE = "integer is outside the client-graph range"
NOT_INT = "number is not a decoded integer"
KEYS = "client-graph object keys must be strings"
COLLIDE = "client-graph object has two different keys that are written as the same text"


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


class I(int):
    def __index__(self):
        raise AssertionError("not called")

    __int__ = __index__


class F(float):
    def __float__(self):
        raise AssertionError("not called")


class S(str):
    def encode(self, *args):
        raise AssertionError("not called")


class L(list):
    def __iter__(self):
        raise AssertionError("not called")


class D(dict):
    def items(self):
        raise AssertionError("not called")

    def keys(self):
        raise AssertionError("not called")


CASES = [
    ({}, "{}"),
    ([], "[]"),
    ("", '""'),
    (None, "null"),
    (True, "true"),
    (False, "false"),
    (0, "0"),
    (MAX, "9007199254740991"),
    ({"b": 1, "a": [True, None]}, '{"a":[true,null],"b":1}'),
    # UTF-16 order: U+1F600 (D83D DE00) sorts before U+FF61
    ({"\uff61": 1, "\U0001F600": 2}, '{"\U0001F600":2,"\uff61":1}'),
    ({"ab": 1, "a": 2, "": 3, "b": 4}, '{"":3,"a":2,"ab":1,"b":4}'),
    ({"\u00e9": 1, "z": 2, "\u0100": 3}, '{"z":2,"\u00e9":1,"\u0100":3}'),
    (3.0, "3"),
    (-0.0, "0"),
    (float(MAX), "9007199254740991"),
    (1e15, "1000000000000000"),
    ("\udc00", '"\\udc00"'),
    ("\ud800", '"\\ud800"'),
    ("\ud83d\ude00", '"\U0001F600"'),
    ("\ude00\ud83d", '"\\ude00\\ud83d"'),
    ("\ud83d\U0001F600", '"\\ud83d\U0001F600"'),
    ("\U0001F600\ude00", '"\U0001F600\\ude00"'),
    ("\x1f", '"\\u001f"'),
    ("\x00\x01\x0b\x7f", '"\\u0000\\u0001\\u000b\x7f"'),
    ("\b\t\n\f\r\"\\", '"\\b\\t\\n\\f\\r\\"\\\\"'),
    ("/ \u2028 \u2029 \ufeff", '"/ \u2028 \u2029 \ufeff"'),
    ("caf\u00e9 \u0800 \uffff \U0010FFFF", '"caf\u00e9 \u0800 \uffff \U0010FFFF"'),
    ([[[]], {"k": {}}], '[[[]],{"k":{}}]'),
    (I(7), "7"),
    (F(2.0), "2"),
    (S("s"), '"s"'),
    (L([1, S("x")]), '[1,"x"]'),
    (D(b=1, a=2), '{"a":2,"b":1}'),
    ({S("k"): I(1)}, '{"k":1}'),
]


@pytest.mark.parametrize("value, text", CASES, ids=[ascii(t) for _, t in CASES])
def test_canonical_text_and_revision(value, text):
    assert canonical(value) == (text, sha(text))
    assert canonical(value=value) == (text, sha(text))


@pytest.mark.parametrize("value, message", [
    (MAX + 1, RANGE),
    (-1, RANGE),
    (2**64, RANGE),
    (2**63, RANGE),
    (-(2**70), RANGE),
    (I(-3), RANGE),
    (1.5, NOT_INT),
    (-0.5, NOT_INT),
    (float("inf"), NOT_INT),
    (float("-inf"), NOT_INT),
    (float("nan"), NOT_INT),
    (1e300, RANGE),
    (-1.0, RANGE),
    (float(MAX + 1), RANGE),
    ((1,), "unsupported client-graph JSON value tuple"),
    ({1, 2}, "unsupported client-graph JSON value set"),
    (b"x", "unsupported client-graph JSON value bytes"),
    (object(), "unsupported client-graph JSON value object"),
    (I, "unsupported client-graph JSON value type"),
    ([1, 2, (3,)], "unsupported client-graph JSON value tuple"),
    ({1: 1}, KEYS),
    # a bad key is reported before any value is looked at
    ({"a": 1.5, 1: 2}, KEYS),
    ({"b": [1.5], "a": {(1, 2): 3}}, KEYS),
    # values are examined in key order
    ({"b": 1.5, "a": -1}, RANGE),
    ({"\uff61": -1, "\U0001F600": 0.5}, NOT_INT),
    # two keys that would be written as the same text
    ({"\ud83d\ude00": 1, "\U0001F600": 2}, COLLIDE),
])
def test_canonical_refusals(value, message):
    with pytest.raises(ValueError) as info:
        canonical(value)
    assert str(info.value) == message
    assert type(info.value) is ValueError


def test_keys_equal_in_text_but_distinct_in_the_dict_collide():
    class K(str):
        __hash__ = object.__hash__

        def __eq__(self, other):
            return self is other

    with pytest.raises(ValueError, match="same text"):
        canonical({K("a"): 1, "a": 2})


def test_nesting_is_bounded_by_the_recursion_limit():
    limit = sys.getrecursionlimit()
    ok = []
    for _ in range(limit - 1):
        ok = [ok]
    assert canonical(ok)[0] == "[" * limit + "]" * limit
    deep = ok
    for _ in range(10):
        deep = {"k": [deep]}
    with pytest.raises(RecursionError, match="while encoding a JSON object"):
        canonical(deep)
    very = []
    for _ in range(200_000):
        very = [very]
    with pytest.raises(RecursionError):
        canonical(very)


def test_self_containing_values_raise_recursion_error():
    a = []
    a.append(a)
    with pytest.raises(RecursionError):
        canonical(a)
    d = {}
    d["self"] = [d]
    with pytest.raises(RecursionError):
        canonical(d)


def test_argument_binding():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'value'"):
        canonical()
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'v'"):
        canonical(v=1)
    assert canonical.__text_signature__ == "(value)"
    assert canonical.__doc__.endswith(
        "Canonicalize one strict client-graph JSON value and hash those exact bytes.")


# str subclasses that hold lone surrogates are read through their encode method.
class Encoding(str):
    calls = 0

    def encode(self, *args):
        type(self).calls += 1
        assert args == ("utf-16-be", "surrogatepass")
        return str.encode(self, *args)


def test_lone_surrogate_subclass_uses_encode_for_sort_key_and_text():
    Encoding.calls = 0
    key = Encoding("\udfff")
    value = {key: Encoding("\ud800x"), "\ue000": 1}
    text = '{"\\udfff":"\\ud800x","\ue000":1}'
    assert canonical(value) == (text, sha(text))
    assert Encoding.calls == 3  # the key twice (order, text), the value once


def test_encode_results_are_checked():
    class Odd(str):
        def encode(self, *args):
            return b"\x00a\x00"

    class NotBytes(str):
        def encode(self, *args):
            return "text"

    class Raises(str):
        def encode(self, *args):
            raise KeyError("boom")

    class Replaced(str):
        def encode(self, *args):
            return b"\x00o\x00k"

    with pytest.raises(TypeError, match="^'str' object cannot be cast as 'bytes'$"):
        canonical([NotBytes("\ud800")])
    with pytest.raises(KeyError):
        canonical({Raises("\ud800"): 1})
    with pytest.raises(ValueError, match="odd number"):
        canonical(Odd("\ud800"))
    assert canonical(Replaced("\ud800"))[0] == '"ok"'
    # without lone surrogates the stored characters are read directly
    assert canonical(Raises("plain \u00e9"))[0] == '"plain \u00e9"'


def test_list_changed_during_the_walk():
    target = [None, 1, 2, 3]

    class Shrink(str):
        def encode(self, *args):
            del target[2:]
            target.append(99)  # added items are never written
            return str.encode(self, *args)

    target[0] = Shrink("\ud800")
    assert canonical(target)[0] == '["\\ud800",1,99]'

    grow = [None, 1]

    class Grow(str):
        def encode(self, *args):
            grow.extend([5, 6])
            return str.encode(self, *args)

    grow[0] = Grow("\ud800")
    assert canonical(grow)[0] == '["\\ud800",1]'


def test_dict_changed_while_its_keys_are_read():
    d = {}

    class Mutate(str):
        def encode(self, *args):
            d["new"] = 1
            return str.encode(self, *args)

    d[Mutate("\ud800")] = 1
    d["b"] = 2
    with pytest.raises(RuntimeError):
        canonical(d)


def test_values_stay_alive_when_removed_during_the_walk():
    d = {"a": None, "b": [[1, 2, 3]]}

    class Drop(str):
        def encode(self, *args):
            d.clear()
            return str.encode(self, *args)

    d["a"] = Drop("\ud800")
    assert canonical(d)[0] == '{"a":"\\ud800","b":[[1,2,3]]}'


# Oracle: json and hashlib over thousands of random values.
def _no_joined_pairs(s):
    # A lone high surrogate followed by a lone low one is written as the
    # character they encode, which json.loads cannot give back as two.
    return not any(
        "\ud800" <= a <= "\udbff" and "\udc00" <= b <= "\udfff" for a, b in zip(s, s[1:])
    )


any_char = st.characters()  # every code point but the surrogates
texts = st.text(st.one_of(any_char, st.characters(min_codepoint=0xD800, max_codepoint=0xDFFF)),
                max_size=12).filter(_no_joined_pairs)
bmp_texts = st.text(st.characters(max_codepoint=0xFFFF, blacklist_categories=("Cs",)), max_size=8)
scalars = st.one_of(
    st.none(), st.booleans(), st.integers(0, MAX),
    st.integers(0, MAX).map(float), texts,
)


def values(keys, leaves):
    return st.recursive(
        leaves,
        lambda inner: st.one_of(st.lists(inner, max_size=5),
                                st.dictionaries(keys, inner, max_size=5)),
        max_leaves=30,
    )


def utf16_key(k):
    return k.encode("utf-16-be", "surrogatepass")


@settings(max_examples=300, deadline=None)
@given(values(texts, scalars))
def test_oracle_round_trip_revision_and_utf16_order(value):
    text, revision = canonical(value)
    assert json.loads(text) == value
    assert revision == hashlib.sha256(text.encode()).hexdigest()
    assert len(revision) == 64

    def check_order(pairs):
        keys = [k for k, _ in pairs]
        assert keys == sorted(keys, key=utf16_key)
        return dict(pairs)

    json.loads(text, object_pairs_hook=check_order)


@settings(max_examples=300, deadline=None)
@given(values(bmp_texts, st.one_of(st.none(), st.booleans(), st.integers(0, MAX), bmp_texts)))
def test_oracle_equals_sorted_compact_json_dumps_for_bmp_keys(value):
    text, _ = canonical(value)
    assert text == json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


# Thousands more values from a seeded generator, cheaper than shrinking
# search: the same three oracles.
def _random_string(rng, bmp_only):
    pools = [(0x20, 0x7E)] * 6 + [(0, 0x1F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF)]
    if not bmp_only:
        pools += [(0x10000, 0x10FFFF), (0xD800, 0xDFFF)]
    out = []
    for _ in range(rng.randrange(0, 10)):
        lo, hi = rng.choice(pools)
        c = chr(rng.randint(lo, hi))
        if out and "\udc00" <= c <= "\udfff" and "\ud800" <= out[-1] <= "\udbff":
            continue
        out.append(c)
    return "".join(out)


def _random_value(rng, depth, bmp_only):
    kind = rng.randrange(9 if depth < 4 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([0, 1, MAX, rng.randrange(MAX + 1), rng.randrange(1000)])
    if kind == 2 and not bmp_only:
        return float(rng.randrange(2**53))
    if kind <= 5:
        return _random_string(rng, bmp_only)
    if kind <= 6:
        return [_random_value(rng, depth + 1, bmp_only) for _ in range(rng.randrange(5))]
    return {_random_string(rng, bmp_only): _random_value(rng, depth + 1, bmp_only)
            for _ in range(rng.randrange(6))}


def test_oracle_seeded_random_values():
    import random

    rng = random.Random(20240915)
    for _ in range(3000):
        value = _random_value(rng, 0, False)
        text, revision = canonical(value)
        assert json.loads(text) == value
        assert revision == hashlib.sha256(text.encode()).hexdigest()
        value = _random_value(rng, 0, True)
        text, _ = canonical(value)
        assert text == json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def test_large_dictionaries_sort_and_detect_collisions():
    import random

    rng = random.Random(5)
    for n in (24, 25, 200):
        keys = {"".join(rng.choice("ab\u00e9\uff61") for _ in range(rng.randrange(6))) for _ in range(n)}
        value = {k: [i] for i, k in enumerate(keys)}
        assert canonical(value)[0] == json.dumps(
            value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        value["\ud83d\ude00"] = 1
        value["\U0001F600"] = 2
        with pytest.raises(ValueError, match="same text"):
            canonical(value)
