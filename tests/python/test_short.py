"""PyLweShort and PyLweShortArray: every method and operator checked by decryption, and the
errors of argument conversion and of the operations. The list protocol that PyLweShortArray
shares with the other list classes is in test_lists.py."""

import operator

import pytest
from conftest import run_python

import _molvar_tfhe as m

S = m.PyLweShort
A = m.PyLweShortArray


def shorts(*values):
    return A([S(v) for v in values])


def decs(xs):
    return [x.dec() for x in xs]


# Clean 2-bit operands; what each operation of two of them decrypts to.
MODEL = {
    "add": lambda a, b: (a + b) % 4,
    "sub": lambda a, b: (a - b) % 4,
    "mul": lambda a, b: a * b % 4,
    "mod": lambda a, b: a % b if b else 0,
    "lt": lambda a, b: int(a < b),
    "le": lambda a, b: int(a <= b),
    "gt": lambda a, b: int(a > b),
    "ge": lambda a, b: int(a >= b),
    "eq": lambda a, b: int(a == b),
    "and": lambda a, b: a & b,
    "or": lambda a, b: a | b,
    "xor": lambda a, b: a ^ b,
    "addc": lambda a, b: ((a + b) // 4, (a + b) % 4),
    "subc": lambda a, b: (int(a < b), (a - b) % 4),
    "mulc": lambda a, b: (a * b // 4, a * b % 4),
}

OPERATORS = {
    "add": operator.add,
    "sub": operator.sub,
    "mul": operator.mul,
    "mod": operator.mod,
    "and": operator.and_,
    "or": operator.or_,
    "xor": operator.xor,
    "lt": operator.lt,
    "le": operator.le,
    "gt": operator.gt,
    "ge": operator.ge,
}


# ---------------------------------------------------------------------------------------
# PyLweShort without bootstrapping


@pytest.mark.parametrize("v", [0, 3, 15, 16, 31, 32, 37, 2**32 - 1])
def test_encrypt_decrypt_wraps_modulo_32(v):
    x = S(v)
    assert x.dec() == v % 32
    assert str(x) == f"[{v % 32}]"


def test_constructor_by_keyword_and_clone():
    x = S(v=3)
    y = x.clone()
    assert y is not x and type(y) is S
    assert (x.dec(), y.dec()) == (3, 3)


@pytest.mark.parametrize("a, b, expected", [(3, 3, 6), (15, 1, 16), (31, 1, 0), (2, 0, 2)])
def test_add0_is_plain_addition(a, b, expected):
    assert S(a).add0(S(b)).dec() == expected
    assert S(a).add0(other=S(b)).dec() == expected


@pytest.mark.parametrize("v, expected", [(0, 1), (1, 0), (2, 31)])
def test_not_is_one_minus_value(v, expected):
    x = S(v)
    assert x._not().dec() == expected
    assert (~x).dec() == expected


def test_no_equality_operator_identity_only():
    a, b = S(1), S(1)
    assert (a == b) is False
    assert (a != b) is True
    assert (a == a) is True
    assert (a != a) is False


# ---------------------------------------------------------------------------------------
# PyLweShort bootstrapped operations

# Over these three pairs every operation gives a different triple of results, so a method or
# slot bound to the wrong operation cannot pass; (1, 0) is also the modulo by zero.
PAIRS = [(0, 1), (1, 0), (3, 3)]

METHODS = [("add", "add"), ("sub", "sub"), ("mul", "mul"), ("lt", "lt"), ("gt", "gt"), ("ge", "ge"),
           ("le", "le"), ("xor", "xor"), ("_and", "and"), ("or", "or")]


@pytest.mark.parametrize("a, b", PAIRS)
@pytest.mark.parametrize("method, op", METHODS, ids=[c[0] for c in METHODS])
def test_binary_methods(method, op, a, b):
    r = getattr(S(a), method)(S(b))
    assert type(r) is S
    assert r.dec() == MODEL[op](a, b)


@pytest.mark.parametrize(
    "method, a, b",
    [("addc", 2, 3), ("addc", 2, 1), ("subc", 1, 2), ("subc", 3, 1), ("mulc", 3, 3), ("mulc", 2, 3)],
)
def test_pair_methods(method, a, b):
    r = getattr(S(a), method)(S(b))
    assert type(r) is tuple and len(r) == 2
    assert tuple(decs(r)) == MODEL[method](a, b)


@pytest.mark.parametrize("a, b", PAIRS)
@pytest.mark.parametrize("op", sorted(OPERATORS))
def test_operators(op, a, b):
    r = OPERATORS[op](S(a), S(b))
    assert type(r) is S
    assert r.dec() == MODEL[op](a, b)


@pytest.mark.parametrize("a, b", [(3, 2), (2, 3), (1, 1)])
def test_mod_operator(a, b):
    assert (S(a) % S(b)).dec() == a % b


@pytest.mark.parametrize("condition", [0, 1])
def test_cmux_swaps_on_one(condition):
    first, second = S(condition).cmux(S(2), S(3))
    assert (first.dec(), second.dec()) == ((3, 2) if condition else (2, 3))


@pytest.mark.parametrize("condition", [0, 1])
def test_cmux_int_keeps_width_of_x(condition):
    # y is wider: its third digit is ignored and both results carry x's width.
    x, y = m.PyLweInt(9, 4), m.PyLweInt(6, 6)
    first, second = S(condition).cmux_int(x, y)
    assert (type(first), type(second)) == (m.PyLweInt, m.PyLweInt)
    assert (first.get_bit_size(), second.get_bit_size()) == (4, 4)
    assert (first.dec(), second.dec()) == ((6, 9) if condition else (9, 6))


def test_cmux_packed_swaps():
    first, second = S(1).cmux_packed(m.PyLwePacked(0xAB, 8), m.PyLwePacked(0x3C, 8))
    assert (type(first), type(second)) == (m.PyLwePacked, m.PyLwePacked)
    assert (first.dec(), second.dec()) == (0x3C, 0xAB)


@pytest.mark.parametrize("method, cls", [("cmux_int", "PyLweInt"), ("cmux_packed", "PyLwePacked")])
def test_cmux_of_shorter_y_is_fatal(method, cls, fatal_error_type):
    # y without digits fails at the first element, before any lookup.
    make = getattr(m, cls)
    with pytest.raises(fatal_error_type, match="index out of range"):
        getattr(S(1), method)(make(5, 4), make(0, 0))


# Digit 0 is a copy of the short ciphertext, not reduced; the digits above it hold zero;
# the value reads the ceil(bitsize / 2) digits that the width covers.
@pytest.mark.parametrize("v, bitsize, value", [(3, 6, 3), (3, 1, 3), (7, 0, 0), (6, 4, 2)])
def test_to_int_puts_value_in_lowest_digit(v, bitsize, value):
    r = S(v).to_int(bitsize)
    assert type(r) is m.PyLweInt
    assert r.get_bit_size() == bitsize
    assert r.to_short().dec() == v
    assert r.dec() == value


# ---------------------------------------------------------------------------------------
# PyLweShort errors


@pytest.mark.parametrize("v, error", [(-1, OverflowError), (2**32, OverflowError), ("3", TypeError), (1.0, TypeError)])
def test_constructor_argument_errors(v, error):
    with pytest.raises(error, match="'v'"):
        S(v)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda x: x.add(1), TypeError),
        (lambda x: x.add0(A([])), TypeError),
        (lambda x: x.cmux(S(0), m.PyLweInt(0, 2)), TypeError),
        (lambda x: x.cmux_int(S(0), S(0)), TypeError),
        (lambda x: x.to_int(-1), OverflowError),
        (lambda x: x.to_int(2**64), OverflowError),
        (lambda x: x.add(), TypeError),
        (lambda x: x.add(x, x), TypeError),
        (lambda x: x.add(x, other=x), TypeError),
        (lambda x: x.dec(1), TypeError),
        (lambda x: S.dec(A([])), TypeError),
    ],
)
def test_method_argument_errors(call, error):
    with pytest.raises(error):
        call(S(1))


