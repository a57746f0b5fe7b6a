"""Benchmark of values that travel: the byte form of a PyLweIntArray of 1,000 8-bit
integers (MB/s), and the throughput of independent encrypted work on a 2-worker Dask
LocalCluster against the same work in this process, with the costs of pickling and of
scheduling. The work is independent lookups (in tasks of several) and independent 8-bit
comparisons; the cluster runs once with each worker's pool as large as the machine and once
with each worker held to one thread (MOLVAR_TFHE_THREADS=1).

Run in a scratch directory (keys are made in ./keys when missing):
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_travel.py [tasks] [lookups per task]
Figures are ratios to a plain bootstrapped lookup (one PyLweShort.xor) measured in the same
run, with the load average, since the machine may be shared.
"""

import os
import pickle
import sys
import time

import dask
import distributed

import _molvar_tfhe as fhe


def best_of(f, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t)
    return best


def xor_all(chunk):
    return [a.xor(b) for a, b in chunk]


def compare(pair):
    a, b = pair
    return a.lt(b)


def noop(x):
    return x


def load_keys():
    fhe.getparams()


def timed(f):
    t = time.perf_counter()
    result = f()
    return time.perf_counter() - t, result


def on_cluster(chunks, pairs):
    """(seconds for the lookups, seconds for the comparisons, seconds per no-op task, results)
    on a LocalCluster of two single-threaded worker processes."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.run(load_keys)  # workers load their keys before the timing
        client.gather(client.map(xor_all, client.scatter(chunks[:2]), pure=False))  # warm up
        rounds = 20
        schedule, _ = timed(lambda: client.gather(client.map(noop, list(range(rounds)), pure=False)))
        lookups, xors = timed(lambda: client.gather(client.map(xor_all, client.scatter(chunks), pure=False)))
        comparisons, lts = timed(lambda: client.gather(client.map(compare, client.scatter(pairs), pure=False)))
    return lookups, comparisons, schedule / rounds, (xors, lts)


def main(tasks=24, chunk=8):
    print(f"load average at start: {os.getloadavg()}")
    one, two = fhe.PyLweShort(1), fhe.PyLweShort(2)
    lookup = best_of(lambda: one.xor(two), 5)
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

    # The same work here and on the clusters: independent lookups (XORs of two digits, in
    # tasks of `chunk`), and independent comparisons of 8-bit integers, which already spread
    # over the cores inside one process.
    count = tasks * chunk
    digits = [(fhe.PyLweShort(i % 4), fhe.PyLweShort((i // 4) % 4)) for i in range(count)]
    chunks = [digits[i:i + chunk] for i in range(0, count, chunk)]
    pairs = [(fhe.PyLweInt(i % 256, 8), fhe.PyLweInt((7 * i) % 256, 8)) for i in range(tasks)]
    here_lookups, local_xors = timed(lambda: [xor_all(c) for c in chunks])
    here_comparisons, local_lts = timed(lambda: [compare(p) for p in pairs])
    print(f"in this process (all cores): {count} lookups {here_lookups:.2f} s "
          f"({here_lookups / count / lookup:.2f} plain lookups each), "
          f"{tasks} comparisons {here_comparisons:.2f} s "
          f"({here_comparisons / tasks / lookup:.1f} plain lookups each)")
    pickled = best_of(lambda: [pickle.loads(pickle.dumps(c)) for c in chunks]) / tasks
    print(f"  pickling a task's inputs ({chunk} pairs of digits): {pickled * 1e3:.2f} ms "
          f"({pickled / (here_lookups / tasks) * 100:.1f}% of the task)")

    expected = ([[x.dec() for x in c] for c in local_xors], [c.dec() for c in local_lts])
    # The worker processes import this script, and with it the module, before a Nanny's env=
    # applies, so the limit goes into the environment they are spawned with. That also sets it
    # in this process's environment (after its import, so without effect here), which is why
    # the run without the limit comes first.
    # The third run also turns off the workers' statistical profiler and slows their
    # housekeeping timers: each of those threads wakes up many times a second and needs the
    # interpreter lock, which every call of the module holds for its whole duration.
    one_thread = {"distributed.nanny.pre-spawn-environ.MOLVAR_TFHE_THREADS": "1"}
    quiet = {"distributed.worker.profile.enabled": False,
             "distributed.admin.tick.interval": "1s",
             "distributed.admin.system-monitor.interval": "1s",
             "distributed.worker.memory.monitor-interval": "1s"}
    for label, config in [("workers with pools of all cores", {}),
                          ("workers held to 1 thread each (MOLVAR_TFHE_THREADS=1)", one_thread),
                          ("1 thread each, profiler off, housekeeping every second", {**one_thread, **quiet})]:
        with dask.config.set(config):
            lookups, comparisons, schedule, (xors, lts) = on_cluster(chunks, pairs)
        assert ([[x.dec() for x in c] for c in xors], [c.dec() for c in lts]) == expected
        print(f"2 workers, {label}:")
        print(f"  scheduling a no-op task: {schedule * 1e3:.2f} ms "
              f"({schedule / (here_lookups / tasks) * 100:.1f}% of a task of lookups)")
        print(f"  {count} lookups in {tasks} tasks: {lookups:.2f} s, "
              f"{here_lookups / lookups:.2f}x the throughput of this process")
        print(f"  {tasks} comparisons: {comparisons:.2f} s, "
              f"{here_comparisons / comparisons:.2f}x the throughput of this process")
    print(f"load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:3]))
