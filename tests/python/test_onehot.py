"""PyLweInt.onehot() and onehot2(b): one-hot lists of encrypted integers, the prefix-sum key
set for 4 pieces (made once per session, by a child process, in the session directory) and
the choice of rotation path by the existence of its file.

The in-process cases run in a directory without prefix-sum key files, so that this process
never holds a 1 GB key set; cases that need one run in children."""

import json
import os

import pytest

from conftest import run_python
from _molvar_tfhe import PyLweInt, PyLweShort

SET4 = "keys/pksk_ring2ring_onehot_encode_16_4.bin"
KEY_BYTES = 8 * 2048 * 5 * 2 * 2048 + 64  # one ring-to-ring key, encoded like the packing key
MARK = "-- mark --"


def one_hot(size, index, value):
    return [value if i == index else 0 for i in range(size)]


def decrypted(entries):
    assert all(isinstance(e, PyLweShort) for e in entries)
    return [e.dec() for e in entries]


def after_mark(stdout):
    return stdout.split(MARK + "\n", 1)[1].splitlines()


@pytest.fixture
def no_key_sets(tmp_path, copy_keys, monkeypatch):
    """Runs the test in a directory holding only the session's base keys."""
    copy_keys(tmp_path)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture(scope="session")
def made_set4(session_dir):
    """A child makes the 4-piece set through a 12-bit onehot() (the split: 2 high entries
    times 2048); returns its stdout and the file's modification time."""
    assert not (session_dir / SET4).exists()
    code = f"""
import json
from _molvar_tfhe import PyLweInt
x = PyLweInt(3000, 12)
print({MARK!r})
out = x.onehot()
print(json.dumps([len(out), [i for i, e in enumerate(out) if e.dec() != 0], out[3000].dec()]))
"""
    proc = run_python(code, session_dir)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout, os.stat(session_dir / SET4).st_mtime_ns


def test_twelve_bits_through_the_split_make_the_set_once(made_set4, session_dir):
    stdout, _ = made_set4
    lines = after_mark(stdout)
    assert lines[:2] == ["generating ring2ring prefixsum key for 4...",
                         "Generating ring2ring onehot encode keys for 4..."]
    assert json.loads(lines[2]) == [4096, [3000], 1]
    path = session_dir / SET4
    assert path.stat().st_size == 8 + 3 * KEY_BYTES
    with open(path, "rb") as f:
        assert int.from_bytes(f.read(8), "little") == 3
    assert not [n for n in os.listdir(session_dir / "keys") if ".tmp" in n]


def test_set_loaded_by_a_new_process_and_both_paths_agree(made_set4, session_dir, no_key_sets):
    # The child finds the file: onehot2 takes the ring-to-ring path and loads the set.
    code = f"""
import json
from _molvar_tfhe import PyLweInt, PyLweShort
x, b = PyLweInt(1500, 11), PyLweShort(3)
print({MARK!r})
print(json.dumps([e.dec() for e in x.onehot2(b)]))
"""
    proc = run_python(code, session_dir)
    assert proc.returncode == 0, proc.stderr
    lines = after_mark(proc.stdout)
    assert lines[:2] == ["generating ring2ring prefixsum key for 4...",
                         "loading ring2ring onehot encode keys for 4..."]
    with_keys = json.loads(lines[2])
    assert os.stat(session_dir / SET4).st_mtime_ns == made_set4[1]  # never rewritten
    # Here there is no file: the extraction-and-packing path.
    without_keys = decrypted(PyLweInt(1500, 11).onehot2(PyLweShort(3)))
    assert with_keys == without_keys == one_hot(2048, 1500, 3)
    assert not (no_key_sets / SET4).exists()


@pytest.mark.parametrize("value", range(16))
def test_every_four_bit_value(value, no_key_sets):
    assert decrypted(PyLweInt(value, 4).onehot()) == one_hot(16, value, 1)


# (width, value, b): onehot2 gives 2^c entries, c the bits covered by the pieces (4, 4+3,
# 4+3+2, 4+3+2+2); entries past 2^width are 0.
@pytest.mark.parametrize("width, value, b, covered", [
    (3, 5, 3, 4), (5, 17, 2, 7), (5, 31, 1, 7), (7, 100, 3, 7), (9, 300, 1, 9), (9, 0, 2, 9),
    (11, 2047, 2, 11),
])
def test_onehot2_widths(width, value, b, covered, no_key_sets):
    assert decrypted(PyLweInt(value, width).onehot2(PyLweShort(b))) == one_hot(2**covered, value, b)


@pytest.mark.parametrize("width, value", [(3, 5), (5, 17), (9, 511), (11, 1024)])
def test_onehot_has_two_to_the_width_entries(width, value, no_key_sets):
    assert decrypted(PyLweInt(value, width).onehot()) == one_hot(2**width, value, 1)


