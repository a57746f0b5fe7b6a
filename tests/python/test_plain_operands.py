"""Plain ints as operands of the operators of PyLweInt and PyLweShort, on either side: the
constant enters as an encryption of its digits, comparisons compare values whatever the
widths, arithmetic keeps the encrypted operand's width. Constants out of range are a
ValueError naming the operator and the value; other types still decline."""

import operator

import pytest

from _molvar_tfhe import PyLweInt, PyLweShort

# ---------------------------------------------------------------------------------------
# PyLweInt: x = 15 is the top of its 4 bits, so the constants 0, 15 and 16 are below, equal
# to and above it, and 16 needs a digit more than x has.

X, WIDTH = 15, 4
CONSTANTS = [0, 15, 16]

# operator -> (value of x OP c, value of c OP x, bit_size of both results)
INT_OPERATORS = {
    "+": (operator.add, lambda x, c: ((x + c) % 16, (c + x) % 16, 4)),
    "-": (operator.sub, lambda x, c: ((x - c) % 16, (c - x) % 16, 4)),
    "^": (operator.xor, lambda x, c: ((x ^ c) % 16, (c ^ x) % 16, 4)),
    "<": (operator.lt, lambda x, c: (int(x < c), int(c < x), None)),
    "<=": (operator.le, lambda x, c: (int(x <= c), int(c <= x), None)),
    ">": (operator.gt, lambda x, c: (int(x > c), int(c > x), None)),
    ">=": (operator.ge, lambda x, c: (int(x >= c), int(c >= x), None)),
    "==": (operator.eq, lambda x, c: (int(x == c), int(c == x), None)),
    "!=": (operator.ne, lambda x, c: (int(x != c), int(c != x), None)),
}


@pytest.mark.parametrize("symbol", list(INT_OPERATORS))
def test_int_operators_take_a_constant_on_either_side(symbol):
    op, model = INT_OPERATORS[symbol]
    x = PyLweInt(X, WIDTH)
    for c in CONSTANTS:
        right, left, width = model(X, c)
        r, l_ = op(x, c), op(c, x)
        assert (r.dec(), l_.dec()) == (right, left), (symbol, c)
        if width is not None:
            assert (r.get_bit_size(), l_.get_bit_size()) == (width, width), (symbol, c)
        else:
            assert type(r) is type(l_) is PyLweShort


@pytest.mark.parametrize("c, width", [(0, 2), (15, 4), (16, 6)])
def test_int_product_with_a_constant_is_whole(c, width):
    # A product never wraps: the constant counts with the digits its value needs (at least
    # one), and the product has both widths plus 2.
    x = PyLweInt(X, WIDTH)
    for p in (x * c, c * x):
        assert (p.dec(), p.get_bit_size()) == (X * c, WIDTH + width + 2), c


def test_int_comparisons_with_the_largest_constant():
    # The largest constant: its 32 digits against a 6-bit value.
    x = PyLweInt(63, 6)
    top = 2**64 - 1
    assert ((top > x).dec(), (x == top).dec()) == (1, 0)


# ---------------------------------------------------------------------------------------
# PyLweShort: s = 2 and the digit constants 0 and 3 (two-operand operations read digits below
# 4); 15, the top of the short value space, in a sum below 16.

SHORT_OPERATORS = {
    "+": (operator.add, lambda a, b: (a + b) % 4),
    "-": (operator.sub, lambda a, b: (a - b) % 4),
    "*": (operator.mul, lambda a, b: a * b % 4),
    "^": (operator.xor, lambda a, b: a ^ b),
    "&": (operator.and_, lambda a, b: a & b),
    "|": (operator.or_, lambda a, b: a | b),
    "<": (operator.lt, lambda a, b: int(a < b)),
    "<=": (operator.le, lambda a, b: int(a <= b)),
    ">": (operator.gt, lambda a, b: int(a > b)),
    ">=": (operator.ge, lambda a, b: int(a >= b)),
    "==": (operator.eq, lambda a, b: int(a == b)),
    "!=": (operator.ne, lambda a, b: int(a != b)),
}


