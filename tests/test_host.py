"""examples/host.py, the README's template host, run directly: the bounds on
a Decimal's exponent and digits in a page's data, the script islands that a browser
must read back as the values given (node is the browser here), and the
value methods that the hooks allow."""
import datetime
import decimal
import json
import random
import shutil
import subprocess
import sys
import types

import pytest

from conftest import ROOT

sys.path.insert(0, str(ROOT / "examples"))
import host  # noqa: E402

NODE = shutil.which("node")
needs_node = pytest.mark.skipif(NODE is None, reason="node is not installed")
D = decimal.Decimal


def with_digit_limit(limit, function):
    old = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(limit)
    try:
        return function()
    finally:
        sys.set_int_max_str_digits(old)


def refusal(function, *args):
    with pytest.raises(host.Refused) as error:
        function(*args)
    return str(error.value)


# ---------------------------------------------------------------------------
# A Decimal in the data costs what its text does: its exponent is bounded by
# the interpreter's int digit limit, either way, one digit each side.

@pytest.mark.parametrize("limit", [4300, 640, 100_000])
@pytest.mark.parametrize("sign", ["+", "-"])
def test_check_data_bounds_a_decimals_exponent_at_the_digit_limit(limit, sign):
    def check():
        kept = {"price": D(f"1E{sign}{limit}"), "wide": D(f"-12345E{sign}{limit}")}
        assert host.check_data(kept) is kept
        # What the bound is for: the ints that such a Decimal gives are of about the digits Python writes.
        ratio = kept["price"].as_integer_ratio()
        assert ratio == ((10 ** limit, 1) if sign == "+" else (1, 10 ** limit))
        for past in (D(f"1E{sign}{limit + 1}"), D(f"0E{sign}{limit + 1}"), D(f"-12.5E{sign}{limit + 2}")):
            message = refusal(host.check_data, {"price": past})
            assert message == (f"not data: a Decimal whose exponent is past {limit} either way "
                               f"(sys.get_int_max_str_digits()): price")
    with_digit_limit(limit, check)


def test_check_data_takes_every_exponent_when_the_limit_is_off():
    def check():
        assert len(str(10 ** 5000)) == 5001  # 0 is no limit to CPython either
        data = {"big": D("1E+1000000"), "small": D("1E-10000000")}
        assert host.check_data(data) is data
    with_digit_limit(0, check)


def test_check_data_takes_decimals_that_have_no_exponent_to_cost():
    data = {"v": [D("NaN"), D("-sNaN123"), D("Infinity"), D("-Infinity"), D("1" * 4300), D("-0")]}
    assert host.check_data(data) is data


# Its digits are bounded the same way: int(), round() and as_integer_ratio()
# of a Decimal cost the square of its digits, as int() of a text does.
@pytest.mark.parametrize("limit", [640, 4300, 0])
def test_check_data_bounds_a_decimals_digits_at_the_digit_limit(limit):
    digits = limit or 5000  # with no limit, any count passes
    def check():
        for kept in (D("9" * digits), D("-" + "1" * (digits - 1) + ".5"), D("0." + "7" * digits),
                     D("1" * digits + "E+5")):
            data = {"price": kept}
            assert host.check_data(data) is data
            assert kept.as_integer_ratio()  # within what Python writes of an int
        for past in (D("9" * (digits + 1)), D("-" + "1" * digits + ".5"), D("0." + "7" * (digits + 1) + "E+9"),
                     D("1" * (digits + 1) + "E-5")):
            if limit == 0:
                assert host.check_data({"price": past})
            else:
                assert refusal(host.check_data, {"items": [host.Item(price=past)]}) == (
                    f"not data: a Decimal of more than {limit} digits (sys.get_int_max_str_digits()): "
                    f"items[0].price")
    with_digit_limit(limit, check)


def test_run_refuses_a_decimal_of_a_million_digits_before_it_costs():
    # What json.loads(..., parse_float=Decimal) gives for a number of 1 MB.
    price = json.loads('{"price": ' + "1" * 1_000_000 + '.5}', parse_float=D)["price"]
    assert refusal(host.run, "<p>{{ int(price) }}</p>", {"price": price}) == (
        "not data: a Decimal of more than 4300 digits (sys.get_int_max_str_digits()): price")


