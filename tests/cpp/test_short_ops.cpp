// Short ciphertexts, bootstrapped lookups, integer and packed forms, selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "arith/elementwise.h"
#include "arith/int_bits.h"
#include "arith/selection.h"
#include "arith/short_ops.h"
#include "fatal_message.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "runtime/interruption.h"
#include "scratch_dir.h"
#include "values/lwe_int.h"

using namespace molvar;

namespace {
using Shorts = std::vector<LweShort>;

// Wraps one output, or a pair with first before second, as a list, so every operation's results
// compare as one vector of decrypted values.
Shorts as_list(LweShort x) { return {std::move(x)}; }
Shorts as_list(std::pair<LweShort, LweShort> p) { return {std::move(p.first), std::move(p.second)}; }

// Any operation as one shape: its inputs from a list, its outputs (a pair in its order) as one.
template <class Out, class... In>
std::function<Shorts(const Shorts&)> outputs_of(Out (*f)(const In&...)) {
  // The inner template lambda expands x.at(0), x.at(1), … once per parameter of f. For example,
  // full_adder gets three arguments. A list shorter than the parameter count throws
  // std::out_of_range, and entries past it are ignored.
  return [f](const Shorts& x) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return as_list(f(x.at(I)...));
    }(std::index_sequence_for<In...>{});
  };
}

// in holds plaintexts that are encrypted just before run is called. want holds the decrypted
// outputs in as_list order.
struct ShortOpCase {
  const char* name;
  std::function<Shorts(const Shorts&)> run;
  std::vector<std::uint32_t> in, want;
};

// Decrypts in list order, so a pair is compared as (first, second).
std::vector<std::uint32_t> dec_all(const Shorts& v) {
  std::vector<std::uint32_t> out;
  for (const auto& c : v) out.push_back(decrypt_short(c));
  return out;
}
}  // namespace

// 32 reads 0 and 37 reads 5 (37 - 32), so the plaintext space is 32 values.
TEST(ShortCiphertext, EncodingWrapsModulo32) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 0}, {3, 3}, {15, 15}, {16, 16}, {31, 31}, {32, 0}, {37, 5}};
  for (auto [v, want] : cases) EXPECT_EQ(decrypt_short(encrypt_short(v)), want) << v;
}

// Addition wraps: 31 + 1 reads 0. The not_short results match 1 - x modulo 32, where 1 - 2 = -1
// reads 31.
TEST(ShortCiphertext, LinearOperations) {
  const LweShort a3 = encrypt_short(3), a15 = encrypt_short(15), a31 = encrypt_short(31);
  const LweShort a1 = encrypt_short(1), a0 = encrypt_short(0), a2 = encrypt_short(2);
  EXPECT_EQ(decrypt_short(add0(a3, a3)), 6u);
  EXPECT_EQ(decrypt_short(add0(a15, a1)), 16u);
  EXPECT_EQ(decrypt_short(add0(a31, a1)), 0u);
  EXPECT_EQ(decrypt_short(not_short(a0)), 1u);
  EXPECT_EQ(decrypt_short(not_short(a1)), 0u);
  EXPECT_EQ(decrypt_short(not_short(a2)), 31u);
  EXPECT_EQ(decrypt_short(scalar_mul_short(a3, 4)), 12u);
  EXPECT_EQ(decrypt_short(zero_ciphertext()), 0u);
  EXPECT_EQ(decrypt_short(one_ciphertext()), 1u);
}

