"""Values that leave the process: to_bytes / from_bytes of every class, pickling and
copying through them, damaged input, and use from other processes (multiprocessing with
fork and spawn, a Dask LocalCluster)."""

import concurrent.futures
import copy
import multiprocessing
import pickle

import pytest

import _molvar_tfhe as fhe

WORDS_OF_A_SHORT = 2049


def dec_list(x):
    return [x[i].dec() for i in range(len(x))]


def packed(values, width):
    return fhe.PyLwePackedArray([fhe.PyLwePacked(v, width) for v in values])


def _benes():
    b = fhe.PyBenes()
    b.set([fhe.PyLweShort(1)], [1])
    return b


def _lut_reads(t):
    return t.lookup(t.calibrate(fhe.PyLweInt(2, 2))).dec()


# class name -> (a value, what it decrypts to); cheap to make, cheap to read back.
VALUES = {
    "PyLweShort": (lambda: fhe.PyLweShort(3), lambda x: x.dec()),
    "PyLweShortArray": (lambda: fhe.PyLweShortArray([fhe.PyLweShort(1), fhe.PyLweShort(2)]),
                        dec_list),
    "PyLweInt": (lambda: fhe.PyLweInt(200, 8), lambda x: (x.dec(), x.get_bit_size())),
    "PyLweIntArray": (lambda: fhe.PyLweIntArray([fhe.PyLweInt(5, 8), fhe.PyLweInt(3, 3)]),
                      lambda x: [(e.dec(), e.get_bit_size()) for e in (x[0], x[1])]),
    "PyLwePacked": (lambda: fhe.PyLwePacked(9, 8), lambda x: (x.dec(), x.get_bit_size())),
    "PyLwePackedArray": (lambda: packed([3, 1], 4), dec_list),
    "PyBenes": (_benes, str),
    "PyBenesArray": (lambda: packed([1, 0], 1).to_Benes(),
                     lambda n: dec_list(n.AppPerm(packed([6, 7], 4), False))),
    "PyLargeLUT": (lambda: fhe.PyLargeLUT([5, 6, 7, 8], 4), _lut_reads),
}


@pytest.fixture(scope="module")
def values():
    return {name: make() for name, (make, _) in VALUES.items()}


@pytest.mark.parametrize("name", sorted(VALUES))
def test_round_trip_bytes_pickle_and_copies(values, name):
    cls = getattr(fhe, name)
    x = values[name]
    reads = VALUES[name][1]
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


def _damaged(case):
    short = fhe.PyLweShort(1).to_bytes()
    mid = len(short) // 2
    flipped = bytearray(short)
    flipped[mid] ^= 1
    header = bytearray(short)
    header[9] ^= 1  # format version
    return {
        "empty": (fhe.PyLweShort, b"", "not the byte form"),
        "not a value": (fhe.PyLweShort, b"\0" * 200, "not the byte form"),
        "one byte short": (fhe.PyLweShort, short[:-1], "whole number"),
        "one word short": (fhe.PyLweShort, short[:-8], "checksum"),
        "truncated to half": (fhe.PyLweShort, short[:mid - mid % 8], "checksum"),
        "padded": (fhe.PyLweShort, short + bytes(8), "checksum"),
        "a ciphertext bit flipped": (fhe.PyLweShort, bytes(flipped), "altered"),
        "another version": (fhe.PyLweShort, bytes(header), "format version"),
        "wrong kind": (fhe.PyLweInt, short, "hold a short ciphertext, not an integer"),
        "element for list": (fhe.PyLweShortArray, short, "not a list of short ciphertexts"),
    }[case]


# Made inside the test: nothing is encrypted at collection, before the scratch directory.
DAMAGED = ["empty", "not a value", "one byte short", "one word short", "truncated to half",
           "padded", "a ciphertext bit flipped", "another version", "wrong kind",
           "element for list"]


@pytest.mark.parametrize("case", DAMAGED)
def test_damaged_input_is_value_error(case):
    cls, data, message = _damaged(case)
    with pytest.raises(ValueError, match=message):
        cls.from_bytes(data)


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


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_process_pools_compute_on_pickled_values(method):
    # Before the pool: a lookup on this thread, so the pool and the key set are in use
    # when a fork copies the process.
    assert fhe.PyLweShort(1).add(fhe.PyLweShort(2)).dec() == 3
    ctx = multiprocessing.get_context(method)
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=ctx) as pool:
        results = list(pool.map(add_and_compare, _work(), timeout=600))
    assert [(s.dec(), c.dec()) for s, c in results] == _expected()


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
