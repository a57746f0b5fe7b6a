"""molvar_tfhe.cluster: evaluation-only key directories, the worker plugin that ships them,
and sorts and network applications spread over Dask workers, against Benes_sort and
Benes_apply in this process (same decryptions, same networks)."""

import os
import pathlib
import shutil
import stat
import subprocess
import sys
import time

import pytest

import _molvar_tfhe as fhe
from conftest import KEY_FILES, MODULE_DIR, run_python

distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")
cluster = pytest.importorskip("molvar_tfhe.cluster")

SECRET_KEYS = ["small_lwe_sk_16.bin", "glwe_sk_16.bin", "big_lwe_sk_16.bin"]
EVALUATION_KEYS = ["mb_bsk_16.bin", "ksk_16.bin", "pksk_16.bin"]
MARKER = "evaluation_only_16.bin"
ONE_THREAD = {"distributed.nanny.pre-spawn-environ.MOLVAR_TFHE_THREADS": "1"}
# Workers that may start processes: EvaluationKeys gives them computing processes.
NOT_DAEMONIC = {"distributed.worker.daemon": False}


def packed(values, width):
    return fhe.PyLwePackedArray([fhe.PyLwePacked(v, width) for v in values])


def dec(xs):
    return [x.dec() for x in xs]


def networks_text(nets):
    """Every network's header and decrypted switches."""
    return [(net.get_len(), dec(net.get_v())) for net in fhe._benes_list(nets)]


# --- evaluation-only key directories ----------------------------------------------------


@pytest.fixture
def full_keys(tmp_path, copy_keys):
    """A full key directory (hard links to the session's keys) with digest files and a
    ring-to-ring key file beside the keys, as a key directory may hold them."""
    (tmp_path / "full").mkdir()
    keys = copy_keys(tmp_path / "full")
    (keys / "ksk_16.bin.digest").write_text("digest of ksk\n")
    (keys / "small_lwe_sk_16.bin.digest").write_text("digest of a secret key\n")
    (keys / "pksk_ring2ring_onehot_encode_16_2.bin").write_bytes(b"prefix-sum key set")
    (keys / "pksk_ring2ring_onehot_encode_16_2.bin.digest").write_text("its digest\n")
    return keys


def test_export_copies_the_evaluation_keys_and_marks_the_directory(full_keys, tmp_path):
    dst = cluster.export_evaluation_keys(full_keys, tmp_path / "eval" / "keys")
    assert sorted(p.name for p in dst.iterdir()) == sorted(
        EVALUATION_KEYS + ["ksk_16.bin.digest", "pksk_ring2ring_onehot_encode_16_2.bin",
                           "pksk_ring2ring_onehot_encode_16_2.bin.digest", MARKER])
    assert stat.S_IMODE(dst.stat().st_mode) == 0o700
    for name in EVALUATION_KEYS + ["pksk_ring2ring_onehot_encode_16_2.bin"]:
        assert (dst / name).read_bytes() == (full_keys / name).read_bytes()
        assert stat.S_IMODE((dst / name).stat().st_mode) == stat.S_IMODE((full_keys / name).stat().st_mode)
        assert (dst / name).stat().st_ino != (full_keys / name).stat().st_ino  # copies, not links
    # Written beside and renamed into place whole: nothing else is left in the parent.
    assert os.listdir(tmp_path / "eval") == ["keys"]


WINDOW = 64


def secret_windows(keys):
    """Every 64-byte window, at every byte offset, of the secret key files, except the
    windows of zero bytes only (they tell nothing about a key and any file may hold them)."""
    windows = set()
    for name in SECRET_KEYS:
        data = (keys / name).read_bytes()
        for i in range(len(data) - WINDOW + 1):
            w = data[i:i + WINDOW]
            # A secret key's coefficients are 0 or 1 (64-bit words): every window holds 7
            # zero bytes in a row, which the search below starts from.
            assert b"\0" * 7 in w, (name, i)
            if w.count(0) != WINDOW:
                windows.add(w)
    return windows


def holds_a_window(data, windows):
    """Whether data holds one of the windows: every window contains 7 zero bytes in a row,
    so only the windows around such runs of data are compared."""
    zeros = b"\0" * 7
    at = data.find(zeros)
    while at != -1:
        for start in range(max(0, at - WINDOW + 7), min(at, len(data) - WINDOW) + 1):
            if data[start:start + WINDOW] in windows:
                return True
        at = data.find(zeros, at + 1)
    return False