TEST(ShortCiphertext, TrivialEncryptionsOfConstants) {
  // Noiseless: mask 0 and the body exactly v * delta (v modulo 32), under this thread's key
  // set, so that they enter lookups with values encrypted the usual way.
  for (std::uint64_t v : {0u, 3u, 15u, 31u, 37u}) {
    const LweShort t = trivial_short(v);
    EXPECT_EQ(t.key_set, key_context().fingerprint);
    EXPECT_EQ(t.data.size(), fhe::params::kBigLweDimension + 1);
    // The body is the value times 2^59, one thirty-second of 2^64. For example, 37 gives 37 % 32 =
    // 5, so the body is 5 << 59.
    EXPECT_EQ(t.data.back(), (v % 32) << 59) << v;
    // Every word except the last, the body, must be zero.
    EXPECT_EQ(std::count(t.data.begin(), t.data.end() - 1, 0u), static_cast<std::ptrdiff_t>(t.data.size() - 1));
    EXPECT_EQ(decrypt_short(t), v % 32);
  }
  // A trivial 2 plus an encrypted 1 reads 3, and a trivial 2 compared with an encrypted 1 works
  // too, so both forms mix in one operation.
  EXPECT_EQ(decrypt_short(short_add(trivial_short(2), encrypt_short(1))), 3u);
  EXPECT_EQ(decrypt_short(short_lt(encrypt_short(1), trivial_short(2))), 1u);
  // Digits of an integer constant: the low bits of v, zeros above its 64 bits.
  const LweInt t = trivial_int(0xB5, 8);
  // Eight bits at two bits per digit give four digits.
  EXPECT_EQ(t.v.size(), 4u);
  EXPECT_EQ(decrypt_int(t), 0xB5u);
  // Seventy bits give 35 digits, but v has only 64 bits, so digits 32 to 34 must read 0.
  const LweInt top = trivial_int(~std::uint64_t{0}, 70);
  ASSERT_EQ(top.v.size(), 35u);
  EXPECT_EQ(decrypt_int(top), ~std::uint64_t{0});
  for (std::size_t i = 32; i < 35; ++i) EXPECT_EQ(decrypt_short(top.v[i]), 0u) << i;
  EXPECT_EQ(decrypt_int(trivial_int(0x1F, 3)), 0xFu);  // two digits hold 4 bits
}

TEST(ShortCiphertext, DecryptionRoundsExactHalfUp) {
  // A trivial ciphertext whose phase sits exactly between 2 and 3 (bit 58 set) reads 3.
  LweShort x{fhe::lwe_trivial(2048, (std::uint64_t{2} << 59) + (std::uint64_t{1} << 58)),
             key_context().fingerprint};
  // The phase is 2 * 2^59 + 2^58, exactly half a step of 2^59 above 2, and it must read 3.
  EXPECT_EQ(decrypt_short(x), 3u);
}

TEST(ShortCiphertext, ValueOfAnotherKeySetIsRefused) {
  const LweShort own = encrypt_short(1);
  LweShort foreign = encrypt_short(2);
  // Flipping one bit makes the fingerprint differ from this thread's own.
  foreign.key_set ^= 1;  // as if made under another key set
  const std::string own_keys = "this thread's keys are key set ";
  const struct {
    const char* name;
    std::function<void()> f;
    const char* message;
  } cases[] = {
      {"decrypt", [&] { decrypt_short(foreign); }, "decrypt: the ciphertext was made under another key set"},
      {"add0", [&] { add0(own, foreign); }, "add0: the operands were made under different key sets"},
      {"subtraction", [&] { sub_short(foreign, own); }, "subtraction: the operands were made under different key sets"},
      {"NOT", [&] { not_short(foreign); }, "NOT: the ciphertext was made under another key set"},
      {"lookup", [&] { table_lookup(foreign, {1, 0}); }, "bootstrapped lookup: the ciphertext was made under another key set"},
      {"encrypted table", [&] { encrypted_table_lookup({own, foreign}, own); }, "encrypted table lookup: the ciphertext was made under another key set"},
      {"derived value", [&] { decrypt_short(scalar_mul_short(foreign, 2)); }, "decrypt: the ciphertext was made under another key set"},
  };
  // Each refusal's message must start with the text for that operation and also name this thread's
  // key set and key directory. The "derived value" row shows that scalar_mul_short passes the
  // foreign fingerprint on, so the refusal comes only at decrypt.
  for (const auto& c : cases) {
    const std::string m = fatal_message(c.f);
    EXPECT_TRUE(m.starts_with(c.message)) << c.name << ": " << m;
    EXPECT_NE(m.find(own_keys), std::string::npos) << c.name << ": " << m;
    EXPECT_NE(m.find(key_context().key_directory), std::string::npos) << c.name << ": " << m;
  }
  // Values of the thread's own set carry its fingerprint through every kind of operation.
  const LweShort looked_up = table_lookup(add0(own, own), {0, 1, 3});
  EXPECT_EQ(looked_up.key_set, key_context().fingerprint);
  EXPECT_EQ(decrypt_short(looked_up), 3u);
}

