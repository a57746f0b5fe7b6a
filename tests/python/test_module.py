"""The module frame: import, registration, text signatures, argument parsing and kinds,
operator slots that decline, the fatal-error exception and the one-interpreter rule.

Almost everything here stops before an operation runs (argument conversion, arity,
NotImplemented) or uses operations without bootstrapping, so these tests are cheap."""

import concurrent.futures
import inspect
import multiprocessing
import operator
import pickle
import textwrap

import pytest

import _molvar_tfhe as m
from conftest import run_python
from _molvar_tfhe import (
    Benes_apply,
    PyBenes,
    PyBenesArray,
    PyLargeLUT,
    PyLweInt,
    PyLweIntArray,
    PyLwePacked,
    PyLwePackedArray,
    PyLweShort,
    PyLweShortArray,
    getparams,
)

try:
    import numpy
except ImportError:  # pragma: no cover - numpy is installed on the test machines
    numpy = None

NAMES = [
    "PyLweShort",
    "PyLweInt",
    "PyLwePacked",
    "PyLargeLUT",
    "PyLweShortArray",
    "PyLweIntArray",
    "PyLwePackedArray",
    "PyBenes",
    "PyBenesArray",
    "Benes_construct",
    "Benes_apply",
    "Benes_sort",
    "Gencycle_Benes_construct",
    "getparams",
]

# ---------------------------------------------------------------------------------------
# Import and registration


def test_import_prints_nothing_and_creates_no_file(tmp_path):
    r = run_python("import _molvar_tfhe", tmp_path)
    assert r.returncode == 0, r.stderr
    assert (r.stdout, r.stderr) == ("", "")
    assert list(tmp_path.iterdir()) == []


def test_module_attributes_are_the_fourteen_names_in_registration_order():
    assert m.__all__ == NAMES
    assert {name for name in dir(m) if not name.startswith("_")} == set(NAMES)
    assert m.__doc__ == ""
    assert m.__name__ == "_molvar_tfhe"
    for name in NAMES[:9]:
        assert isinstance(getattr(m, name), type), name
    for name in NAMES[9:]:
        assert callable(getattr(m, name)) and not isinstance(getattr(m, name), type), name


# ---------------------------------------------------------------------------------------
# Text signatures: constructors, methods and functions, with their argument names.

CONSTRUCTORS = {
    "PyLweShort": "(v)",
    "PyLweInt": "(v, bit_size)",
    "PyLwePacked": "(v, bit_size)",
    "PyLargeLUT": "(f_table, v_width)",
    "PyLweShortArray": "(a)",
    "PyLweIntArray": "(a)",
    "PyLwePackedArray": "(a)",
    "PyBenes": "()",
    "PyBenesArray": "(x)",
}

FUNCTIONS = {
    "Benes_construct": "(x)",
    "Benes_apply": "(benes, x, inverse)",
    "Benes_sort": "(x)",
    "Gencycle_Benes_construct": "(x)",
    "getparams": "()",
}

