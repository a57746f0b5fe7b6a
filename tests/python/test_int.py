"""PyLweInt and PyLweIntArray: every method and operator checked by decryption, their
failures, and a randomised comparison of the integer arithmetic with Python's integers. The
list protocol of PyLweIntArray is in test_lists.py."""

import operator
import random

import pytest

from _molvar_tfhe import PyLweInt, PyLweIntArray, PyLwePacked, PyLweShort, PyLweShortArray


def digits_modulus(bit_size):
    """Results of the digit-wise arithmetic wrap at the width of all digits, 4**digits."""
    return 4 ** ((bit_size + 1) // 2)


def bits(array):
    return [b.dec() for b in array]


def values(array):
    return [x.dec() for x in array]


def ints(vals, bit_size):
    return PyLweIntArray([PyLweInt(v, bit_size) for v in vals])


# ---------------------------------------------------------------------------------------
# Construction, decryption and text (no bootstrapping)


@pytest.mark.parametrize(
    "v, bit_size, expected",
    [(13, 4, 13), (13, 3, 13), (200, 8, 200), (9, 0, 0), (2**32 - 1, 40, 2**32 - 1)],
)
def test_encrypt_decrypt_and_text(v, bit_size, expected):
    x = PyLweInt(v, bit_size)
    assert x.dec() == expected
    assert x.get_bit_size() == bit_size
    assert str(x) == f"[{expected}]"
    c = x.clone()
    assert c is not x and c.dec() == expected and c.get_bit_size() == bit_size


def test_keywords_and_low_32_bits():
    assert PyLweInt(bit_size=4, v=5).dec() == 5
    # An even shift moves whole digits (no bootstrapping): 0xC0000001 << 2 = 0x3_0000_0004.
    wide = PyLweInt(0xC0000001, 40) << 2
    assert wide.get_bit_size() == 40
    assert wide.dec() == 4
    assert str(wide) == "[4]"


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: PyLweInt(-1, 4), OverflowError),
        (lambda: PyLweInt(2**32, 4), OverflowError),
        (lambda: PyLweInt(3, -1), OverflowError),
        (lambda: PyLweInt("3", 4), TypeError),
        (lambda: PyLweInt(3), TypeError),
        (lambda: PyLweInt(3, 4, 5), TypeError),
        (lambda: PyLweInt(3, 4).add(3), TypeError),
        (lambda: PyLweInt(3, 4).add(PyLweShort(3)), TypeError),
        (lambda: PyLweInt(3, 4).geti(-1), OverflowError),
        (lambda: PyLweInt(3, 4).lshift(-1), OverflowError),
        (lambda: PyLweInt(3, 4).mod_pow2("1"), TypeError),
        (lambda: PyLweInt(3, 4) + 1.0, TypeError),
        (lambda: 1.0 + PyLweInt(3, 4), TypeError),
        (lambda: PyLweInt(3, 4) % 1, TypeError),
        (lambda: PyLweInt(3, 4) + -1, ValueError),
        (lambda: PyLweInt(3, 4) + PyLweShort(1), TypeError),
        (lambda: PyLweInt(3, 4) * PyLwePacked(1, 4), TypeError),
        (lambda: PyLweInt(3, 4) << PyLweInt(1, 4), TypeError),
        (lambda: PyLweInt(3, 4) << -1, OverflowError),
        (lambda: PyLweInt(3, 4) < 2.0, TypeError),
        (lambda: PyLweInt(3, 4)[0], TypeError),
        (lambda: PyLweIntArray([]) + [], TypeError),
        (lambda: PyLweIntArray([]) < 1, TypeError),
    ],
)
def test_argument_errors(call, error):
    with pytest.raises(error):
        call()


def test_equality_with_other_types_is_identity():
    x = PyLweInt(1, 2)
    assert (x == 1.0) is False
    assert (x != "1") is True
    a = ints([1], 2)
    assert (a == [1]) is False
    assert (a != [1]) is True


# ---------------------------------------------------------------------------------------
# Bits and conversions