TEST(Lookup, PlainTables) {
  // Empty table: every input reads the filler 3. [5, 6] reduces modulo 4 and fills with 3.
  EXPECT_EQ(decrypt_short(table_lookup(encrypt_short(7), {})), 3u);
  // Input 0 takes entry 5, which reads 5 mod 4 = 1. Input 1 takes 6, which reads 2.
  EXPECT_EQ(decrypt_short(table_lookup(encrypt_short(0), {5, 6})), 1u);
  EXPECT_EQ(decrypt_short(table_lookup(encrypt_short(1), {5, 6})), 2u);
  EXPECT_EQ(decrypt_short(table_lookup(encrypt_short(9), {5, 6})), 3u);
  // Padding bit set: 17 reads the negated entry of 1.
  EXPECT_EQ(decrypt_short(short_low_bit(encrypt_short(17))), 31u);
  // Seventeen entries exceed the 4 * 4 = 16 slots, so building the table is fatal before any
  // lookup.
  EXPECT_EQ(fatal_message([] { generate_lut_plain(std::vector<std::uint64_t>(17, 0)); }),
            "generate_lut_plain: LUT size 17 exceeds message modulus 4 * carry_modulus 4");
}

// Sixteen entries fill every slot. For example, entry 5 is (35 + 3) % 4 = 2. One accumulator
// serves all sixteen inputs.
TEST(Lookup, EveryInputOfAFullTable) {
  std::vector<std::uint64_t> table(16);
  for (std::uint64_t v = 0; v < 16; ++v) table[v] = (7 * v + 3) % 4;
  const Accumulator acc = generate_lut_plain(table);
  for (std::uint32_t v = 0; v < 16; ++v)
    EXPECT_EQ(decrypt_short(bootstrapped_lookup(encrypt_short(v), acc)), table[v]) << v;
}

// One row per operation; pairs read (carry or borrow or high part, digit or low part).
TEST(ShortOps, CarriesComparisonsAndBitwise) {
  // Worked rows: carry_split 13 = 3 * 4 + 1 gives (3, 1). full_adder 3 + 3 + 1 = 7 gives carry 1
  // and digit 3. full_subtractor 1 - 2 - 1 = -2 gives borrow 1 and digit 2. short_mulc 9 = 2 * 4 +
  // 1 gives (2, 1), while short_mul keeps 1. short_mod by 0 reads 0.
  const std::vector<ShortOpCase> cases = {
      {"carry_split", outputs_of(carry_split), {13}, {3, 1}},
      {"full_adder", outputs_of(full_adder), {3, 3, 1}, {1, 3}},
      {"full_subtractor", outputs_of(full_subtractor), {1, 2, 1}, {1, 2}},
      {"short_add", outputs_of(short_add), {3, 2}, {1}},
      {"short_addc", outputs_of(short_addc), {2, 3}, {1, 1}},
      {"short_sub", outputs_of(short_sub), {1, 2}, {3}},
      {"short_subc", outputs_of(short_subc), {1, 2}, {1, 3}},
      {"short_lt", outputs_of(short_lt), {1, 2}, {1}},
      {"short_gt", outputs_of(short_gt), {1, 2}, {0}},
      {"short_ge", outputs_of(short_ge), {2, 2}, {1}},
      {"short_le", outputs_of(short_le), {3, 2}, {0}},
      {"short_mul", outputs_of(short_mul), {3, 3}, {1}},
      {"short_mulc", outputs_of(short_mulc), {3, 3}, {2, 1}},
      {"short_mod by 0", outputs_of(short_mod), {3, 0}, {0}},
      {"short_mod", outputs_of(short_mod), {3, 2}, {1}},
      {"short_and", outputs_of(short_and), {3, 2}, {2}},
      {"short_or", outputs_of(short_or), {1, 2}, {3}},
      {"short_xor", outputs_of(short_xor), {3, 1}, {2}},
      {"short_eq", outputs_of(short_eq), {2, 2}, {1}},
      {"short_neq", outputs_of(short_neq), {2, 2}, {0}},
  };
  // Inputs are encrypted fresh for each row. A failure prints the row name and its plaintext
  // inputs.
  for (const ShortOpCase& c : cases) {
    Shorts in;
    for (std::uint32_t v : c.in) in.push_back(encrypt_short(v));
    EXPECT_EQ(dec_all(c.run(in)), c.want) << c.name << " of " << ::testing::PrintToString(c.in);
  }
}