def test_failures(fatal_error_type, no_key_sets):
    with pytest.raises(fatal_error_type, match="^lwe_onehot: width 23 exceeds 22"):
        PyLweInt(1, 23).onehot()
    with pytest.raises(fatal_error_type, match="Cannot decompose width 12 with limit 11"):
        PyLweInt(1, 12).onehot2(PyLweShort(1))
    for call, limit in ((lambda x: x.onehot(), 22), (lambda x: x.onehot2(PyLweShort(1)), 11)):
        with pytest.raises(fatal_error_type) as e:
            call(PyLweInt(0, 0))
        assert e.value.args == (
            f"lwe_onehot: an integer of bit_size 0 has no one-hot encoding; its bit_size must be 1 to {limit}",)
    with pytest.raises(TypeError, match="b"):
        PyLweInt(1, 4).onehot2(PyLweInt(1, 2))
    assert not os.path.exists(SET4)


def test_path_chosen_by_the_file_on_every_call_without_generating(tmp_path, copy_keys):
    copy_keys(tmp_path)
    code = f"""
from _molvar_tfhe import PyLweInt, PyLweShort
x, b = PyLweInt(9, 5), PyLweShort(1)
print({MARK!r})
print([e.dec() for e in x.onehot2(b)].index(1))
open("keys/pksk_ring2ring_onehot_encode_16_2.bin", "wb").close()
try:
    x.onehot2(b)
except BaseException as e:
    print("fatal:", e)
"""
    proc = run_python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
    lines = after_mark(proc.stdout)
    # No file: nothing printed, nothing made. An (empty) file: the set is loaded, and fails.
    assert lines[:3] == ["9", "generating ring2ring prefixsum key for 2...",
                         "loading ring2ring onehot encode keys for 2..."]
    assert lines[3].startswith(
        "fatal: Failed to read from file keys/pksk_ring2ring_onehot_encode_16_2.bin: ")
    assert len(lines) == 4
    assert sorted(n for n in os.listdir(tmp_path / "keys") if "ring2ring" in n) == [
        "pksk_ring2ring_onehot_encode_16_2.bin"]
    assert os.path.getsize(tmp_path / "keys/pksk_ring2ring_onehot_encode_16_2.bin") == 0


def test_ring_to_ring_file_that_does_not_match_its_digest_is_refused(tmp_path, copy_keys):
    copy_keys(tmp_path)
    path = "keys/pksk_ring2ring_onehot_encode_16_2.bin"
    (tmp_path / path).write_bytes(b"")
    (tmp_path / (path + ".digest")).write_bytes(b"key-digest-1 8 0000000000000000\n")
    code = f"""
from _molvar_tfhe import PyLweInt, PyLweShort
x, b = PyLweInt(9, 5), PyLweShort(1)
print({MARK!r})
try:
    x.onehot2(b)
except BaseException as e:
    print("fatal:", e)
"""
    proc = run_python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert after_mark(proc.stdout)[-1] == (
        f"fatal: Failed to read from file {path}: the file does not match its digest {path}.digest "
        "(it was damaged or changed after it was written); remove it so that it is made again")


def test_list_that_cannot_fit_is_refused_before_any_work(tmp_path, copy_keys):
    copy_keys(tmp_path)
    code = f"""
import resource
from _molvar_tfhe import PyLweInt
x, wide = PyLweInt(5, 16), PyLweInt(5, 23)
with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + 256 * 2**20, resource.RLIM_INFINITY))
print({MARK!r})
for v in (x, wide):
    try:
        v.onehot()
    except BaseException as e:
        print("fatal:", e)
"""
    proc = run_python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
    lines = after_mark(proc.stdout)
    head = "fatal: lwe_onehot: a one-hot list of 65536 ciphertexts (width 16) needs "
    assert lines[0].startswith(head) and lines[0].endswith(" bytes available")
    need = int(lines[0][len(head):].split()[0])
    available = int(lines[0].split(" bytes of memory, ")[1].split()[0])
    assert 2**16 * 2049 * 8 <= need <= 2**16 * (2049 * 8 + 64)  # the ciphertexts and their records
    assert available < need
    # The width limit comes first; no key set was made for the refused call.
    assert lines[1:] == ["fatal: lwe_onehot: width 23 exceeds 22"]
    assert not (tmp_path / SET4).exists()


@pytest.mark.slow
def test_slow_thirteen_bits(made_set4, session_dir):
    code = """
import json
from _molvar_tfhe import PyLweInt
out = PyLweInt(6001, 13).onehot()
print(json.dumps([len(out), [i for i, e in enumerate(out) if e.dec() != 0]]))
"""
    proc = run_python(code, session_dir)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout.splitlines()[-1]) == [8192, [6001]]
