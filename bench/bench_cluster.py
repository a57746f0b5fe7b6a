"""Benchmark of molvar_tfhe.cluster: one sort spread over Dask workers.

Figures, all from one run:
  * molvar_tfhe.cluster.sort of 64 8-bit values on a LocalCluster of 2 single-threaded
    worker processes, against the same cluster with 1 worker (speed-up), and against
    Benes_sort in this process on all cores;
  * where the 2 workers' time goes: computing, moving bytes between workers, and the rest
    (scheduling, waiting for a task's inputs, idle);
  * per kind of task: how many, lookups per task, bytes in and out per task;
  * the model of docs/cluster.md, from these figures, for sorts of 2^14 and 2^20 8-bit
    values on 16, 64 and 256 workers.
Times are also given as plain bootstrapped lookups (one PyLweShort.xor) measured in the
same run, on one thread of a worker; the load average is printed at the start and the end,
since the machine may be shared.

Run in a scratch directory (keys are made in ./keys when missing):
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_cluster.py [values] [bits] [--quick]
"""

from __future__ import annotations

import atexit
import collections
import math
import os
import random
import shutil
import sys
import tempfile
import time

import dask
import distributed
from dask.sizeof import sizeof
from dask.utils import key_split

import _molvar_tfhe as fhe
from molvar_tfhe import cluster

ONE_THREAD = {"distributed.nanny.pre-spawn-environ.MOLVAR_TFHE_THREADS": "1"}
# Every call of the module holds the interpreter lock for its whole duration; the workers'
# profiler and housekeeping timers wake up many times a second and wait for it.
QUIET = {"distributed.worker.profile.enabled": False,
         "distributed.admin.tick.interval": "1s",
         "distributed.admin.system-monitor.interval": "1s",
         "distributed.worker.memory.monitor-interval": "1s"}


def timed(f):
    t = time.perf_counter()
    result = f()
    return time.perf_counter() - t, result


def lookup_seconds(a, b, repeat=20):
    """Seconds of one plain bootstrapped lookup (a.xor(b)) on the calling thread (best of a
    few). The operands come from the caller: an evaluation-only worker cannot encrypt."""
    a.xor(b)
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        a.xor(b)
        best = min(best, time.perf_counter() - t)
    return best


def noop(x):
    return x


def warm(_):
    fhe.getparams()
    return os.getpid()


def run_sort(keys, workers, values, expected, processes, grain=None):
    """(seconds, task stream, bytes sent by workers, lookup seconds on a worker, seconds per
    no-op task) of cluster.sort on a fresh LocalCluster whose workers get the evaluation-only
    key set `keys` from the EvaluationKeys plugin, computing in processes of their own or
    not."""
    with dask.config.set({**ONE_THREAD, **QUIET, "distributed.worker.daemon": False}), \
            distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None) as local, \
            distributed.Client(local) as client:
        client.register_worker_plugin(cluster.EvaluationKeys(keys, compute_processes=processes))
        client.run(warm, 0)
        names = list(client.scheduler_info()["workers"])
        client.gather([client.submit(warm, i, workers=[w], pure=False) for i, w in enumerate(names)])
        worker_lookup = min(client.run(lookup_seconds, fhe.PyLweShort(1), fhe.PyLweShort(2)).values())
        rounds = 200
        schedule, _ = timed(lambda: client.gather(client.map(noop, range(rounds), pure=False)))

        def sent():
            return sum(client.run(lambda dask_worker: dask_worker.transfer_outgoing_bytes_total).values())

        before = sent()
        with distributed.get_task_stream(client=client) as stream:
            seconds, (nets, ordered) = timed(lambda: cluster.sort(client, values, grain=grain))
        moved = sent() - before
    assert [x.dec() for x in ordered] == expected
    return seconds, stream.data, moved, worker_lookup, schedule / rounds


def shares(stream, workers, seconds):
    busy = collections.Counter()
    for task in stream:
        for s in task["startstops"]:
            busy[s["action"]] += s["stop"] - s["start"]
    total = workers * seconds
    compute = busy["compute"]
    moving = sum(v for k, v in busy.items() if k != "compute")
    return compute / total, moving / total, 1 - (compute + moving) / total