@pytest.mark.parametrize("op", sorted(OPERATORS))
@pytest.mark.parametrize("other", [1.0, A([])], ids=["float", "array"])
def test_operators_refuse_other_operands(op, other):
    with pytest.raises(TypeError):
        OPERATORS[op](S(1), other)
    with pytest.raises(TypeError):
        OPERATORS[op](other, S(1))


def test_no_reflected_or_unary_extras():
    x = S(1)
    with pytest.raises(TypeError):
        -x
    with pytest.raises(TypeError):
        x @ x


# ---------------------------------------------------------------------------------------
# PyLweShortArray: text and repetition (the list protocol is in test_lists.py)


@pytest.mark.parametrize("values", [[], [1, 0, 3], [31, 16]])
def test_array_text(values):
    assert str(shorts(*values)) == "[" + ", ".join(str(v) for v in values) + "]"


@pytest.mark.parametrize("n", [0, 1, 3])
def test_array_repetition(n):
    a = shorts(1, 2)
    assert decs(a.mul(n)) == [1, 2] * n
    assert decs(a * n) == [1, 2] * n
    assert len(A([]) * n) == 0


# A count that would loop for ages must not be looped over when there is nothing to repeat.
# In a child process, so that a loop of 2**63 rounds fails the test instead of hanging it.
@pytest.mark.parametrize("times", [2**32, 2**63, 2**64 - 1])
def test_empty_array_repeated_any_number_of_times_is_empty_at_once(tmp_path, times):
    done = run_python("from _molvar_tfhe import PyLweShortArray as A\n"
                      f"print(len(A([]) * {times}), len(A([]).mul({times})))", tmp_path, timeout=60)
    assert (done.returncode, done.stdout.split()) == (0, ["0", "0"]), done.stderr


