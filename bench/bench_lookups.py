"""Benchmark of independent lookups run as batches: element-wise list operations, bit
access, the integer product and the radix sort, each on a pool of one and of two threads
(MOLVAR_TFHE_THREADS, one child process each), as ratios to one plain bootstrapped lookup
(a short XOR) timed alone in the same child.

Figures per child:
  xor64/elem      XOR of two 64-element PyLweShortArray (one batch), per element
  xor64 1by1      the same 64 XORs one PyLweShort.xor at a time, per element
  lt16x8/elem     lt of two 16-element PyLweIntArray of 8-bit values (the ripples in
                  lockstep), per element
  lt16x8 1by1     the same 16 comparisons one PyLweInt.lt at a time, per element
  to_bit16        to_bit() of a 16-bit PyLweInt
  mul8x8          8-bit by 8-bit PyLweInt product
  sort16x8        Benes_sort of 16 8-bit PyLwePacked values (two threads only unless --sort-1)
and lookups per second of the batch against the same lookups one at a time.

Run in a scratch directory (keys are made in ./keys when missing):
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_lookups.py [--sort-1]
The machine may be shared: the load average is printed with every child's figures.
"""

import json
import os
import subprocess
import sys
import time


def best_of(f, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t)
    return best


def child(with_sort):
    import _molvar_tfhe as fhe

    one, two = fhe.PyLweShort(1), fhe.PyLweShort(2)
    # Past the measured trials that decide whether a lone rotation is split.
    for _ in range(12):
        one.xor(two)
    unit = best_of(lambda: one.xor(two), 9)

    n = 64
    a = fhe.PyLweShortArray([fhe.PyLweShort(i % 4) for i in range(n)])
    b = fhe.PyLweShortArray([fhe.PyLweShort((i // 4) % 4) for i in range(n)])
    xs = [fhe.PyLweShort(i % 4) for i in range(n)]
    ys = [fhe.PyLweShort((i // 4) % 4) for i in range(n)]
    got = [e.dec() for e in (a ^ b)]
    assert got == [(i % 4) ^ ((i // 4) % 4) for i in range(n)], got
    batch = best_of(lambda: a ^ b, 3)
    singles = best_of(lambda: [x.xor(y) for x, y in zip(xs, ys)], 2)

    lv = [(37 * i + 11) % 256 for i in range(16)]
    rv = [(101 * i + 7) % 256 for i in range(16)]
    la = fhe.PyLweIntArray([fhe.PyLweInt(v, 8) for v in lv])
    ra = fhe.PyLweIntArray([fhe.PyLweInt(v, 8) for v in rv])
    assert [e.dec() for e in la.lt(ra)] == [int(x < y) for x, y in zip(lv, rv)]
    lt_list = best_of(lambda: la.lt(ra), 2)
    lt_singles = best_of(lambda: [x.lt(y) for x, y in zip(la, ra)], 1)

    x16 = fhe.PyLweInt(0xB5C3, 16)
    assert [bit.dec() for bit in x16.to_bit()] == [(0xB5C3 >> i) & 1 for i in range(16)]
    to_bit = best_of(lambda: x16.to_bit(), 3)

    p, q = fhe.PyLweInt(201, 8), fhe.PyLweInt(173, 8)
    assert (p * q).dec() == 201 * 173
    mul = best_of(lambda: p * q, 2)

    out = {
        "threads": os.environ.get("MOLVAR_TFHE_THREADS"),
        "load": os.getloadavg(),
        "lookup_ms": unit * 1e3,
        "xor64/elem": batch / n / unit,
        "xor64 1by1": singles / n / unit,
        "batch lookups/s": n / batch,
        "1by1 lookups/s": n / singles,
        "lt16x8/elem": lt_list / 16 / unit,
        "lt16x8 1by1": lt_singles / 16 / unit,
        "to_bit16": to_bit / unit,
        "mul8x8": mul / unit,
    }
    if with_sort:
        values = [(37 * i + 11) % 256 for i in range(16)]
        data = fhe.PyLwePackedArray([fhe.PyLwePacked(v, 8) for v in values])
        t = time.perf_counter()
        _, ordered = fhe.Benes_sort(data)
        out["sort16x8"] = (time.perf_counter() - t) / unit
        assert [e.dec() for e in ordered] == sorted(values)
    out["load_end"] = os.getloadavg()
    print(json.dumps(out))


def main():
    sort_on_one = "--sort-1" in sys.argv
    print(f"uptime: {subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()}")
    rows = []
    for threads in ("1", "2"):
        env = dict(os.environ, MOLVAR_TFHE_THREADS=threads)
        with_sort = threads == "2" or sort_on_one
        run = subprocess.run([sys.executable, __file__, "--child"] + (["--sort"] if with_sort else []),
                             env=env, capture_output=True, text=True)
        lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
        if run.returncode != 0 or not lines:
            sys.stderr.write(run.stdout + run.stderr)
            raise SystemExit(f"child on {threads} thread(s) failed")
        rows.append(json.loads(lines[-1]))
    keys = ["lookup_ms", "xor64/elem", "xor64 1by1", "lt16x8/elem", "lt16x8 1by1", "to_bit16", "mul8x8", "sort16x8",
            "batch lookups/s", "1by1 lookups/s"]
    print(f"{'':18}" + "".join(f"{r['threads'] + ' thread(s)':>16}" for r in rows))
    for k in keys:
        cells = "".join(f"{r[k]:>16.3f}" if k in r else f"{'-':>16}" for r in rows)
        print(f"{k:18}{cells}")
    for r in rows:
        print(f"load on {r['threads']} thread(s): start {r['load'][0]:.2f}, end {r['load_end'][0]:.2f}")


if __name__ == "__main__":
    if "--child" in sys.argv:
        child("--sort" in sys.argv)
    else:
        main()