PAST = D("1E+5000")
DECIMAL_PATHS = [
    ({"price": PAST}, "price"),
    ({"items": [host.Item(name="tea", price=PAST)]}, "items[0].price"),
    ({"d": {"k": [1, (2, PAST)]}}, "d['k'][1][1]"),
    ({"d": {7: PAST}}, "d[7]"),
    ({"d": {PAST: 1}}, "a key of d"),
    ({"d": {(1, PAST): 1}}, "a key of d, its member [1]"),
    ({"tags": frozenset({PAST})}, "tags[0]"),
    ({1: PAST}, "[1]"),
    ({PAST: 1}, "a key of the data"),
]


@pytest.mark.parametrize("data, path", DECIMAL_PATHS)
def test_check_data_names_where_the_decimal_is(data, path):
    assert refusal(host.check_data, data).endswith(f"(sys.get_int_max_str_digits()): {path}")


def test_check_data_paths_outside_a_page():
    assert refusal(host.check_data, PAST).endswith("): the data")
    assert refusal(host.check_data, [0, [PAST]]).endswith("): the data[1][0]")


def test_check_data_stays_one_pass_on_deep_data():
    deep = [PAST]
    for _ in range(200_000):  # far past the recursion limit: no recursion
        deep = [deep]
    assert refusal(host.check_data, {"v": deep}).endswith("): v" + "[0]" * 200_001)
    record = host.Item(n=1)
    for _ in range(100_000):
        record = host.Item(next=record)
    assert host.check_data({"r": record})


@pytest.mark.parametrize("text", ["<p>{{ int(price) }}</p>", "<p>{{ price.as_integer_ratio() }}</p>",
                                  "<p>{{ f'{price:.2f}' }}</p>"])
def test_run_refuses_the_decimal_before_any_expression_runs(text):
    assert refusal(host.run, text, {"price": D("1E+1000000")}).endswith("): price")
    assert refusal(host.run, text, {"price": D("1E-10000000")}).endswith("): price")
    assert host.run(text, {"price": D("1.5E+3")}).startswith("<p>")


# ---------------------------------------------------------------------------
# Script islands: node evaluates each island as a browser's script does, and
# what it reads must be the value given, or the host must refuse it.

def island(value, expression="v"):
    page = host.run(f"<script>const v = {{{{ {expression} }}}};</script>", {"v": value})
    return page[len("<script>const v = "):-len(";</script>")]


def node_reads(bodies):
    """What a browser's script takes from `const v = BODY;`, written back by
    JSON.stringify, with numbers as their exact digits (BigInt) and the own
    keys of each object in their order."""
    script = r"""
const bodies = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const show = (x) => typeof x === 'number' ? {n: Number.isInteger(x) ? BigInt(x).toString() : String(x)}
  : Array.isArray(x) ? x.map(show)
  : x !== null && typeof x === 'object' ? {keys: Object.keys(x), values: Object.keys(x).map((k) => show(x[k])),
                                           proto: Object.getPrototypeOf(x) === Object.prototype}
  : x;
console.log(JSON.stringify(bodies.map((b) => show(new Function(b + '; return v;')()))));
"""
    proc = subprocess.run([NODE, "-e", script], input=json.dumps(bodies), capture_output=True, text=True,
                          encoding="utf-8", timeout=120)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def ints_near_the_edges():
    edges = [2 ** 53, 2 ** 60, 2 ** 64, 10 ** 15, 10 ** 16, 10 ** 20, 10 ** 22, 10 ** 23, 2 ** 1023, 2 ** 1024,
             10 ** 308, 10 ** 309, 10 ** 400, int("9" * 4300), int("9" * 4299)]
    values = {0, 1, 2 ** 53 - 1, 2 ** 53 + 2}
    for edge in edges:
        values |= {edge + step for step in (-2, -1, 0, 1, 2)}
    rng = random.Random(53)
    values |= {rng.randrange(2 ** 50, 2 ** 70) for _ in range(200)}
    values |= {rng.randrange(1, 10) * 10 ** rng.randrange(15, 30) for _ in range(100)}
    values |= {-value for value in values}
    return sorted(value for value in values if abs(value) < 10 ** sys.get_int_max_str_digits())  # Python writes it