def per_kind(stream):
    kinds = collections.defaultdict(list)
    for task in stream:
        compute = sum(s["stop"] - s["start"] for s in task["startstops"] if s["action"] == "compute")
        kinds[key_split(task["key"])].append(compute)
    return kinds


# --- the model ------------------------------------------------------------------------------


def local_construct(n):
    """Lookups of Benes_construct on n wires (n a power of two)."""
    if n < 4:
        return 2  # the leaf's AND and its swap
    first = n if n < 32 else 2 * n  # chain, or scan (fold and finish)
    return first + n // 2 + n // 2 + 2 * local_construct(n // 2)


def local_switches(n):
    return n * int(math.log2(n)) - n // 2


def pass_phases(m, g, q):
    """The phases of one pass of a distributed sort of m values (q shorts each) with grain
    g, in dependency order: (tasks, lookups per task, shorts in per task, shorts out per
    task) each. Tasks of a phase are independent."""
    pairs = m // g
    depths = int(math.log2(m // g))
    phases = [(pairs, g, g * q, g)]  # bits of a pair of data blocks
    for d in range(depths):
        nodes, per = 2 ** d, pairs // 2 ** d
        phases += [(pairs, g - 1, g, g),            # fold
                   (nodes, per - 1, per, per),      # offsets, one task per node
                   (pairs, 3 * g // 2, 2 * g + 1, 3 * g // 2 + 1)]  # split: finish and swaps
    phases.append((pairs, local_construct(g), g, local_switches(g) + g))
    for d in reversed(range(depths)):
        phases.append((pairs, g // 2, g + 1, g // 2 + g))  # merge: last column
    for d in range(depths):
        phases.append((pairs, g // 2 * q, g * q + g // 2, g * q))  # first column
    phases.append((pairs, local_switches(g) * q, g * q + local_switches(g), g * q))
    for d in range(depths):
        phases.append((pairs, g // 2 * q, g * q + g // 2, g * q))  # last column
    return phases


def crossing_shorts(m, g, q, workers):
    """Short ciphertexts that cross between workers in one pass: on each level whose nodes
    span several workers (the top log2(workers) levels, placement of docs/cluster.md), about
    half of the blocks cross at each of its four hand-overs (bits down to the halves and
    back up, data down and back up)."""
    levels = min(int(math.log2(m // g)), int(math.log2(workers)))
    return levels * (m // 2) * (2 + 2 * q)


def model(m, bits, workers, lookup, task_overhead, short_bandwidth, g=None):
    """(work bound, phase sum, lookups, tasks, bytes crossing between workers, grain) of a
    sort of m values: the bound by work alone (lookups / workers), and the phases of every
    pass one after the other, each taking the longer of its waves of tasks (tasks / workers
    rounded up, each its lookups, the time to receive its inputs and its task overhead) and
    the scheduler's time for its tasks (task_overhead each, one after the other)."""
    q = (bits + 3) // 4
    g = g or cluster.default_grain(m, workers)
    lookups = tasks = 0
    upper = 0.0
    for count, per_task, short_in, short_out in pass_phases(m, g, q):
        # Every task comes with about two small ones that take its results apart.
        small = 3
        lookups += count * per_task
        tasks += count * small
        waves = math.ceil(count / workers) * (per_task * lookup + short_in / short_bandwidth
                                              + small * task_overhead)
        upper += max(waves, count * small * task_overhead)
    return (bits * lookups * lookup / workers, bits * upper, bits * lookups, bits * tasks,
            bits * crossing_shorts(m, g, q, workers) * 16528, g)


def best_grain(m, bits, workers, lookup, task_overhead, short_bandwidth):
    grains = [2 ** k for k in range(4, int(math.log2(m)))]
    return min(grains, key=lambda g: model(m, bits, workers, lookup, task_overhead,
                                           short_bandwidth, g)[1])


def main(count=64, bits=8, quick=False):
    print(f"load average at start: {os.getloadavg()}")
    lookup = lookup_seconds(fhe.PyLweShort(1), fhe.PyLweShort(2))
    print(f"plain bootstrapped lookup in this process (all cores): {lookup * 1e3:.2f} ms")
    rng = random.Random(1)
    plain = [rng.randrange(2 ** bits) for _ in range(count)]
    values = fhe.PyLwePackedArray([fhe.PyLwePacked(v, bits) for v in plain])
    here, (nets, ordered) = timed(lambda: fhe.Benes_sort(values))
    expected = sorted(plain)
    assert [x.dec() for x in ordered] == expected
    print(f"Benes_sort of {count} {bits}-bit values in this process (all cores): {here:.1f} s "
          f"({here / lookup:.0f} lookups of this process)")

    # The workers' key set: the evaluation keys of ./keys, removed when the run ends.
    scratch = tempfile.mkdtemp(prefix="bench-cluster-")
    atexit.register(shutil.rmtree, scratch, True)
    keys = cluster.export_evaluation_keys("keys", os.path.join(scratch, "keys"))
    wires = 1 << (count - 1).bit_length()
    default = cluster.default_grain(wires, 2)
    variants = [("1 worker", 1, True, None),
                ("2 workers", 2, True, None)]
    if not quick:
        variants += [(f"2 workers, grain {2 * default}", 2, True, 2 * default),
                     ("2 workers computing in their own threads", 2, False, None)]
    runs = {}
    for label, workers, processes, grain in variants:
        runs[label] = run_sort(keys, workers, values, expected, processes, grain)
        seconds, stream, moved, worker_lookup, overhead = runs[label]
        compute, moving, rest = shares(stream, workers, seconds)
        print(f"cluster.sort, {label}: {seconds:.1f} s "
              f"({seconds / worker_lookup:.0f} lookups of one worker thread, "
              f"{worker_lookup * 1e3:.2f} ms each); {len(stream)} tasks, "
              f"{moved / 1e6:.1f} MB sent by workers")
        print(f"  time of the workers: computing {compute:.1%}, moving bytes {moving:.1%}, "
              f"scheduling, waiting and idle {rest:.1%}; a no-op task {overhead * 1e3:.2f} ms")
    one = runs["1 worker"][0]
    for label, *_ in variants[1:]:
        print(f"speed-up of {label} over 1 worker: {one / runs[label][0]:.2f}x")
    print(f"(target for 2 workers: 1.6x; default grain {default} wires)")
    print(f"2 workers against Benes_sort in this process on all cores: "
          f"{here / runs['2 workers'][0]:.2f}x")

    seconds, stream, moved, worker_lookup, overhead = runs["2 workers"]
    print("tasks of the 2-worker sort (kind: count, mean seconds, mean lookups):")
    for kind, times in sorted(per_kind(stream).items(), key=lambda kv: -sum(kv[1])):
        mean = sum(times) / len(times)
        print(f"  {kind:22} {len(times):5} {mean:8.3f} {mean / worker_lookup:8.1f}")

    transfers = [s for task in stream for s in task["startstops"] if s["action"] == "transfer"]
    transfer_seconds = sum(s["stop"] - s["start"] for s in transfers)
    bandwidth = moved / transfer_seconds if transfer_seconds else float("inf")
    short_bandwidth = bandwidth / sizeof(fhe.PyLweShort(0))
    print(f"bytes between workers: {moved / 1e6:.1f} MB in {transfer_seconds:.2f} s of transfers "
          f"({bandwidth / 1e6:.0f} MB/s, {short_bandwidth:.0f} short ciphertexts/s)")

    print("model (docs/cluster.md), 8-bit values, from the figures above (bytes: crossing "
          "between workers; phase sum also with the grain that minimises it):")
    print(f"  {'values':>8} {'workers':>7} {'grain':>5} {'lookups':>10} {'tasks':>9} "
          f"{'bytes':>9} {'work bound':>11} {'phase sum':>11} {'best grain':>10} {'its sum':>9}")
    for m in (2 ** 14, 2 ** 20):
        for w in (16, 64, 256):
            args = (m, 8, w, worker_lookup, overhead, short_bandwidth)
            low, high, lookups, tasks, data, g = model(*args)
            best = best_grain(*args)
            print(f"  {m:8} {w:7} {g:5} {lookups:10.3g} {tasks:9.3g} {data:9.3g} "
                  f"{low / 3600:9.2f} h {high / 3600:9.2f} h {best:10} "
                  f"{model(*args, best)[1] / 3600:7.2f} h")
    print(f"load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    # --quick: the 1- and 2-worker runs only (without the grain and executor variants).
    main(*(int(a) for a in sys.argv[1:] if a != "--quick"), quick="--quick" in sys.argv)
