"""The list protocol of PyLweShortArray, PyLweIntArray and PyLwePackedArray, one implementation
checked on all three: construction, length and truth, indexing and assignment, deletion,
iteration, copies, concatenation and slicing, with their errors. Nothing here bootstraps:
elements are only encrypted and decrypted."""

import pytest

import _molvar_tfhe as m


class Kind:
    """A list class, how to make one of its elements, and an element of another class that
    it must refuse."""

    def __init__(self, cls, element, foreign, sized=None):
        self.cls = cls
        self.element = element
        self.foreign = foreign
        self.sized = sized  # (value, bit_size) -> element, for elements that carry a width

    def make(self, *values):
        return self.cls([self.element(v) for v in values])


KINDS = [
    Kind(m.PyLweShortArray, m.PyLweShort, lambda: m.PyLweInt(1, 2)),
    Kind(m.PyLweIntArray, lambda v: m.PyLweInt(v, 4), lambda: m.PyLweShort(1), m.PyLweInt),
    Kind(m.PyLwePackedArray, lambda v: m.PyLwePacked(v, 4), lambda: m.PyLweInt(1, 4), m.PyLwePacked),
]


@pytest.fixture(params=KINDS, ids=[k.cls.__name__ for k in KINDS])
def kind(request):
    return request.param


def decs(xs):
    return [x.dec() for x in xs]


# ---------------------------------------------------------------------------------------
# Construction, length, truth


@pytest.mark.parametrize("values", [[], [2], [1, 0, 3]])
def test_construct_from_any_sequence(kind, values):
    items = [kind.element(v) for v in values]
    for a in (kind.cls(items), kind.cls(tuple(items)), kind.cls(a=items)):
        assert type(a) is kind.cls
        assert len(a) == a.len() == len(values)
        assert bool(a) == bool(values)
        assert decs(a) == values


@pytest.mark.parametrize(
    "arg",
    [lambda k: "ab", lambda k: 3, lambda k: None, lambda k: [k.element(1), 2],
     lambda k: [k.element(1), k.foreign()], lambda k: (k.element(1), k.cls([]))],
    ids=["str", "int", "None", "int item", "foreign item", "list item"],
)
def test_constructor_refuses_other_than_a_sequence_of_elements(kind, arg):
    with pytest.raises(TypeError, match="'a'"):
        kind.cls(arg(kind))


# ---------------------------------------------------------------------------------------
# Indexing, assignment, copies


def test_getitem_and_setitem_by_position_and_keyword(kind):
    items = [kind.element(v) for v in (1, 0, 3)]
    a = kind.cls(items)
    assert (a.getitem(2).dec(), a[1].dec(), a.getitem(i=0).dec()) == (3, 0, 1)
    a[2] = kind.element(2)
    a.setitem(x=kind.element(1), i=1)
    assert decs(a) == [1, 1, 2]
    assert decs(items) == [1, 0, 3]  # the list holds copies, not the objects it was given


@pytest.mark.parametrize("name", ["copy", "dup"])
def test_copies_are_deep(kind, name):
    a = kind.make(1, 2)
    assert a[0] is not a[0]  # every read wraps a fresh copy
    b = getattr(a, name)()
    assert type(b) is kind.cls and b is not a
    b[0] = kind.element(3)
    b.setitem(1, kind.element(0))
    assert (decs(a), decs(b)) == ([1, 2], [3, 0])


@pytest.mark.parametrize("kind", [k for k in KINDS if k.sized], ids=lambda k: k.cls.__name__)
def test_elements_keep_their_own_width(kind):
    a = kind.cls([kind.sized(1, 2), kind.sized(200, 8), kind.sized(5, 3)])
    assert decs(a) == [1, 200, 5]
    assert [x.get_bit_size() for x in a] == [2, 8, 3]
    c = a.copy()
    c[1] = kind.sized(7, 4)
    assert (c[1].dec(), c[1].get_bit_size()) == (7, 4)
    assert (decs(a @ c), [x.get_bit_size() for x in a @ c]) == ([1, 200, 5, 1, 7, 5], [2, 8, 3, 2, 4, 3])


@pytest.mark.parametrize(
    "call, operation, index",
    [
        (lambda a, x: a[3], "__getitem__", 3),
        (lambda a, x: a.getitem(3), "getitem", 3),
        (lambda a, x: a.__setitem__(3, x), "__setitem__", 3),
        (lambda a, x: a.setitem(2**64 - 1, x), "setitem", 2**64 - 1),
    ],
    ids=["[3]", "getitem", "[3]=", "setitem"],
)
def test_index_at_or_beyond_the_end_is_fatal_and_changes_nothing(kind, call, operation, index,
                                                                  fatal_error_type):
    a = kind.make(1, 0, 3)
    with pytest.raises(fatal_error_type) as e:
        call(a, kind.element(2))
    assert e.value.args == (
        f"{kind.cls.__name__}.{operation}: index out of range: index {index} >= length 3",)
    assert decs(a) == [1, 0, 3]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda k, a: a[-1], OverflowError),
        (lambda k, a: a.getitem(-1), OverflowError),
        (lambda k, a: a.getitem(2**64), OverflowError),
        (lambda k, a: a.__setitem__(-1, k.element(0)), OverflowError),
        (lambda k, a: a[0:1], TypeError),
        (lambda k, a: a.__setitem__(0, 1), TypeError),
        (lambda k, a: a.__setitem__(0, k.foreign()), TypeError),
        (lambda k, a: a.setitem(0, k.cls([])), TypeError),
    ],
    ids=["[-1]", "getitem(-1)", "getitem(2**64)", "[-1]=", "[0:1]", "[0]=1", "[0]=foreign", "setitem(list)"],
)
def test_index_and_element_conversion_errors_change_nothing(kind, call, error):
    a = kind.make(1, 0, 3)
    with pytest.raises(error):
        call(kind, a)
    assert decs(a) == [1, 0, 3]


