"""PyLargeLUT: construction, calibration of an encrypted index and lookups, from Python.

The table sizes, the calibration corrections and the digit layout are checked on decrypted
intermediate values in the C++ tests; here the class's semantics: results and bit sizes,
indices past the table, calibrate_bit against calibrate, reuse, and the fatal errors."""

import pytest

from _molvar_tfhe import PyLargeLUT, PyLweInt, PyLwePacked, PyLweShort, PyLweShortArray


def bits_of(v, width):
    return PyLweShortArray([PyLweShort((v >> i) & 1) for i in range(width)])


def entry(v):
    return (v * 0x9E3779B97F4A7C15 + 11) % 2**64


@pytest.fixture(scope="module")
def table300():
    """A 300-entry table (index width 9: three pieces) with 8-bit output."""
    return PyLargeLUT([entry(v) for v in range(300)], 8)


@pytest.mark.parametrize("v_width, digits_read", [(0, 0), (5, 8), (64, 32), (68, 32)])
def test_output_widths(v_width, digits_read):
    # dec() reads whole 4-bit digits of the low 32 bits; v_width 5 has a full second digit.
    table = [entry(v) for v in range(16)]
    lut = PyLargeLUT(table, v_width)
    out = lut.lookup(lut.calibrate(PyLweInt(9, 4)))
    assert out.get_bit_size() == v_width
    assert out.dec() == table[9] % 2**digits_read


def test_indices_inside_and_past_the_table(table300):
    for index in (0, 299, 300, 511):
        out = table300.lookup(table300.calibrate_bit(bits_of(index, 9)))
        assert out.dec() == (entry(index) % 256 if index < 300 else 0), index


def test_calibrate_bit_equals_calibrate_and_results_are_reusable(table300):
    by_int = table300.calibrate(PyLweInt(257, 9))
    by_bits = table300.calibrate_bit(bits_of(257, 9))
    assert by_int.get_bit_size() == by_bits.get_bit_size() == 9
    want = entry(257) % 256
    # The same table and the same calibration, used twice.
    assert [table300.lookup(c).dec() for c in (by_int, by_bits, by_int)] == [want] * 3


def test_index_widths_other_than_the_tables(table300):
    # Extra high bits are ignored; missing high bits count as 0.
    assert table300.lookup(table300.calibrate(PyLweInt(512 + 42, 10))).dec() == entry(42) % 256
    assert table300.calibrate(PyLweInt(5, 3)).get_bit_size() == 3
    assert table300.lookup(table300.calibrate_bit(bits_of(5, 3))).dec() == entry(5) % 256


@pytest.mark.slow
def test_slow_2048_entries_64_bit_output():
    table = [entry(v) for v in range(2048)]
    lut = PyLargeLUT(table, 64)
    for index in (0, 1500, 2047):
        out = lut.lookup(lut.calibrate(PyLweInt(index, 11)))
        assert out.dec() == table[index] % 2**32


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: PyLargeLUT([1] * 2049, 4), "Cannot decompose width 12 with limit 11"),
        (lambda: PyLargeLUT([], 4), "Cannot decompose width 64 with limit 11"),
        (lambda: PyLargeLUT([7], 4), "index out of range"),
    ],
)
def test_construction_failures(make, message, fatal_error_type):
    with pytest.raises(fatal_error_type) as e:
        make()
    assert message in e.value.args[0]


def test_single_entry_table_without_output(fatal_error_type):
    lut = PyLargeLUT([7], 0)
    out = lut.lookup(PyLwePacked(0, 4))
    assert out.get_bit_size() == 0 and out.dec() == 0
    with pytest.raises(fatal_error_type):
        lut.calibrate(PyLweInt(0, 2))


def test_lookup_failures(table300, fatal_error_type):
    small = PyLargeLUT(list(range(16)), 4).calibrate(PyLweInt(3, 4))
    with pytest.raises(fatal_error_type, match="index out of range"):
        table300.lookup(small)  # one piece where three are needed
    with pytest.raises(fatal_error_type, match="dimension"):
        table300.lookup(PyLwePacked(0x123, 12))  # big-key digits


def test_argument_kinds(table300):
    with pytest.raises(TypeError, match="message"):
        table300.calibrate(PyLweShort(1))
    with pytest.raises(TypeError, match="message"):
        table300.calibrate_bit([PyLweShort(1)])
    with pytest.raises(TypeError, match="message_calibrated_keyswitched"):
        table300.lookup(PyLweInt(1, 2))
