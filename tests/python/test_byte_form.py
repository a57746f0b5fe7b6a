"""Values that leave the process: to_bytes / from_bytes of every class and every kind of
byte form (calibrated pieces included), pickling and copying through them, damaged input,
forged input whose checksum is valid but whose structure no operation makes, and use from
other processes (multiprocessing with fork and spawn, a Dask LocalCluster)."""

import concurrent.futures
import copy
import multiprocessing
import pickle
import struct

import pytest

import _molvar_tfhe as fhe

WORDS_OF_A_SHORT = 2049
HEADER_BYTES = 128  # magic, version, kind, parameter set, modulus, key set
KIND_OFFSET = 16


def dec_list(x):
    return [x[i].dec() for i in range(len(x))]


def packed(values, width):
    return fhe.PyLwePackedArray([fhe.PyLwePacked(v, width) for v in values])


def _benes():
    b = fhe.PyBenes()
    b.set([fhe.PyLweShort(1)], [1])
    return b


def _lut():
    return fhe.PyLargeLUT([5, 6, 7, 8], 4)


def _lut_reads(t):
    return t.lookup(t.calibrate(fhe.PyLweInt(2, 2))).dec()


# case -> (class, a value, what it decrypts to): a sample of every class and of every kind
# of byte form, cheap to make and to read back.
SAMPLES = {
    "short": ("PyLweShort", lambda: fhe.PyLweShort(3), lambda x: x.dec()),
    "short list": ("PyLweShortArray", lambda: fhe.PyLweShortArray([fhe.PyLweShort(1), fhe.PyLweShort(2)]),
                   dec_list),
    "integer": ("PyLweInt", lambda: fhe.PyLweInt(200, 8), lambda x: (x.dec(), x.get_bit_size())),
    "integer list": ("PyLweIntArray", lambda: fhe.PyLweIntArray([fhe.PyLweInt(5, 8), fhe.PyLweInt(3, 3)]),
                     lambda x: [(e.dec(), e.get_bit_size()) for e in (x[0], x[1])]),
    "packed": ("PyLwePacked", lambda: fhe.PyLwePacked(9, 8), lambda x: (x.dec(), x.get_bit_size())),
    "packed list": ("PyLwePackedArray", lambda: packed([3, 1], 4), dec_list),
    "network": ("PyBenes", _benes, str),
    "network list": ("PyBenesArray", lambda: packed([1, 0], 1).to_Benes(),
                     lambda n: dec_list(n.AppPerm(packed([6, 7], 4), False))),
    "large table": ("PyLargeLUT", _lut, _lut_reads),
    "calibrated pieces": ("PyLwePacked", lambda: _lut().calibrate(fhe.PyLweInt(3, 2)),
                          lambda p: (_lut().lookup(p).dec(), p.get_bit_size())),
}


@pytest.fixture(scope="module")
def values():
    return {case: make() for case, (_, make, _) in SAMPLES.items()}


def kind_of(data):
    return struct.unpack_from("<Q", data, KIND_OFFSET)[0]


def test_every_class_and_every_kind_has_a_sample(values):
    classes = {name for name in fhe.__all__ if isinstance(getattr(fhe, name), type)}
    assert {cls for cls, _, _ in SAMPLES.values()} == classes
    # One sample per kind, and no kind without one: the codes run 1 ... n, and the next code
    # is one this build does not know.
    codes = sorted(kind_of(x.to_bytes()) for x in values.values())
    assert codes == list(range(1, len(SAMPLES) + 1))
    unknown = bytearray(values["short"].to_bytes())
    struct.pack_into("<Q", unknown, KIND_OFFSET, len(SAMPLES) + 1)
    with pytest.raises(ValueError, match=f"an unknown kind {len(SAMPLES) + 1}, not a short ciphertext"):
        fhe.PyLweShort.from_bytes(bytes(unknown))


@pytest.mark.parametrize("case", SAMPLES)
def test_round_trip_bytes_pickle_and_copies(values, case):
    cls = getattr(fhe, SAMPLES[case][0])
    x = values[case]
    reads = SAMPLES[case][2]
    data = x.to_bytes()
    assert isinstance(data, bytes)
    for y in (cls.from_bytes(data), cls.from_bytes(bytearray(data)),
              cls.from_bytes(data=memoryview(data)), pickle.loads(pickle.dumps(x)),
              copy.copy(x), copy.deepcopy(x)):
        assert type(y) is cls and y is not x
        assert y.to_bytes() == data  # the same words, bit for bit
    assert reads(cls.from_bytes(data)) == reads(x)


def test_copies_are_independent():
    a = fhe.PyLweShortArray([fhe.PyLweShort(1)])
    b = copy.copy(a)
    b[0] = fhe.PyLweShort(2)
    assert (a[0].dec(), b[0].dec()) == (1, 2)


