"""Hostile arguments: no input crashes the interpreter, and a value that would not fit in
memory is refused before it is allocated, with a message that says how much it needs.

Each scenario runs in a child process, so that a regression (a crash, or an allocation
that runs for seconds) costs the child and not the test run. The oversized cases run in
one child under an address-space limit a little above what it maps once its inputs exist,
so every refusal is fast and none of them depends on the machine's memory."""

import json
import os

import pytest

from conftest import KEY_FILES, run_python

# The fatal error's message of each call, or "ok", as a JSON object on the last line.
RUNNER = r"""
import json, resource
import _molvar_tfhe as m

def outcome(f):
    try:
        f()
        return "ok"
    except BaseException as e:
        return type(e).__name__ + ": " + (e.args[0] if e.args else "")
"""

# Sequences that report a length and return one item for every index: the first one claims
# far more than any memory, the second really has a million items (all the same object).
SEQUENCES = r"""
class Claim:
    def __init__(self, n, item): self.n, self.item = n, item
    def __len__(self): return self.n
    def __getitem__(self, i):
        if i >= self.n: raise IndexError(i)
        return self.item
"""

BUDGET = 512 << 20

OVERSIZED_SCRIPT = RUNNER + SEQUENCES + r"""
s = m.PyLweShort(1)
a = m.PyLweInt(5, 16000)          # 8000 digits, about 131 MB
b = m.PyLweInt(7, 16000)
bits = m.PyLweShortArray(Claim(4096, s))
row = m.PyLweShortArray(Claim(10000, s))
two = m.PyLwePackedArray([m.PyLwePacked(3, 1 << 15)] * 2)
statm = open("/proc/self/statm").read().split()
mapped = int(statm[0]) * resource.getpagesize()
_, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped + BUDGET, hard))
cases = {
    name: outcome(eval("lambda: " + expr)) for name, expr in CASES
}
print(json.dumps(cases))
"""

# (id, expression, expected outcome: a prefix of the fatal error's message, or "ok").
CASES = [
    ("int width 10**9", "m.PyLweInt(0, 10**9)",
     "LweInt::encrypt: bit_size 1000000000 (500000000 ciphertexts of "),
    ("int width 2**40", "m.PyLweInt(0, 2**40)",
     "LweInt::encrypt: bit_size 1099511627776 (549755813888 ciphertexts of "),
    ("int width 2**64-1", "m.PyLweInt(0, 2**64 - 1)",
     "LweInt::encrypt: bit_size 18446744073709551615 (9223372036854775808 ciphertexts of "),
    ("packed width 10**9", "m.PyLwePacked(0, 10**9)",
     "LwePacked::encrypt: bit_size 1000000000 (250000000 ciphertexts of "),
    ("short to_int 2**64-1", "s.to_int(2**64 - 1)",
     "LweShort::to_int: bitsize 18446744073709551615 (9223372036854775808 ciphertexts of "),
    ("mod_pow2 2**64-1", "m.PyLweInt(1, 8).mod_pow2(2**64 - 1)",
     "mod_pow2: range end 9223372036854775808 out of range for 4 digits"),
    ("mod_pow2 2**64-2", "m.PyLweInt(1, 8).mod_pow2(2**64 - 2)",
     "mod_pow2: range end 9223372036854775807 out of range for 4 digits"),
    ("list claims 2**60 items", "m.PyLweShortArray(Claim(2**60, s))",
     "PyLweShortArray() argument 'a': a list of 1152921504606846976 items needs "),
    ("list of 10**6 copies", "m.PyLweIntArray(Claim(10**6, m.PyLweInt(1, 2)))",
     "PyLweIntArray() argument 'a': copies of 1000000 items needs "),
    ("header claims 2**60 entries", "m.PyBenes().set([], Claim(2**60, 0))",
     "PyBenes.set() argument 'len': a list of 1152921504606846976 items needs "),
    ("repeat 2**40 times", "bits * 2**40", "PyLweShortArray.mul: 4096 elements repeated 1099511627776 times needs "),
    ("concatenation", "row @ row @ row @ row", "PyLweShortArray.concat: the concatenation of "),
    ("product", "a * b", "lwe_mul_int: a product of 8000 and 8000 digits needs "),
    ("odd shift", "a << 1", "lshift: an odd shift of 16000 bits needs "),
    ("network from 4096 bits", "m.Benes_construct(bits)", "Benes_construct: a network on 4096 wires needs "),
    ("32768 sort passes", "m.Benes_sort(two)", "Benes_sort: 32768 networks on 2 elements needs "),
    ("table width 2**62", "m.PyLargeLUT([1, 2], 2**62)", "build_large_lut: v_width 4611686018427387904 ("),
    # Values that fit keep working under the same limit.
    ("even shift fits", "a << 2", "ok"),
    ("row fits", "row @ row", "ok"),
]


@pytest.fixture(scope="module")
def keyed_dir(tmp_path_factory, session_keys):
    work = tmp_path_factory.mktemp("bounds")
    (work / "keys").mkdir()
    for name in KEY_FILES:
        os.link(session_keys / name, work / "keys" / name)
    return work


@pytest.fixture(scope="module")
def oversized_outcomes(keyed_dir):
    script = OVERSIZED_SCRIPT.replace("BUDGET", str(BUDGET)).replace("CASES", repr([c[:2] for c in CASES]))
    r = run_python(script, keyed_dir, timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    return json.loads(r.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("name, expr, expected", CASES, ids=[c[0] for c in CASES])
def test_oversized_or_overflowing_argument_is_refused(oversized_outcomes, name, expr, expected):
    got = oversized_outcomes[name]
    if expected == "ok":
        assert got == "ok"
        return
    assert got.startswith("FatalError: " + expected), got
    if "needs" in expected:
        # How much it needs and how much there is, in bytes.
        assert " bytes of memory, " in got and got.endswith(" bytes available"), got


def test_mod_pow2_of_the_largest_width_is_a_fatal_error_not_a_crash(keyed_dir):
    r = run_python(RUNNER + r"""
print(outcome(lambda: m.PyLweInt(1, 8).mod_pow2(2**64 - 1)))
print(m.PyLweInt(13, 8).mod_pow2(3).dec())
""", keyed_dir)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.splitlines()[-2:] == [
        "FatalError: mod_pow2: range end 9223372036854775808 out of range for 4 digits", "5"]


# A header nesting K inner nodes, each with empty switch columns, its left subnetwork the
# next one: recursion on it overflowed the stack.
K = 10**5
DEEP = RUNNER + r"""
K = %d
b = m.PyBenes()
b.set([], [x for i in range(K) for x in (0, 0, 0, 0, 6 * (K - 1 - i), 0)])
print(outcome(lambda: b.AppPerm([m.PyLwePacked(1, 4)], False)))
print(outcome(lambda: b.AppPerm([], False)))
print(outcome(b.print))
""" % K


def test_deeply_nested_network_header_is_walked_without_recursion(keyed_dir):
    r = run_python(DEEP, keyed_dir)
    assert r.returncode == 0, r.stderr[-3000:]
    lines = r.stdout.splitlines()
    assert [line for line in lines if line.startswith("FatalError") or line == "ok"] == [
        "FatalError: apply_network: a network on 0 wires cannot permute 1 element",
        "FatalError: apply_network: index out of range: 0 >= 0", "ok"]
    # In pre-order: every inner node's two columns, the next inner node on its left; then,
    # innermost first, the empty subnetworks (both of the innermost node, then each right one).
    printed = [line for line in lines if line.startswith("switch_")]
    assert printed == ["switch_l: ", "switch_r: "] * K + ["switch_c: "] * (K + 1)
