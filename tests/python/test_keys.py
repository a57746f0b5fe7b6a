"""The key context and the key files as a Python program sees them: getparams(), the
progress lines of key loading and generation, damaged and missing key files, file modes,
writes that fail half way, two processes generating at once, and key sets whose files do
not belong together.

Each scenario runs in a subprocess with its own working directory. Fresh key generation
is slow, so only the two processes of the `race` fixture generate a whole key set; the
other directories link the session's key files (copy_keys) and change single files by
replacing their names, never by writing through a link."""

import ast
import os
import shutil
import stat
import struct
import textwrap

import pytest

from conftest import KEY_FILES, PARAMS_TEXT, run_python, start_python
from _molvar_tfhe import getparams

GENERATED = [
    "Generating keys...1",
    "Generating lwe_sk...",
    "Generating glwe_sk...",
    "Generating bit_lwe_sk...",
    "Generating multi_bit_bsk...",
    "Initializing PRNG...",
    "Generating KSK...",
    "Generating PKSK...",
    "Done.",
]
LOADING = [
    "Generating keys...1",
    "loading lwe_sk...",
    "loading glwe_sk...",
    "loading bit_lwe_sk...",
    "loading multi_bit_bsk...",
    "loading KSK...",
    "loading PKSK...",
]
LOADED = LOADING + ["Done."]

SIZES = {
    "small_lwe_sk_16.bin": 6912,
    "glwe_sk_16.bin": 16400,
    "big_lwe_sk_16.bin": 16392,
    "mb_bsk_16.bin": 113170432,
    "ksk_16.bin": 70778936,
    "pksk_16.bin": 67108928,
}
SECRET = {"small_lwe_sk_16.bin", "glwe_sk_16.bin", "big_lwe_sk_16.bin"}

FATAL = "binding_runtime.FatalError: "

# Every script runs with umask 0, so file modes show exactly what the module asks for.
# step() calls getparams() (or `call`) and prints one line: the result, or the exception.
PRELUDE = r"""
import os, resource, signal, sys, threading
os.umask(0)
import _molvar_tfhe
PARAMS = %r

def step(label, call=None):
    try:
        result = (call or _molvar_tfhe.getparams)()
    except BaseException as e:
        t = type(e)
        print("<%%s> %%s.%%s: %%s" %% (label, t.__module__, t.__qualname__, e.args[0].rstrip("\n")))
    else:
        print("<%%s> %%s" %% (label, "PARAMS" if result == PARAMS else repr(result)))
""" % (PARAMS_TEXT,)


def script(body):
    return PRELUDE + textwrap.dedent(body)


class Prefix(str):
    """An expected output line of which only the start is fixed (the operating system's or
    the decoder's error text follows)."""


def assert_lines(stdout, expected):
    lines = stdout.splitlines()
    assert len(lines) == len(expected), "\n".join(lines)
    for got, want in zip(lines, expected):
        if isinstance(want, Prefix):
            assert got.startswith(want) and len(got) > len(want), got
        else:
            assert got == want


def run(body, cwd):
    r = run_python(script(body), cwd)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def state(directory):
    """What a directory holds besides the generation lock: names with inode, size and
    modification time."""
    return {
        e.name: (e.stat().st_ino, e.stat().st_size, e.stat().st_mtime_ns)
        for e in os.scandir(directory)
        if e.name != ".keygen.lock"
    }


def replace(path, data):
    """Puts `data` under `path` without writing through a hard link that is there."""
    path.unlink(missing_ok=True)
    path.write_bytes(data)


# ---------------------------------------------------------------------------------------
# In the test process (keys made by the session fixture)


def test_getparams_returns_the_parameter_text_and_is_silent_once_keys_exist(capfd):
    capfd.readouterr()
    assert getparams() == PARAMS_TEXT
    assert getparams() == PARAMS_TEXT
    assert capfd.readouterr() == ("", "")


# ---------------------------------------------------------------------------------------
# Two processes started together in a directory without keys