TEST(Selection, ConditionalSwap) {
  const LweShort x = encrypt_short(1), y = encrypt_short(2);
  for (std::uint32_t cond : {0u, 1u, 2u}) {
    auto [r, o] = conditional_swap(encrypt_short(cond), x, y);
    // 0 keeps the order, 1 swaps, 2 selects the empty third box.
    const std::uint32_t want_r = cond == 0 ? 1 : cond == 1 ? 2 : 0;
    EXPECT_EQ(decrypt_short(r), want_r) << cond;
    EXPECT_EQ(decrypt_short(o), 3 - want_r) << cond;
  }
}

TEST(IntegerForms, EncryptDecryptAndConversions) {
  // 13 is 0b1101, and its digits are listed low first: 01 reads 1, then 11 reads 3.
  EXPECT_EQ(dec_all(encrypt_int(13, 4).v), (std::vector<std::uint32_t>{1, 3}));
  // Three bits still take two digits, so all four bits of 13 survive.
  EXPECT_EQ(decrypt_int(encrypt_int(13, 3)), 13u);
  // A zero bit size gives no digits, and such a value decrypts to 0.
  EXPECT_TRUE(encrypt_int(5, 0).v.empty());
  EXPECT_EQ(decrypt_int(encrypt_int(5, 0)), 0u);
  const LweInt wide = encrypt_int(0xFFFFFFFFu, 40);
  // Forty bits give 20 two-bit digits.
  EXPECT_EQ(wide.v.size(), 20u);
  EXPECT_EQ(decrypt_int(wide), 0xFFFFFFFFu);
  // Packed elements hold four bits each, low nibble first: 0xAB gives 11, then 10.
  EXPECT_EQ(dec_all(encrypt_packed(0xAB, 8).v), (std::vector<std::uint32_t>{11, 10}));
  EXPECT_EQ(decrypt_packed(encrypt_packed(0xAB, 8)), 171u);

  // Recomposition of bits [1, 0, 1, 1, 1]: digits [1, 3, 1], value 29.
  std::vector<LweShort> bits;
  for (std::uint32_t b : {1u, 0u, 1u, 1u, 1u}) bits.push_back(encrypt_short(b));
  // Bits pair low first into digits: (1, 0) reads 1, (1, 1) reads 3, and the lone 1 reads 1.
  // bit_size keeps the count of 5 bits.
  const LweInt r = bits_to_int(bits);
  EXPECT_EQ(dec_all(r.v), (std::vector<std::uint32_t>{1, 3, 1}));
  EXPECT_EQ(r.bit_size, 5u);
  // Three bits need two digits. A bit size of 0 still yields one digit.
  EXPECT_EQ(short_to_int(encrypt_short(2), 3).v.size(), 2u);
  EXPECT_EQ(short_to_int(encrypt_short(2), 0).v.size(), 1u);

  // 54 = 0b110110 packs into nibbles 0110 = 6 and 0011 = 3. Unpacking gives four two-bit digits,
  // 2, 1, 3, 0, covering both whole nibbles.
  const LwePacked p = int_to_packed(encrypt_int(0b110110, 6));
  EXPECT_EQ(dec_all(p.v), (std::vector<std::uint32_t>{6, 3}));
  EXPECT_EQ(dec_all(packed_to_int(p).v), (std::vector<std::uint32_t>{2, 1, 3, 0}));
}