@needs_node
def test_island_writes_an_int_exactly_or_refuses_it():
    values = ints_near_the_edges()
    # What the browser reads from the digits that Python writes, each int as it stands alone.
    read = node_reads([f"const v = {value}" for value in values])
    written, bodies = [], []
    for value, seen in zip(values, read):
        exact = seen["n"] == str(value)
        try:
            body = island(value)
        except host.Refused as error:
            assert not exact, value
            assert str(error) == ("no JSON for an int that JavaScript reads as another number "
                                  "(pass it as text or a Decimal): v"), value
            # As text or as a Decimal it reaches the script with every digit.
            assert json.loads(island(str(value))) == json.loads(island(D(value))) == str(value)
            continue
        assert exact, value
        written.append(value)
        bodies.append(f"const v = {body}")
    assert {2 ** 53, -(2 ** 53), 2 ** 53 - 1, 2 ** 60, 10 ** 20, 10 ** 22} <= set(written)
    assert not {2 ** 53 + 1, -(2 ** 53) - 1, 10 ** 23, 10 ** 400, 2 ** 1024} & set(written)
    assert [seen["n"] for seen in node_reads(bodies)] == [str(value) for value in written]


INT_PATHS = [
    ([1, 2 ** 53 + 1], "v", "v[1]"),
    ({"k": {"n": -(10 ** 400)}}, "v", "v['k']['n']"),
    (types.SimpleNamespace(total=2 ** 64 + 1), "v", "v.total"),
    ({"k": [2 ** 53 + 1]}, 'v["k"]', '(v["k"])[0]'),
    (None, "2 ** 53 + 1", "(2 ** 53 + 1)"),
    ({2 ** 53 + 1}, "v", "v[0]"),
]


@pytest.mark.parametrize("value, expression, path", INT_PATHS)
def test_island_names_the_int_it_refuses(value, expression, path):
    assert refusal(island, value, expression) == (
        f"no JSON for an int that JavaScript reads as another number (pass it as text or a Decimal): {path}")


def test_island_writes_a_long_int_key_as_its_text():
    # A key is text in JSON: every digit is kept, however large the int.
    assert json.loads(island({2 ** 53 + 1: 1, -(10 ** 400): 2})) == {str(2 ** 53 + 1): 1, str(-(10 ** 400)): 2}


COLLIDING = [
    ({1: "int", "1": "str"}, "no JSON key for 1 beside '1', both written \"1\": a key of v"),
    ({"1": "str", 1: "int"}, "no JSON key for '1' beside 1, both written \"1\": a key of v"),
    ({True: 1, "true": 2}, "no JSON key for True beside 'true', both written \"true\": a key of v"),
    ({False: 1, "false": 2}, "no JSON key for False beside 'false', both written \"false\": a key of v"),
    ({None: 1, "null": 2}, "no JSON key for None beside 'null', both written \"null\": a key of v"),
    ({1.5: 1, "1.5": 2}, "no JSON key for 1.5 beside '1.5', both written \"1.5\": a key of v"),
    ({1.0: 1, "1.0": 2}, "no JSON key for 1.0 beside '1.0', both written \"1.0\": a key of v"),
    ({float("nan"): 1, float("nan"): 2}, "no JSON key for nan beside nan, both written \"NaN\": a key of v"),
    ({float("inf"): 1, "Infinity": 2}, "no JSON key for inf beside 'Infinity', both written \"Infinity\": a key of v"),
    ({D("1.50"): 1, "1.50": 2}, "no JSON key for Decimal('1.50') beside '1.50', both written \"1.50\": a key of v"),
    ({datetime.date(2025, 1, 2): 1, "2025-01-02": 2},
     "no JSON key for datetime.date(2025, 1, 2) beside '2025-01-02', both written \"2025-01-02\": a key of v"),
    ({"k": [{}, {2: 0, "2": 1}]}, "no JSON key for 2 beside '2', both written \"2\": a key of v['k'][1]"),
    (types.SimpleNamespace(m={0: 1, "0": 2}), "no JSON key for 0 beside '0', both written \"0\": a key of v.m"),
    ({"__proto__": [1]}, "no JSON key '__proto__', which a script reads as the object's prototype: a key of v"),
    ({"k": {"__proto__": None}}, "no JSON key '__proto__', which a script reads as the object's prototype: "
     "a key of v['k']"),
    # A lone surrogate is written as U+FFFD, as every surrogate of the page is.
    ({"\ud800": "first", "\ufffd": "second"},
     "no JSON key for '\\ud800' beside '\ufffd', both written \"\ufffd\": a key of v"),
    ({"a\ud800": 1, "a\udfff": 2}, "no JSON key for 'a\\ud800' beside 'a\\udfff', both written \"a\ufffd\": a key of v"),
    ({"k": [{"\udbff\udc00x": 1, "\ufffd\ufffdx": 2}]},
     "no JSON key for '\\udbff\\udc00x' beside '\ufffd\ufffdx', both written \"\ufffd\ufffdx\": a key of v['k'][0]"),
    (types.SimpleNamespace(m={"\udfff": 1, "\ud800": 2}),
     "no JSON key for '\\udfff' beside '\\ud800', both written \"\ufffd\": a key of v.m"),
]


