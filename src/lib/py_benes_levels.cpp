// Internal functions of the module for its Python package (molvar_tfhe.cluster): the
// pieces of one level of the network construction and application (benes/benes_levels.h),
// and the joining and splitting of flat forms, so that one sort or application can run as
// tasks on many processes. Their names start with an underscore and they are not in
// __all__: they are no public interface and may change with the package.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "benes/benes_apply.h"
#include "benes/benes_levels.h"
#include "lib/classes.h"

namespace molvar::binding {

namespace {

// Gives the kind name for _benes_node. Empty falls through, and so does any value outside the
// three cases, so both return "empty".
const char* kind_name(Benes::Kind kind) {
  switch (kind) {
    case Benes::Kind::Leaf:
      return "leaf";
    case Benes::Kind::Inner:
      return "inner";
    case Benes::Kind::Empty:
      break;
  }
  return "empty";
}

void register_construction_pieces(py::module_& m) {
  // For every piece in this file, arguments marked Take are moved into the call and Ref arguments
  // are only read, so a Take list is handed over rather than kept by the caller.
  internal_function<Take<PyLweShortArray>, Bool>(
      m, "_parity_fold", {"x", "first"},
      [](std::vector<LweShort> x, bool first) { return wrap<PyLweShortArray>(fold_piece(std::move(x), first)); });
  internal_function<Ref<PyLweShortArray>>(m, "_parity_offsets", {"lasts"}, [](const std::vector<LweShort>& lasts) {
    return wrap<PyLweShortArray>(offsets_piece(lasts));
  });
  internal_function<Ref<PyLweShort>, Take<PyLweShortArray>, Ref<PyLweShortArray>>(
      m, "_benes_split", {"offset", "folded", "x"},
      [](const LweShort& offset, std::vector<LweShort> folded, const std::vector<LweShort>& x) {
        // split_piece yields four results. They come back as a tuple in the order (switches, upper
        // half, lower half, last).
        SplitPiece piece = split_piece(offset, std::move(folded), x);
        return py::make_tuple(wrap<PyLweShortArray>(std::move(piece.switches)),
                              wrap<PyLweShortArray>(std::move(piece.halves.upper)),
                              wrap<PyLweShortArray>(std::move(piece.halves.lower)),
                              wrap<PyLweShort>(std::move(piece.last)));
      });
  internal_function<Ref<PyLweShort>, Take<PyLweShortArray>, Take<PyLweShortArray>>(
      m, "_benes_merge", {"a", "upper", "lower"},
      [](const LweShort& a, std::vector<LweShort> upper, std::vector<LweShort> lower) {
        // The merge result comes back as the tuple (switches, bits).
        MergePiece piece = merge_piece(a, std::move(upper), std::move(lower));
        return py::make_tuple(wrap<PyLweShortArray>(std::move(piece.switches)),
                              wrap<PyLweShortArray>(std::move(piece.bits)));
      });
  internal_function<Ref<PyLwePackedArray>, U64, U64>(
      m, "_benes_bits", {"data", "j", "real"},
      [](const std::vector<LwePacked>& data, std::uint64_t j, std::uint64_t real) {
        return wrap<PyLweShortArray>(bits_piece(data, j, real));
      });
}

void register_application_pieces(py::module_& m) {
  internal_function<Ref<PyLweShortArray>, Take<PyLwePackedArray>>(
      m, "_benes_column_unshuffle", {"column", "data"},
      [](const std::vector<LweShort>& column, std::vector<LwePacked> data) {
        // The column of switches is applied before the unshuffle, and the two halves come back as
        // (upper, lower).
        Halves<LwePacked> h = column_then_unshuffle(column, std::move(data), "benes column");
        return py::make_tuple(wrap<PyLwePackedArray>(std::move(h.upper)), wrap<PyLwePackedArray>(std::move(h.lower)));
      });
  internal_function<Ref<PyLweShortArray>, Take<PyLwePackedArray>, Take<PyLwePackedArray>>(
      m, "_benes_shuffle_column", {"column", "upper", "lower"},
      [](const std::vector<LweShort>& column, std::vector<LwePacked> upper, std::vector<LwePacked> lower) {
        // This is the opposite order of _benes_column_unshuffle: the halves are shuffled together
        // first, then the column is applied, giving one list.
        return wrap<PyLwePackedArray>(shuffle_then_column(column, std::move(upper), std::move(lower), "benes column"));
      });
  internal_function<Ref<PyLwePacked>>(m, "_benes_filler", {"first"}, [](const LwePacked& first) {
    // The filler is derived from the first element alone, so callers need not pass the whole list.
    return wrap<PyLwePacked>(padding_filler(first));
  });
  internal_function<Take<PyLwePackedArray>>(m, "_benes_widen", {"x"}, [](std::vector<LwePacked> x) {
    // widen_to_widest changes x in place, and the widened list is then moved into the result.
    widen_to_widest(x, "molvar_tfhe.cluster.apply");
    return wrap<PyLwePackedArray>(std::move(x));
  });
  internal_function<Take<PyLwePackedArray>>(m, "_radix_sort_input", {"x"}, [](std::vector<LwePacked> x) {
    return wrap<PyLwePackedArray>(radix_sort_input(std::move(x), "molvar_tfhe.cluster.sort"));
  });
}

void register_flat_forms(py::module_& m) {
  internal_function<Take<PyLweShortArray>, Take<PyLweShortArray>, Ref<PyBenes>, Ref<PyBenes>>(
      m, "_benes_join", {"switch_l", "switch_r", "left", "right"},
      [](std::vector<LweShort> switch_l, std::vector<LweShort> switch_r, const BenesFlat& left,
         const BenesFlat& right) {
        // Both switch columns are moved into the joined form, while the left and right
        // sub-networks are only read.
        return wrap<PyBenes>(join_flat(std::move(switch_l), std::move(switch_r), left, right));
      });
  internal_function<Ref<PyBenes>>(m, "_benes_node", {"net"}, [](const BenesFlat& net) {
    // Returns the kind name followed by the same four parts that _benes_join takes, in the same
    // order: switch_l, switch_r, left, right.
    FlatNode node = split_flat(net);
    return py::make_tuple(py::str(kind_name(node.kind)), wrap<PyLweShortArray>(std::move(node.switch_l)),
                          wrap<PyLweShortArray>(std::move(node.switch_r)), wrap<PyBenes>(std::move(node.left)),
                          wrap<PyBenes>(std::move(node.right)));
  });
  internal_function<Ref<PyBenesArray>>(m, "_benes_list", {"nets"}, [](const std::vector<BenesFlat>& nets) {
    // The networks are copied into separate PyBenes objects, so the array itself is left
    // unchanged.
    return wrap_list<PyBenes>(std::vector<BenesFlat>(nets));
  });
  internal_function<ListOf<PyBenes>>(m, "_benes_array", {"nets"}, [](std::vector<BenesFlat> nets) {
    // The list is moved back into one PyBenesArray with its order kept, the counterpart of
    // _benes_list.
    return wrap<PyBenesArray>(std::move(nets));
  });
}

}  // namespace

void register_benes_levels(py::module_& m) {
  register_construction_pieces(m);
  register_application_pieces(m);
  register_flat_forms(m);
}

}  // namespace molvar::binding