def test_size_is_close_to_the_raw_words():
    raw = WORDS_OF_A_SHORT * 8
    assert raw < len(fhe.PyLweShort(1).to_bytes()) <= raw + 160
    n = len(fhe.PyLweInt(7, 8).to_bytes())  # 4 digits
    assert 4 * raw < n <= 4 * raw + 200


def test_integers_of_every_shape_operations_make_round_trip(fatal_error_type):
    # More digits than the width needs: a packed integer's digits (6 bits, 4 digits), a short
    # value widened to 0 bits (1 digit), a product (4 bits, 3 digits).
    for x in (fhe.PyLwePacked(54, 6).to_int(), fhe.PyLweShort(3).to_int(0),
              fhe.PyLweInt(1, 1) * fhe.PyLweInt(1, 1)):
        y = fhe.PyLweInt.from_bytes(x.to_bytes())
        assert (y.dec(), y.get_bit_size()) == (x.dec(), x.get_bit_size())
    # A product with an empty integer has one digit for 6 bits, which no decryption reads: the
    # sender refuses it.
    malformed = fhe.PyLweInt(3, 4) * fhe.PyLweInt(0, 0)
    with pytest.raises(ValueError, match="bit size 6 with 1 digits; an integer of that width has 3 to 7"):
        pickle.dumps(malformed)
    with pytest.raises(fatal_error_type, match="^LweInt::dec: bit size 6 needs 3 ciphertexts of 2 bits, the "
                       "value has 1$"):
        malformed.dec()


def test_calibrated_pieces_travel_alone_not_in_a_list():
    pieces = _lut().calibrate(fhe.PyLweInt(1, 2))
    with pytest.raises(ValueError, match="element 0 of the list of packed integers holds calibrated pieces"):
        fhe.PyLwePackedArray([pieces]).to_bytes()
    with pytest.raises(ValueError, match="the bytes hold calibrated pieces, not a list of packed integers"):
        fhe.PyLwePackedArray.from_bytes(pieces.to_bytes())


# The damaged inputs, each made from the bytes of one short ciphertext: (class, bytes, message).
def _flipped(data, at):
    out = bytearray(data)
    out[at] ^= 1
    return bytes(out)