def test_export_holds_no_byte_of_a_secret_key(full_keys, tmp_path):
    dst = cluster.export_evaluation_keys(full_keys, tmp_path / "eval")
    # 64 bytes of a secret key are 8 of its coefficients (7 whole and parts of 2 at most):
    # the search finds any 8 coefficients in a row copied into an exported file.
    windows = secret_windows(full_keys)
    assert windows
    for path in dst.iterdir():
        assert not holds_a_window(path.read_bytes(), windows), path.name
    # The search finds a secret key's bytes wherever they are.
    planted = bytearray((dst / "ksk_16.bin").read_bytes()[:100000])
    secret = (full_keys / "big_lwe_sk_16.bin").read_bytes()
    planted[5001:5001 + 80] = secret[1003:1003 + 80]
    assert holds_a_window(bytes(planted), windows)


@pytest.mark.parametrize("missing", ["glwe_sk_16.bin", "ksk_16.bin"])
def test_export_refuses_a_key_set_that_is_not_full(full_keys, tmp_path, missing):
    (full_keys / missing).unlink()
    with pytest.raises(ValueError, match=f"not a full key set: {missing} missing"):
        cluster.export_evaluation_keys(full_keys, tmp_path / "eval")
    assert not (tmp_path / "eval").exists()


def test_export_refuses_an_evaluation_only_source_and_a_used_destination(full_keys, tmp_path):
    dst = cluster.export_evaluation_keys(full_keys, tmp_path / "eval")
    with pytest.raises(ValueError, match="evaluation keys only"):
        cluster.export_evaluation_keys(dst, tmp_path / "again")
    with pytest.raises(FileExistsError, match="not an empty directory"):
        cluster.export_evaluation_keys(full_keys, dst)


def test_plugin_ships_only_what_it_may(full_keys, tmp_path):
    with pytest.raises(ValueError, match="not an evaluation-only key set"):
        cluster.EvaluationKeys(full_keys)
    exported = cluster.export_evaluation_keys(full_keys, tmp_path / "eval")
    # A secret key put into an evaluation-only directory stays behind.
    shutil.copyfile(full_keys / "glwe_sk_16.bin", exported / "glwe_sk_16.bin")
    evaluation = cluster.EvaluationKeys(exported)
    assert sorted(evaluation.files) == sorted(
        EVALUATION_KEYS + ["ksk_16.bin.digest", "pksk_ring2ring_onehot_encode_16_2.bin",
                           "pksk_ring2ring_onehot_encode_16_2.bin.digest", MARKER])
    (exported / "pksk_16.bin").unlink()
    with pytest.raises(ValueError, match="pksk_16.bin missing"):
        cluster.EvaluationKeys(exported)


@pytest.fixture(scope="module")
def eval_keys(tmp_path_factory, session_keys):
    """An evaluation-only key set exported from the session's keys."""
    base = tmp_path_factory.mktemp("eval")
    full = base / "full"
    full.mkdir()
    for name in KEY_FILES:
        for file in (name, name + ".digest"):
            os.link(session_keys / file, full / file)
    return cluster.export_evaluation_keys(full, base / "keys")


FATAL = "binding_runtime.FatalError: "

EVALUATION_ONLY_PROCESS = """
import _molvar_tfhe as f

def read(cls, name):
    return cls.from_bytes(open(name, "rb").read())

values = read(f.PyLwePackedArray, "values")
nets, ordered = f.Benes_sort(values)
open("nets", "wb").write(nets.to_bytes())
open("sorted", "wb").write(ordered.to_bytes())
open("cycle", "wb").write(f.Gencycle_Benes_construct(read(f.PyLweShortArray, "bits")).to_bytes())
for label, call in (("dec", lambda: values[0].dec()), ("encrypt", lambda: f.PyLwePacked(1, 2)),
                    ("to_Perm", lambda: nets.to_Perm(False)[0].dec())):
    try:
        print(f"<{label}> {call()}")
    except BaseException as e:
        print(f"<{label}> {type(e).__module__}.{type(e).__name__}: {e}")
"""


