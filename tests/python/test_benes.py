"""Packed integers, their lists, Benes networks and the sort built on them, checked by
decryption. Every switch and every conditional swap is a bootstrapped lookup, so the
inputs stay at four to eight wires. The list protocol of PyLwePackedArray is in
test_lists.py."""

import pytest

import _molvar_tfhe as m


def bits(values):
    return m.PyLweShortArray([m.PyLweShort(b) for b in values])


def packed(values, bit_size):
    return m.PyLwePackedArray([m.PyLwePacked(v, bit_size) for v in values])


def dec(items):
    return [e.dec() for e in items]


def stable_partition(values):
    return [i for i, b in enumerate(values) if b == 0] + [i for i, b in enumerate(values) if b == 1]


# ---------------------------------------------------------------------------------------
# PyLwePacked


def test_packed_value_width_and_copy():
    p = m.PyLwePacked(0xAB, 8)
    assert p.dec() == 0xAB
    assert str(p) == "[171]"
    assert p.get_bit_size() == 8
    c = p.clone()
    assert c is not p and c.dec() == 0xAB and c.get_bit_size() == 8
    assert m.PyLwePacked(v=5, bit_size=0).dec() == 0


def test_packed_bit_access_and_conversions():
    p = m.PyLwePacked(0b1001, 4)  # the top bit of a packed ciphertext included
    assert p.geti(3).dec() == 1
    assert p[0].dec() == 1 and p[1].dec() == 0
    assert dec(p.to_bit()) == [1, 0, 0, 1]
    n = m.PyLwePacked(0b10110, 6).to_int()
    assert (n.dec(), n.get_bit_size()) == (0b10110, 6)


def test_packed_iteration_stops_after_the_last_bit():
    assert dec(m.PyLwePacked(0b011, 3)) == [1, 1, 0]
    assert list(m.PyLwePacked(7, 0)) == []


def test_packed_subscription_errors(fatal_error_type):
    p = m.PyLwePacked(3, 4)
    with pytest.raises(fatal_error_type, match=r"^LwePacked::geti: i 4\n$"):
        p.geti(4)
    with pytest.raises(fatal_error_type, match=r"^LwePacked::geti: i 4\n$"):
        p[4]
    with pytest.raises(OverflowError):
        p[-1]
    with pytest.raises(NotImplementedError):
        del p[0]
    with pytest.raises(TypeError):
        p[0] = m.PyLwePacked(1, 4)
    with pytest.raises(TypeError):
        len(p)


# ---------------------------------------------------------------------------------------
# PyLwePackedArray: bit planes


def test_packed_array_bit_planes(fatal_error_type):
    planes = packed([1, 2, 3], 2).to_bit()
    assert isinstance(planes, list)
    assert [dec(p) for p in planes] == [[1, 0, 1], [0, 1, 1]]
    with pytest.raises(fatal_error_type,
                       match=r"^PyLwePackedArray\.to_bit: index out of range: index 0 >= length 0$"):
        m.PyLwePackedArray([]).to_bit()


# ---------------------------------------------------------------------------------------
# Sorting and permutations


def test_sort_and_inverse_application():
    x = packed([3, 1, 2], 2)
    nets, s = m.Benes_sort(x)
    assert dec(s) == [1, 2, 3]
    assert dec(m.Benes_apply(nets, s, True)) == [3, 1, 2]
    # The same networks, reached from the data side.
    assert dec(s.compose(nets, True)) == dec(s.AppPerm(x=nets, inverse=True)) == [3, 1, 2]
    assert dec(x) == [3, 1, 2]


def test_sort_is_stable():
    values = [2, 1, 2, 0]
    nets, s = packed(values, 2).sort()
    assert dec(s) == sorted(values)
    # The networks move each index to where its value went: equal values keep their order.
    order = dec(m.Benes_apply(benes=nets, x=packed(range(len(values)), 2), inverse=False))
    assert order == sorted(range(len(values)), key=lambda i: values[i])


def test_benes_array_from_data_sorts_it():
    x = packed([2, 0, 3, 1], 2)
    nets = m.PyBenesArray(x)
    assert dec(nets.AppPerm(x, False)) == [0, 1, 2, 3]
    assert dec(x) == [2, 0, 3, 1]


def test_permutation_networks():
    p = packed([2, 0, 1], 2)
    nets = p.to_Benes()
    assert dec(nets.AppPerm(packed([10, 11, 12], 4), False)) == [11, 12, 10]
    # Four wires: the padded position keeps its own index.
    assert dec(nets.to_Perm(False)) == [1, 2, 0, 3]
    assert dec(nets.to_Perm(inverse=True)) == [2, 0, 1, 3]


def test_single_element_and_empty_inputs(fatal_error_type):
    nets = packed([0], 1).to_Benes()
    with pytest.raises(fatal_error_type, match=r"^to_Perm: index out of range: 0 >= 0$"):
        nets.to_Perm(False)
    assert dec(nets.AppPerm(packed([5, 6], 4), True)) == [5, 6]