DAMAGED = {
    "empty": lambda s: (fhe.PyLweShort, b"", "not the byte form"),
    "not a value": lambda s: (fhe.PyLweShort, b"\0" * 200, "not the byte form"),
    "one byte short": lambda s: (fhe.PyLweShort, s[:-1], "whole number"),
    "one word short": lambda s: (fhe.PyLweShort, s[:-8], "checksum"),
    "truncated to half": lambda s: (fhe.PyLweShort, s[:len(s) // 2 - len(s) // 2 % 8], "checksum"),
    "padded": lambda s: (fhe.PyLweShort, s + bytes(8), "checksum"),
    "a ciphertext bit flipped": lambda s: (fhe.PyLweShort, _flipped(s, len(s) // 2), "altered"),
    "another version": lambda s: (fhe.PyLweShort, _flipped(s, 9), "format version"),
    "wrong kind": lambda s: (fhe.PyLweInt, s, "hold a short ciphertext, not an integer"),
    "element for list": lambda s: (fhe.PyLweShortArray, s, "not a list of short ciphertexts"),
}


@pytest.mark.parametrize("case", DAMAGED)
def test_damaged_input_is_value_error(case):
    cls, data, message = DAMAGED[case](fhe.PyLweShort(1).to_bytes())
    with pytest.raises(ValueError, match=message):
        cls.from_bytes(data)


# --- forged byte forms: valid checksums around structures no operation makes ----------------

_M = 2**64 - 1
_P1, _P2 = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F


def _rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & _M


def _round(acc, word):
    return (_rotl((acc + word * _P2) & _M, 31) * _P1) & _M


def checksum(data):
    """The checksum that ends a byte form, over the bytes before it (whole 8-byte words)."""
    words = struct.unpack(f"<{len(data) // 8}Q", data)
    lanes = [_P1, _P2, 0, ~_P1 & _M]
    whole = len(words) - len(words) % 4
    for i in range(0, whole, 4):
        lanes = [_round(lanes[k], words[i + k]) for k in range(4)]
    h = (_rotl(lanes[0], 1) + _rotl(lanes[1], 7) + _rotl(lanes[2], 12) + _rotl(lanes[3], 18)) & _M
    for w in words[whole:]:
        h = _round(h, w)
    h ^= len(data) * _P2 & _M
    h ^= h >> 33
    h = h * _P2 & _M
    h ^= h >> 29
    h = h * _P1 & _M
    return h ^ (h >> 32)


def forged(data, payload_word, value):
    """data with word payload_word of its payload set to value, and a valid checksum."""
    body = bytearray(data[:-8])
    struct.pack_into("<Q", body, HEADER_BYTES + 8 * payload_word, value)
    return bytes(body) + struct.pack("<Q", checksum(bytes(body)))


def test_checksum_is_the_one_the_module_writes():
    data = fhe.PyLweInt(7, 8).to_bytes()
    assert struct.unpack("<Q", data[-8:])[0] == checksum(data[:-8])
    assert fhe.PyLweInt.from_bytes(forged(data, 1, 4)).dec() == 7  # the digit count, as it was


# case -> (class, a value, payload word, forged value, message)
FORGED = {
    "integer of bit size 2^64 - 1 over 4 digits": (
        "PyLweInt", lambda: fhe.PyLweInt(7, 8), 0, 2**64 - 1,
        "an integer: bit size 18446744073709551615 with 4 digits; an integer of that width has "
        "9223372036854775808 to 2\\^64 digits"),
    "integer of bit size 0 over 4 digits": (
        "PyLweInt", lambda: fhe.PyLweInt(7, 8), 0, 0,
        "an integer: bit size 0 with 4 digits; an integer of that width has 0 to 1 digits"),
    "packed integer of bit size 12 over 2 ciphertexts": (
        "PyLwePacked", lambda: fhe.PyLwePacked(9, 8), 0, 12,
        "a packed integer: bit size 12 with 2 packed ciphertexts, not 3"),
    "table of 64 entries read as index width 5": (
        "PyLargeLUT", lambda: fhe.PyLargeLUT(list(range(1, 65)), 4), 0, 5,
        "digit 0 has an entry at index 32, past the 32 entries of index width 5"),
    "table of 2048 entries read as index width 4": (
        "PyLargeLUT", lambda: fhe.PyLargeLUT(list(range(2048)), 4), 0, 4,
        "digit 0 changes within the box of index 0 \\(128 coefficients from 0\\)"),
    "pieces of widths 4 and 4": (
        "PyLwePacked", lambda: fhe.PyLargeLUT(list(range(32)), 4).calibrate(fhe.PyLweInt(3, 5)), 3, 4,
        "calibrated pieces for piece layout 4\\+4 \\(index widths 5 to 8\\), which is no table's piece "
        "layout"),
}


@pytest.mark.parametrize("case", FORGED)
def test_forged_structures_are_refused(case):
    cls, make, word, value, message = FORGED[case]
    with pytest.raises(ValueError, match="from_bytes: .*" + message):
        getattr(fhe, cls).from_bytes(forged(make().to_bytes(), word, value))


@pytest.mark.parametrize("data", ["text", 5, None, [1, 2]])
def test_from_bytes_takes_a_bytes_like_object(data):
    with pytest.raises(TypeError, match="'data'"):
        fhe.PyLweShort.from_bytes(data)


def test_values_of_another_key_set_are_refused(tmp_path):
    """A value made in a process with its own, new key set: this process refuses it and
    says where its own keys are."""
    from conftest import run_python

    out = tmp_path / "value.bin"
    r = run_python("import _molvar_tfhe as f, sys\n"
                   f"open({str(out)!r}, 'wb').write(f.PyLweInt(3, 4).to_bytes())\n", tmp_path)
    assert r.returncode == 0, r.stderr
    with pytest.raises(ValueError, match="made under another key set .*this process's keys "
                       "are key set [0-9a-f]{16} in /"):
        fhe.PyLweInt.from_bytes(out.read_bytes())


# --- other processes ------------------------------------------------------------------------


def add_and_compare(pair):
    a, b = pair
    return (a + b), a.lt(b)


def _work():
    return [(fhe.PyLweInt(x, 4), fhe.PyLweInt(y, 4)) for x, y in ((3, 9), (12, 2), (7, 7))]


def _expected():
    return [((x + y) % 16, int(x < y)) for x, y in ((3, 9), (12, 2), (7, 7))]


def look_up(table_and_pieces):
    table, pieces = table_and_pieces
    return table.lookup(pieces)


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_process_pools_compute_on_pickled_values(method):
    # Before the pool: a lookup on this thread, so the pool and the key set are in use
    # when a fork copies the process.
    assert fhe.PyLweShort(1).add(fhe.PyLweShort(2)).dec() == 3
    table = _lut()
    pieces = table.calibrate(fhe.PyLweInt(3, 2))  # calibrated here, looked up in a worker
    ctx = multiprocessing.get_context(method)
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=ctx) as pool:
        results = list(pool.map(add_and_compare, _work(), timeout=600))
        entry = pool.submit(look_up, (table, pieces)).result(timeout=600)
    assert [(s.dec(), c.dec()) for s, c in results] == _expected()
    assert entry.dec() == 8


def test_dask_local_cluster_computes_on_values_of_this_process():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        futures = client.map(add_and_compare, client.scatter(_work()), pure=False)
        results = client.gather(futures)
        # Both workers took part (each holds its own copy of the key set).
        workers = {w for who in client.who_has(futures).values() for w in who}
    assert [(s.dec(), c.dec()) for s, c in results] == _expected()
    assert len(workers) == 2
