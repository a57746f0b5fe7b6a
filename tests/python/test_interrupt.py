"""Ctrl-C during long operations: SIGINT stops an integer multiplication, a sort or a network
application between two lookups, KeyboardInterrupt reaches Python, and the process, its keys
and the inputs stay as they were; a signal handler that calls the module again works, except
that it cannot change a value the interrupted operation may be reading.

Every case runs in a child process that gets the signal from this process. Latencies are
compared with the uninterrupted duration of the same operation measured in the same child,
never with a fixed time."""

import json
import os
import signal
import time

import pytest

from conftest import start_python

# Each operation: set-up, the call, and its result. They take a hundred lookups or more, so
# that one lookup's time is a small fraction of the whole.
OPERATIONS = {
    "multiplication": (
        "a = PyLweInt(0xB5, 8); b = PyLweInt(0x9E, 8)\n"
        "inputs = lambda: (a.dec(), b.dec())\n",
        "(a * b).dec()",
        0xB5 * 0x9E,
    ),
    "sort": (
        "x = PyLwePackedArray([PyLwePacked(v, 4) for v in [9, 3, 14, 0]])\n"
        "inputs = lambda: [e.dec() for e in x]\n",
        "[e.dec() for e in Benes_sort(x)[1]]",
        [0, 3, 9, 14],
    ),
    "network application": (
        "x = PyLwePackedArray([PyLwePacked(v, 8) for v in [200, 17, 96, 3]])\n"
        "nets = PyBenesArray(PyLwePackedArray([PyLwePacked(v, 2) for v in [2, 0, 3, 1]]))\n"
        "inputs = lambda: [e.dec() for e in x]\n",
        "[e.dec() for e in Benes_apply(nets, x, True)]",
        None,  # the permutation is checked against the uninterrupted run
    ),
}

CHILD = r"""
import json, sys, time
from _molvar_tfhe import *
{setup}
def report(**kw):
    print(json.dumps(kw), flush=True)
before = inputs()
start = time.monotonic()
full_result = {call}
report(full=time.monotonic() - start, result=full_result)
report(go=time.monotonic())
try:
    late = {call}
    report(completed=time.monotonic())
except KeyboardInterrupt:
    report(interrupted=time.monotonic())
# Inputs untouched, and the same thread's keys still compute the same result.
report(inputs_kept=inputs() == before, again={call})
"""


def read_message(child):
    """The child's next report, past the progress lines the module prints."""
    while True:
        line = child.stdout.readline()
        assert line, "child ended early: " + child.stderr.read()
        if line.startswith("{"):
            return json.loads(line)


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_sigint_stops_operation_within_a_step(tmp_path, copy_keys, name):
    setup, call, expected = OPERATIONS[name]
    copy_keys(tmp_path)
    child = start_python(CHILD.format(setup=setup, call=call), tmp_path)
    try:
        first = read_message(child)
        if expected is not None:
            assert first["result"] == expected
        go = read_message(child)["go"]
        # A quarter into the second run: three quarters of the work are left to skip.
        time.sleep(max(0.0, go + first["full"] / 4 - time.monotonic()))
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        stopped = read_message(child)
        after = read_message(child)
        assert child.wait(timeout=600) == 0, child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert "interrupted" in stopped, f"finished instead of stopping: {stopped}"
    latency = stopped["interrupted"] - sent
    assert latency < first["full"] / 4, (latency, first["full"])
    assert after == {"inputs_kept": True, "again": first["result"]}


HANDLER_CHILD = r"""
import json, signal, time
from _molvar_tfhe import *
x = PyLwePackedArray([PyLwePacked(v, 4) for v in [9, 3, 14, 0]])
seen = []

def handler(signum, frame):
    # Encryption, a lookup and a read of the list being sorted all work inside the handler.
    seen.append((PyLweShort(2) + PyLweShort(1)).dec())
    seen.append(PyLweShort(3).lt(PyLweShort(2)).dec())
    seen.append(x[0].dec())
    # Changing the list the sort is reading is refused, and leaves it unchanged.
    try:
        x[0] = PyLwePacked(4, 4)
        seen.append("changed")
    except RuntimeError as e:
        seen.append("refused: " + str(e))

signal.signal(signal.SIGINT, handler)
start = time.monotonic()
Benes_sort(x)
print(json.dumps({"full": time.monotonic() - start}), flush=True)
print(json.dumps({"go": time.monotonic()}), flush=True)
result = [e.dec() for e in Benes_sort(x)[1]]
x[1] = PyLwePacked(4, 4)  # allowed again once no operation waits
print(json.dumps({"result": result, "seen": seen, "x": [e.dec() for e in x]}), flush=True)
"""


