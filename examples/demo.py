"""A short tour of _molvar_tfhe: encrypt, compute on ciphertexts, decrypt.

Run it in an empty directory: the first call that needs keys generates them into ./keys
(a few seconds), later runs load them.
"""
import random
import time

import _molvar_tfhe as fhe


def timed(label, f):
    t0 = time.perf_counter()
    result = f()
    print(f"{label:<44} {1000 * (time.perf_counter() - t0):8.1f} ms")
    return result


def main():
    print(fhe.getparams())

    # Short values: digits 0..3 with room for carries; every non-linear step is one
    # bootstrapped lookup.
    a, b = fhe.PyLweShort(2), fhe.PyLweShort(3)
    carry, digit = timed("short add with carry (2 + 3)", lambda: a.addc(b))
    print(f"  carry {carry.dec()}, digit {digit.dec()}")
    print(f"  2 < 3 -> {(a < b).dec()},  2 * 3 -> low digit {(a * b).dec()}")

    # Unsigned integers of 8 bits.
    x, y = random.randrange(256), random.randrange(256)
    ex, ey = fhe.PyLweInt(x, 8), fhe.PyLweInt(y, 8)
    s = timed(f"8-bit add ({x} + {y})", lambda: ex + ey)
    print(f"  sum mod 256 = {s.dec()} (expected {(x + y) % 256})")
    lt = timed(f"8-bit compare ({x} < {y})", lambda: ex < ey)
    print(f"  {lt.dec()} (expected {int(x < y)})")

    # Encrypted selection: the condition picks the order of the pair without revealing it.
    cond = fhe.PyLweShort(1)
    first, second = cond.cmux_int(ex, ey)
    print(f"cmux on an encrypted 1: ({first.dec()}, {second.dec()}) from ({x}, {y})")

    # Oblivious sort of a short list of packed 4-bit values with Benes networks.
    values = [random.randrange(16) for _ in range(4)]
    packed = fhe.PyLwePackedArray([fhe.PyLwePacked(v, 4) for v in values])
    networks, ordered = timed("oblivious sort of 4 packed 4-bit values", lambda: fhe.Benes_sort(packed))
    print(f"  {values} -> {[ordered[i].dec() for i in range(len(ordered))]}")
    restored = networks.AppPerm(ordered, True)
    print(f"  inverse permutation restores {[restored[i].dec() for i in range(len(restored))]}")


if __name__ == "__main__":
    main()