@pytest.mark.parametrize("method", ["geti", "getitem"])
def test_bit_access(method, fatal_error_type):
    x = PyLweInt(0b1001, 4)
    assert [getattr(x, method)(i).dec() for i in range(4)] == [1, 0, 0, 1]
    with pytest.raises(fatal_error_type) as e:
        getattr(x, method)(4)
    assert e.value.args == ("LweInt::geti: i 4\n",)


def test_slice_ignores_step():
    x = PyLweInt(0b110110, 6)
    for step in (1, 7):
        s = x.slice(1, 5, step)
        assert (s.dec(), s.get_bit_size()) == (0b1011, 4)
    s = x.slice(start=5, stop=6, step=0)
    assert (s.dec(), s.get_bit_size()) == (1, 1)


@pytest.mark.parametrize("start, stop", [(3, 3), (4, 2), (0, 7)])
def test_slice_errors(start, stop, fatal_error_type):
    with pytest.raises(fatal_error_type) as e:
        PyLweInt(0b110110, 6).slice(start, stop, 1)
    assert e.value.args == (f"LweInt::slice: start {start} end {stop}\n",)


def test_to_bit_keeps_bit_size_bits():
    b = PyLweInt(0b10110, 5).to_bit()
    assert isinstance(b, PyLweShortArray)
    assert bits(b) == [0, 1, 1, 0, 1]
    assert bits(PyLweInt(7, 0).to_bit()) == []


def test_to_packed_and_to_short(fatal_error_type):
    p = PyLweInt(0b110110, 6).to_packed()
    assert isinstance(p, PyLwePacked)
    assert (p.dec(), p.get_bit_size()) == (54, 6)
    assert PyLweInt(13, 4).to_short().dec() == 1
    with pytest.raises(fatal_error_type, match=r"^LweInt::to_short: index out of range: 0 >= 0$"):
        PyLweInt(13, 0).to_short()


# ---------------------------------------------------------------------------------------
# Addition and subtraction


def test_add_and_sub_examples():
    a, b = PyLweInt(255, 8), PyLweInt(1, 8)
    carry, total = a.addc(b)
    assert (carry.dec(), total.dec(), total.get_bit_size()) == (1, 0, 8)
    assert a.add(b).dec() == 0
    a, b = PyLweInt(3, 4), PyLweInt(5, 4)
    borrow, diff = a.subc(b)
    assert (borrow.dec(), diff.dec(), diff.get_bit_size()) == (1, 14, 4)
    assert a.sub(b).dec() == 14
    borrow, diff = b.subc(b)
    assert (borrow.dec(), diff.dec()) == (0, 0)


# (left, width, right, width): the result has the left operand's width; a shorter right
# operand counts as zero-extended, the digits of a longer one beyond the left's are not read.
WIDTH_PAIRS = [(5, 4, 51, 6), (200, 8, 3, 4), (255, 8, 1, 2), (2, 6, 3, 4), (9, 4, 0, 0), (0, 0, 3, 4)]