def test_evaluation_only_process_sorts_values_made_elsewhere(eval_keys, tmp_path):
    """A process whose ./keys is an exported set sorts values made here and builds networks
    from bits made here, with results that decrypt here to what this process computes; it
    refuses what needs a secret key, and its cycle trace writes "c: ?" for the switch it
    cannot decrypt."""
    shutil.copytree(eval_keys, tmp_path / "keys")
    values = packed([3, 0, 2, 1, 3], 2)
    (tmp_path / "values").write_bytes(values.to_bytes())
    (tmp_path / "bits").write_bytes(
        fhe.PyLweShortArray([fhe.PyLweShort(b) for b in (1, 0, 1)]).to_bytes())
    r = run_python(EVALUATION_ONLY_PROCESS, tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[:5] == ["Generating keys...1", "loading multi_bit_bsk...", "loading KSK...",
                         "loading PKSK...", "Done."]
    assert sorted(os.listdir(tmp_path / "keys")) == sorted(os.listdir(eval_keys))

    nets = fhe.PyBenesArray.from_bytes((tmp_path / "nets").read_bytes())
    ordered = fhe.PyLwePackedArray.from_bytes((tmp_path / "sorted").read_bytes())
    assert dec(ordered) == [0, 1, 2, 3, 3]
    assert networks_text(nets) == networks_text(fhe.Benes_sort(values)[0])
    assert dec(fhe.Benes_apply(nets, ordered, True)) == dec(values)
    # (1, 0, 1) filled with a 1: the marked positions 0, 2, 3 rotate.
    cycle = fhe.PyBenes.from_bytes((tmp_path / "cycle").read_bytes())
    assert dec(cycle.AppPerm([fhe.PyLwePacked(v, 4) for v in (10, 11, 12, 13)], False)) == [12, 11, 13, 10]
    trace = [line for line in lines if line.startswith("c: ")]
    assert trace == ["c: ?"]

    steps = dict(line[1:].split("> ", 1) for line in lines if line.startswith("<"))
    refusal = ": this process holds evaluation keys only (" + str((tmp_path / "keys").resolve()) + ")"
    for label, op in (("dec", "decrypt"), ("encrypt", "encrypt"), ("to_Perm", "decrypt")):
        assert steps[label].startswith(FATAL + op + refusal), steps[label]


# --- sorts and applications on a LocalCluster ----------------------------------------------


@pytest.fixture(scope="module")
def client():
    """Two single-threaded worker processes started in the session's directory, whose
    ./keys they load."""
    with dask.config.set(ONE_THREAD), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=None) as local, \
            distributed.Client(local) as c:
        yield c


_local = {}


def local_sort(size):
    """Benes_sort in this process of `size` 2-bit values, made once per size."""
    if size not in _local:
        values = packed([(7 * i + 3) % 4 for i in range(size)], 2)
        _local[size] = (values, *fhe.Benes_sort(values))
    return _local[size]


SLOW = pytest.mark.slow
# (size, grain): whole on one worker, and levels cut into tasks down to pairs of one wire.
SORTS = [(2, None), (5, 2), (8, 4), pytest.param(11, 4, marks=SLOW), pytest.param(16, 8, marks=SLOW),
         (16, None)]


@pytest.mark.parametrize("size,grain", SORTS)
def test_sort_gives_the_networks_and_values_of_benes_sort(client, size, grain):
    values, nets, ordered = local_sort(size)
    got_nets, got = cluster.sort(client, values, grain=grain)
    assert type(got_nets) is fhe.PyBenesArray and type(got) is fhe.PyLwePackedArray
    assert dec(got) == dec(ordered) == sorted(dec(values))
    assert networks_text(got_nets) == networks_text(nets)


@pytest.mark.parametrize("size,grain,inverse", [
    (2, None, False), (2, None, True), (5, 2, False), (5, 2, True), (8, 2, False), (8, 2, True),
    pytest.param(11, 4, False, marks=SLOW), pytest.param(11, 4, True, marks=SLOW),
    (16, 4, False), pytest.param(16, 4, True, marks=SLOW)])
def test_apply_gives_what_benes_apply_gives(client, size, grain, inverse):
    _, nets, _ = local_sort(size)
    data = packed([(5 * i + 1) % 16 for i in range(size)], 4)
    got = cluster.apply(client, nets, data, inverse, grain=grain)
    assert type(got) is fhe.PyLwePackedArray
    assert dec(got) == dec(fhe.Benes_apply(nets, data, inverse))


def test_values_of_several_widths_come_back_at_the_widest_as_benes_apply_gives_them(client):
    _, nets, _ = local_sort(5)
    data = fhe.PyLwePackedArray([fhe.PyLwePacked(v, w) for v, w in
                                 zip([200, 3, 17, 9, 255], [8, 2, 5, 4, 8])])
    got = cluster.apply(client, nets, data, False, grain=2)
    want = fhe.Benes_apply(nets, data, False)
    assert dec(got) == dec(want)
    assert [x.get_bit_size() for x in got] == [x.get_bit_size() for x in want] == [8] * 5


