"""Evaluation-only key sets: exporting one from a full key directory, and shipping one to
every worker of a Dask cluster.

A key directory holds the secret keys (``small_lwe_sk_16.bin``, ``glwe_sk_16.bin``,
``big_lwe_sk_16.bin``) beside the evaluation keys (bootstrapping ``mb_bsk_16.bin``,
keyswitching ``ksk_16.bin``, packing ``pksk_16.bin``, and the ring-to-ring prefix-sum key
files ``pksk_ring2ring_onehot_encode_16_<k>.bin`` when made). A directory that also holds
the marker ``evaluation_only_16.bin`` is an evaluation-only set: a process whose ``./keys``
it is loads the evaluation keys only, never looks for a secret key and refuses every
operation that needs one. The marker is written last, so a directory never becomes an
evaluation-only one before all of its keys are in place.
"""

from __future__ import annotations

import asyncio
import hashlib
import logging
import multiprocessing
import os
import re
import shutil
import stat
import tempfile
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import Any

from distributed.diagnostics.plugin import WorkerPlugin

SUFFIX = "16"
SECRET_KEYS = (f"small_lwe_sk_{SUFFIX}.bin", f"glwe_sk_{SUFFIX}.bin", f"big_lwe_sk_{SUFFIX}.bin")
EVALUATION_KEYS = (f"mb_bsk_{SUFFIX}.bin", f"ksk_{SUFFIX}.bin", f"pksk_{SUFFIX}.bin")
PREFIX_SUM_KEY = re.compile(rf"pksk_ring2ring_onehot_encode_{SUFFIX}_[0-9]+\.bin")
MARKER = f"evaluation_only_{SUFFIX}.bin"
DIGEST = ".digest"
#: The name of the worker executor whose processes run the module's computations.
EXECUTOR = "molvar-tfhe"

logger = logging.getLogger("molvar_tfhe.cluster")


def _regular_file(path: Path) -> bool:
    try:
        return stat.S_ISREG(path.stat().st_mode)
    except OSError:
        return False


def _with_digests(directory: Path, names: list[str]) -> list[str]:
    """The names, each followed by its digest file's name when that file exists."""
    out = []
    for name in names:
        out.append(name)
        if _regular_file(directory / (name + DIGEST)):
            out.append(name + DIGEST)
    return out


def _prefix_sum_keys(directory: Path) -> list[str]:
    return sorted(p.name for p in directory.iterdir()
                  if PREFIX_SUM_KEY.fullmatch(p.name) and _regular_file(p))


def _missing(directory: Path, names: tuple[str, ...]) -> list[str]:
    return [name for name in names if not _regular_file(directory / name)]


def _write_replacing(path: Path, data: bytes, mode: int) -> None:
    """data into path through a temporary file of the same directory and a rename, so that
    no partial file ever carries the name."""
    fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def _copy_replacing(source: Path, target: Path) -> None:
    _write_replacing(target, source.read_bytes(), stat.S_IMODE(source.stat().st_mode))