RACE_BODY = """
step("first")
step("again")
worker = threading.Thread(target=step, args=("thread",))
worker.start()
worker.join()
"""


@pytest.fixture(scope="module")
def race(tmp_path_factory):
    """Two processes started at once in an empty directory, each calling getparams() twice
    on its main thread and once on a second thread. Returns the directory and outputs."""
    work = tmp_path_factory.mktemp("race")
    procs = [start_python(script(RACE_BODY), work) for _ in range(2)]
    outputs = [p.communicate(timeout=600) + (p.returncode,) for p in procs]
    return work, outputs


def test_two_processes_starting_together_end_with_one_key_set(race):
    work, outputs = race
    for out, err, code in outputs:
        assert code == 0, out + err
    generated = [o for o, _, _ in outputs if "Generating lwe_sk..." in o]
    loaded = [o for o, _, _ in outputs if "Generating lwe_sk..." not in o]
    assert len(generated) == 1 and len(loaded) == 1, [o for o, _, _ in outputs]
    # The fresh directory: every key generated, the generator made for the bootstrapping key.
    # The other process waits for the complete set and loads it; it needs no generator.
    # A second call on the same thread is silent; a second thread builds its own context.
    tail = ["<again> PARAMS"] + LOADED + ["<thread> PARAMS"]
    assert_lines(generated[0], GENERATED + ["<first> PARAMS"] + tail)
    assert_lines(loaded[0], LOADED + ["<first> PARAMS"] + tail)


def test_fresh_key_directory_files_and_modes(race):
    work, _ = race
    keys = work / "keys"
    assert mode(keys) == 0o700
    names = set(os.listdir(keys))
    # Only the six keys, their digests and the generation lock: no temporary file is left
    # behind.
    assert names - {".keygen.lock"} == set(KEY_FILES) | {name + ".digest" for name in KEY_FILES}
    for name in KEY_FILES:
        assert os.path.getsize(keys / name) == SIZES[name], name
        assert mode(keys / name) == (0o600 if name in SECRET else 0o666), name
        assert mode(keys / (name + ".digest")) == mode(keys / name), name


# ---------------------------------------------------------------------------------------
# A directory with all six keys


def test_loading_makes_no_generator_until_the_first_encryption(tmp_path, copy_keys):
    copy_keys(tmp_path)
    body = """
    step("params")
    step("encrypt", lambda: _molvar_tfhe.PyLweShort(3).dec())
    step("again", lambda: _molvar_tfhe.PyLweShort(2).dec())
    worker = threading.Thread(target=step, args=("thread", lambda: _molvar_tfhe.PyLweShort(1).dec()))
    worker.start()
    worker.join()
    """
    r = run(body, tmp_path)
    assert_lines(
        r.stdout,
        LOADED
        + ["<params> PARAMS", "Initializing PRNG...", "<encrypt> 3", "<again> 2"]
        + LOADED
        + ["Initializing PRNG...", "<thread> 1"],
    )


# ---------------------------------------------------------------------------------------
# Damaged key files


def _head(session_keys, name, size):
    with open(session_keys / name, "rb") as f:
        return f.read(size)


def _words(*values):
    return struct.pack("<%dQ" % len(values), *values)


# (file, what to put there, the file's position in the loading order)
DAMAGED = {
    "empty KSK": ("ksk_16.bin", lambda keys: b"", 5),
    "truncated PKSK": ("pksk_16.bin", lambda keys: _head(keys, "pksk_16.bin", 100000), 6),
    "truncated bootstrapping key": ("mb_bsk_16.bin", lambda keys: _head(keys, "mb_bsk_16.bin", 40), 4),
    "truncated GLWE key": ("glwe_sk_16.bin", lambda keys: _head(keys, "glwe_sk_16.bin", 16392), 2),
    "bad modulus width": (
        "ksk_16.bin",
        lambda keys: _words(4320, *[0] * 4320, 3, 5, 864, 0, 0, 32),
        5,
    ),
}


