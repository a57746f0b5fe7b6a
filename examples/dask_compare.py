"""Encrypted work spread over a Dask cluster of worker processes.

Run it in a directory that holds the key set in ./keys (or an empty one: the first
encryption makes the keys there):

    PYTHONPATH=build/python python3 examples/dask_compare.py [pairs] [workers]

This process encrypts pairs of 8-bit integers, scatters them to a LocalCluster whose worker
processes start in the same directory (so they load the same keys), has the workers compare
and add each pair under encryption, gathers the results and decrypts them here. Values
travel pickled (to_bytes / from_bytes); a worker refuses a value of another key set.
"""

import os
import random
import sys
import time

import dask
import distributed
from distributed.diagnostics.progressbar import progress

import _molvar_tfhe as fhe


def compare_and_add(pair):
    """Runs on a worker: (a < b, a + b mod 256) under encryption."""
    a, b = pair
    return a.lt(b), a + b


def main(pairs=8, workers=2):
    rng = random.Random(1)
    plain = [(rng.randrange(256), rng.randrange(256)) for _ in range(pairs)]
    encrypted = [(fhe.PyLweInt(a, 8), fhe.PyLweInt(b, 8)) for a, b in plain]
    # One single-threaded worker process per core: MOLVAR_TFHE_THREADS=1 keeps each worker's
    # module to one thread, so that the workers do not compete for the cores. It must be in
    # the environment the workers are spawned with (pre-spawn-environ, not env=): they import
    # this script, and with it the module, which reads the variable at import.
    dask.config.set({"distributed.nanny.pre-spawn-environ.MOLVAR_TFHE_THREADS": "1"})
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, local_directory=os.getcwd()) as cluster, \
            distributed.Client(cluster) as client:
        # Each worker loads the keys from ./keys once, before the timed work.
        client.run(lambda: fhe.getparams())
        start = time.perf_counter()
        futures = client.map(compare_and_add, client.scatter(encrypted), pure=False)
        progress(futures)
        results = client.gather(futures)
        elapsed = time.perf_counter() - start
    print()
    for (a, b), (lt, total) in zip(plain, results):
        assert (lt.dec(), total.dec()) == (int(a < b), (a + b) % 256)
        print(f"{a:3} < {b:3}: {lt.dec()}   {a:3} + {b:3} = {total.dec():3} (mod 256)")
    print(f"{pairs} pairs on {workers} workers in {elapsed:.1f} s")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:3]))
