// The element-wise integer operations over whole lists: element i of a result is what the
// single operation of int_arith.h gives for element i (the same linear steps, the same
// tables, the same lookups, so the same words), but the ripples of all elements run in
// lockstep: step k of every element that has one (a full adder, a full subtractor, an
// equality step, or the step through a digit only the longer operand has) goes into one
// batch of lookups (lookup/lookup_batch.h). A list of n elements of d digits thus costs d
// rounds of n-wide batches instead of n * d rounds of single lookups; elements of different
// widths simply drop out of the rounds they have no step in.
//
// The subtractor draws fresh constants (the 4 and the 1 of full_subtractor) per element and
// per digit, as the single operation does, so the words of sub and of the ordered
// comparisons differ from run to run like the single operation's; their values do not.
//
// No partial result: a right list shorter than the left is refused before any lookup
// (index_out_of_range of elementwise.h, naming `operation`); its surplus elements are
// ignored. What the rounds hold at once (the digits of the results, each element's running
// carry, borrow or flag, one round's inputs, outputs and encrypted tables) must fit in
// memory: a fatal error naming `operation` before any lookup otherwise. An interrupted batch
// (runtime/interruption.h) loses the whole operation.
//
// Thread safety: the functions hold no state; the inputs are only read. They may run on any
// thread that has keys.
#pragma once
#include <vector>

#include "arith/short_ops_each.h"
#include "values/lwe_int.h"

namespace molvar {

using Ints = std::vector<LweInt>;

// int_add(a[i], b[i]) and int_sub(a[i], b[i]) for every i of a: the width of a[i], the
// final carry or borrow dropped.
Ints int_add_each(const Ints& a, const Ints& b, const char* operation);
Ints int_sub_each(const Ints& a, const Ints& b, const char* operation);

// The comparisons of int_arith.h as integers, the shorter operand zero-extended.
enum class IntCompare { Eq, Neq, Lt, Le, Gt, Ge };

// lwe_eq_int(a[i].v, b[i].v), lwe_neq_int, lwe_lt_int, ... for every i of a.
Shorts int_compare_each(IntCompare op, const Ints& a, const Ints& b, const char* operation);

}  // namespace molvar