@pytest.mark.parametrize("case", sorted(DAMAGED))
def test_damaged_key_file_is_a_read_failure_naming_the_file(case, tmp_path, copy_keys, session_keys):
    name, content, position = DAMAGED[case]
    keys = copy_keys(tmp_path)
    replace(keys / name, content(session_keys))
    before = state(keys)
    r = run('step("first")\nstep("second")', tmp_path)
    failure = Prefix(f"{FATAL}Failed to read from file ./keys/{name}: ")
    # The failed context is not kept: the next call on the thread starts over.
    attempt = LOADING[: position + 1]
    assert_lines(
        r.stdout, attempt + [Prefix("<first> " + failure)] + attempt + [Prefix("<second> " + failure)]
    )
    assert f"Failed to read from file ./keys/{name}: " in r.stderr
    assert state(keys) == before


# Counts that claim more than the file holds, some so large that multiplied by the size of
# an element they wrap around 2**64. Reading them must fail as a decoding error, without
# trying to allocate what they claim: the scripts run with a limit on their address space.
HUGE = [2**27, 2**61 + 1, 2**64 - 1]
COUNTS = {
    "small LWE key": ("small_lwe_sk_16.bin", lambda n: _words(n, 1, 0, 1), 1),
    "GLWE key": ("glwe_sk_16.bin", lambda n: _words(n, 1, 0, 2048), 2),
    "big LWE key": ("big_lwe_sk_16.bin", lambda n: _words(n, 0, 1), 3),
    "bootstrapping key polynomials": ("mb_bsk_16.bin", lambda n: _words((n + 2) % 2**64, 2048, n, 1024, 0), 4),
    "bootstrapping key coefficients": ("mb_bsk_16.bin", lambda n: _words(6906, 2048, 6904, n, 0), 4),
    "KSK words": ("ksk_16.bin", lambda n: _words(n, 0, 0, 3, 5, 864), 5),
    "PKSK words": ("pksk_16.bin", lambda n: _words(n, 0, 0, 23, 1, 2, 2048), 6),
}


@pytest.mark.parametrize("case", sorted(COUNTS))
def test_count_beyond_the_end_of_the_file_is_a_read_failure(case, tmp_path, copy_keys):
    name, content, position = COUNTS[case]
    keys = copy_keys(tmp_path)
    body = textwrap.dedent(
        """
        with open("/proc/self/status") as f:
            vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        # Room for the keys read before the damaged one and for the worker threads, far
        # less than any of the counts claims.
        resource.setrlimit(resource.RLIMIT_AS, (vm + 900 * 2**20, resource.RLIM_INFINITY))
        """
    )
    for n in HUGE:
        replace(keys / name, content(n))
        r = run(body + 'step("count %d")' % n, tmp_path)
        assert_lines(
            r.stdout,
            LOADING[: position + 1]
            + [Prefix(f"<count {n}> {FATAL}Failed to read from file ./keys/{name}: ")],
        )
        message = r.stdout.splitlines()[-1]
        assert "alloc" not in message and "memory" not in message.lower(), message


# A key file holds its key and nothing else: bytes after it are refused, and a file larger
# than its key is refused before it is read (the 2 GiB here are a hole, never read).
TRAILING = {
    "bytes after the small LWE key": ("small_lwe_sk_16.bin", 4096, 1,
                                      "the file holds 11008 bytes, more than the 6912 bytes of its key"),
    "bytes after the KSK": ("ksk_16.bin", 8, 5,
                            "the file holds 70778944 bytes, more than the 70778936 bytes of its key"),
    "2 GiB after the PKSK": ("pksk_16.bin", 2**31, 6,
                             "the file holds 2214592576 bytes, more than the 67108928 bytes of its key"),
}


