"""Sorts and network applications spread over the workers of a Dask cluster, on workers
that hold evaluation keys only.

* :func:`export_evaluation_keys` copies the evaluation keys of a full key directory into a
  new directory that holds no secret key.
* :class:`EvaluationKeys` is a Dask worker plugin that gives every worker, present and
  future, such a key set in a directory of its own and makes the worker compute with it.
* :func:`sort` and :func:`apply` are ``Benes_sort`` and ``Benes_apply`` as one call spread
  over the cluster: the top levels of the networks run as many tasks on many workers, the
  levels below a *grain* of wires as whole subnetworks on single workers.

Values travel between the client and the workers in their byte form (pickling); the
client encrypts and decrypts, the workers only compute. ``docs/cluster.md`` of the source
tree describes the split of the work and its cost model.
"""

from __future__ import annotations

import sys
from typing import Any

import _molvar_tfhe as fhe
from distributed import Client, Future, progress as progress_bar

from molvar_tfhe import _network_tasks as tasks
from molvar_tfhe._network_tasks import WorkerFatalError
from molvar_tfhe._evaluation_keys import EvaluationKeys, export_evaluation_keys
from molvar_tfhe._network_graph import Graph, futures_of, join, next_power_of_two
from molvar_tfhe._sizes import register_sizes

__all__ = ["EvaluationKeys", "export_evaluation_keys", "sort", "apply", "default_grain",
           "WorkerFatalError"]

register_sizes()

#: The smallest default grain: a task of 16 wires holds 8 switches of a column, about 16
#: lookups of a first-column step, far more than the scheduling and byte moving of a task.
MIN_GRAIN = 16


def default_grain(wires: int, workers: int) -> int:
    """The grain (wires per task) that :func:`sort` and :func:`apply` take for a network on
    `wires` wires on `workers` workers: every column of the top level in 2 tasks per worker,
    so that the tasks of a level share out evenly, and never below MIN_GRAIN wires. One
    worker takes the whole network in one task (a grain of `wires`)."""
    if workers <= 1:
        return wires
    grain = wires
    while grain // 2 >= MIN_GRAIN and wires // grain < 2 * workers:
        grain //= 2
    return grain


def _grain(client: Client, wires: int, grain: int | None) -> int:
    if grain is None:
        return default_grain(wires, max(1, len(client.scheduler_info()["workers"])))
    if grain < 2 or grain & (grain - 1):
        raise ValueError(f"grain: {grain} wires is not a power of two of at least 2")
    return grain


def _gather(client: Client, futures: list[Future], show: bool) -> dict[str, Any]:
    """The results of the futures by key; with `show`, Dask's progress bar of every task
    they depend on first. A fatal error of the module in a task is raised here as the
    module's FatalError where its type can be named (binding_runtime.FatalError)."""
    if show:
        progress_bar(futures)
    try:
        return dict(zip((f.key for f in futures), client.gather(futures)))
    except WorkerFatalError as e:
        runtime = sys.modules.get("binding_runtime")
        if runtime is None:
            raise
        raise runtime.FatalError(*e.args) from None


def sort(client: Client, values: fhe.PyLwePackedArray, *, progress: bool = False,
         grain: int | None = None) -> tuple[fhe.PyBenesArray, fhe.PyLwePackedArray]:
    """``Benes_sort(values)`` computed on the cluster's workers: the networks (one per bit)
    and the sorted values, of the same types and decrypting to the same values.

    Each pass's network is built and applied level by level: levels on more than `grain`
    wires as tasks over pairs of blocks of grain/2 wires, subnetworks on `grain` wires whole
    on one worker each (`default_grain` when None). The passes form one task graph, so a
    pass starts as soon as the data it reads are ready. With `progress`, Dask's progress
    bar shows the tasks done. Failures of the module on a worker (FatalError) come back
    from the call."""
    values = fhe._radix_sort_input(values)
    count = len(values)
    width = values[0].get_bit_size()
    wires = next_power_of_two(count)
    g = _grain(client, wires, grain)
    graph = Graph(client, g, wires)
    if count < 2 or width == 0 or wires <= g:
        whole = graph.submit(tasks.sort_whole, graph.scatter([values], [0])[0], pair=0)
        networks, ordered = _gather(client, [whole], progress)[whole.key]
        return networks, ordered

    blocks, real = graph.blocks(values, wires)
    blocks = graph.refill(blocks, real)
    nets = []
    for j in range(width):
        pairs = [[graph.submit(tasks.bits, j, (real[2 * p], real[2 * p + 1]),
                               blocks[2 * p], blocks[2 * p + 1], pair=p)]
                 for p in range(wires // g)]
        net, _ = graph.construct(pairs, wires)
        blocks = graph.apply(net, blocks, False)
        nets.append(net)
    results = _gather(client, blocks + [f for net in nets for f in futures_of(net)], progress)

    def value(f: Future) -> Any:
        return results[f.key]

    ordered = tasks.concat(*(value(b) for b, r in zip(blocks, real) if r))
    return fhe._benes_array([join(net, value) for net in nets]), ordered.slice(0, count, 1)


def apply(client: Client, networks: fhe.PyBenesArray, values: fhe.PyLwePackedArray,
          inverse: bool, *, progress: bool = False, grain: int | None = None
          ) -> fhe.PyLwePackedArray:
    """``Benes_apply(networks, values, inverse)`` computed on the cluster's workers: the
    values permuted by the networks (first to last, or last to first each inverted).

    Every network is cut into its top levels, applied as tasks over pairs of blocks, and
    its subnetworks on `grain` wires, applied whole on one worker each (`default_grain`
    when None). A network whose top levels are not whole nodes of the list's padded length
    runs whole in one task, exactly as the module runs it. Positions beyond the values are
    filled before every network as the module fills them. With `progress`, Dask's progress
    bar shows the tasks done."""
    nets = fhe._benes_list(networks)
    count = len(values)
    if count >= 2 and nets:
        values = fhe._benes_widen(values)
    wires = next_power_of_two(count)
    g = _grain(client, wires, grain)
    graph = Graph(client, g, wires)
    if count < 2 or not nets or wires <= g:
        whole = graph.submit(tasks.apply_networks_whole, *graph.scatter([networks, values], [0, 0]),
                             inverse, pair=0)
        return _gather(client, [whole], progress)[whole.key]

    blocks, real = graph.blocks(values, wires)
    for net in reversed(nets) if inverse else nets:
        blocks = graph.refill(blocks, real)
        tree = graph.decompose(net, wires)
        if tree is None:
            whole = graph.submit(tasks.apply_whole, graph.scatter([net], [0])[0], inverse, count, *blocks,
                                 pair=0)
            blocks = graph.items(whole, len(blocks))
        else:
            blocks = graph.apply(tree, blocks, inverse)
    results = _gather(client, blocks, progress)
    ordered = tasks.concat(*(results[b.key] for b, r in zip(blocks, real) if r))
    return ordered.slice(0, count, 1)