_OTHER = ["other"]
METHODS = {
    "PyLweShort": {
        "dec": [], "clone": [], "add0": _OTHER, "add": _OTHER, "addc": _OTHER, "sub": _OTHER,
        "subc": _OTHER, "lt": _OTHER, "gt": _OTHER, "ge": _OTHER, "le": _OTHER, "mul": _OTHER,
        "mulc": _OTHER, "_not": [], "xor": _OTHER, "_and": _OTHER, "or": _OTHER,
        "cmux": ["x", "y"], "cmux_int": ["x", "y"], "cmux_packed": ["x", "y"],
        "to_int": ["bitsize"],
    },
    "PyLweShortArray": {
        "dup": [], "copy": [], "len": [], "getitem": ["i"], "setitem": ["i", "x"],
        "concat": _OTHER, "slice": ["start", "end", "step"], "mul": _OTHER, "add": _OTHER,
        "sub": _OTHER, "eq": _OTHER, "lt": _OTHER, "le": _OTHER, "gt": _OTHER, "ge": _OTHER,
        "and": _OTHER, "or": _OTHER, "xor": _OTHER, "not": [], "get0": [], "to_int": [],
    },
    "PyLweInt": {
        "dec": [], "get_bit_size": [], "clone": [], "geti": ["ith"], "getitem": ["ith"],
        "slice": ["start", "stop", "step"], "to_bit": [], "to_packed": [], "to_short": [],
        "add": _OTHER, "sub": _OTHER, "addc": _OTHER, "subc": _OTHER, "eq": _OTHER,
        "__neq__": _OTHER, "lt": _OTHER, "gt": _OTHER, "ge": _OTHER, "le": _OTHER,
        "xor": _OTHER, "_mod": _OTHER, "mul": _OTHER, "mod_pow2": _OTHER,
        "lshift": ["shift"], "rshift": ["shift"], "onehot": [], "onehot2": ["b"],
    },
    "PyLweIntArray": {
        "copy": [], "dup": [], "len": [], "getitem": ["i"], "setitem": ["i", "x"],
        "concat": _OTHER, "slice": ["start", "end", "step"], "add": _OTHER, "sub": _OTHER,
        "eq": _OTHER, "lt": _OTHER, "le": _OTHER, "gt": _OTHER, "ge": _OTHER,
    },
    "PyLwePacked": {
        "dec": [], "clone": [], "get_bit_size": [], "geti": ["ith"], "to_bit": [], "to_int": [],
    },
    "PyLwePackedArray": {
        "copy": [], "dup": [], "len": [], "getitem": ["i"], "setitem": ["i", "x"],
        "concat": _OTHER, "slice": ["start", "end", "step"], "to_bit": [], "sort": [],
        "to_Benes": [], "compose": ["other", "inverse"], "AppPerm": ["x", "inverse"],
    },
    "PyBenes": {
        "set": ["v", "len"], "get_v": [], "get_len": [], "print": [],
        "AppPerm": ["input", "inverse"],
    },
    "PyBenesArray": {"AppPerm": ["x", "inverse"], "to_Perm": ["inverse"]},
    "PyLargeLUT": {
        "calibrate": ["message"], "calibrate_bit": ["message"],
        "lookup": ["message_calibrated_keyswitched"],
    },
}


# Every class also has the byte form of its values: to_bytes(), the class method
# from_bytes(data), and __reduce__, __copy__ and __deepcopy__(memo) built on them.
for _methods in METHODS.values():
    _methods["to_bytes"] = []
CLASS_METHODS = {"from_bytes": ["data"]}
BYTE_FORM_DUNDERS = {"__reduce__": [], "__copy__": [], "__deepcopy__": ["memo"]}


def _named_methods(cls):
    """The methods a class defines under plain names (operator slots are dunders), without
    its class methods."""
    return {
        name
        for name in vars(cls)
        if (not (name.startswith("__") and name.endswith("__")) or name == "__neq__")
        and name not in CLASS_METHODS
    }


@pytest.mark.parametrize("name, signature", sorted({**CONSTRUCTORS, **FUNCTIONS}.items()))
def test_constructor_and_function_signatures(name, signature):
    obj = getattr(m, name)
    assert obj.__text_signature__ == signature
    assert str(inspect.signature(obj)) == signature
    assert not obj.__doc__  # the text signature is the only documentation


@pytest.mark.parametrize("cls_name", sorted(METHODS))
def test_method_names_and_signatures(cls_name):
    cls = getattr(m, cls_name)
    expected = METHODS[cls_name]
    assert _named_methods(cls) == set(expected)
    for name, params in expected.items():
        method = getattr(cls, name)
        assert method.__text_signature__ == "(" + ", ".join(["$self"] + params) + ")", name
        assert not method.__doc__, name


def _instances():
    p = PyLwePacked(1, 2)
    return {
        "PyLweShort": lambda: PyLweShort(1),
        "PyLweShortArray": lambda: PyLweShortArray([]),
        "PyLweInt": lambda: PyLweInt(1, 2),
        "PyLweIntArray": lambda: PyLweIntArray([]),
        "PyLwePacked": lambda: p,
        "PyLwePackedArray": lambda: PyLwePackedArray([]),
        "PyBenes": PyBenes,
        "PyBenesArray": lambda: PyLwePackedArray([p]).to_Benes(),
        "PyLargeLUT": lambda: PyLargeLUT([1, 2], 4),
    }


@pytest.mark.parametrize("cls_name", sorted(METHODS))
def test_method_signatures_through_inspect(cls_name, fatal_error_type):
    cls = getattr(m, cls_name)
    built = METHODS[cls_name]
    for name, params in built.items():
        assert list(inspect.signature(getattr(cls, name)).parameters) == ["self"] + params, name
    try:
        obj = _instances()[cls_name]()
    except fatal_error_type as e:
        pytest.skip(f"no instance of {cls_name} in this build: {e}")
    for name, params in built.items():
        assert list(inspect.signature(getattr(obj, name)).parameters) == params, name


