"""The task graph of one distributed sort or network application.

A network on m wires is a tree: a node on n wires has a first column of n/2 switches, two
subnetworks on n/2 wires and a last column of n/2 switches. With a grain of g wires (a
power of two), every node on more than g wires is *distributed*: its columns are cut into
pairs of blocks of g/2 wires, n/g tasks per step, and its two subnetworks are independent
subgraphs; every node on g wires is *local*: one task builds or applies it whole, on one
worker, with the module's own recursion. The client only submits tasks and, at the end,
gathers the results and joins the network's pieces; it computes nothing else.

Blocks: the wires of a node on n wires travel as n/(g/2) blocks of g/2 consecutive wires;
the pair p holds blocks 2p and 2p + 1 (wires p*g .. (p+1)*g - 1) and switches p*g/2 ..
(p+1)*g/2 - 1 of each column. After a first column, pair p gives block p of the upper and
block p of the lower half, so the blocks of a node's halves are those of its subnetworks.

Placement: every level of a network on m wires has m/g pairs in all, numbered across its
nodes (the node k of its depth holds pairs k*P .. (k+1)*P - 1, P its pairs); pair i goes
to worker i*W // (m/g) of the W workers, and every task of a pair (fold, split, merge,
both columns) goes there too. A node's upper half then numbers its pairs as the node does
and its lower half follows, so once a depth has at least W nodes every node's subtree lies
on one worker, and data cross between workers only on the levels above (about half of
each such level's blocks). The placement is a preference (Dask may still move a task to an
idle worker).

Executors: the computing tasks run in the workers' computing processes when every worker
has them (EvaluationKeys), so that a worker can send data while it computes; every call of
the module holds the interpreter lock for its whole duration, and a worker that computes
in its own threads answers a request for data only when its current task ends.
"""

from __future__ import annotations

import operator
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from typing import Any, Union

import _molvar_tfhe as fhe
import dask
from distributed import Client, Future

from molvar_tfhe import _network_tasks as tasks
from molvar_tfhe._evaluation_keys import EXECUTOR


@dataclass
class LocalNet:
    """A subnetwork built or applied whole by one task: a future of its PyBenes."""

    net: Future


@dataclass
class InnerNet:
    """A distributed node: its columns as pieces of g/2 switches, one per pair, and its
    two subnetworks."""

    switch_l: list[Future]
    switch_r: list[Future]
    left: Net
    right: Net


Net = Union[LocalNet, InnerNet]


def compute_executor(client: Client) -> str | None:
    """The name of the workers' computing executor when every worker has one, else None."""
    def has(dask_worker: Any) -> bool:
        return EXECUTOR in dask_worker.executors

    found = client.run(has)
    return EXECUTOR if found and all(found.values()) else None


def next_power_of_two(c: int) -> int:
    n = 1
    while n < c:
        n *= 2
    return n