@pytest.mark.parametrize("symbol", list(SHORT_OPERATORS))
def test_short_operators_take_a_constant_on_either_side(symbol):
    op, model = SHORT_OPERATORS[symbol]
    s = PyLweShort(2)
    for c in (0, 3):
        assert (op(s, c).dec(), op(c, s).dec()) == (model(2, c), model(c, 2)), (symbol, c)


def test_short_constant_at_the_top_of_the_value_space():
    z = PyLweShort(0)
    assert ((z + 15).dec(), (15 + z).dec()) == (3, 3)


def test_equality_of_two_short_values_stays_identity():
    a, b = PyLweShort(1), PyLweShort(1)
    assert (a == b, a != b, a == a, a != a) == (False, True, True, False)


# ---------------------------------------------------------------------------------------
# Refusals

ALL_INT = ["+", "-", "*", "^", "<", "<=", ">", ">=", "==", "!="]
ALL_SHORT = ["+", "-", "*", "^", "&", "|", "<", "<=", ">", ">=", "==", "!="]
SYMBOL = {**{k: v[0] for k, v in INT_OPERATORS.items()}, "*": operator.mul,
          "&": operator.and_, "|": operator.or_}


@pytest.mark.parametrize(
    "make, symbols, value, limit",
    [
        (lambda: PyLweInt(3, 4), ALL_INT, -1, "18446744073709551615"),
        (lambda: PyLweInt(3, 4), ALL_INT, 2**64, "18446744073709551615"),
        (lambda: PyLweShort(3), ALL_SHORT, 16, "15"),
        (lambda: PyLweShort(3), ALL_SHORT, -3, "15"),
    ],
    ids=["int negative", "int 2**64", "short 16", "short negative"],
)
def test_constants_out_of_range_are_a_value_error(make, symbols, value, limit):
    x = make()
    name = type(x).__name__
    for symbol in symbols:
        for call in (lambda: SYMBOL[symbol](x, value), lambda: SYMBOL[symbol](value, x)):
            with pytest.raises(ValueError) as e:
                call()
            # "PyLweInt <=" for both `x >= c` and `c <= x`: the interpreter calls the
            # reflected operator of x for a constant on the left.
            assert f"the int operand {value} is out of range" in str(e.value), symbol
            assert str(e.value).startswith(name + " ") and str(e.value).endswith("from 0 to " + limit)


def test_out_of_range_message_names_the_operator():
    with pytest.raises(ValueError, match=r"^PyLweInt -: the int operand -5 is out of range"):
        PyLweInt(3, 4) - (-5)
    with pytest.raises(ValueError, match=r"^PyLweShort \|: the int operand 99 is out of range"):
        99 | PyLweShort(1)
    with pytest.raises(ValueError, match=r"an int of 33220 bits"):
        PyLweInt(3, 4) + 10**10000  # too long for the interpreter's int-to-str limit


@pytest.mark.parametrize("other", [1.0, True, None, "1", [1]], ids=["float", "bool", "None", "str", "list"])
@pytest.mark.parametrize("make, symbols", [(lambda: PyLweInt(3, 4), ALL_INT), (lambda: PyLweShort(3), ALL_SHORT)],
                         ids=["int", "short"])
def test_other_types_still_decline(make, symbols, other):
    x = make()
    for symbol in symbols:
        if symbol in ("==", "!="):
            # Declined by both sides: the interpreter compares identities.
            assert (SYMBOL[symbol](x, other), SYMBOL[symbol](other, x)) == ((symbol == "!=",) * 2)
            continue
        for call in (lambda: SYMBOL[symbol](x, other), lambda: SYMBOL[symbol](other, x)):
            with pytest.raises(TypeError):
                call()


def test_named_methods_still_take_integers_only():
    with pytest.raises(TypeError, match="'other'"):
        PyLweInt(3, 4).add(1)
    with pytest.raises(TypeError, match="'other'"):
        PyLweShort(3).lt(1)