@pytest.mark.parametrize(
    "name, sort",
    [("Benes_sort", m.Benes_sort), ("PyLwePackedArray.sort", lambda x: x.sort()), ("PyBenesArray", m.PyBenesArray)],
)
def test_sorts_of_fewer_than_two_elements_name_the_sort(fatal_error_type, name, sort):
    with pytest.raises(fatal_error_type) as e:
        sort(m.PyLwePackedArray([]))
    assert e.value.args == (f"{name}: the list is empty; a sort needs at least 2 elements",)
    with pytest.raises(fatal_error_type) as e:
        sort(packed([3], 2))
    assert e.value.args == (f"{name}: a list of 1 element cannot be sorted; a sort needs at least 2 elements",)


# Elements of different widths: 17 needs five bits, one more than the first element has.
MIXED = [(3, 4), (17, 5), (1, 4)]


def mixed(pairs):
    return m.PyLwePackedArray([m.PyLwePacked(v, w) for v, w in pairs])


def test_sort_of_different_widths_reads_every_bit():
    nets, s = m.Benes_sort(mixed(MIXED))
    assert dec(s) == [1, 3, 17]
    # Where an element lands is secret, so every position has the widest width.
    assert [e.get_bit_size() for e in s] == [5, 5, 5]
    assert dec(m.Benes_apply(nets, s, True)) == [3, 17, 1]


def test_networks_of_different_widths_widest_first():
    # The planes of the narrower elements used to run out of bits.
    x = mixed([(5, 3), (3, 2), (1, 1)])
    assert dec(m.PyBenesArray(x).AppPerm(x, False)) == [1, 3, 5]


def test_bit_planes_of_different_widths():
    planes = mixed(MIXED).to_bit()
    assert [dec(p) for p in planes] == [[1, 1, 1], [1, 0, 0], [0, 0, 0], [0, 0, 0], [0, 1, 0]]


def test_a_network_refuses_a_list_of_another_length(fatal_error_type):
    leaf = m.PyBenes()
    leaf.set([m.PyLweShort(1)], [1])  # two wires, switched
    data = [m.PyLwePacked(v, 4) for v in (10, 11, 12, 13)]
    with pytest.raises(fatal_error_type) as e:
        leaf.AppPerm(data, False)
    assert e.value.args == ("apply_network: a network on 2 wires cannot permute 4 elements (it takes 2 to 2)",)
    assert dec(leaf.AppPerm(data[:2], False)) == [11, 10]
    nets = packed([2, 0, 1], 2).to_Benes()  # four wires: three or four elements
    for n in (2, 5):
        with pytest.raises(fatal_error_type) as e:
            nets.AppPerm(packed(range(n), 4), False)
        assert e.value.args == (f"apply_network: a network on 4 wires cannot permute {n} elements (it takes 3 to 4)",)


def test_network_function_argument_errors():
    nets = packed([0], 1).to_Benes()
    x = packed([1], 4)
    with pytest.raises(TypeError):
        m.Benes_apply(x, x, False)
    with pytest.raises(TypeError):
        m.Benes_apply(nets, x, 1)
    with pytest.raises(TypeError):
        m.Benes_sort([m.PyLwePacked(1, 4)])
    with pytest.raises(TypeError):
        m.Benes_construct("1010")
    with pytest.raises(TypeError):
        m.PyBenesArray(x=[m.PyLwePacked(1, 4)])


# ---------------------------------------------------------------------------------------
# Network construction


@pytest.mark.parametrize("values", [[1, 0], [0, 1], [1, 0, 1], [1, 0, 1, 0], [1, 1, 0, 1, 0, 0]])
def test_construct_realises_the_stable_partition(capfd, values):
    x = bits(values)
    capfd.readouterr()
    net, sorted_bits = m.Benes_construct(x)
    depth = (len(values) - 1).bit_length()
    wires = 1 << depth
    # One trace line per subnetwork; worker threads that need keys for the first time add
    # their loading lines.
    traces = [line for line in capfd.readouterr().out.splitlines() if line.startswith("benes_")]
    assert sorted(traces) == sorted(
        f"benes_construct_sub n = {wires >> d}" for d in range(depth) for _ in range(1 << d)
    )
    assert len(net.get_v()) == wires * depth - wires // 2
    assert len(sorted_bits) == wires
    padded = values + [1] * (wires - len(values))
    assert dec(sorted_bits) == sorted(padded)
    moved = net.AppPerm([m.PyLwePacked(i, 3) for i in range(len(values))], False)
    assert isinstance(moved, list)
    assert dec(moved) == stable_partition(values)
    assert dec(net.AppPerm(moved, True)) == list(range(len(values)))


