"""Benchmark of the large-table and one-hot operations, in units of one plain bootstrapped
lookup (a short XOR) timed alone in the same process:
  - PyLargeLUT.calibrate of an 11-bit integer (a 2048-entry table: pieces 4+3+2+2), and
    its two parts: to_bit of the integer and calibrate_bit of those bits;
  - PyLargeLUT.lookup of an 8-bit and of a 64-bit output (2 and 16 digits) from such a table;
  - onehot2 of an 11-bit integer on each path: packing (no prefix-sum key file in the
    working directory) and ring-to-ring (the key file for 4 pieces present);
  - onehot() of a 12-bit integer (the split path: two one-hot lists of 2048 from one
    calibration).
Each thread count runs in a child process of its own (MOLVAR_TFHE_THREADS), since the
pool's size is fixed when a process starts; the load average is printed with the figures,
as the machine may be shared.

Run in a scratch directory (keys are made in ./keys when missing, the prefix-sum key set
for 4 pieces too):
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_tables.py [threads ...]
"""

import os
import subprocess
import sys
import time

PACKING_DIR = "packing-path"  # a working directory whose keys/ lacks the prefix-sum key file
RING2RING_KEY = "pksk_ring2ring_onehot_encode_16_4.bin"


def best_of(f, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t)
    return best


def prepare_packing_dir():
    """A directory whose keys/ holds every key file of ./keys except the prefix-sum set, so
    that onehot2 run there takes the packing path while any thread finds its base keys."""
    os.makedirs(os.path.join(PACKING_DIR, "keys"), exist_ok=True)
    for name in os.listdir("keys"):
        if "ring2ring" in name:
            continue
        link = os.path.join(PACKING_DIR, "keys", name)
        if not os.path.lexists(link):
            os.symlink(os.path.abspath(os.path.join("keys", name)), link)


def child(repeat):
    import _molvar_tfhe as fhe

    one, two = fhe.PyLweShort(1), fhe.PyLweShort(2)
    one.xor(two)  # keys loaded, workers started
    unit = best_of(lambda: one.xor(two), 10)

    table = fhe.PyLargeLUT([(v * 2654435761) % 256 for v in range(2048)], 8)
    x11 = fhe.PyLweInt(1500, 11)
    calibrate = best_of(lambda: table.calibrate(x11), repeat)
    # What calibrate is made of: the integer's bits (a chain of lookups per digit), then the
    # pieces' corrections (three stages of 3, 2 and 1 bootstraps) and 4 keyswitches.
    to_bit = best_of(lambda: x11.to_bit(), repeat)
    bits = x11.to_bit()
    calibrate_bit = best_of(lambda: table.calibrate_bit(bits), repeat)
    pieces = table.calibrate(x11)
    lookup = best_of(lambda: table.lookup(pieces), repeat)
    assert table.lookup(pieces).dec() == (1500 * 2654435761) % 256
    wide = fhe.PyLargeLUT([(v * 0x9E3779B97F4A7C15) % 2**64 for v in range(2048)], 64)
    lookup64 = best_of(lambda: wide.lookup(pieces), max(1, repeat - 1))

    b = fhe.PyLweShort(3)
    x12 = fhe.PyLweInt(3000, 12)
    x12.onehot()  # makes the prefix-sum key set for 4 pieces when missing
    ring2ring = best_of(lambda: x11.onehot2(b), repeat)
    onehot12 = best_of(lambda: x12.onehot(), max(1, repeat - 1))
    home = os.getcwd()
    prepare_packing_dir()
    os.chdir(PACKING_DIR)
    try:
        packing_list = x11.onehot2(b)
        packing = best_of(lambda: x11.onehot2(b), repeat)
    finally:
        os.chdir(home)
    assert packing_list[1500].dec() == 3 and packing_list[1499].dec() == 0

    rows = [
        ("calibrate, 11-bit integer", calibrate),
        ("  of which to_bit, 11 bits", to_bit),
        ("  of which calibrate_bit, 11 bits", calibrate_bit),
        ("lookup, 2048 entries, 8-bit output", lookup),
        ("lookup, 2048 entries, 64-bit output", lookup64),
        ("onehot2, 11 bits, packing path", packing),
        ("onehot2, 11 bits, ring-to-ring path", ring2ring),
        ("onehot(), 12 bits", onehot12),
    ]
    print(f"  plain lookup (short XOR): {unit * 1e3:.1f} ms")
    for name, seconds in rows:
        print(f"  {name:38s} {seconds * 1e3:9.1f} ms  {seconds / unit:7.2f} lookups")


def main(threads):
    if not os.path.isdir("keys"):
        print("keys are made in ./keys on the first run; that run's figures include no key making")
    for t in threads:
        print(f"MOLVAR_TFHE_THREADS={t}, load average before: {os.getloadavg()}", flush=True)
        env = dict(os.environ, MOLVAR_TFHE_THREADS=str(t))
        subprocess.run([sys.executable, __file__, "--child", "3"], env=env, check=True)
        print(f"  load average after: {os.getloadavg()}", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(int(sys.argv[2]))
    else:
        main([int(a) for a in sys.argv[1:]] or [2, 1])
