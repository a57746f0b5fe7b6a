"""Operations whose independent lookups run as one batch, checked against plain Python:
element-wise list operations, bit access (every bit read directly, the top bit of a packed
value included), the integer product and the radix sort."""

import operator

import pytest

import _molvar_tfhe as m


def dec(items):
    return [e.dec() for e in items]


A = [0, 1, 2, 3, 3, 2, 0, 1]
B = [3, 1, 3, 2, 0, 2, 0, 2]


@pytest.mark.parametrize(
    "name, plain",
    [
        ("add", lambda a, b: (a + b) % 4),
        ("sub", lambda a, b: (a - b) % 4),
        ("lt", lambda a, b: int(a < b)),
        ("ge", lambda a, b: int(a >= b)),
        ("and", operator.and_),
        ("xor", operator.xor),
        ("eq", lambda a, b: int(a == b)),
        ("__ne__", lambda a, b: int(a != b)),
    ],
)
def test_element_wise_list_operations(name, plain):
    a = m.PyLweShortArray([m.PyLweShort(v) for v in A])
    b = m.PyLweShortArray([m.PyLweShort(v) for v in B])
    assert dec(getattr(a, name)(b)) == [plain(x, y) for x, y in zip(A, B)]


def test_get0_of_a_list():
    values = [0, 1, 2, 3, 6, 13, 15]
    assert dec(m.PyLweShortArray([m.PyLweShort(v) for v in values]).get0()) == [v & 1 for v in values]


@pytest.mark.parametrize("value, bit_size", [(0xB5C3, 16), (0x2A, 7), (1, 1)])
def test_integer_to_bit(value, bit_size):
    assert dec(m.PyLweInt(value, bit_size).to_bit()) == [(value >> i) & 1 for i in range(bit_size)]


@pytest.mark.parametrize("value", [0x8F, 0xF8, 0x5A, 0xFF])
def test_packed_to_bit_reads_the_top_bit_of_every_short_value(value):
    # Bits 3 and 7 are the top bits of the two short values.
    assert dec(m.PyLwePacked(value, 8).to_bit()) == [(value >> i) & 1 for i in range(8)]


@pytest.mark.parametrize("a, wa, b, wb", [(201, 8, 173, 8), (13, 4, 11, 4), (3, 2, 45, 6), (255, 8, 1, 2)])
def test_product(a, wa, b, wb):
    p = m.PyLweInt(a, wa) * m.PyLweInt(b, wb)
    assert p.dec() == a * b
    assert p.get_bit_size() == wa + wb + 2


@pytest.mark.parametrize("values", [[19, 3, 30, 3, 0, 17, 8, 25], [9, 31, 2, 16, 9]])
def test_sort_of_five_bit_values(values):
    # Five bits: the last pass reads the second short value of every element.
    data = m.PyLwePackedArray([m.PyLwePacked(v, 5) for v in values])
    nets, ordered = m.Benes_sort(data)
    assert dec(ordered) == sorted(values)
    index = m.PyLwePackedArray([m.PyLwePacked(i, 3) for i in range(len(values))])
    assert dec(m.Benes_apply(nets, index, False)) == sorted(range(len(values)), key=lambda i: values[i])


# Pairs of mixed widths: equal low digits with the longer operand on either side, a carry out
# of the top digit, equal values.
INT_PAIRS = [(5, 4, 21, 6), (37, 6, 5, 4), (9, 4, 9, 4), (14, 4, 3, 2), (0, 2, 16, 6), (200, 8, 7, 3)]


@pytest.mark.parametrize(
    "name, plain",
    [
        ("add", lambda a, b, w: (a + b) % 2**w),
        ("sub", lambda a, b, w: (a - b) % 2**w),
        ("eq", lambda a, b, w: int(a == b)),
        ("__ne__", lambda a, b, w: int(a != b)),
        ("lt", lambda a, b, w: int(a < b)),
        ("le", lambda a, b, w: int(a <= b)),
        ("gt", lambda a, b, w: int(a > b)),
        ("ge", lambda a, b, w: int(a >= b)),
    ],
)
def test_element_wise_integer_list_operations(name, plain):
    a = m.PyLweIntArray([m.PyLweInt(x, wx) for x, wx, _, _ in INT_PAIRS])
    b = m.PyLweIntArray([m.PyLweInt(y, wy) for _, _, y, wy in INT_PAIRS])
    # A sum or difference wraps at the width of the left operand.
    assert dec(getattr(a, name)(b)) == [plain(x, y, wx) for x, wx, y, _ in INT_PAIRS]