TEST(IntegerForms, BitAccessSliceAndErrors) {
  const LweInt x = encrypt_int(0b1101, 4);
  // 0b1101 has bit 2 set and bit 1 clear. Bits 1 to 3 slice to 0b110.
  EXPECT_EQ(decrypt_short(int_geti(x, 2)), 1u);
  EXPECT_EQ(decrypt_short(int_geti(x, 1)), 0u);
  EXPECT_EQ(decrypt_int(int_slice(x, 1, 4)), 0b110u);
  // Index 4 is past a 4-bit value, and an empty slice (start equals end) is refused; both are
  // fatal with exact messages.
  EXPECT_EQ(fatal_message([&] { int_geti(x, 4); }), "LweInt::geti: i 4\n");
  EXPECT_EQ(fatal_message([&] { int_slice(x, 3, 3); }), "LweInt::slice: start 3 end 3\n");
  // 0x80 has only bit 7 set, which lies in the second packed element.
  EXPECT_EQ(decrypt_short(packed_geti(encrypt_packed(0x80, 8), 7)), 1u);
  // Converting an empty LweInt is fatal; only the prefix of the message is checked.
  EXPECT_EQ(fatal_message([] { int_to_short(LweInt{}); }).rfind("LweInt::to_short", 0), 0u);
}

TEST(IntegerForms, PackedToBitsKeepsTheTopBitOfEachElement) {
  // 0xC9 = 1100 1001: both packed ciphertexts have their fourth bit set.
  const auto bits = packed_to_bits(encrypt_packed(0xC9, 8));
  // The bits of 0xC9 are listed low first, so 1001 comes first, then 1100.
  EXPECT_EQ(dec_all(bits), (std::vector<std::uint32_t>{1, 0, 0, 1, 0, 0, 1, 1}));
  EXPECT_EQ(dec_all(int_to_bits(encrypt_int(0b10110, 5))),
            (std::vector<std::uint32_t>{0, 1, 1, 0, 1}));
}

TEST(IntegerForms, FirstBitsAreTheBitsOfToBitWithoutTheLookupsOfTheRest) {
  // Digits 13 (not reduced), 2, 3: every bit read with the same tables as to_bit.
  LweInt x;
  x.bit_size = 6;
  // Digit 13 reads as its low two bits, 01, giving bits 1 then 0. Digits 2 and 3 give 0, 1 and 1,
  // 1.
  x.v = {encrypt_short(13), encrypt_short(2), encrypt_short(3)};
  const std::vector<LweShort> all = int_to_bits(x);
  ASSERT_EQ(dec_all(all), (std::vector<std::uint32_t>{1, 0, 0, 1, 1, 1}));
  // count -> lookups: one per bit read, none for the bits past count.
  const std::pair<std::size_t, std::uint64_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {6, 6}};
  // Each bit read costs exactly one lookup, so asking for count bits adds count to lookup_count.
  for (const auto& [count, lookups] : cases) {
    const std::uint64_t before = lookup_count();
    const std::vector<LweShort> first = int_to_first_bits(x, count);
    EXPECT_EQ(lookup_count() - before, lookups) << count;
    ASSERT_EQ(first.size(), count);
    // Equal ciphertext words, not just equal plaintexts, show the first bits come from the same
    // lookups as int_to_bits.
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(first[i].data, all[i].data) << count << " " << i;
  }
  const std::uint64_t before = lookup_count();
  // Seven bits of a 6-bit value are refused before any lookup runs, so the counter stays
  // unchanged.
  EXPECT_EQ(fatal_message([&] { int_to_first_bits(x, 7); }), "LweInt::to_bit: 6 bits for bit_size 7");
  EXPECT_EQ(lookup_count(), before);
  // One keyswitch for several tables gives each table's lookup exactly.
  const Accumulator low = generate_lut_plain({0, 1, 0, 1}), high = generate_lut_plain({0, 0, 1, 1, 2, 2});
  const std::vector<LweShort> both = bootstrapped_lookups(x.v[1], {&low, &high});
  ASSERT_EQ(both.size(), 2u);
  // The shared keyswitch must give ciphertexts word for word equal to separate lookups.
  EXPECT_EQ(both[0].data, bootstrapped_lookup(x.v[1], low).data);
  EXPECT_EQ(both[1].data, bootstrapped_lookup(x.v[1], high).data);
  EXPECT_EQ(both[1].key_set, key_context().fingerprint);
}