def export_evaluation_keys(src_keys_dir: str | os.PathLike[str],
                           dst_keys_dir: str | os.PathLike[str]) -> Path:
    """Copies the evaluation keys of the full key directory `src_keys_dir` into the new
    directory `dst_keys_dir` and marks it evaluation-only; returns its path.

    Copied: the bootstrapping, keyswitching and packing keys, every ring-to-ring prefix-sum
    key file present, and the digest file (``<name>.digest``) of each of them that exists;
    then, last, the marker ``evaluation_only_16.bin``. Never copied: the three secret keys
    and their digests. The files are written into a temporary sibling directory that is
    renamed to `dst_keys_dir` whole, so no process ever sees a partly exported directory
    (one without the marker would be taken for a full set with keys missing, and get new
    secret keys generated into it). Each file keeps its source's permission bits; the
    directory is made 0700. Raises ValueError when the source is not a full key set (a key
    missing, or itself evaluation-only) and FileExistsError when the destination exists and
    is not an empty directory."""
    src, dst = Path(src_keys_dir), Path(dst_keys_dir)
    if not src.is_dir():
        raise ValueError(f"export_evaluation_keys: {src} is not a key directory")
    if (src / MARKER).exists():
        raise ValueError(f"export_evaluation_keys: {src} holds evaluation keys only "
                         f"({MARKER}); export from a full key set")
    missing = _missing(src, SECRET_KEYS + EVALUATION_KEYS)
    if missing:
        raise ValueError(f"export_evaluation_keys: {src} is not a full key set: "
                         f"{', '.join(missing)} missing")
    if dst.exists() and (not dst.is_dir() or any(dst.iterdir())):
        raise FileExistsError(f"export_evaluation_keys: {dst} exists and is not an empty directory")
    dst.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
    staging = Path(tempfile.mkdtemp(prefix=f".{dst.name}.", dir=dst.parent))  # mode 0700
    try:
        for name in _with_digests(src, list(EVALUATION_KEYS) + _prefix_sum_keys(src)):
            _copy_replacing(src / name, staging / name)
        _write_replacing(staging / MARKER, b"evaluation keys only\n", 0o644)
        _sync_directory(staging)
        # rename(2) replaces a missing or empty directory in one step.
        os.replace(staging, dst)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    _sync_directory(dst.parent)
    return dst


