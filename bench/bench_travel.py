"""Benchmark of values that travel: the byte form of a PyLweIntArray of 1,000 8-bit
integers (MB/s), and independent encrypted comparisons on a 2-worker Dask LocalCluster
against the same work in this process, with the costs of pickling and of scheduling.

Run in a scratch directory (keys are made in ./keys when missing):
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_travel.py [tasks]
Figures are ratios to a plain bootstrapped lookup (one PyLweShort.add is 2 lookups)
measured in the same run, with the load average, since the machine may be shared.
"""

import os
import pickle
import sys
import time

import distributed

import _molvar_tfhe as fhe


def best_of(f, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t)
    return best


def compare(pair):
    a, b = pair
    return a.lt(b)


def noop(x):
    return x


def load_keys():
    fhe.getparams()


def main(tasks=24):
    print(f"load average at start: {os.getloadavg()}")
    one, two = fhe.PyLweShort(1), fhe.PyLweShort(2)
    lookup = best_of(lambda: one.add(two), 5) / 2
    print(f"plain bootstrapped lookup: {lookup * 1e3:.2f} ms")

    # Byte form of 1,000 8-bit integers.
    array = fhe.PyLweIntArray([fhe.PyLweInt(i % 256, 8) for i in range(1000)])
    data = array.to_bytes()
    mb = len(data) / 1e6
    enc = best_of(array.to_bytes)
    dec = best_of(lambda: fhe.PyLweIntArray.from_bytes(data))
    pick = best_of(lambda: pickle.loads(pickle.dumps(array, protocol=5)))
    print(f"PyLweIntArray of 1000 8-bit integers: {mb:.1f} MB "
          f"({len(data) / (1000 * 4 * 2049 * 8):.4f} x the raw words)")
    print(f"  to_bytes {mb / enc:.0f} MB/s, from_bytes {mb / dec:.0f} MB/s, "
          f"pickle round trip {mb / pick:.0f} MB/s; "
          f"round trip = {(enc + dec) / lookup:.1f} lookups")

    # Independent comparisons of 8-bit integers: here, then on the cluster.
    pairs = [(fhe.PyLweInt(i % 256, 8), fhe.PyLweInt((7 * i) % 256, 8)) for i in range(tasks)]
    t = time.perf_counter()
    local = [compare(p) for p in pairs]
    here = time.perf_counter() - t
    task = here / tasks
    print(f"{tasks} comparisons in this process: {here:.2f} s "
          f"({task / lookup:.1f} lookups per task)")
    pickled = best_of(lambda: [pickle.loads(pickle.dumps(p)) for p in pairs]) / tasks
    print(f"  pickling a task's inputs: {pickled * 1e3:.2f} ms "
          f"({pickled / task * 100:.1f}% of a task)")

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.run(load_keys)  # workers load their keys before the timing
        warm = client.gather(client.map(compare, client.scatter(pairs[:2]), pure=False))
        assert [w.dec() for w in warm] == [l.dec() for l in local[:2]]
        rounds = 20
        t = time.perf_counter()
        client.gather(client.map(noop, list(range(rounds)), pure=False))
        schedule = (time.perf_counter() - t) / rounds
        t = time.perf_counter()
        remote = client.gather(client.map(compare, client.scatter(pairs), pure=False))
        there = time.perf_counter() - t
    assert [r.dec() for r in remote] == [l.dec() for l in local]
    print(f"  scheduling a no-op task: {schedule * 1e3:.2f} ms "
          f"({schedule / task * 100:.1f}% of a task)")
    print(f"{tasks} comparisons on 2 workers: {there:.2f} s, "
          f"speed-up {here / there:.2f}x over this process")
    print(f"load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:2]))