@pytest.mark.parametrize("case", sorted(TRAILING))
def test_bytes_after_a_key_are_refused_naming_the_file(case, tmp_path, copy_keys, session_keys):
    name, extra, position, why = TRAILING[case]
    keys = copy_keys(tmp_path)
    os.unlink(keys / name)
    shutil.copyfile(session_keys / name, keys / name)
    size = os.path.getsize(keys / name)
    if extra < 2**20:
        with open(keys / name, "ab") as f:
            f.write(b"\xff" * extra)
    else:
        os.truncate(keys / name, size + extra)
    r = run('step("params")', tmp_path)
    removal = "; remove it so that it is made again"
    assert_lines(r.stdout, LOADING[: position + 1]
                 + [f"<params> {FATAL}Failed to read from file ./keys/{name}: {why}{removal}"])


def test_truncated_key_then_repaired_is_loaded_on_the_next_call(tmp_path, copy_keys, session_keys):
    keys = copy_keys(tmp_path)
    replace(keys / "ksk_16.bin", _head(session_keys, "ksk_16.bin", 1000))
    os.link(session_keys / "ksk_16.bin", tmp_path / "good_ksk")
    body = """
    step("truncated")
    os.replace("good_ksk", "keys/ksk_16.bin")
    step("repaired")
    """
    r = run(body, tmp_path)
    assert_lines(
        r.stdout,
        LOADING[:6]
        + [Prefix(f"<truncated> {FATAL}Failed to read from file ./keys/ksk_16.bin: ")]
        + LOADED
        + ["<repaired> PARAMS"],
    )