def test_array_repetition_errors():
    a = shorts(1)
    with pytest.raises(OverflowError):
        a * -1
    with pytest.raises(OverflowError):
        a.mul(-1)
    for bad in (lambda: 2 * a, lambda: a * S(1), lambda: a * a, lambda: a.mul(S(1))):
        with pytest.raises(TypeError):
            bad()


# ---------------------------------------------------------------------------------------
# PyLweShortArray: element-wise bootstrapped operations

ELEMENTWISE = [
    ("add", "add", operator.add),
    ("sub", "sub", operator.sub),
    ("eq", "eq", operator.eq),
    ("lt", "lt", operator.lt),
    ("le", "le", operator.le),
    ("gt", "gt", operator.gt),
    ("ge", "ge", operator.ge),
    ("and", "and", operator.and_),
    ("or", "or", operator.or_),
    ("xor", "xor", operator.xor),
]


@pytest.mark.parametrize("method, op, slot", ELEMENTWISE, ids=[c[0] for c in ELEMENTWISE])
def test_array_elementwise(method, op, slot):
    a, b = [p[0] for p in PAIRS], [p[1] for p in PAIRS]
    # Elements of the right operand beyond the left's length are ignored.
    r = getattr(shorts(*a), method)(shorts(*b, 0))
    assert type(r) is A
    assert decs(r) == [MODEL[op](x, y) for x, y in zip(a, b)]
    r = slot(shorts(*b), shorts(*a))
    assert type(r) is A
    assert decs(r) == [MODEL[op](y, x) for x, y in zip(a, b)]


@pytest.mark.parametrize("method, op, slot", ELEMENTWISE, ids=[c[0] for c in ELEMENTWISE])
def test_array_elementwise_shorter_right_operand_is_fatal(method, op, slot, fatal_error_type):
    with pytest.raises(fatal_error_type, match="index out of range"):
        getattr(shorts(1, 2), method)(shorts(1))
    with pytest.raises(fatal_error_type, match="index out of range"):
        slot(shorts(1), A([]))


@pytest.mark.parametrize("method, op, slot", ELEMENTWISE, ids=[c[0] for c in ELEMENTWISE])
def test_array_elementwise_of_empty_lists(method, op, slot):
    assert len(getattr(A([]), method)(shorts(1))) == 0
    assert len(slot(A([]), A([]))) == 0


def test_array_not_and_low_bit():
    a = shorts(0, 1)
    assert decs(a.__getattribute__("not")()) == [1, 0]
    assert decs(~a) == [1, 0]
    # The low bit of a value with the padding bit set reads the negated entry.
    assert decs(shorts(2, 3, 17).get0()) == [0, 1, 31]
    assert len(A([]).get0()) == 0


@pytest.mark.parametrize("bits, value", [([1, 0, 1, 1, 1], 29), ([0, 1], 2), ([1], 1), ([], 0)])
def test_array_to_int_least_significant_first(bits, value):
    r = shorts(*bits).to_int()
    assert type(r) is m.PyLweInt
    assert r.get_bit_size() == len(bits)
    assert r.dec() == value


def test_array_not_equal_is_elementwise_inequality():
    # `!=` mirrors `==`: encrypted bits, one per element of the left operand.
    r = shorts(1, 2, 3) != shorts(1, 0, 3, 2)
    assert type(r) is A
    assert decs(r) == [0, 1, 0]
    assert len(A([]) != A([])) == 0
    a = shorts(1)
    assert (a == 1) is False
    assert (a != 1) is True


@pytest.mark.parametrize("op", ["add", "sub", "and", "or", "xor", "lt", "le", "gt", "ge"])
@pytest.mark.parametrize("other", [lambda: 1, lambda: S(1), lambda: [S(1)]], ids=["int", "short", "list"])
def test_array_operators_refuse_other_operands(op, other):
    slot = dict((c[0], c[2]) for c in ELEMENTWISE)[op]
    other = other()
    with pytest.raises(TypeError):
        slot(shorts(1), other)
    with pytest.raises(TypeError):
        getattr(shorts(1), op)(other)