@pytest.fixture
def remote_fatal(fatal_error_type):
    """What a fatal error of the module on a worker arrives as: the module's FatalError
    where the client can name its type, else WorkerFatalError with the same message."""
    return (fatal_error_type, cluster.WorkerFatalError)


def test_apply_of_networks_that_are_not_whole_runs_them_as_the_module_does(
        client, fatal_error_type, remote_fatal):
    # The empty network leaves the list as it is.
    data = packed(range(8), 4)
    empty = fhe._benes_array([fhe.PyBenes()])
    assert dec(cluster.apply(client, empty, data, False, grain=2)) == list(range(8))
    # Networks on 4 and on 16 wires meet 8 values: refused as the module refuses them.
    for size in (4, 16):
        _, nets, _ = local_sort(size)
        with pytest.raises(fatal_error_type) as local:
            fhe.Benes_apply(nets, data, False)
        with pytest.raises(remote_fatal) as remote:
            cluster.apply(client, nets, data, False, grain=2)
        assert remote.value.args == local.value.args


@pytest.mark.parametrize("values", [[], [1]])
def test_sorts_of_fewer_than_two_values_fail_as_the_module_does(client, fatal_error_type, values):
    """Refused in the client before any task, with the module's message for Benes_sort."""
    x = packed(values, 2)
    with pytest.raises(fatal_error_type) as local:
        fhe.Benes_sort(x)
    with pytest.raises(fatal_error_type) as here:
        cluster.sort(client, x)
    assert here.value.args == (local.value.args[0].replace("Benes_sort:", "molvar_tfhe.cluster.sort:"),)


def test_one_value_passes_as_the_module_passes_it(client):
    # A sort by no bit, and an application of no network.
    zero_bits = fhe.PyLwePackedArray([fhe.PyLwePacked(5, 0)])
    nets, got = cluster.sort(client, zero_bits)
    assert fhe._benes_list(nets) == fhe._benes_list(fhe.Benes_sort(zero_bits)[0]) == []
    assert len(got) == 1
    one = packed([3], 2)
    assert dec(cluster.apply(client, fhe._benes_array([]), one, True)) == [3]


def test_progress_bar_on_request(client, capsys):
    values, nets, ordered = local_sort(5)
    _, got = cluster.sort(client, values, progress=True, grain=2)
    assert dec(got) == dec(ordered)
    assert "100% Completed" in capsys.readouterr().out


def test_grain_must_be_a_power_of_two(client):
    with pytest.raises(ValueError, match="grain: 6 wires"):
        cluster.sort(client, packed([1, 2, 3], 2), grain=6)


@pytest.mark.parametrize("wires,workers,grain", [
    (64, 1, 64), (64, 2, 16), (64, 4, 16), (16, 2, 16), (256, 2, 64), (2**14, 16, 512),
    (2**20, 256, 2048)])
def test_default_grain(wires, workers, grain):
    assert cluster.default_grain(wires, workers) == grain


# --- the worker plugin ----------------------------------------------------------------------


@SLOW
def test_plugin_gives_every_worker_the_keys_once(eval_keys, tmp_path):
    """Workers started in a directory without keys get the key set from the plugin, one
    that joins later too; registering the set again writes nothing."""
    plugin = cluster.EvaluationKeys(eval_keys)
    empty = tmp_path / "no-keys"
    empty.mkdir()
    home = os.getcwd()

    def where(dask_worker):
        cwd = pathlib.Path.cwd()
        files = {p.name: p.stat().st_ino for p in (cwd / "keys").iterdir()}
        return str(cwd), files, "molvar-tfhe" in dask_worker.executors

    # Worker processes start in the working directory of this one: in `empty` while they
    # are made. This process makes no value meanwhile (a thread of it that needed keys
    # there would make a new key set).
    os.chdir(empty)
    try:
        with dask.config.set({**ONE_THREAD, **NOT_DAEMONIC}):
            local = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                             dashboard_address=None)
            c = distributed.Client(local)
            c.register_worker_plugin(plugin)
            local.scale(2)
            c.wait_for_workers(2, timeout=600)
    finally:
        os.chdir(home)
    with local, c:
        first = c.run(where)
        assert len(first) == 2
        for cwd, files, computing in first.values():
            assert pathlib.Path(cwd).name == f"molvar-tfhe-{plugin.key_set}"
            assert set(files) == set(plugin.files)
            assert computing
        c.register_worker_plugin(plugin)
        assert c.run(where) == first
        values, nets, ordered = local_sort(5)
        got_nets, got = cluster.sort(c, values, grain=2)
    assert dec(got) == dec(ordered)
    assert networks_text(got_nets) == networks_text(nets)
    assert not (empty / "keys").exists()


