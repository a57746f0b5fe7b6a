"""The sizes Dask reckons for the module's values.

Dask decides where a task runs and when to spill by the bytes of its inputs, and takes an
object it does not know for a few dozen bytes. A short ciphertext is 2,049 words (16 KiB)
in memory and on the wire, so a list of them weighs its length times that; telling Dask so
keeps tasks beside their data.
"""

from __future__ import annotations

import _molvar_tfhe as fhe
from dask.sizeof import sizeof

# The words of one short ciphertext, and the bytes of its byte form beyond them.
SHORT_BYTES = 2049 * 8
FRAME_BYTES = 136


def _packed_shorts(x: fhe.PyLwePacked) -> int:
    return (x.get_bit_size() + 3) // 4


def _network_switches(net: fhe.PyBenes) -> int:
    header = net.get_len()
    if not header:
        return 0
    return sum(header[:4]) if len(header) > 5 else 1


def register_sizes() -> None:
    """Registers the sizes of every value class with dask.sizeof (once per process is
    enough; registering again changes nothing)."""
    sizeof.register(fhe.PyLweShort)(lambda x: SHORT_BYTES + FRAME_BYTES)
    sizeof.register(fhe.PyLweShortArray)(lambda x: len(x) * SHORT_BYTES + FRAME_BYTES)
    sizeof.register(fhe.PyLweInt)(
        lambda x: (x.get_bit_size() + 1) // 2 * SHORT_BYTES + FRAME_BYTES)
    sizeof.register(fhe.PyLweIntArray)(
        lambda x: (len(x) * ((x[0].get_bit_size() + 1) // 2) if len(x) else 0) * SHORT_BYTES
        + FRAME_BYTES)
    sizeof.register(fhe.PyLwePacked)(lambda x: _packed_shorts(x) * SHORT_BYTES + FRAME_BYTES)
    sizeof.register(fhe.PyLwePackedArray)(
        lambda x: (len(x) * _packed_shorts(x[0]) if len(x) else 0) * SHORT_BYTES + FRAME_BYTES)
    sizeof.register(fhe.PyBenes)(lambda x: _network_switches(x) * SHORT_BYTES + FRAME_BYTES)
    sizeof.register(fhe.PyBenesArray)(lambda x: len(x.to_bytes()))
