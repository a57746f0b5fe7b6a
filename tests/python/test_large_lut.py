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
        (lambda: PyLargeLUT([7], 4),
         "build_large_lut: a table of 1 entry has an index of 0 bits and no piece layout to look it "
         "up with, so its output width must be 0, not 4"),
    ],
)
def test_construction_failures(make, message, fatal_error_type):
    with pytest.raises(fatal_error_type) as e:
        make()
    assert e.value.args == (message,)


def test_single_entry_table_without_output(fatal_error_type):
    lut = PyLargeLUT([7], 0)
    out = lut.lookup(PyLwePacked(0, 4))
    assert out.get_bit_size() == 0 and out.dec() == 0
    with pytest.raises(fatal_error_type, match="^calibrate: a table of 1 entry has an index of 0 bits"):
        lut.calibrate(PyLweInt(0, 2))


def test_lookup_failures(table300, fatal_error_type):
    with pytest.raises(fatal_error_type, match=r"^lookup: the argument holds no calibrated pieces \(a "
                       r"packed integer of 3 ciphertexts\); pass the result of calibrate or "
                       r"calibrate_bit of a table with this piece layout 4\+3\+2 \(index widths 8 to 9\)$"):
        table300.lookup(PyLwePacked(0x123, 12))  # big-key digits


def _layout_table(entries):
    return PyLargeLUT([v * v for v in range(entries)], 16)


LAYOUTS = {
    2048: "4\\+3\\+2\\+2 \\(index widths 10 to 11\\)",
    300: "4\\+3\\+2 \\(index widths 8 to 9\\)",
    16: "4 \\(index widths 1 to 4\\)",
}


# (entries of the table that calibrates, entries of the table that looks up, index): pieces
# of another layout would read another entry, or only some of their bits (5 read 0 and 100
# read 625 before they were refused).
@pytest.mark.parametrize("calibrated_by, looked_up_in, index", [(2048, 16, 5), (2048, 300, 100), (16, 300, 7)])
def test_pieces_of_another_layout_are_refused(calibrated_by, looked_up_in, index, fatal_error_type):
    pieces = _layout_table(calibrated_by).calibrate(PyLweInt(index, 11))
    with pytest.raises(fatal_error_type, match=(
            f"^lookup: pieces calibrated for piece layout {LAYOUTS[calibrated_by]} do not fit this "
            f"table's piece layout {LAYOUTS[looked_up_in]}; calibrate the index with a table of this "
            "layout$")):
        _layout_table(looked_up_in).lookup(pieces)


def test_pieces_fit_every_table_of_their_layout():
    # 32 and 128 entries: index widths 5 and 7, both cut into pieces of 4 and 3 bits.
    pieces = _layout_table(32).calibrate(PyLweInt(20, 5))
    assert _layout_table(128).lookup(pieces).dec() == 400
    assert _layout_table(32).lookup(PyLwePacked.from_bytes(pieces.to_bytes())).dec() == 400


def test_argument_kinds(table300):
    with pytest.raises(TypeError, match="message"):
        table300.calibrate(PyLweShort(1))
    with pytest.raises(TypeError, match="message"):
        table300.calibrate_bit([PyLweShort(1)])
    with pytest.raises(TypeError, match="message_calibrated_keyswitched"):
        table300.lookup(PyLweInt(1, 2))
