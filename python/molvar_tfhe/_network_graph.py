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
"""

from __future__ import annotations

import operator
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from typing import Any, Union

import _molvar_tfhe as fhe
from distributed import Client, Future

from molvar_tfhe import _network_tasks as tasks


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


def next_power_of_two(c: int) -> int:
    n = 1
    while n < c:
        n *= 2
    return n


class Graph:
    """The tasks of one call, submitted as they are made: the scheduler starts on them at
    once. The graph keeps no future: an intermediate result lives on its worker while a
    task still needs it, and the caller holds the futures of the results it gathers."""

    def __init__(self, client: Client, grain: int) -> None:
        self.client = client
        self.grain = grain
        self.block = grain // 2

    def submit(self, f: Callable[..., Any], *args: Any) -> Future:
        return self.client.submit(f, *args, pure=False)

    def item(self, future: Future, i: int) -> Future:
        return self.submit(operator.getitem, future, i)

    def items(self, future: Future, count: int) -> list[Future]:
        return [self.item(future, i) for i in range(count)]

    # --- construction ---------------------------------------------------------------------

    def construct(self, pairs: list[list[Future]], n: int) -> tuple[Net, list[Future]]:
        """The partition network of a node on n wires whose bits are pairs (each a list of
        parts that make g wires together), and its partitioned bits as blocks."""
        if n <= self.grain:
            t = self.submit(tasks.construct_local, *pairs[0])
            net, low, high = self.items(t, 3)
            return LocalNet(net), [low, high]
        folds = [self.submit(tasks.fold, p == 0, *parts) for p, parts in enumerate(pairs)]
        lasts = [self.submit(tasks.last, f) for f in folds[:-1]]
        offsets = self.submit(tasks.offsets, *lasts)
        splits = [self.submit(tasks.split, self.submit(tasks.element, offsets, p), folds[p], *parts)
                  for p, parts in enumerate(pairs)]
        switch_l = [self.item(s, 0) for s in splits]
        upper = [self.item(s, 1) for s in splits]
        lower = [self.item(s, 2) for s in splits]
        a = self.item(splits[-1], 3)
        left, upper_sorted = self.construct(self.pairs(upper), n // 2)
        right, lower_sorted = self.construct(self.pairs(lower), n // 2)
        merges = [self.submit(tasks.merge, a, u, w) for u, w in zip(upper_sorted, lower_sorted)]
        switch_r = [self.item(t, 0) for t in merges]
        out = [f for t in merges for f in (self.item(t, 1), self.item(t, 2))]
        return InnerNet(switch_l, switch_r, left, right), out

    @staticmethod
    def pairs(blocks: list[Future]) -> list[list[Future]]:
        return [[blocks[2 * p], blocks[2 * p + 1]] for p in range(len(blocks) // 2)]

    # --- application ----------------------------------------------------------------------

    def apply(self, net: Net, blocks: list[Future], inverse: bool) -> list[Future]:
        """The blocks (a pair per g wires of the node) through the network."""
        if isinstance(net, LocalNet):
            t = self.submit(tasks.apply_local, net.net, inverse, *blocks)
            return self.items(t, 2)
        first, last = (net.switch_r, net.switch_l) if inverse else (net.switch_l, net.switch_r)
        columns = [self.submit(tasks.column_unshuffle, first[p], blocks[2 * p], blocks[2 * p + 1])
                   for p in range(len(first))]
        upper = self.apply(net.left, [self.item(c, 0) for c in columns], inverse)
        lower = self.apply(net.right, [self.item(c, 1) for c in columns], inverse)
        out = []
        for p in range(len(last)):
            t = self.submit(tasks.shuffle_column, last[p], upper[p], lower[p])
            out += self.items(t, 2)
        return out

    def refill(self, blocks: list[Future], real: Sequence[int]) -> list[Future]:
        """The blocks with every position at or beyond the real elements replaced by the
        filler the module pads with (drawn once, from the first element, as it does)."""
        if all(r == self.block for r in real):
            return blocks
        pad = self.submit(tasks.filler, blocks[0])
        return [b if r == self.block else self.submit(tasks.refill, pad, r, self.block, b)
                for b, r in zip(blocks, real)]

    # --- networks given by the caller -----------------------------------------------------

    def decompose(self, net: fhe.PyBenes, n: int) -> Net | None:
        """The caller's network as a tree of scattered pieces for n wires, or None when its
        distributed levels are not whole inner nodes with columns of n/2 switches (such a
        network runs whole, as the module runs it)."""
        if n <= self.grain:
            return LocalNet(self.client.scatter(net))
        kind, switch_l, switch_r, left, right = fhe._benes_node(net)
        half = n // 2
        if kind != "inner" or len(switch_l) < half or len(switch_r) < half:
            return None
        sub_l = self.decompose(left, half)
        sub_r = self.decompose(right, half)
        if sub_l is None or sub_r is None:
            return None
        b = self.block
        cut = [(p * b, (p + 1) * b) for p in range(n // self.grain)]
        pieces = self.client.scatter([switch_l.slice(s, e, 1) for s, e in cut]
                                     + [switch_r.slice(s, e, 1) for s, e in cut])
        return InnerNet(pieces[:len(cut)], pieces[len(cut):], sub_l, sub_r)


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