def _sync_directory(path: Path) -> None:
    """The directory's entries to disk, so that a rename into it survives a crash."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


class EvaluationKeys(WorkerPlugin):
    """A Dask worker plugin that gives every worker the key set of `keys_dir` and makes the
    worker's computations use it.

    Register it with ``client.register_worker_plugin(EvaluationKeys(keys_dir))`` before
    sending work: Dask runs it on every worker present and on every worker that joins later,
    before that worker takes a task. On each worker the files go, once per worker and key
    set, into ``<worker's local directory>/molvar-tfhe-<key set>/keys`` (the key set named
    by a digest of its files, so a second registration of the same set writes nothing), and
    the worker process's working directory becomes that directory's parent: the module
    takes its keys from ``./keys`` of the working directory, on every thread that first
    needs them. The worker then loads the keys once (``getparams()``), so that a set that
    does not load fails the registration rather than the first task. One key set per worker
    process: a worker's threads keep the keys they loaded, so register one set for the life
    of the cluster, before any work.

    `keys_dir` must be evaluation-only (made by :func:`export_evaluation_keys`); only its
    evaluation keys, their digest files and the marker travel, never a secret key (a file
    of one that someone put there stays behind).

    With `compute_processes` (the default), the worker also gets an executor named
    ``molvar-tfhe`` of as many processes as it has threads, started in that directory (a
    worker can start processes only when it is not daemonic, so start the workers with
    ``distributed.worker.daemon`` False; a daemonic worker logs a warning and computes in its
    own threads):
    :func:`molvar_tfhe.cluster.sort` and :func:`~molvar_tfhe.cluster.apply` run their
    computing tasks there. Every call of the module holds the interpreter lock for its whole
    duration, and a worker sends its data to other workers from its own event loop, which
    needs that lock: a worker that computes in its own process answers a request for data
    only when its current task ends. In processes of their own, the computations leave the
    worker free to send data at any time. The cost: the worker process and its computing
    processes each hold the keys (about 300 MB each), and a task's inputs and results are
    pickled once more on their way to and from its process.

    The files travel inside the plugin, through the scheduler, which keeps the plugin for
    the workers that join later: about 250 MB for a key set without prefix-sum keys.
    """

    name = "molvar-tfhe-keys"

    def __init__(self, keys_dir: str | os.PathLike[str], *, compute_processes: bool = True) -> None:
        self.compute_processes = compute_processes
        source = Path(keys_dir)
        if not source.is_dir():
            raise ValueError(f"EvaluationKeys: {source} is not a key directory")
        if not _regular_file(source / MARKER):
            raise ValueError(f"EvaluationKeys: {source} is not an evaluation-only key set "
                             f"({MARKER} missing); make one with export_evaluation_keys")
        missing = _missing(source, EVALUATION_KEYS)
        if missing:
            raise ValueError(f"EvaluationKeys: {source} is not a whole key set: "
                             f"{', '.join(missing)} missing")
        names = _with_digests(source, list(EVALUATION_KEYS) + _prefix_sum_keys(source)) + [MARKER]
        self.files: dict[str, tuple[int, bytes]] = {
            name: (stat.S_IMODE((source / name).stat().st_mode), (source / name).read_bytes())
            for name in names}
        digest = hashlib.sha256()
        for name in sorted(self.files):
            data = self.files[name][1]
            digest.update(f"{name}\0{len(data)}\0".encode())
            digest.update(data)
        #: Names the key set: a digest of its files' names and contents.
        self.key_set = digest.hexdigest()[:16]

    def directory(self, local_directory: str | os.PathLike[str]) -> Path:
        """The working directory the plugin gives a worker whose local directory is this."""
        return Path(local_directory) / f"molvar-tfhe-{self.key_set}"

    def _write(self, target: Path) -> None:
        """The key files into target/keys, unless an earlier registration put them there:
        written into a temporary sibling directory that is renamed into place whole."""
        if (target / "keys").is_dir():
            return
        staging = Path(tempfile.mkdtemp(prefix=f".{target.name}.", dir=target.parent))
        try:
            keys = staging / "keys"
            keys.mkdir(mode=0o700)
            # The marker last, as export_evaluation_keys writes it.
            for name in sorted(self.files, key=lambda n: n == MARKER):
                mode, data = self.files[name]
                _write_replacing(keys / name, data, mode)
            os.chmod(staging, 0o700)
            os.replace(staging, target)
        except BaseException:
            for path in sorted(staging.rglob("*"), reverse=True):
                path.unlink() if path.is_file() else path.rmdir()
            staging.rmdir()
            raise

    async def setup(self, worker: Any) -> None:
        target = self.directory(worker.local_directory)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, self._write, target)
        self.files = {}  # written: the worker need not hold them any longer
        os.chdir(target)
        await loop.run_in_executor(None, _load_keys)
        if self.compute_processes and multiprocessing.current_process().daemon:
            logger.warning(
                "molvar-tfhe: this worker process is daemonic and cannot start computing "
                "processes; its tasks compute in its own threads. Start workers with "
                "distributed.worker.daemon set to False (DASK_DISTRIBUTED__WORKER__DAEMON=False).")
        elif self.compute_processes:
            # Spawned, not forked: a fresh interpreter in this working directory, without
            # the worker's threads.
            pool = ProcessPoolExecutor(max_workers=max(1, worker.state.nthreads),
                                       mp_context=multiprocessing.get_context("spawn"),
                                       initializer=_start_computing_process,
                                       initargs=(os.getpid(),))
            await loop.run_in_executor(pool, _load_keys)
            worker.executors[EXECUTOR] = pool

    def teardown(self, worker: Any) -> None:
        pool = worker.executors.pop(EXECUTOR, None)
        if pool is not None:
            pool.shutdown(wait=False)


def _start_computing_process(worker_pid: int) -> None:
    """The start of a worker's computing process: it ends when its worker process does
    (a worker that is killed, or ends without tearing its plugins down, would leave it
    behind, holding its keys), and loads the keys."""
    import threading
    import time

    def watch() -> None:
        while os.getppid() == worker_pid:
            time.sleep(1)
        os._exit(0)

    threading.Thread(target=watch, name="molvar-tfhe-worker-watch", daemon=True).start()
    _load_keys()


def _load_keys() -> None:
    """Loads the key set of ./keys on the calling thread (and for the process). A key set
    that does not load is a RuntimeError with the module's message: the module's FatalError
    derives from BaseException, which Dask does not catch in a plugin's setup."""
    import _molvar_tfhe

    try:
        _molvar_tfhe.getparams()
    except BaseException as e:
        if type(e).__name__ == "FatalError" and not isinstance(e, Exception):
            raise RuntimeError(*e.args) from None
        raise