@pytest.mark.parametrize("cls_name", sorted(METHODS))
def test_byte_form_methods(cls_name):
    cls = getattr(m, cls_name)
    for name, params in CLASS_METHODS.items():
        assert getattr(cls, name).__self__ is cls, name  # bound to the class
        assert getattr(cls, name).__text_signature__ == "(" + ", ".join(["$cls"] + params) + ")"
        assert list(inspect.signature(getattr(cls, name)).parameters) == params, name
    for name, params in BYTE_FORM_DUNDERS.items():
        assert list(inspect.signature(getattr(cls, name)).parameters) == ["self"] + params, name


# ---------------------------------------------------------------------------------------
# Arguments by position and keyword; missing, surplus, duplicated and unknown arguments.


def test_arguments_by_position_and_keyword():
    assert PyLweShort(v=3).dec() == PyLweShort(3).dec() == 3
    assert PyLweInt(bit_size=4, v=5).dec() == 5
    a = PyLweShortArray([PyLweShort(1), PyLweShort(2), PyLweShort(3)])
    assert a.getitem(i=2).dec() == 3
    every_other = a.slice(step=2, end=3, start=0)
    assert (len(every_other), every_other[0].dec(), every_other[1].dec()) == (2, 1, 3)
    assert len(PyLweShortArray(a=[PyLweShort(0)])) == 1


@pytest.mark.parametrize(
    "call",
    [
        lambda: PyLweShort(),
        lambda: PyLweShort(1, 2),
        lambda: PyLweShort(1, v=1),
        lambda: PyLweShort(w=1),
        lambda: PyLweInt(1),
        lambda: PyBenes(1),
        lambda: getparams(1),
        lambda: getparams(x=1),
        lambda: Benes_apply(None, None),
        lambda: Benes_apply(None, None, None, None),
        lambda: PyLweShortArray([]).getitem(),
        lambda: PyLweShortArray([]).getitem(0, 1),
        lambda: PyLweShortArray([]).getitem(0, i=0),
        lambda: PyLweShortArray([]).len(0),
        lambda: PyLweShortArray([]).slice(0, 1),
        lambda: PyLweShortArray([]).slice(0, 1, step=1, stop=2),
    ],
)
def test_missing_surplus_duplicate_and_unknown_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_receiver_of_the_wrong_class():
    with pytest.raises(TypeError):
        PyLweShortArray.len(PyLweIntArray([]))
    with pytest.raises(TypeError):
        PyLweShort.dec(PyLweShortArray([]))


# ---------------------------------------------------------------------------------------
# Argument kinds


