"""A short run of the module for the sanitizer build: key generation in the current
directory, one encryption and decryption, one bootstrapped operation and one fatal error
caught. Exits non-zero at the first result that is not the expected one.

Run it in an empty scratch directory (it writes ./keys):
    PYTHONPATH=<build>/python python3 tests/python/smoke.py
"""

import os
import sys

import _molvar_tfhe as m

PARAMS_TEXT = (
    "LweShort params LWE degree: 863, GLWE degree: 1, GLWE poly degree: 2048, "
    "LWE std dev: Gaussian(\u00b5=0,sigma=0.000002154850045818961), "
    "GLWE std dev: Gaussian(\u00b5=0,sigma=0.000000000000002845267479601915)"
)
KEY_FILES = [
    "small_lwe_sk_16.bin",
    "glwe_sk_16.bin",
    "big_lwe_sk_16.bin",
    "mb_bsk_16.bin",
    "ksk_16.bin",
    "pksk_16.bin",
]

failures = []


def check(what, got, expected):
    ok = got == expected
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": got {got!r}, expected {expected!r}"))
    if not ok:
        failures.append(what)


def main():
    check("getparams", m.getparams(), PARAMS_TEXT)
    check("key files", sorted(n for n in os.listdir("keys") if not n.startswith(".")),
          sorted(KEY_FILES + [name + ".digest" for name in KEY_FILES]))

    a, b = m.PyLweShort(2), m.PyLweShort(3)
    check("encrypt and decrypt", (a.dec(), b.dec(), str(b)), (2, 3, "[3]"))
    check("bootstrapped add", a.add(b).dec(), 1)

    error = None
    try:
        try:
            m.PyLweInt(5, 4).geti(4)
        except Exception:  # noqa: BLE001 - the fatal error must pass through this
            check("fatal error passes except Exception", True, False)
    except BaseException as e:  # noqa: B036
        error = e
    check("fatal error type", type(error).__module__ + "." + type(error).__qualname__,
          "binding_runtime.FatalError")
    check("fatal error message", getattr(error, "args", None), ("LweInt::geti: i 4\n",))

    # The thread goes on working after the fatal error.
    check("after the fatal error", (a.add0(b).dec(), m.getparams() == PARAMS_TEXT), (5, True))


if __name__ == "__main__":
    main()
    if failures:
        print(f"smoke: {len(failures)} check(s) failed: {', '.join(failures)}", file=sys.stderr)
        sys.exit(1)
    print("smoke: all checks passed")
