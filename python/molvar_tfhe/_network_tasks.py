"""The tasks of a distributed sort or network application: what one worker runs.

Every function here runs on a Dask worker and calls the extension module; Dask pickles the
functions by name and their arguments and results through the byte form of the values. A
level's wires travel in *blocks*, consecutive wires of equal length; a task covers one
*pair* of blocks, whose switches are the block length's worth of one column. The module's
internal functions (``_benes_*``, ``_parity_*``) are the same level functions the local
recursion runs, so each task computes what the local recursion computes for those wires.
"""

from __future__ import annotations

import functools
from collections.abc import Callable
from typing import Any, TypeVar

import _molvar_tfhe as fhe

Array = TypeVar("Array", fhe.PyLweShortArray, fhe.PyLwePackedArray)
Task = TypeVar("Task", bound=Callable[..., Any])


class WorkerFatalError(Exception):
    """A fatal error of the module in a task on a worker: its message, as args[0]. The
    module's FatalError derives from BaseException, which a Dask worker does not catch in a
    task (the task would never end); as this Exception it travels back like any task error.
    The client raises it as the module's FatalError where that type can be named, and as
    itself otherwise."""


def task(f: Task) -> Task:
    """f as a task: a fatal error of the module becomes a WorkerFatalError with the same
    message."""

    @functools.wraps(f)
    def run(*args: Any) -> Any:
        try:
            return f(*args)
        except BaseException as e:
            if type(e).__name__ == "FatalError" and not isinstance(e, Exception):
                raise WorkerFatalError(*e.args) from None
            raise

    return run  # type: ignore[return-value]


def concat(first: Array, *rest: Array) -> Array:
    """The parts one after the other."""
    out = first
    for part in rest:
        out = out @ part
    return out


def halves(x: Array) -> tuple[Array, Array]:
    """The first and the second half of x (of even length)."""
    h = len(x) // 2
    return x.slice(0, h, 1), x.slice(h, 2 * h, 1)


# --- construction -------------------------------------------------------------------------


@task
def bits(j: int, real: tuple[int, int], low: fhe.PyLwePackedArray,
         high: fhe.PyLwePackedArray) -> fhe.PyLweShortArray:
    """Bit j of the real elements of a pair of data blocks, encryptions of 1 for filler."""
    return concat(fhe._benes_bits(low, j, real[0]), fhe._benes_bits(high, j, real[1]))


@task
def fold(first: bool, *parts: fhe.PyLweShortArray) -> fhe.PyLweShortArray:
    """The parity fold of a pair's bits (the first bit negated in the level's first pair)."""
    return fhe._parity_fold(concat(*parts), first)


@task
def last(x: fhe.PyLweShortArray) -> fhe.PyLweShort:
    """The last element of x."""
    return x[len(x) - 1]


@task
def offsets(*lasts: fhe.PyLweShort) -> fhe.PyLweShortArray:
    """The scan offsets of every pair from the last folded values of all pairs but the last."""
    return fhe._parity_offsets(fhe.PyLweShortArray(list(lasts)))


@task
def element(x: fhe.PyLweShortArray, i: int) -> fhe.PyLweShort:
    """Element i of x."""
    return x[i]


@task
def split(offset: fhe.PyLweShort, folded: fhe.PyLweShortArray, *parts: fhe.PyLweShortArray
          ) -> tuple[fhe.PyLweShortArray, fhe.PyLweShortArray, fhe.PyLweShortArray, fhe.PyLweShort]:
    """A pair through its first-column switches: (switches, upper block, lower block, last
    scanned value)."""
    return fhe._benes_split(offset, folded, concat(*parts))


@task
def merge(a: fhe.PyLweShort, upper: fhe.PyLweShortArray, lower: fhe.PyLweShortArray
          ) -> tuple[fhe.PyLweShortArray, fhe.PyLweShortArray, fhe.PyLweShortArray]:
    """A pair's last-column switches and its partitioned bits as two blocks."""
    switches, out = fhe._benes_merge(a, upper, lower)
    return (switches, *halves(out))


@task
def construct_local(*parts: fhe.PyLweShortArray
                    ) -> tuple[fhe.PyBenes, fhe.PyLweShortArray, fhe.PyLweShortArray]:
    """The whole subnetwork of a pair's bits (a power of two of them) and its partitioned
    bits as two blocks."""
    net, out = fhe.Benes_construct(concat(*parts))
    return (net, *halves(out))


# --- application --------------------------------------------------------------------------


@task
def filler(block: fhe.PyLwePackedArray) -> fhe.PyLwePacked:
    """The element that pads data whose first element is block's first."""
    return fhe._benes_filler(block[0])


@task
def refill(pad: fhe.PyLwePacked, real: int, size: int,
           block: fhe.PyLwePackedArray) -> fhe.PyLwePackedArray:
    """The block's first `real` elements, then copies of pad up to `size` elements."""
    kept = block.slice(0, real, 1) if real else fhe.PyLwePackedArray([])
    return kept @ fhe.PyLwePackedArray([pad] * (size - real)) if size > real else kept


@task
def column_unshuffle(column: fhe.PyLweShortArray, low: fhe.PyLwePackedArray,
                     high: fhe.PyLwePackedArray) -> tuple[fhe.PyLwePackedArray, fhe.PyLwePackedArray]:
    """A pair of blocks through a first column, unshuffled: (upper block, lower block)."""
    return fhe._benes_column_unshuffle(column, low @ high)


@task
def shuffle_column(column: fhe.PyLweShortArray, upper: fhe.PyLwePackedArray,
                   lower: fhe.PyLwePackedArray) -> tuple[fhe.PyLwePackedArray, fhe.PyLwePackedArray]:
    """Two half blocks shuffled and through a last column: a pair of blocks."""
    return halves(fhe._benes_shuffle_column(column, upper, lower))


@task
def apply_local(net: fhe.PyBenes, inverse: bool, low: fhe.PyLwePackedArray,
                high: fhe.PyLwePackedArray) -> tuple[fhe.PyLwePackedArray, fhe.PyLwePackedArray]:
    """A whole subnetwork applied to a pair of blocks."""
    return halves(fhe.PyLwePackedArray(net.AppPerm(list(low @ high), inverse)))


@task
def apply_whole(net: fhe.PyBenes, inverse: bool, real: int,
                *blocks: fhe.PyLwePackedArray) -> tuple[fhe.PyLwePackedArray, ...]:
    """One network applied as the module applies it (with its checks and errors) to the
    first `real` elements of the blocks; the result cut back into blocks of the same
    lengths, those beyond `real` empty (they are refilled before the next network)."""
    data = concat(*blocks)
    out = fhe.PyLwePackedArray(net.AppPerm(list(data.slice(0, real, 1)), inverse))
    result = []
    start = 0
    for block in blocks:
        end = min(start + len(block), real)
        result.append(out.slice(start, end, 1) if start < end else fhe.PyLwePackedArray([]))
        start += len(block)
    return tuple(result)


# --- whole calls on one worker ------------------------------------------------------------


@task
def sort_whole(values: fhe.PyLwePackedArray) -> tuple[fhe.PyBenesArray, fhe.PyLwePackedArray]:
    """Benes_sort on this worker."""
    return fhe.Benes_sort(values)


@task
def apply_networks_whole(networks: fhe.PyBenesArray, values: fhe.PyLwePackedArray,
                         inverse: bool) -> fhe.PyLwePackedArray:
    """Benes_apply on this worker."""
    return fhe.Benes_apply(networks, values, inverse)
