// The short operations over whole lists: element i of a result is, word for word, what the
// single operation of short_ops.h gives for element i (the same linear steps, the same
// tables, the same lookups), but the lookups of all elements run as one batch
// (lookup/lookup_batch.h), which reads the keys once per group of lookups and keeps every
// thread of the pool busy. Operations that draw fresh constants (the subtractor's 4 and 1)
// draw them per element, as the single operation does, so their words differ from run to
// run like the single operation's; their values do not.
//
// No partial result: a second list shorter than the first is refused before any lookup
// (index_out_of_range of elementwise.h, naming `operation`); its surplus elements are
// ignored. An interrupted batch (runtime/interruption.h) loses all of its results.
//
// Thread safety: the functions hold no state; the inputs are only read. They may run on any
// thread that has keys.
#pragma once
#include <cstddef>
#include <vector>

#include "arith/short_tables.h"
#include "values/lwe_short.h"

namespace molvar {

using Shorts = std::vector<LweShort>;

// The two-operand short operations that have a list form.
enum class ShortOp { Add, Sub, Lt, Gt, Ge, Le, Mul, And, Or, Xor, Eq, Neq, Mod };

// op(a[i], b[i]) for every i of a, as short_add, short_sub, ..., short_mod give it.
Shorts short_op_each(ShortOp op, const Shorts& a, const Shorts& b, const char* operation);
// short_low_bit of every element.
Shorts short_low_bit_each(const Shorts& x, const char* operation);

// Every input through each table, as one batch: out[k][i] = table_lookup(inputs[i],
// tables[k]). Counts inputs.size() * tables.size() lookups; their outputs must fit in
// memory (fatal error naming `operation` before any lookup).
std::vector<Shorts> lookups_each(const Shorts& inputs, const std::vector<Table>& tables, const char* operation);

}  // namespace molvar