def test_construct_flat_form_text_and_print(capfd):
    net, _ = m.Benes_construct(bits([1, 0, 1, 0]))
    v = dec(net.get_v())
    assert net.get_len() == [2, 2, 1, 1, 1, 1, 1, 1]
    assert len(v) == 6 and v[:2] == [1, 0]
    assert str(net) == "len: 2 2 1 1 1 1 1 1 \nswitch: " + "".join(f"{s} " for s in v)
    capfd.readouterr()
    net.print()
    assert capfd.readouterr().out == (
        f"switch_l: {v[0]} {v[1]} \nswitch_r: {v[2]} {v[3]} \nswitch_c: {v[4]} \nswitch_c: {v[5]} \n"
    )


@pytest.mark.parametrize("values", [[1], []])
def test_construct_needs_two_elements(fatal_error_type, values):
    with pytest.raises(fatal_error_type) as e:
        m.Benes_construct(bits(values))
    assert e.value.args == (f"Benes_construct: a network is built from at least 2 bits, got {len(values)}",)


@pytest.mark.parametrize(
    "values, moved",
    [([1, 1, 1, 1], [1, 2, 3, 0]), ([0, 1, 1, 1], [0, 2, 3, 1]), ([0, 0, 0, 1], [0, 1, 2, 3])],
)
def test_cycle_network_rotates_the_marked_positions(values, moved):
    net = m.Gencycle_Benes_construct(bits(values))
    assert dec(net.AppPerm([m.PyLwePacked(i, 2) for i in range(4)], False)) == moved


@pytest.mark.parametrize("values, c", [([0], 0), ([], 1)])
def test_cycle_network_on_one_element(capfd, values, c):
    x = bits(values)
    capfd.readouterr()
    net = m.Gencycle_Benes_construct(x)
    assert capfd.readouterr().out == f"gencycle_benes_construct_sub n = 1\nc: {c}\n"
    assert net.get_len() == [1] and dec(net.get_v()) == [c]


def test_cycle_network_prints_its_empty_right_halves(capfd):
    net = m.Gencycle_Benes_construct(bits([1, 1, 1, 1]))
    v = dec(net.get_v())
    capfd.readouterr()
    net.print()
    assert capfd.readouterr().out == (
        f"switch_l: {v[0]} {v[1]} \nswitch_r: {v[2]} {v[3]} \nswitch_c: {v[4]} \nswitch_c: \n"
    )


# ---------------------------------------------------------------------------------------
# PyBenes as a value


def test_empty_network(capfd):
    net = m.PyBenes()
    assert net.get_len() == [] and net.get_v() == []
    assert str(net) == "len: \nswitch: "
    capfd.readouterr()
    net.print()
    assert capfd.readouterr().out == "switch_c: \n"


def test_set_copies_a_network():
    net, _ = m.Benes_construct(bits([1, 0, 1, 0]))
    copy = m.PyBenes()
    copy.set(net.get_v(), net.get_len())
    assert copy.get_len() == net.get_len() and str(copy) == str(net)
    data = [m.PyLwePacked(i, 2) for i in range(4)]
    assert dec(copy.AppPerm(net.AppPerm(data, False), True)) == [0, 1, 2, 3]


def test_set_with_an_empty_header_changes_nothing(fatal_error_type):
    net = m.PyBenes()
    one = m.PyLweShort(1)
    net.set([one], [1])
    with pytest.raises(fatal_error_type,
                       match=r"^PyBenes\.set: len: index out of range: index 0 >= length 0$"):
        net.set([m.PyLweShort(0), one], [])
    assert net.get_len() == [1] and dec(net.get_v()) == [1]
    with pytest.raises(OverflowError):
        net.set([one], [-1])
    with pytest.raises(TypeError):
        net.set([1], [1])
    assert net.get_len() == [1]


@pytest.mark.parametrize("v, header, message", [
    ([], [1], "leaf without a switch"),
    ([1], [6, 0, 0, 0, 0, 0], r"range 0\.\.0\+6 out of bounds for length 1"),
    ([1, 1], [1, 1, 0, 0, 2, 0], r"range 6\.\.6\+2 out of bounds for length 6"),
])
def test_malformed_network_fails_where_it_is_decoded(fatal_error_type, capfd, v, header, message):
    net = m.PyBenes()
    net.set([m.PyLweShort(b) for b in v], header)
    assert net.get_len() == header
    capfd.readouterr()
    with pytest.raises(fatal_error_type, match=f"^Benes::unflatten: {message}$"):
        net.print()
    assert capfd.readouterr().out == ""
    with pytest.raises(fatal_error_type, match=f"^Benes::unflatten: {message}$"):
        net.AppPerm([m.PyLwePacked(0, 2), m.PyLwePacked(1, 2)], False)


def test_network_application_needs_data(fatal_error_type):
    net, _ = m.Benes_construct(bits([1, 0]))
    with pytest.raises(fatal_error_type, match=r"^apply_network: index out of range: 0 >= 0$"):
        net.AppPerm([], False)
    with pytest.raises(TypeError):
        net.AppPerm([m.PyLweShort(1)], False)