TEST(Selection, CmuxAndInPlaceSwaps) {
  const LweInt x = encrypt_int(5, 4), y = encrypt_int(9, 6);
  // With condition 1 the outputs come back as (y, x). Both take x's bit_size of 4, and 9 still
  // fits in 4 bits.
  auto [f, s] = cmux_int(encrypt_short(1), x, y);
  EXPECT_EQ(f.bit_size, 4u);
  EXPECT_EQ(s.bit_size, 4u);
  EXPECT_EQ(decrypt_int(f), 9u);
  EXPECT_EQ(decrypt_int(s), 5u);
  // Swapped, y's third digit has no partner among x's two digits, so the call is fatal.
  EXPECT_EQ(fatal_message([&] { cmux_int(encrypt_short(0), y, x); }),
            "cmux_int: index out of range: 2 >= 2");

  std::vector<LwePacked> v = {encrypt_packed(0x12, 8), encrypt_packed(0x34, 8)};
  // Condition 1 exchanges elements 0 and 1 in place.
  swap_packed_elements(encrypt_short(1), v, 0, 1);
  EXPECT_EQ(decrypt_packed(v[0]), 0x34u);
  EXPECT_EQ(decrypt_packed(v[1]), 0x12u);
  EXPECT_EQ(fatal_message([&] { swap_packed_elements(encrypt_short(1), v, 0, 2); }),
            "swap_packed_elements: index out of range: 2 >= 2");
  // The refused swap leaves the vector as it was.
  EXPECT_EQ(decrypt_packed(v[0]), 0x34u);
}

// Loops whose length an argument sets stop at Ctrl-C: the hook is asked before every
// element, so stopping at the k-th ask leaves k - 1 elements made and the rest not begun.
TEST(LongLoops, StopBeforeAnyElement) {
  // These are static because the captureless hook lambda, turned into a function pointer by unary
  // +, can reach no locals.
  static int asked, stop_at;
  const LweShort one = encrypt_short(1);
  const Shorts many(200, one);
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // Every loop here runs far more than 7 elements, so both stop points fall inside it.
  const Case cases[] = {
      {"encrypt_int", [] { encrypt_int(5, 400); }},
      {"encrypt_packed", [] { encrypt_packed(5, 800); }},
      {"short_to_int", [&] { short_to_int(one, 400); }},
      {"each", [&] { each(many, not_short); }},
      {"elementwise", [&] { elementwise(many, many, "add", short_add); }},
  };
  for (const Case& c : cases)
    for (int k : {1, 7}) {
      asked = 0;
      stop_at = k;
      // The hook returns true on its k-th call. k = 1 stops before the first element, and k = 7
      // stops after six.
      InterruptibleScope scope(+[] { return ++asked >= stop_at; });
      EXPECT_THROW(c.run(), Interrupted) << c.name << ", stopped at ask " << k;
      // asked equal to k shows the hook is not called again once it returns true.
      EXPECT_EQ(asked, k) << c.name;
    }
}