@pytest.mark.parametrize("a, wa, b, wb", WIDTH_PAIRS)
def test_add_and_sub_of_other_widths_keep_the_left_width(a, wa, b, wb):
    m = digits_modulus(wa)
    x, y = PyLweInt(a, wa), PyLweInt(b, wb)
    read = b % m
    carry, total = x.addc(y)
    assert (carry.dec(), total.dec(), total.get_bit_size()) == ((a + read) // m, (a + b) % m, wa)
    borrow, diff = x.subc(y)
    assert (borrow.dec(), diff.dec(), diff.get_bit_size()) == (int(a < read), (a - b) % m, wa)
    assert ((x + y).dec(), (x - y).dec()) == ((a + b) % m, (a - b) % m)


# ---------------------------------------------------------------------------------------
# Comparison, xor, remainder, multiplication, shifts


# Both operands of every comparison as integers, whatever their widths: values around the top
# of the narrower width, equal values of different widths, values that agree in the low
# digits (a prefix of the wider operand decided before), and an integer without digits.
MIXED = [(15, 4, 16, 6), (15, 4, 15, 6), (5, 4, 21, 6), (12, 4, 3, 6), (200, 8, 456, 10), (0, 0, 2, 4)]
COMPARISONS = {
    "eq": (lambda a, b: a.eq(b), operator.eq),
    "__neq__": (lambda a, b: a.__neq__(b), operator.ne),
    "lt": (lambda a, b: a.lt(b), operator.lt),
    "le": (lambda a, b: a.le(b), operator.le),
    "gt": (lambda a, b: a.gt(b), operator.gt),
    "ge": (lambda a, b: a.ge(b), operator.ge),
}


@pytest.mark.parametrize("name", list(COMPARISONS))
def test_comparisons_of_different_widths_compare_values(name):
    run, truth = COMPARISONS[name]
    for x, wx, y, wy in MIXED:
        a, b = PyLweInt(x, wx), PyLweInt(y, wy)
        assert (run(a, b).dec(), run(b, a).dec()) == (int(truth(x, y)), int(truth(y, x))), (x, wx, y, wy)


@pytest.mark.parametrize("op", [operator.eq, operator.ne, operator.lt, operator.le, operator.gt, operator.ge])
def test_comparison_operators_of_different_widths(op):
    a, b = PyLweInt(5, 4), PyLweInt(21, 6)  # equal in the low two digits
    assert (op(a, b).dec(), op(b, a).dec()) == (int(op(5, 21)), int(op(21, 5)))


def test_element_wise_comparisons_of_different_widths():
    xs = PyLweIntArray([PyLweInt(x, wx) for x, wx, _, _ in MIXED[:4]])
    ys = PyLweIntArray([PyLweInt(y, wy) for _, _, y, wy in MIXED[:4]])
    pairs_ = [(x, y) for x, _, y, _ in MIXED[:4]]
    assert bits(xs < ys) == [int(x < y) for x, y in pairs_]
    assert bits(ys.eq(xs)) == [int(x == y) for x, y in pairs_]


def test_inequality_is_encrypted():
    a, b = PyLweInt(6, 4), PyLweInt(9, 4)
    ne = a != b
    assert isinstance(ne, PyLweShort)
    assert ne.dec() == 1
    assert (a != a.clone()).dec() == 0
    assert a.__neq__(b).dec() == 1


def test_xor_length_mismatch(fatal_error_type):
    with pytest.raises(fatal_error_type) as e:
        PyLweInt(5, 4).xor(PyLweInt(5, 6))
    assert e.value.args == ("lwe_xor_int: length mismatch 2 3",)
    with pytest.raises(fatal_error_type, match="^lwe_xor_int: length mismatch 3 2$"):
        PyLweInt(5, 6) ^ PyLweInt(5, 4)


@pytest.mark.parametrize(
    "a, b, expected",
    [(7, 3, 0), (13, 5, 0), (14, 3, 2), (9, 4, 0), (11, 2, 1)],
)
def test_mod_uses_the_lowest_digits(a, b, expected):
    r = PyLweInt(a, 4)._mod(PyLweInt(b, 4))
    assert (r.dec(), r.get_bit_size()) == (expected, 4)


def test_mod_of_an_empty_integer(fatal_error_type):
    for a, b in ((PyLweInt(0, 0), PyLweInt(3, 4)), (PyLweInt(3, 4), PyLweInt(0, 0))):
        with pytest.raises(fatal_error_type, match=r"^lwe_mod_int: index out of range: 0 >= 0$"):
            a % b


def test_mul_examples():
    p = PyLweInt(13, 4).mul(PyLweInt(11, 4))
    assert (p.dec(), p.get_bit_size()) == (143, 10)
    # Any integer times one without digits: a single zero digit.
    z = PyLweInt(13, 4) * PyLweInt(0, 0)
    assert z.get_bit_size() == 6
    assert z.to_short().dec() == 0


@pytest.mark.parametrize(
    "v, bit_size, k, expected",
    [(255, 8, 3, 7), (255, 8, 8, 255), (0b10110110, 8, 5, 0b10110), (200, 8, 0, 0)],
)
def test_mod_pow2(v, bit_size, k, expected):
    r = PyLweInt(v, bit_size).mod_pow2(k)
    assert (r.dec(), r.get_bit_size()) == (expected, k)


def test_mod_pow2_beyond_the_digits(fatal_error_type):
    with pytest.raises(fatal_error_type, match=r"^mod_pow2: range end 5 out of range for 4 digits$"):
        PyLweInt(255, 8).mod_pow2(9)


@pytest.mark.parametrize(
    "shift, s, expected",
    [
        ("lshift", 2, 32),
        ("rshift", 1, 100),
        ("rshift", 8, 0),
        ("rshift", 10, 0),
        ("lshift", 8, 0),
        ("lshift", 10, 0),
        ("lshift", 0, 200),
    ],
)
def test_shift_examples(shift, s, expected):
    r = getattr(PyLweInt(200, 8), shift)(s)
    assert (r.dec(), r.get_bit_size()) == (expected, 8)


def test_odd_left_shift_operator():
    r = PyLweInt(3, 4) << 1
    assert (r.dec(), r.get_bit_size()) == (6, 4)


# Every operator slot on one pair, against the method it stands for.
@pytest.mark.parametrize(
    "op, expected",
    [
        (operator.add, (11 + 6) % 16),
        (operator.sub, (11 - 6) % 16),
        (operator.mul, 66),
        (operator.mod, 3 % 2),
        (operator.xor, 11 ^ 6),
        (operator.lt, 0),
        (operator.le, 0),
        (operator.gt, 1),
        (operator.ge, 1),
        (operator.eq, 0),
        (operator.ne, 1),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_operators(op, expected):
    assert op(PyLweInt(11, 4), PyLweInt(6, 4)).dec() == expected


def test_shift_operators():
    assert (PyLweInt(11, 4) << 2).dec() == 12
    assert (PyLweInt(11, 4) >> 3).dec() == 1


# ---------------------------------------------------------------------------------------
# Randomised comparison with Python integers

RNG_SEED = 20240611
WIDTHS = [3, 8]


def pairs(bit_size, seed):
    """One equal pair and two random pairs of bit_size-bit values."""
    rng = random.Random(seed * 1000 + bit_size)
    top = 2**bit_size - 1
    v = rng.randint(0, top)
    return [(v, v)] + [(rng.randint(0, top), rng.randint(0, top)) for _ in range(2)]


ARITH = {
    "add": (lambda a, b: a.add(b), lambda a, b, w: (a + b) % digits_modulus(w)),
    "sub": (lambda a, b: a.sub(b), lambda a, b, w: (a - b) % digits_modulus(w)),
    "xor": (lambda a, b: a.xor(b), lambda a, b, w: a ^ b),
    "lt": (lambda a, b: a.lt(b), lambda a, b, w: int(a < b)),
    "le": (lambda a, b: a.le(b), lambda a, b, w: int(a <= b)),
    "gt": (lambda a, b: a.gt(b), lambda a, b, w: int(a > b)),
    "ge": (lambda a, b: a.ge(b), lambda a, b, w: int(a >= b)),
    "eq": (lambda a, b: a.eq(b), lambda a, b, w: int(a == b)),
    "__neq__": (lambda a, b: a.__neq__(b), lambda a, b, w: int(a != b)),
}


@pytest.mark.parametrize("bit_size", WIDTHS)
@pytest.mark.parametrize("name", list(ARITH))
def test_random_pairs_match_python(name, bit_size):
    run, expect = ARITH[name]
    for a, b in pairs(bit_size, RNG_SEED):
        r = run(PyLweInt(a, bit_size), PyLweInt(b, bit_size))
        assert r.dec() == expect(a, b, bit_size), (name, a, b)


@pytest.mark.parametrize("bit_size", WIDTHS)
def test_random_carries_and_borrows_match_python(bit_size):
    m = digits_modulus(bit_size)
    for a, b in pairs(bit_size, RNG_SEED + 1)[1:]:
        carry, s = PyLweInt(a, bit_size).addc(PyLweInt(b, bit_size))
        assert (carry.dec(), s.dec()) == ((a + b) // m, (a + b) % m), (a, b)
        borrow, d = PyLweInt(a, bit_size).subc(PyLweInt(b, bit_size))
        assert (borrow.dec(), d.dec()) == (int(a < b), (a - b) % m), (a, b)


@pytest.mark.parametrize("wa, wb", [(2, 3), (4, 4)])
def test_random_products_match_python(wa, wb):
    for a, b in pairs(max(wa, wb), RNG_SEED + 2):
        a %= 2**wa
        b %= 2**wb
        p = PyLweInt(a, wa) * PyLweInt(b, wb)
        assert (p.dec(), p.get_bit_size()) == (a * b, wa + wb + 2), (a, b)


@pytest.mark.slow
def test_random_products_8_bits():
    for a, b in pairs(8, RNG_SEED + 3)[1:]:
        p = PyLweInt(a, 8).mul(PyLweInt(b, 8))
        assert (p.dec(), p.get_bit_size()) == (a * b, 18), (a, b)


@pytest.mark.parametrize("bit_size", [7, 8])
def test_random_shifts_match_python(bit_size):
    rng = random.Random(RNG_SEED + bit_size)
    for s in (rng.choice([1, 3, 5]), rng.choice([2, 4, 6])):
        v = rng.randint(0, 2**bit_size - 1)
        # Even shifts move whole digits, so they keep every digit's bits; odd shifts work on
        # the bit_size bits.
        width = 2 * ((bit_size + 1) // 2) if s % 2 == 0 else bit_size
        left, right = PyLweInt(v, bit_size) << s, PyLweInt(v, bit_size) >> s
        assert left.dec() == (v << s) % 2**width, (v, s)
        assert right.dec() == v >> s, (v, s)
        assert left.get_bit_size() == right.get_bit_size() == bit_size


def test_random_mod_pow2_matches_python():
    rng = random.Random(RNG_SEED + 4)
    for k in rng.sample(range(9), 4):
        v = rng.randint(0, 255)
        r = PyLweInt(v, 8).mod_pow2(k)
        assert (r.dec(), r.get_bit_size()) == (v % 2**k, k), (v, k)


# ---------------------------------------------------------------------------------------
# PyLweIntArray: element-wise arithmetic and comparisons


@pytest.mark.parametrize(
    "op, expected",
    [
        (lambda a, b: a.add(b), [(3 + 14) % 16, (1 + 3) % 4]),
        (operator.add, [(3 + 14) % 16, (1 + 3) % 4]),
        (lambda a, b: a.sub(b), [(3 - 14) % 16, (1 - 3) % 4]),
        (operator.sub, [(3 - 14) % 16, (1 - 3) % 4]),
    ],
    ids=["add", "+", "sub", "-"],
)
def test_array_add_and_sub(op, expected):
    a = PyLweIntArray([PyLweInt(3, 4), PyLweInt(1, 2)])
    b = PyLweIntArray([PyLweInt(14, 4), PyLweInt(3, 2), PyLweInt(9, 4)])  # the surplus is ignored
    r = op(a, b)
    assert isinstance(r, PyLweIntArray)
    assert values(r) == expected
    assert [x.get_bit_size() for x in r] == [4, 2]


LEFT, RIGHT = [1, 3, 2], [2, 3, 0]


@pytest.mark.parametrize(
    "op, truth",
    [
        (lambda a, b: a.eq(b), operator.eq),
        (lambda a, b: a.lt(b), operator.lt),
        (lambda a, b: a.le(b), operator.le),
        (lambda a, b: a.gt(b), operator.gt),
        (lambda a, b: a.ge(b), operator.ge),
        (operator.eq, operator.eq),
        (operator.lt, operator.lt),
        (operator.le, operator.le),
        (operator.gt, operator.gt),
        (operator.ge, operator.ge),
        (operator.ne, operator.ne),
    ],
    ids=["eq", "lt", "le", "gt", "ge", "==", "<", "<=", ">", ">=", "!="],
)
def test_array_comparisons(op, truth):
    r = op(ints(LEFT, 2), ints(RIGHT, 2))
    assert isinstance(r, PyLweShortArray)
    assert bits(r) == [int(truth(x, y)) for x, y in zip(LEFT, RIGHT)]


@pytest.mark.parametrize(
    "op",
    [
        lambda a, b: a.add(b),
        operator.sub,
        lambda a, b: a.eq(b),
        operator.lt,
        operator.ne,
    ],
    ids=["add", "-", "eq", "<", "!="],
)
def test_array_shorter_right_operand(op, fatal_error_type):
    with pytest.raises(fatal_error_type) as e:
        op(ints([1, 2], 2), ints([1], 2))
    assert "index out of range" in e.value.args[0]
    assert len(op(PyLweIntArray([]), ints([1], 2))) == 0