def test_handler_calling_the_module_does_not_disturb_the_interrupted_call(tmp_path, copy_keys):
    copy_keys(tmp_path)
    child = start_python(HANDLER_CHILD, tmp_path)
    try:
        full = read_message(child)["full"]
        go = read_message(child)["go"]
        time.sleep(max(0.0, go + full / 4 - time.monotonic()))
        os.kill(child.pid, signal.SIGINT)
        out = read_message(child)
        assert child.wait(timeout=600) == 0, child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out["result"] == [0, 3, 9, 14]
    assert out["seen"][:3] == [3, 0, 9]
    assert out["seen"][3].startswith("refused: PyLwePackedArray.__setitem__: cannot change")
    assert out["x"] == [9, 4, 14, 0]


# Ctrl-C at random moments, many times over, in one process: sorts (whose construction runs
# its halves as pool tasks, nested), integer products and large-table lookups (whose digits
# and corrections run as pool tasks). An interrupted call raises KeyboardInterrupt; a call
# that ends first returns the right result; afterwards every operation still computes right.
# Each delay is drawn below the operation's uninterrupted duration, measured first.
STRESS_CHILD = r"""
import json, random, signal, sys, time
from _molvar_tfhe import *
rng = random.Random({seed})
bits = [1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0][:{sort_size}]
x = PyLwePackedArray([PyLwePacked(v, 1) for v in bits])
a = PyLweInt({a}, {width}); b = PyLweInt({b}, {width})
table = [(v * 37 + 11) % 256 for v in range(2048)]
lut = PyLargeLUT(table, 8)
operations = [
    ("sort", lambda: [e.dec() for e in Benes_sort(x)[1]], sorted(bits)),
    ("product", lambda: (a * b).dec(), {a} * {b}),  # the product has twice the width
    ("large lookup", lambda: lut.lookup(lut.calibrate(PyLweInt(1234, 11))).dec(), table[1234]),
]

def stop(signum, frame):
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, stop)
full = {{}}
for name, call, expected in operations:
    start = time.monotonic()
    assert call() == expected, name
    full[name] = time.monotonic() - start
tries = {{name: [0, 0] for name, _, _ in operations}}  # interrupted, completed
end = time.monotonic() + {budget}
while time.monotonic() < end:
    for name, call, expected in operations:
        try:
            signal.setitimer(signal.ITIMER_REAL, rng.uniform(0.001, full[name]))
            result = call()
            signal.setitimer(signal.ITIMER_REAL, 0)
        except KeyboardInterrupt:
            tries[name][0] += 1
            continue
        assert result == expected, (name, result, expected)
        tries[name][1] += 1
again = {{name: call() == expected for name, call, expected in operations}}
print(json.dumps({{"tries": tries, "again": again}}), flush=True)
"""


@pytest.mark.parametrize(
    "sort_size, width, budget",
    [
        (8, 4, 10),
        # The crash once seen: a sort of 16 whose halves build their own halves as pool
        # tasks, interrupted a few dozen times.
        pytest.param(16, 8, 600, marks=pytest.mark.slow),
    ],
    ids=["quick", "long"],
)
def test_interrupts_at_random_moments_leave_the_process_computing_right(tmp_path, copy_keys, sort_size, width,
                                                                        budget):
    copy_keys(tmp_path)
    seed = int.from_bytes(os.urandom(4), "little")
    a, b = (0xB5, 0x9E) if width == 8 else (0xB, 0x9)
    code = STRESS_CHILD.format(seed=seed, sort_size=sort_size, width=width, a=a, b=b, budget=budget)
    child = start_python(code, tmp_path)
    try:
        report = read_message(child)
        assert child.wait(timeout=1800) == 0, f"seed {seed}: " + child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert report["again"] == {"sort": True, "product": True, "large lookup": True}, f"seed {seed}: {report}"
    interrupted = sum(t[0] for t in report["tries"].values())
    assert interrupted > 0, f"seed {seed}: nothing was interrupted: {report}"