@pytest.mark.parametrize("value, message", COLLIDING)
def test_island_refuses_keys_that_a_browser_reads_as_one(value, message):
    assert refusal(island, value) == message


@needs_node
def test_island_keeps_a_surrogate_key_that_meets_no_other():
    values = [{"\ud800": 1, "b": 2}, {"k": {"a\udfff": 1, "a": 2}}]
    read = node_reads([f"const v = {island(value)}" for value in values])
    assert [seen["keys"] for seen in read] == [["\ufffd", "b"], ["k"]]
    assert read[1]["values"][0]["keys"] == ["a\ufffd", "a"]


# Dicts of keys drawn from a pool whose JSON texts meet: whenever the browser
# would keep fewer keys than the dict has (or not the value of each), the
# host refuses; otherwise it writes what the browser reads back whole.
KEY_POOL = [1, "1", True, "true", False, "false", None, "null", 1.5, "1.5", 0, "0", -0.0, "-0.0", 2 ** 53 + 1,
            str(2 ** 53 + 1), 1e16, "1e+16", "__proto__", "a", "constructor", "toString", "", " 1"]


def drawn_dicts(count):
    rng = random.Random(71)
    dicts = []
    for _ in range(count):
        keys = rng.sample(KEY_POOL, rng.randint(1, 5))
        dicts.append({key: index for index, key in enumerate(keys)})
    return dicts


@needs_node
def test_island_refuses_exactly_the_dicts_a_browser_loses_data_of():
    dicts = drawn_dicts(600)
    naive = node_reads([f"const v = {json.dumps(value)}" for value in dicts])  # json.dumps, as written before
    bodies, kept = [], []
    for value, seen in zip(dicts, naive):
        whole = seen["proto"] and len(seen["keys"]) == len(value) and sorted(
            int(number["n"]) for number in seen["values"]) == sorted(value.values())
        try:
            body = island(value)
        except host.Refused as error:
            assert not whole, (value, str(error))
            assert str(error).endswith(": a key of v")
            continue
        assert whole, value
        bodies.append(f"const v = {body}")
        kept.append(seen)
    assert 50 < len(kept) < 550  # both kinds were drawn
    assert node_reads(bodies) == kept


# ---------------------------------------------------------------------------
# The value methods that the hooks allow give what CPython gives.

@pytest.mark.parametrize("expression", [
    "price.is_infinite()", "Decimal('-Infinity').is_infinite()", "Decimal('NaN').is_infinite()",
    "price.to_integral()", "Decimal('2.5').to_integral()", "Decimal('2.5').to_integral(rounding='ROUND_HALF_UP')",
    "Decimal('-7.5').to_integral('ROUND_FLOOR')", "Decimal('1E+3').to_integral()", "str(Decimal('-0.4').to_integral())",
    "[x.to_integral() == x.to_integral_value() for x in map(Decimal, ['0.5', '1.5', '-2.5', '3'])]",
])
def test_hooks_allow_the_pure_decimal_methods(expression):
    data = {"price": D("4.50")}
    assert host.evaluate(expression, data) == eval(expression, {"Decimal": D}, dict(data))


@pytest.mark.parametrize("expression", ["price.to_integral.__self__", "price.is_infinite.__call__()",
                                        "price.to_integral(context=price)", "price.sqrt()", "price.compare(1)"])
def test_hooks_refuse_around_the_decimal_methods(expression):
    with pytest.raises((host.Refused, TypeError)):
        host.evaluate(expression, {"price": D("4.50")})