class Graph:
    """The tasks of one call, submitted as they are made: the scheduler starts on them at
    once. The graph keeps no future: an intermediate result lives on its worker while a
    task still needs it, and the caller holds the futures of the results it gathers."""

    def __init__(self, client: Client, grain: int, wires: int) -> None:
        self.client = client
        self.grain = grain
        self.block = grain // 2
        self.level_pairs = max(1, wires // grain)  # pairs of every level
        self.workers = sorted(client.scheduler_info()["workers"])
        self.executor = compute_executor(client)

    def submit(self, f: Callable[..., Any], *args: Any, pair: int | None = None) -> Future:
        """f(*args) as a task. A task of a pair (an index across a level) computes: it runs
        on that pair's worker when it can, in the workers' computing processes when they all
        have them (EvaluationKeys). Tasks without a pair only take results apart: they run
        where Dask puts them (beside their one input) on the worker's own threads."""
        if pair is None or not self.workers:
            return self.client.submit(f, *args, pure=False)
        with dask.annotate(**({"executor": self.executor} if self.executor else {})):
            return self.client.submit(f, *args, pure=False, workers=[self.worker(pair)],
                                      allow_other_workers=True)

    def worker(self, pair: int) -> str:
        return self.workers[pair * len(self.workers) // self.level_pairs]

    def scatter(self, values: Sequence[Any], pairs: Sequence[int]) -> list[Future]:
        """The values sent to the workers of their pairs (anywhere without workers)."""
        if not self.workers:
            return list(self.client.scatter(list(values)))
        out: list[Future | None] = [None] * len(values)
        for worker in set(self.worker(p) for p in pairs):
            mine = [i for i, p in enumerate(pairs) if self.worker(p) == worker]
            for i, f in zip(mine, self.client.scatter([values[i] for i in mine], workers=[worker])):
                out[i] = f
        return [f for f in out if f is not None]

    def blocks(self, values: fhe.PyLwePackedArray, wires: int) -> tuple[list[Future], list[int]]:
        """The values as blocks covering `wires` wires (those beyond the values empty), each
        sent to its pair's worker, and the number of values in each block."""
        count, b = len(values), self.block
        real = [max(0, min(b, count - start)) for start in range(0, wires, b)]
        parts = [values.slice(start, start + r, 1) if r else fhe.PyLwePackedArray([])
                 for start, r in zip(range(0, wires, b), real)]
        return self.scatter(parts, [i // 2 for i in range(len(parts))]), real

    def item(self, future: Future, i: int) -> Future:
        return self.submit(operator.getitem, future, i)

    def items(self, future: Future, count: int) -> list[Future]:
        return [self.item(future, i) for i in range(count)]

    # --- construction ---------------------------------------------------------------------

    def construct(self, pairs: list[list[Future]], n: int, base: int = 0) -> tuple[Net, list[Future]]:
        """The partition network of a node on n wires whose bits are pairs (each a list of
        parts that make g wires together), and its partitioned bits as blocks. The node's
        pairs are base, base + 1, ... of its level."""
        if n <= self.grain:
            t = self.submit(tasks.construct_local, *pairs[0], pair=base)
            net, low, high = self.items(t, 3)
            return LocalNet(net), [low, high]
        folds = [self.submit(tasks.fold, p == 0, *parts, pair=base + p) for p, parts in enumerate(pairs)]
        lasts = [self.submit(tasks.last, f) for f in folds[:-1]]
        offsets = self.submit(tasks.offsets, *lasts, pair=base)
        splits = [self.submit(tasks.split, self.submit(tasks.element, offsets, p), folds[p], *parts,
                              pair=base + p)
                  for p, parts in enumerate(pairs)]
        switch_l = [self.item(s, 0) for s in splits]
        upper = [self.item(s, 1) for s in splits]
        lower = [self.item(s, 2) for s in splits]
        a = self.item(splits[-1], 3)
        half = len(pairs) // 2
        left, upper_sorted = self.construct(self.pairs(upper), n // 2, base)
        right, lower_sorted = self.construct(self.pairs(lower), n // 2, base + half)
        merges = [self.submit(tasks.merge, a, u, w, pair=base + p)
                  for p, (u, w) in enumerate(zip(upper_sorted, lower_sorted))]
        switch_r = [self.item(t, 0) for t in merges]
        out = [f for t in merges for f in (self.item(t, 1), self.item(t, 2))]
        return InnerNet(switch_l, switch_r, left, right), out

    @staticmethod
    def pairs(blocks: list[Future]) -> list[list[Future]]:
        return [[blocks[2 * p], blocks[2 * p + 1]] for p in range(len(blocks) // 2)]

    # --- application ----------------------------------------------------------------------

    def apply(self, net: Net, blocks: list[Future], inverse: bool, base: int = 0) -> list[Future]:
        """The blocks (a pair per g wires of the node) through the network; the node's
        pairs are base, base + 1, ... of its level."""
        if isinstance(net, LocalNet):
            t = self.submit(tasks.apply_local, net.net, inverse, *blocks, pair=base)
            return self.items(t, 2)
        first, last = (net.switch_r, net.switch_l) if inverse else (net.switch_l, net.switch_r)
        columns = [self.submit(tasks.column_unshuffle, first[p], blocks[2 * p], blocks[2 * p + 1],
                               pair=base + p)
                   for p in range(len(first))]
        half = len(first) // 2
        upper = self.apply(net.left, [self.item(c, 0) for c in columns], inverse, base)
        lower = self.apply(net.right, [self.item(c, 1) for c in columns], inverse, base + half)
        out = []
        for p in range(len(last)):
            t = self.submit(tasks.shuffle_column, last[p], upper[p], lower[p], pair=base + p)
            out += self.items(t, 2)
        return out

    def refill(self, blocks: list[Future], real: Sequence[int]) -> list[Future]:
        """The blocks with every position at or beyond the real elements replaced by the
        filler the module pads with (drawn once, from the first element, as it does)."""
        if all(r == self.block for r in real):
            return blocks
        pad = self.submit(tasks.filler, blocks[0])
        return [b if r == self.block else self.submit(tasks.refill, pad, r, self.block, b, pair=i // 2)
                for i, (b, r) in enumerate(zip(blocks, real))]

    # --- networks given by the caller -----------------------------------------------------

    def decompose(self, net: fhe.PyBenes, n: int, base: int = 0, top: bool = True) -> Net | None:
        """The caller's network as a tree of pieces for n wires, each sent to the worker of
        its pair, or None when its distributed levels are not whole inner nodes with columns
        of n/2 switches (such a network runs whole, as the module runs it, with its checks
        and errors). The top node must be on exactly n wires, as the module requires of a
        network for a list that pads to n; below it, surplus switches go unused, as there."""
        if n <= self.grain:
            return LocalNet(self.scatter([net], [base])[0])
        kind, switch_l, switch_r, left, right = fhe._benes_node(net)
        half = n // 2
        if kind != "inner" or len(switch_l) < half or len(switch_r) < half:
            return None
        if top and len(switch_l) != half:
            return None
        count = n // self.grain
        sub_l = self.decompose(left, half, base, top=False)
        sub_r = self.decompose(right, half, base + count // 2, top=False)
        if sub_l is None or sub_r is None:
            return None
        b = self.block
        cut = [(p * b, (p + 1) * b) for p in range(count)]
        pieces = self.scatter([switch_l.slice(s, e, 1) for s, e in cut] + [switch_r.slice(s, e, 1) for s, e in cut],
                              [base + p for p in range(count)] * 2)
        return InnerNet(pieces[:count], pieces[count:], sub_l, sub_r)


def futures_of(net: Net) -> Iterator[Future]:
    if isinstance(net, LocalNet):
        yield net.net
    else:
        yield from net.switch_l
        yield from net.switch_r
        yield from futures_of(net.left)
        yield from futures_of(net.right)


def join(net: Net, value: Callable[[Future], Any]) -> fhe.PyBenes:
    """The flat form of a tree whose pieces have been gathered (value(future))."""
    if isinstance(net, LocalNet):
        return value(net.net)
    return fhe._benes_join(tasks.concat(*map(value, net.switch_l)),
                           tasks.concat(*map(value, net.switch_r)),
                           join(net.left, value), join(net.right, value))