# One flipped bit anywhere in a key file is found for certain: every key file has a digest
# beside it, compared on every load.
@pytest.mark.parametrize("name", KEY_FILES)
def test_a_flipped_bit_is_refused_naming_the_file(name, tmp_path, copy_keys, session_keys):
    keys = copy_keys(tmp_path)
    for key in KEY_FILES:
        shutil.copyfile(session_keys / (key + ".digest"), keys / (key + ".digest"))
    os.unlink(keys / name)
    data = bytearray((session_keys / name).read_bytes())
    data[len(data) // 2] ^= 0x80
    (keys / name).write_bytes(data)
    before = state(keys)
    r = run('step("params")', tmp_path)
    position = KEY_FILES.index(name) + 1
    assert_lines(r.stdout, LOADING[: position + 1] + [
        f"<params> {FATAL}Failed to read from file ./keys/{name}: the file does not match its digest "
        f"./keys/{name}.digest (it was damaged or changed after it was written); "
        "remove it so that it is made again"])
    assert state(keys) == before


def test_keys_without_digests_get_them_once_their_check_passes(tmp_path, copy_keys, session_keys):
    keys = copy_keys(tmp_path)
    run('step("params")', tmp_path)
    for name in KEY_FILES:
        digest = keys / (name + ".digest")
        assert digest.read_bytes() == (session_keys / (name + ".digest")).read_bytes(), name
        assert mode(digest) == (0o600 if name in SECRET else 0o666), name
    # A digest that is not one is refused, naming it; removed, it is made again.
    (keys / "ksk_16.bin.digest").write_bytes(b"key-digest-1 70778936 e33a071d9cba555\n")
    r = run('step("params")', tmp_path)
    assert r.stdout.splitlines()[-1] == (
        f"<params> {FATAL}Failed to read from file ./keys/ksk_16.bin.digest: not a key digest; remove it "
        "so that the key file ./keys/ksk_16.bin is checked and its digest made again")
    os.unlink(keys / "ksk_16.bin.digest")
    assert run('step("params")', tmp_path).stdout.splitlines()[-1] == "<params> PARAMS"
    assert (keys / "ksk_16.bin.digest").read_bytes() == (session_keys / "ksk_16.bin.digest").read_bytes()


# ---------------------------------------------------------------------------------------
# Keys that cannot be stored


def test_directory_in_place_of_a_key_file_counts_as_absent(tmp_path, copy_keys):
    keys = copy_keys(tmp_path)
    os.unlink(keys / "ksk_16.bin")
    os.mkdir(keys / "ksk_16.bin")
    before = state(keys)
    r = run('step("first")', tmp_path)
    # The bootstrapping key is loaded, so the generator is made for the keyswitching key.
    assert_lines(
        r.stdout,
        LOADING[:5]
        + ["Generating KSK...", "Initializing PRNG..."]
        + [Prefix(f"<first> {FATAL}Failed to write to file ./keys/ksk_16.bin: ")],
    )
    assert state(keys) == before


def test_key_directory_that_cannot_be_created(tmp_path):
    (tmp_path / "keys").write_text("not a directory")
    r = run('step("first")\nstep("second")', tmp_path)
    # The small secret key is kept although it could not be stored; the GLWE key must be.
    attempt = ["Generating keys...1", "Generating lwe_sk...", "Generating glwe_sk..."]
    failure = Prefix(f"{FATAL}Failed to write to file ./keys/glwe_sk_16.bin: ")
    assert_lines(
        r.stdout, attempt + [Prefix("<first> " + failure)] + attempt + [Prefix("<second> " + failure)]
    )
    assert (tmp_path / "keys").read_text() == "not a directory"
    assert os.listdir(tmp_path) == ["keys"]


def test_write_that_breaks_off_leaves_no_key_file(tmp_path, copy_keys):
    keys = copy_keys(tmp_path)
    os.unlink(keys / "ksk_16.bin")
    body = """
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (2**20, hard))
    step("limited")
    print(sorted(os.listdir("keys")))
    resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    step("unlimited")
    """
    r = run(body, tmp_path)
    names = sorted(set(KEY_FILES) - {"ksk_16.bin"} | {".keygen.lock"})
    assert_lines(
        r.stdout,
        LOADING[:5]
        + ["Generating KSK...", "Initializing PRNG..."]
        + [f"<limited> {FATAL}Failed to write to file ./keys/ksk_16.bin: File too large"]
        + [repr(names)]
        + LOADING[:5]
        + ["Generating KSK...", "loading PKSK...", "Done.", "<unlimited> PARAMS"],
    )
    assert os.path.getsize(keys / "ksk_16.bin") == SIZES["ksk_16.bin"]
    assert set(os.listdir(keys)) == set(KEY_FILES) | {name + ".digest" for name in KEY_FILES} | {".keygen.lock"}


# ---------------------------------------------------------------------------------------
# Key files that do not belong together


# (file taken from another key set, words of the fatal message naming the key at fault)
FOREIGN = {
    "glwe_sk_16.bin": "GLWE secret key",
    "mb_bsk_16.bin": "bootstrapping key",
    "ksk_16.bin": "keyswitching key",
    "pksk_16.bin": "packing keyswitching key",
}


@pytest.mark.parametrize("name", sorted(FOREIGN))
def test_key_from_another_key_set_is_refused(name, tmp_path, copy_keys, race):
    keys = copy_keys(tmp_path)
    os.unlink(keys / name)
    os.link(race[0] / "keys" / name, keys / name)
    before = state(keys)
    r = run('step("first")\nstep("second")', tmp_path)
    lines = r.stdout.splitlines()
    failure = Prefix("<first> " + FATAL)
    assert_lines(r.stdout, LOADING + [failure] + LOADING + [Prefix("<second> " + FATAL)])
    message = lines[len(LOADING)][len(failure) :]
    assert FOREIGN[name] in message and "remove the key directory ./keys" in message, message
    assert lines[-1][len("<second> ") :] == lines[len(LOADING)][len("<first> ") :]
    assert state(keys) == before


def test_missing_glwe_key_is_generated_and_the_set_refused(tmp_path, copy_keys):
    keys = copy_keys(tmp_path)
    os.unlink(keys / "glwe_sk_16.bin")
    others = {n: v for n, v in state(keys).items()}
    r = run('step("first")\nstep("second")', tmp_path)
    first = LOADING[:2] + ["Generating glwe_sk..."] + LOADING[3:]
    assert_lines(
        r.stdout,
        first + [Prefix("<first> " + FATAL)] + LOADING + [Prefix("<second> " + FATAL)],
    )
    message = r.stdout.splitlines()[len(first)]
    assert "GLWE secret key" in message and "remove the key directory ./keys" in message, message
    after = state(keys)
    assert {n: after[n] for n in others} == others
    assert mode(keys / "glwe_sk_16.bin") == 0o600
    assert os.path.getsize(keys / "glwe_sk_16.bin") == SIZES["glwe_sk_16.bin"]


# ---------------------------------------------------------------------------------------
# Values and the key set they were made under


KEY_SETS_BODY = """
def mixed_add():
    return (x + y).dec()

def sort_in_b():
    nets, s = _molvar_tfhe.Benes_sort(xs)
    return [s[i].dec() for i in range(len(s))]

def in_b():
    global y
    step("thread dec of a's value", x.dec)
    y = _molvar_tfhe.PyLweInt(3, 8)
    step("thread own value", y.dec)

os.chdir("a")
xs = _molvar_tfhe.PyLwePackedArray([_molvar_tfhe.PyLwePacked(v, 4) for v in (9, 3, 7, 1)])
x = _molvar_tfhe.PyLweInt(5, 8)
os.chdir("../b")
step("sort", sort_in_b)
worker = threading.Thread(target=in_b)
worker.start()
worker.join()
step("mixed add", mixed_add)
step("str of b's value", lambda: str(y))
step("dec of b's value", y.dec)
step("own value", x.dec)
"""


def test_values_stay_with_their_key_set_after_chdir(tmp_path, copy_keys):
    """Keys and values made in a, then os.chdir(b) to a directory without keys: a sort of a's
    values runs on pool workers under a's keys and returns the right order. A new thread in b
    gets b's keys and refuses a's values; the main thread keeps a's keys and refuses b's
    values."""
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    copy_keys(tmp_path / "a")
    r = run(KEY_SETS_BODY, tmp_path)
    steps = {}
    for line in r.stdout.splitlines():
        if line.startswith("<"):
            label, _, result = line[1:].partition("> ")
            steps[label] = result
    another = FATAL + "decrypt: the ciphertext was made under another key set (key set "
    b_keys = "this thread's keys are key set "
    assert steps["sort"] == "[1, 3, 7, 9]", steps["sort"]
    assert steps["thread dec of a's value"].startswith(another), steps
    assert b_keys in steps["thread dec of a's value"]
    assert steps["thread dec of a's value"].endswith(str(tmp_path / "b" / "keys"))
    assert steps["thread own value"] == "3"
    assert steps["mixed add"].startswith(FATAL + "add0: the operands were made under different key sets")
    assert steps["mixed add"].endswith(str(tmp_path / "a" / "keys"))
    assert steps["str of b's value"].startswith(another)
    assert steps["dec of b's value"].startswith(another)
    assert steps["own value"] == "5"
    assert set(KEY_FILES) <= set(os.listdir(tmp_path / "b" / "keys"))


LOST_KEYS_BODY = """
import shutil
xs = _molvar_tfhe.PyLwePackedArray([_molvar_tfhe.PyLwePacked(v, 4) for v in (9, 3, 14, 7, 1, 12, 0, 5)])
print("<made>")
%s
nets, s = _molvar_tfhe.Benes_sort(xs)
print("<sorted> %%r" %% [s[i].dec() for i in range(len(s))])
"""


@pytest.mark.parametrize(
    "lose_keys",
    ['shutil.rmtree("keys")', 'os.mkdir("elsewhere"); os.chdir("elsewhere")'],
    ids=["keys-deleted", "chdir-to-empty"],
)
def test_pool_work_runs_under_the_callers_keys(tmp_path, copy_keys, lose_keys):
    """Once the caller's keys are gone from its working directory, a sort still computes
    with them on every pool thread, and nothing loads, generates or writes keys."""
    copy_keys(tmp_path, link=False)
    r = run(LOST_KEYS_BODY % lose_keys, tmp_path)
    after = r.stdout.split("<made>", 1)[1]
    assert "<sorted> [0, 1, 3, 5, 7, 9, 12, 14]" in after, r.stdout + r.stderr
    # A pool thread serving the set prints its loading lines; none generates a key.
    generated = [l for l in after.splitlines() if l.startswith("Generating ") and l != "Generating keys...1"]
    assert generated == [], after
    assert not (tmp_path / "keys").exists() or lose_keys.startswith("os.mkdir")
    assert not (tmp_path / "elsewhere" / "keys").exists()


# ---------------------------------------------------------------------------------------
# Evaluation-only key directories


EVALUATION_KEYS = ["mb_bsk_16.bin", "ksk_16.bin", "pksk_16.bin"]


def evaluation_only_directory(dest, session_keys):
    keys = dest / "keys"
    keys.mkdir(mode=0o700)
    for name in EVALUATION_KEYS:
        os.link(session_keys / name, keys / name)
    (keys / "evaluation_only_16.bin").write_bytes(b"evaluation keys only\n")
    return keys


def test_evaluation_only_process_computes_and_refuses_what_needs_a_secret_key(tmp_path, session_keys):
    import _molvar_tfhe

    (tmp_path / "a").write_bytes(_molvar_tfhe.PyLweInt(200, 8).to_bytes())
    (tmp_path / "b").write_bytes(_molvar_tfhe.PyLweInt(100, 8).to_bytes())
    evaluation_only_directory(tmp_path, session_keys)
    r = run(
        """
        a = _molvar_tfhe.PyLweInt.from_bytes(open("a", "rb").read())
        b = _molvar_tfhe.PyLweInt.from_bytes(open("b", "rb").read())
        step("params")
        step("sum", lambda: (a + b).to_bytes().hex())
        step("less", lambda: (a < b).to_bytes().hex())
        step("encrypt", lambda: _molvar_tfhe.PyLweShort(3))
        step("dec", a.dec)
        step("str", lambda: str(a))
        """,
        tmp_path,
    )
    lines = r.stdout.splitlines()
    # Only the evaluation keys are loaded, and nothing is written but their digests, which
    # the copied directory lacked.
    assert lines[:5] == ["Generating keys...1", "loading multi_bit_bsk...", "loading KSK...",
                         "loading PKSK...", "Done."]
    assert sorted(os.listdir(tmp_path / "keys")) == sorted(
        EVALUATION_KEYS + [name + ".digest" for name in EVALUATION_KEYS] + ["evaluation_only_16.bin"])
    steps = dict(line[1:].split("> ", 1) for line in lines[5:])
    assert steps["params"] == "PARAMS"
    # Computed there, decrypted here: the two processes share the key set's fingerprint.
    assert _molvar_tfhe.PyLweInt.from_bytes(bytes.fromhex(ast.literal_eval(steps["sum"]))).dec() == 44
    assert _molvar_tfhe.PyLweShort.from_bytes(bytes.fromhex(ast.literal_eval(steps["less"]))).dec() == 0
    refusal = ": this process holds evaluation keys only (" + str((tmp_path / "keys").resolve()) + ")"
    for step_name, op in (("encrypt", "encrypt"), ("dec", "decrypt"), ("str", "decrypt")):
        assert steps[step_name].startswith(FATAL + op + refusal), steps[step_name]


def test_evaluation_only_directory_lacking_a_key_generates_nothing(tmp_path, session_keys):
    keys = evaluation_only_directory(tmp_path, session_keys)
    os.unlink(keys / "ksk_16.bin")
    r = run('step("params")', tmp_path)
    assert_lines(r.stdout, ["Generating keys...1", "loading multi_bit_bsk...",
                            Prefix(f"<params> {FATAL}key_context: the evaluation-only key directory ")])
    assert "has no ./keys/ksk_16.bin; export the evaluation keys" in r.stdout
    assert sorted(os.listdir(keys)) == ["evaluation_only_16.bin", "mb_bsk_16.bin", "pksk_16.bin"]