class Index:
    """Not an int, but has an integer index."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def _empty_short_list():
    return PyLweShortArray([])


@pytest.mark.parametrize(
    "call, argument",
    [
        # uint32
        (lambda: PyLweShort(-1), "v"),
        (lambda: PyLweShort(2**32), "v"),
        (lambda: PyLweShort(Index(2**32)), "v"),
        (lambda: PyLweInt(-1, "not checked yet"), "v"),
        # uint64
        (lambda: PyLweInt(1, -1), "bit_size"),
        (lambda: PyLweInt(1, 2**64), "bit_size"),
        (lambda: _empty_short_list().getitem(-1), "i"),
        (lambda: _empty_short_list()[-1], "i"),
        (lambda: _empty_short_list().getitem(2**64), "i"),
        (lambda: PyLargeLUT([1], -1), "v_width"),
        # int64
        (lambda: _empty_short_list().slice(2**63, 0, 1), "start"),
        (lambda: _empty_short_list().slice(0, -(2**63) - 1, 1), "end"),
        (lambda: _empty_short_list().slice(0, 0, 2**63), "step"),
        # list of integers, item by item
        (lambda: PyLargeLUT([0, -1], 4), "f_table"),
        (lambda: PyLargeLUT([2**64], 4), "f_table"),
        (lambda: PyBenes().set([], [1, -1]), "len"),
    ],
)
def test_integer_out_of_range_is_overflow_error_naming_the_argument(call, argument):
    with pytest.raises(OverflowError, match=f"'{argument}'"):
        call()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: PyLweInt(-1, 8), "PyLweInt() argument 'v' must be in range [0, 2**32), got -1"),
        (lambda: PyLweShort(2**32), "PyLweShort() argument 'v' must be in range [0, 2**32), got 4294967296"),
        (lambda: PyLweInt(1, -1), "PyLweInt() argument 'bit_size' must be in range [0, 2**64), got -1"),
    ],
)
def test_overflow_error_gives_the_range_of_the_argument(call, message):
    with pytest.raises(OverflowError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: PyLweShort("3"), "v"),
        (lambda: PyLweShort(3.0), "v"),
        (lambda: PyLweShort(None), "v"),
        (lambda: PyLweInt(3, 4.0), "bit_size"),
        (lambda: _empty_short_list().getitem("0"), "i"),
        (lambda: _empty_short_list().slice(0, 1.5, 1), "end"),
        # lists of class instances
        (lambda: PyLweShortArray("ab"), "a"),
        (lambda: PyLweShortArray(5), "a"),
        (lambda: PyLweShortArray([PyLweShort(1), 1]), "a"),
        (lambda: PyLweShortArray([PyLweInt(1, 2)]), "a"),
        (lambda: PyLweIntArray([PyLweShort(1)]), "a"),
        (lambda: PyBenes().set("ab", []), "v"),
        # lists of integers
        (lambda: PyLargeLUT("12", 4), "f_table"),
        (lambda: PyLargeLUT([1, "2"], 4), "f_table"),
        (lambda: PyLargeLUT([1.0], 4), "f_table"),
        (lambda: PyBenes().set([], "12"), "len"),
        # class instances
        (lambda: _empty_short_list().concat(PyLweIntArray([])), "other"),
        (lambda: _empty_short_list().concat([]), "other"),
        (lambda: PyLweShort(1).add0(PyLweInt(1, 2)), "other"),
        (lambda: _empty_short_list().setitem(0, PyLweInt(1, 2)), "x"),
        (lambda: PyBenesArray(PyLweShortArray([])), "x"),
        (lambda: Benes_apply(PyLwePackedArray([]), PyLwePackedArray([]), True), "benes"),
    ],
)
def test_wrong_type_is_type_error_naming_the_argument(call, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        call()


def test_arguments_convert_in_signature_order():
    with pytest.raises(OverflowError, match="'v'"):
        PyLweInt(-1, -1)
    with pytest.raises(TypeError, match="'v'"):
        PyLweInt("x", -1)
    with pytest.raises(OverflowError, match="'start'"):
        _empty_short_list().slice(step="x", end=None, start=-(2**63) - 1)


def test_integer_kinds_accept_their_whole_range(fatal_error_type):
    # uint32: the top value; the value keeps its low five bits after decryption.
    assert PyLweShort(2**32 - 1).dec() == 31
    assert PyLweShort(Index(6)).dec() == 6
    # uint64: the top value converts and is then out of range for the list.
    for i, shown in ((2**64 - 1, 2**64 - 1), (Index(0), 0)):
        with pytest.raises(fatal_error_type, match=f"^PyLweShortArray\\.getitem: index out of range: "
                           f"index {shown} >= length 0$"):
            _empty_short_list().getitem(i)
    # int64: both ends convert; start >= end with step 2 gives an empty list.
    assert len(_empty_short_list().slice(2**63 - 1, -(2**63), 2)) == 0
    assert len(_empty_short_list().slice(Index(1), Index(0), Index(2))) == 0
    # Sequences other than lists.
    assert len(PyLweShortArray((PyLweShort(1), PyLweShort(2)))) == 2


def _empty_networks():
    """A PyBenesArray without networks: the networks of a one-element list."""
    return PyLwePackedArray([PyLwePacked(1, 2)]).to_Benes()


def test_bool_accepts_true_and_false_and_refuses_int():
    nets, empty = _empty_networks(), PyLwePackedArray([])
    for flag in (True, False):
        assert len(nets.AppPerm(empty, flag)) == 0
        assert len(Benes_apply(nets, empty, inverse=flag)) == 0
    for flag in (1, 0, None, "True", 1.0):
        with pytest.raises(TypeError, match="'inverse'"):
            nets.AppPerm(empty, flag)
        with pytest.raises(TypeError, match="'inverse'"):
            Benes_apply(nets, empty, flag)


@pytest.mark.skipif(numpy is None, reason="numpy is not installed")
def test_bool_accepts_numpy_booleans_and_refuses_numpy_integers():
    nets, empty = _empty_networks(), PyLwePackedArray([])
    for flag in (numpy.True_, numpy.False_, numpy.array([1, 0]) > 0):
        if isinstance(flag, numpy.ndarray):
            flag = flag[0]  # a numpy.bool_ taken out of an array
        assert len(nets.AppPerm(empty, flag)) == 0
    for flag in (numpy.int64(1), numpy.uint8(0), numpy.array([True])):
        with pytest.raises(TypeError, match="'inverse'"):
            nets.AppPerm(empty, flag)


@pytest.mark.skipif(numpy is None, reason="numpy is not installed")
def test_numpy_integers_are_integers():
    assert PyLweShort(numpy.uint32(5)).dec() == 5
    with pytest.raises(OverflowError, match="'v'"):
        PyLweShort(numpy.int64(-1))
    assert len(_empty_short_list().slice(numpy.int64(-1), numpy.int8(-2), numpy.uint64(3))) == 0


# ---------------------------------------------------------------------------------------
# Operator slots: operands of other kinds decline, so Python raises its TypeError. (Plain
# ints are operands of some operators of PyLweShort and PyLweInt: test_plain_operands.py.)


def _operands():
    return PyLweShort(1), PyLweInt(1, 2), PyLweShortArray([])


@pytest.mark.parametrize(
    "expression",
    [
        "s + 1.0", "1.5 + s", "s - 1.0", "s * None", "s % 2", "s & []", "s | True", "s ^ '1'",
        "s < 1.0", "s >= i", "s @ s", "s << 1", "s + i", "i + s", "i << 'x'", "i >> 1.0",
        "i + 1.0", "False + i", "i < 2.5", "i - [1]",
        "i * s", "i % 1", "i ^ s", "i < s", "a + 1", "a * 'x'", "a * 2.0", "a @ [s]",
        "a + [s]", "a < 1", "-s", "abs(i)",
    ],
)
def test_operands_of_other_kinds_raise_type_error(expression):
    s, i, a = _operands()
    with pytest.raises(TypeError):
        eval(expression)


def test_slots_return_not_implemented():
    s, i, a = _operands()
    assert PyLweShort.__add__(s, 1.0) is NotImplemented
    assert PyLweShort.__add__(s, i) is NotImplemented
    assert PyLweShort.__radd__(s, s) is NotImplemented
    assert PyLweShort.__eq__(s, s) is NotImplemented
    assert PyLweInt.__add__(i, True) is NotImplemented
    assert PyLweInt.__rsub__(i, i) is NotImplemented
    assert PyLweInt.__lshift__(i, "1") is NotImplemented
    assert PyLweShortArray.__matmul__(a, [s]) is NotImplemented


def test_equality_without_eq_slot_is_identity():
    a, b = PyLweShort(1), PyLweShort(1)
    assert (a == b, a != b) == (False, True)
    assert (a == a, a != a) == (True, False)
    assert (a == "1", a != "1") == (False, True)
    p, q = PyLwePackedArray([]), PyLwePackedArray([])
    assert (p == q, p != q) == (False, True)


# ---------------------------------------------------------------------------------------
# The fatal-error exception


def test_fatal_error_type(fatal_error_type):
    t = fatal_error_type
    assert (t.__module__, t.__qualname__) == ("binding_runtime", "FatalError")
    assert t.__bases__ == (BaseException,)
    assert not issubclass(t, Exception)
    assert all(value is not t for value in vars(m).values())


def test_fatal_error_passes_except_exception_with_its_message_as_single_argument(capfd):
    caught_by_exception = False
    try:
        try:
            PyLweInt(5, 4).geti(4)
        except Exception:  # noqa: BLE001 - must not catch the fatal error
            caught_by_exception = True
    except BaseException as e:  # noqa: B036
        error = e
    assert not caught_by_exception
    assert type(error).__name__ == "FatalError"
    assert error.args == ("LweInt::geti: i 4\n",)
    assert "LweInt::geti: i 4" in capfd.readouterr().err


def test_fatal_error_report_on_standard_error_of_a_script(tmp_path):
    code = textwrap.dedent(
        """
        import _molvar_tfhe
        try:
            _molvar_tfhe.PyLweShortArray([])[7]
        except BaseException as e:
            print("caught", type(e).__module__, type(e).__name__, len(e.args))
            print(e.args[0])
        """
    )
    r = run_python(code, tmp_path)
    assert r.returncode == 0, r.stderr
    caught, message = r.stdout.splitlines()
    assert caught == "caught binding_runtime FatalError 1"
    assert "7" in message and message in r.stderr and r.stderr.endswith("\n")
    # Nothing needed keys, so none were made.
    assert list(tmp_path.iterdir()) == []


def test_fatal_error_is_importable_and_pickles_whole(fatal_error_type):
    from binding_runtime import FatalError

    assert FatalError is fatal_error_type
    try:
        PyLweInt(5, 4).geti(4)
    except FatalError as e:
        copy = pickle.loads(pickle.dumps(e))
    assert type(copy) is FatalError and copy.args == ("LweInt::geti: i 4\n",)


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_fatal_error_in_a_worker_process_reaches_the_parent(method, fatal_error_type):
    import worker_calls

    with pytest.raises(fatal_error_type) as here:
        worker_calls.fail_with_fatal_error(3)
    context = multiprocessing.get_context(method)
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        with pytest.raises(fatal_error_type) as there:
            pool.submit(worker_calls.fail_with_fatal_error, 3).result()
    assert there.value.args == here.value.args


# ---------------------------------------------------------------------------------------
# The truth value of an encrypted value is refused; the list classes keep their length.


@pytest.mark.parametrize("make", [lambda: PyLweShort(1), lambda: PyLweInt(5, 4), lambda: PyLwePacked(5, 4)],
                         ids=["PyLweShort", "PyLweInt", "PyLwePacked"])
def test_truth_value_of_an_encrypted_value_is_refused(make):
    x = make()
    name = type(x).__name__
    pattern = rf"^the truth value of a {name} is encrypted.*dec\(\).*cmux"
    for test in (bool, operator.not_, lambda v: 1 if v else 0):
        with pytest.raises(TypeError, match=pattern):
            test(x)


def test_programs_that_branch_on_an_encrypted_comparison_fail():
    a, b = PyLweInt(5, 4), PyLweInt(2, 4)
    with pytest.raises(TypeError, match="encrypted"):
        sorted([a, b])
    with pytest.raises(TypeError, match="encrypted"):
        a if a < b else b
    with pytest.raises(TypeError, match="encrypted"):
        a in [b]
    with pytest.raises(TypeError, match="encrypted"):
        if a == b:
            pass


@pytest.mark.parametrize("cls, item", [(PyLweShortArray, lambda: PyLweShort(0)),
                                       (PyLweIntArray, lambda: PyLweInt(0, 2)),
                                       (PyLwePackedArray, lambda: PyLwePacked(0, 2))])
def test_lists_keep_their_length_as_truth_value(cls, item):
    assert (bool(cls([])), bool(cls([item()]))) == (False, True)


# ---------------------------------------------------------------------------------------
@pytest.mark.parametrize("value, outcome", [
    ("1", "2\n"),
    ("0", "ImportError: MOLVAR_TFHE_THREADS must be a whole number of threads from 1 to 1024, not '0'"),
    ("all", "ImportError: MOLVAR_TFHE_THREADS must be a whole number of threads from 1 to 1024, not 'all'"),
    ("00001", "2\n"),
])
def test_thread_limit_from_the_environment(session_dir, monkeypatch, value, outcome):
    monkeypatch.setenv("MOLVAR_TFHE_THREADS", value)
    r = run_python("import _molvar_tfhe as m\nprint(m.PyLweShort(3).xor(m.PyLweShort(1)).dec())", session_dir)
    if outcome.startswith("ImportError"):
        assert r.returncode == 1 and r.stderr.rstrip().endswith(outcome), r.stderr
    else:
        assert r.returncode == 0, r.stderr
        assert r.stdout.endswith(outcome)


# One interpreter per process


def test_import_from_a_sub_interpreter_is_refused(tmp_path):
    pytest.importorskip("_xxsubinterpreters")
    code = textwrap.dedent(
        """
        import _xxsubinterpreters as interpreters
        probe = '''
        import os
        try:
            import _molvar_tfhe
            os.write(1, b"imported\\\\n")
        except ImportError:
            os.write(1, b"ImportError\\\\n")
        '''
        sub = interpreters.create()
        interpreters.run_string(sub, probe)
        import _molvar_tfhe
        print("main", _molvar_tfhe.__all__[-1])
        interpreters.run_string(sub, probe)
        interpreters.run_string(interpreters.create(), probe)
        """
    )
    r = run_python(code, tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "ImportError\nmain getparams\nImportError\nImportError\n"
