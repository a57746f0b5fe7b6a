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