def test_item_deletion_is_not_implemented(kind):
    a = kind.make(2)
    message = f"{kind.cls.__name__} does not support item deletion"
    with pytest.raises(NotImplementedError, match=message):
        del a[0]
    with pytest.raises(NotImplementedError, match=message):
        del kind.cls([])[5]
    assert decs(a) == [2]


@pytest.mark.parametrize("values", [[], [2], [1, 0, 3]])
def test_iteration_yields_every_element_and_stops(kind, values):
    a = kind.make(*values)
    assert decs(list(a)) == values
    it = iter(a)
    assert decs(it) == values
    with pytest.raises(StopIteration):
        next(it)


# ---------------------------------------------------------------------------------------
# Concatenation


def test_concat(kind):
    a, b = kind.make(1, 2), kind.make(3)
    for r in (a.concat(b), a @ b, a.concat(other=b)):
        assert type(r) is kind.cls
        assert decs(r) == [1, 2, 3]
    assert decs(b @ a) == [3, 1, 2]
    assert decs(a @ kind.cls([])) == decs(kind.cls([]) @ a) == [1, 2]
    assert decs(a.concat(a)) == [1, 2, 1, 2]
    assert (decs(a), decs(b)) == ([1, 2], [3])


def test_concat_refuses_python_lists_and_other_list_classes(kind):
    a = kind.make(1)
    for other in ([kind.element(1)], *(k.cls([]) for k in KINDS if k is not kind)):
        with pytest.raises(TypeError):
            a @ other
        with pytest.raises(TypeError, match="'other'"):
            a.concat(other)


# ---------------------------------------------------------------------------------------
# Slicing: negative bounds count once from the end; step 1 checks the whole range at once,
# any other step checks each index as it is reached.


@pytest.mark.parametrize(
    "start, end, step, expected",
    [
        (0, 5, 1, [0, 1, 2, 3, 4]),
        (1, -1, 1, [1, 2, 3]),
        (0, -1, 1, [0, 1, 2, 3]),
        (-3, 5, 1, [2, 3, 4]),
        (-3, -1, 1, [2, 3]),
        (2, 2, 1, []),
        (0, 5, 2, [0, 2, 4]),
        (1, 4, 2, [1, 3]),
        (0, 5, 3, [0, 3]),
        (-3, 5, 2, [2, 4]),
        (-4, -1, 3, [1]),
        (1, 4, 5, [1]),
        (4, 1, -1, []),
        (2, 1, 2, []),
        (3, 3, 0, []),
        (4, 1, 0, []),
        (4, 2**63 - 1, 2**63 - 1, [4]),
    ],
)
def test_slice(kind, start, end, step, expected):
    a = kind.make(0, 1, 2, 3, 4)
    s = a.slice(start, end, step)
    assert type(s) is kind.cls
    assert decs(s) == expected
    assert decs(a) == [0, 1, 2, 3, 4]


@pytest.mark.parametrize(
    "start, end, step, message",
    [
        (2, 1, 1, "slice range start 2 end 1 for length 5"),
        (-2, 10, 1, "slice range start 3 end 10 for length 5"),
        (0, 6, 1, "slice range start 0 end 6 for length 5"),
        (-7, 2, 1, "slice range start -2 end 2 for length 5"),
        (0, -7, 1, "slice range start 0 end -2 for length 5"),
        (0, 7, 2, "index out of range: index 6 for length 5"),
        (1, 10, 5, "index out of range: index 6 for length 5"),
        (0, 3, -1, "index out of range: index -1 for length 5"),
        (-7, 2, 2, "index out of range: index -2 for length 5"),
        (0, 3, 0, "step 0 never advances from start 0 to end 3"),
        (-1, 5, 0, "step 0 never advances from start 4 to end 5"),
    ],
)
def test_slice_errors(kind, start, end, step, message, fatal_error_type):
    a = kind.make(0, 1, 2, 3, 4)
    with pytest.raises(fatal_error_type) as e:
        a.slice(start, end, step)
    assert e.value.args == (f"{kind.cls.__name__}.slice: {message}",)
    assert decs(a) == [0, 1, 2, 3, 4]


@pytest.mark.parametrize(
    "args, error",
    [((2**63, 1, 1), OverflowError), ((0, -(2**63) - 1, 1), OverflowError),
     ((0, 1, "1"), TypeError), ((0, 1), TypeError)],
)
def test_slice_argument_errors(kind, args, error):
    with pytest.raises(error):
        kind.make(0).slice(*args)