# --- a cluster of separate processes --------------------------------------------------------


def _wait_for(path, proc, timeout=120):
    end = time.monotonic() + timeout
    while not path.exists():
        assert proc.poll() is None, proc.stderr.read() if proc.stderr else proc.returncode
        assert time.monotonic() < end, f"{path} did not appear"
        time.sleep(0.2)


def test_scheduler_and_workers_as_separate_commands(eval_keys, tmp_path):
    """`dask scheduler` and two `dask worker` processes, each started in a directory with no
    keys at all; the plugin gives them the keys, the sort runs on both, and this process
    decrypts."""
    env = dict(os.environ, PYTHONPATH=MODULE_DIR, MOLVAR_TFHE_THREADS="1", PYTHONUNBUFFERED="1",
               DASK_DISTRIBUTED__WORKER__DAEMON="False")
    scheduler_file = tmp_path / "scheduler.json"
    procs = []
    dirs = []
    try:
        sched_dir = tmp_path / "scheduler"
        sched_dir.mkdir()
        procs.append(subprocess.Popen(
            [sys.executable, "-m", "dask", "scheduler", "--scheduler-file", str(scheduler_file),
             "--host", "127.0.0.1", "--port", "0", "--no-dashboard"],
            cwd=sched_dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
        _wait_for(scheduler_file, procs[0])
        for i in range(2):
            d = tmp_path / f"worker{i}"
            d.mkdir()
            dirs.append(d)
            procs.append(subprocess.Popen(
                [sys.executable, "-m", "dask", "worker", "--scheduler-file", str(scheduler_file),
                 "--nthreads", "1", "--nworkers", "1", "--no-dashboard",
                 "--local-directory", str(d / "scratch")],
                cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with distributed.Client(scheduler_file=str(scheduler_file)) as c:
            c.wait_for_workers(2, timeout=600)
            c.register_worker_plugin(cluster.EvaluationKeys(eval_keys))
            computing = c.run(lambda dask_worker: "molvar-tfhe" in dask_worker.executors)
            assert list(computing.values()) == [True, True]
            for files in c.run(lambda: os.listdir("keys")).values():
                assert MARKER in files and not set(SECRET_KEYS) & set(files), files

            def decrypt_here(x):  # nested: pickled by value, as the workers cannot import this file
                try:
                    return str(x.dec())
                except BaseException as e:
                    return str(e)

            refusals = c.run(decrypt_here, fhe.PyLweShort(1)).values()
            assert all("this process holds evaluation keys only" in r for r in refusals), refusals
            values = packed([3, 0, 2, 1, 3, 0, 1], 2)
            with distributed.get_task_stream(client=c) as stream:
                nets, ordered = cluster.sort(c, values, grain=2)
            busy = {task["worker"] for task in stream.data}
            assert dec(ordered) == [0, 0, 1, 1, 2, 3, 3]
            assert dec(cluster.apply(c, nets, ordered, True, grain=2)) == dec(values)
            assert len(busy) == 2
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in reversed(procs):
            try:
                p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
    for d in dirs:
        assert not (d / "keys").exists()
        shutil.rmtree(d / "scratch", ignore_errors=True)  # the workers' copies of the keys


# --- the package's types --------------------------------------------------------------------


@SLOW
def test_package_types_check(tmp_path):
    """Every function of the package is typed and mypy accepts it; a wrong use is an error
    (the checker has read the package's types rather than taking it as untyped)."""
    env = dict(os.environ, MYPYPATH=MODULE_DIR)
    mypy = [sys.executable, "-m", "mypy", "--no-incremental"]
    r = subprocess.run(mypy + ["--disallow-untyped-defs", "--disallow-incomplete-defs",
                               "-p", "molvar_tfhe"],
                       cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    (tmp_path / "use.py").write_text(
        "import distributed\n"
        "from molvar_tfhe import cluster\n"
        "def f(c: distributed.Client) -> None:\n"
        "    nets, values = cluster.sort(c, [1, 2])\n")
    r = subprocess.run(mypy + ["use.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=600)
    errors = [line for line in r.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and errors[0].startswith("use.py:4:"), r.stdout
