"""Computing on encrypted data with LWE-based fully homomorphic encryption.

Types for the extension module _molvar_tfhe; docs/api.md is the reference with examples.

Terms used below:

* A short value is what one PyLweShort encrypts: 0 to 15 (a 2-bit message with room for
  2 carry bits); 16 to 31 set the padding bit and are no longer read correctly by lookups.
  Two-operand short operations read their operands as digits below 4.
* A bit is a short value 0 or 1 (comparison results, conditions, network switches).
* Cost is counted in bootstrapped lookups (one programmable bootstrapping each, a few
  milliseconds); d is the number of digits of the receiver (bit_size / 2 rounded up).
  Plain additions, NOT, copies and re-groupings of digits cost no lookup.
* FatalError is binding_runtime.FatalError, raised when an operation refuses its input
  (a message naming the operation) or cannot read its key files. It derives from
  BaseException, not Exception: catch it by name (`from binding_runtime import
  FatalError` once _molvar_tfhe is imported) or with `except BaseException`. Nothing is
  changed when it is raised. It pickles, so one raised in a worker process reaches the
  parent with its message.
* Encrypted values (PyLweShort, PyLweInt, PyLwePacked) have no truth value: bool(), `if`,
  `not`, `and`/`or` and what relies on them (sorted(), min(), `in` over integers) raise
  TypeError. Decrypt with dec(), or select without decrypting with cmux, cmux_int or
  cmux_packed. The list classes are true when non-empty.
* Operators of PyLweShort and PyLweInt also take a plain int on either side (`x + 3`,
  `100 > x`), as a noiseless encryption of the constant; a negative one or one above the
  limit (15 for short values, 2**64 - 1 for integers) is a ValueError naming the operator
  and the value.
* Arguments of the wrong type raise TypeError; integers out of range (negative, or at or
  above 2**32 for values, 2**64 for sizes and indices) raise OverflowError.
* Every call holds the interpreter lock for its whole duration. The first call that needs
  keys on a thread loads them from ./keys under the working directory, or generates and
  stores them there (about 250 MB, a few seconds), printing its progress.
"""

from typing import Callable, Iterator, NoReturn, Sequence, final, overload

__all__ = [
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

__version__: str

@final
class PyLweShort:
    """One encrypted short value (0 to 15; see the module's notes)."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. ValueError when its ciphertexts belong to different key sets."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyLweShort:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyLweShort], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyLweShort:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyLweShort:
        """An independent copy."""
    def __new__(cls, v: int) -> PyLweShort:
        """Encrypts v (0 <= v < 2**32) as a short value; values of 32 and more wrap modulo
        32. Costs no lookup. The first encryption on a thread loads or generates the keys.
        OverflowError outside [0, 2**32), TypeError for a non-integer."""
    def dec(self) -> int:
        """The decrypted value, rounded, in [0, 32). Costs no lookup."""
    def clone(self) -> PyLweShort:
        """An independent copy. Costs no lookup."""
    def add0(self, other: PyLweShort) -> PyLweShort:
        """The plain sum of the two values, without a lookup and without a carry: the sum
        must stay below 16 for later lookups to read it. Costs no lookup."""
    def add(self, other: PyLweShort) -> PyLweShort:
        """(self + other) mod 4 for a sum below 16, the carry dropped. Costs 2 lookups (the
        carry is computed as well)."""
    def addc(self, other: PyLweShort) -> tuple[PyLweShort, PyLweShort]:
        """(carry, digit) = ((self + other) // 4, (self + other) % 4) for a sum below 16.
        Costs 2 lookups."""
    def sub(self, other: PyLweShort) -> PyLweShort:
        """(self - other) mod 4 for digits below 4, the borrow dropped. Costs 2 lookups."""
    def subc(self, other: PyLweShort) -> tuple[PyLweShort, PyLweShort]:
        """(borrow, digit): borrow is 1 exactly when self < other, digit is
        (self - other) mod 4; digits below 4. Costs 2 lookups."""
    def lt(self, other: PyLweShort) -> PyLweShort:
        """The bit self < other, for digits below 4. Costs 2 lookups (a subtraction)."""
    def gt(self, other: PyLweShort) -> PyLweShort:
        """The bit self > other, for digits below 4. Costs 2 lookups."""
    def ge(self, other: PyLweShort) -> PyLweShort:
        """The bit self >= other, for digits below 4. Costs 2 lookups."""
    def le(self, other: PyLweShort) -> PyLweShort:
        """The bit self <= other, for digits below 4. Costs 2 lookups."""
    def mul(self, other: PyLweShort) -> PyLweShort:
        """(self * other) mod 4, for digits below 4. Costs 2 lookups (the high digit is
        computed as well)."""
    def mulc(self, other: PyLweShort) -> tuple[PyLweShort, PyLweShort]:
        """(high, low) = ((self * other) // 4, (self * other) % 4), for digits below 4.
        Costs 2 lookups."""
    def _not(self) -> PyLweShort:
        """1 - self: NOT of a bit (other values wrap modulo 32). Costs no lookup."""
    def xor(self, other: PyLweShort) -> PyLweShort:
        """Bitwise XOR of two digits below 4. Costs 1 lookup."""
    def _and(self, other: PyLweShort) -> PyLweShort:
        """Bitwise AND of two digits below 4. Costs 1 lookup."""
    # `or` is a method as well (a keyword, so it has no declaration here): bitwise OR of two
    # digits below 4, 1 lookup; call it as getattr(a, "or")(b) or write a | b.
    def cmux(self, x: PyLweShort, y: PyLweShort) -> tuple[PyLweShort, PyLweShort]:
        """Conditional swap with self as the condition bit: (x, y) when self encrypts 0,
        (y, x) when it encrypts 1. Both values come back, so nothing shows which case
        happened; the first item alone is a selection. x and y are short values below 16;
        a condition other than 0 or 1 gives meaningless results. Costs 1 lookup (a lookup
        in a table of the two ciphertexts)."""
    def cmux_int(self, x: PyLweInt, y: PyLweInt) -> tuple[PyLweInt, PyLweInt]:
        """Conditional swap of two integers with self as the condition bit: (x, y) for 0,
        (y, x) for 1, digit by digit; both results have x's bit_size. Costs 1 lookup per
        digit of x. FatalError when y has fewer digits than x."""
    def cmux_packed(self, x: PyLwePacked, y: PyLwePacked) -> tuple[PyLwePacked, PyLwePacked]:
        """Conditional swap of two packed integers with self as the condition bit, as
        cmux_int. Costs 1 lookup per packed ciphertext of x. FatalError when y has fewer
        packed ciphertexts than x."""
    def to_int(self, bitsize: int) -> PyLweInt:
        """An integer of the given bit_size whose lowest digit is self (a digit below 4) and
        whose other digits are 0. Costs no lookup."""
    def __str__(self) -> str:
        """'[v]' with v the decrypted value."""
    def __bool__(self) -> NoReturn:
        """Always raises TypeError: the value is encrypted. Use dec(), or cmux to select."""
    def __invert__(self) -> PyLweShort:
        """~a: _not()."""
    def __add__(self, other: PyLweShort | int) -> PyLweShort:
        """a + b: add() (digit only). b may be a constant 0 to 15 (also in the reflected
        forms below), encrypted without noise and read as an encrypted b would be."""
    def __radd__(self, other: int) -> PyLweShort:
        """c + a for a constant c: add() of c and a."""
    def __sub__(self, other: PyLweShort | int) -> PyLweShort:
        """a - b: sub() (digit only)."""
    def __rsub__(self, other: int) -> PyLweShort:
        """c - a for a constant c."""
    def __mul__(self, other: PyLweShort | int) -> PyLweShort:
        """a * b: mul() (low digit)."""
    def __rmul__(self, other: int) -> PyLweShort:
        """c * a for a constant c."""
    def __mod__(self, other: PyLweShort) -> PyLweShort:
        """a % b: self mod other for digits below 4, 0 when other is 0. Costs 1 lookup."""
    def __and__(self, other: PyLweShort | int) -> PyLweShort:
        """a & b: _and()."""
    def __rand__(self, other: int) -> PyLweShort:
        """c & a for a constant c."""
    def __or__(self, other: PyLweShort | int) -> PyLweShort:
        """a | b: bitwise OR of two digits below 4. Costs 1 lookup."""
    def __ror__(self, other: int) -> PyLweShort:
        """c | a for a constant c."""
    def __xor__(self, other: PyLweShort | int) -> PyLweShort:
        """a ^ b: xor()."""
    def __rxor__(self, other: int) -> PyLweShort:
        """c ^ a for a constant c."""
    def __lt__(self, other: PyLweShort | int) -> PyLweShort:
        """a < b: lt(), an encrypted bit, not a bool. A constant on the left (3 > a) comes
        here as its reflection (a < 3)."""
    def __le__(self, other: PyLweShort | int) -> PyLweShort:
        """a <= b: le()."""
    def __gt__(self, other: PyLweShort | int) -> PyLweShort:
        """a > b: gt()."""
    def __ge__(self, other: PyLweShort | int) -> PyLweShort:
        """a >= b: ge()."""
    @overload  # type: ignore[override, misc]
    def __eq__(self, other: int) -> PyLweShort:
        """a == c for a constant c: the encrypted bit [a = c] (1 lookup). Between two
        short values == is the interpreter's identity comparison."""
    @overload
    def __eq__(self, other: object) -> bool:
        """a == b for anything else: the interpreter's identity comparison."""
    @overload  # type: ignore[override, misc]
    def __ne__(self, other: int) -> PyLweShort:
        """a != c for a constant c: the encrypted bit [a != c] (1 lookup). Between two
        short values != is the interpreter's identity comparison."""
    @overload
    def __ne__(self, other: object) -> bool:
        """a != b for anything else: the interpreter's identity comparison."""

@final
class PyLweInt:
    """An encrypted unsigned integer of bit_size bits, two bits per short ciphertext
    (digits, least significant first)."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. ValueError when its ciphertexts belong to different key sets, and for an
        integer with fewer digits than its bit size needs (a product with an empty integer)."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyLweInt:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyLweInt], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyLweInt:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyLweInt:
        """An independent copy."""
    def __new__(cls, v: int, bit_size: int) -> PyLweInt:
        """Encrypts v (0 <= v < 2**32) as bit_size / 2 (rounded up) digits of two bits
        each, taken from the low bits of v (for an odd bit_size the top digit still takes
        two bits of v). Costs no lookup. OverflowError outside [0, 2**32) or for a
        negative bit_size."""
    def dec(self) -> int:
        """The decrypted value (each digit read modulo 4), its low 32 bits. Costs no
        lookup."""
    def get_bit_size(self) -> int:
        """The bit size."""
    def clone(self) -> PyLweInt:
        """An independent copy. Costs no lookup."""
    def geti(self, ith: int) -> PyLweShort:
        """Bit ith (0 is the least significant) as an encrypted bit. Costs 1 lookup.
        FatalError 'LweInt::geti: i {ith}' when ith >= bit_size."""
    def getitem(self, ith: int) -> PyLweShort:
        """The same as geti(ith)."""
    def slice(self, start: int, stop: int, step: int) -> PyLweInt:
        """Bits start to stop - 1 as an integer of stop - start bits; step is accepted and
        not used. Costs stop - start lookups. FatalError 'LweInt::slice: start {start} end
        {stop}' unless start < stop <= bit_size."""
    def to_bit(self) -> PyLweShortArray:
        """The bit_size bits, least significant first. Costs 2 lookups per digit (one per
        bit, all run as one batch)."""
    def to_packed(self) -> PyLwePacked:
        """The same value, four bits per short ciphertext (two digits combined linearly).
        Costs no lookup."""
    def to_short(self) -> PyLweShort:
        """A copy of the lowest digit. Costs no lookup. FatalError for an integer without
        digits (bit_size 0)."""
    def add(self, other: PyLweInt) -> PyLweInt:
        """self + other, wrapping modulo 4**d (2**bit_size for an even bit_size); the
        result has self's bit_size and the carry out is dropped. Costs 2 lookups per digit
        (ripple carry). A shorter other counts as zero-extended; digits of a longer other
        beyond self's are not read."""
    def sub(self, other: PyLweInt) -> PyLweInt:
        """self - other, wrapping modulo 4**d, the borrow dropped; other read as for add().
        Costs 2 lookups per digit."""
    def addc(self, other: PyLweInt) -> tuple[PyLweShort, PyLweInt]:
        """(carry, sum): the sum as add() and the carry out of the top digit as a bit.
        Costs 2 lookups per digit."""
    def subc(self, other: PyLweInt) -> tuple[PyLweShort, PyLweInt]:
        """(borrow, difference): the difference as sub() and the borrow bit, 1 exactly when
        self < other mod 4**d (other read as for add()). Costs 2 lookups per digit."""
    def eq(self, other: PyLweInt) -> PyLweShort:
        """The bit self == other. Comparisons read both values whatever their widths (the
        shorter counts as zero-extended): 2 lookups per digit both have, 1 per digit only
        one of them has."""
    def __neq__(self, other: PyLweInt) -> PyLweShort:
        """The bit self != other, an ordinary method (NOT of eq()). Costs as eq()."""
    def lt(self, other: PyLweInt) -> PyLweShort:
        """The bit self < other (a full subtraction). Costs as eq()."""
    def gt(self, other: PyLweInt) -> PyLweShort:
        """The bit self > other (a full subtraction of self from other). Costs as eq()."""
    def ge(self, other: PyLweInt) -> PyLweShort:
        """The bit self >= other (NOT of lt()). Costs as eq()."""
    def le(self, other: PyLweInt) -> PyLweShort:
        """The bit self <= other (NOT of gt()). Costs as eq()."""
    def xor(self, other: PyLweInt) -> PyLweInt:
        """Bitwise XOR. Costs 1 lookup per digit. FatalError 'lwe_xor_int: length mismatch
        {a} {b}' when the digit counts differ."""
    def _mod(self, other: PyLweInt) -> PyLweInt:
        """The lowest digit of self modulo the lowest digit of other (0 when that digit is
        0), the other digits 0: a remainder only for values below 4. Costs 1 lookup.
        FatalError when either has no digits."""
    def mul(self, other: PyLweInt) -> PyLweInt:
        """The full product, of bit_size self.bit_size + other.bit_size + 2 (nothing
        wraps). Schoolbook: costs 6*da*db + 2*db lookups for da and db digits (400 for two
        16-bit integers, 1568 for two 32-bit ones)."""
    def mod_pow2(self, other: int) -> PyLweInt:
        """self mod 2**other, as an integer of bit_size other. Costs 1 lookup when other is
        odd, none when it is even. FatalError 'mod_pow2: range end ...' when self has fewer
        than other / 2 (rounded up) digits."""
    def lshift(self, shift: int) -> PyLweInt:
        """self shifted left by shift bits within its bit_size (bits shifted out are lost).
        Costs no lookup for an even shift, 2 lookups per digit for an odd one."""
    def rshift(self, shift: int) -> PyLweInt:
        """self shifted right by shift bits. Costs no lookup for an even shift, 2 lookups
        per digit for an odd one."""
    def onehot(self) -> list[PyLweShort]:
        """The one-hot list of self: 2**bit_size entries, entry i encrypting 1 where self
        holds i and 0 elsewhere. Up to 11 bits one pass of index pieces; 12 to 22 bits split
        into the 11 low bits and the rest, through the prefix-sum key set for 4 pieces
        (./keys/pksk_ring2ring_onehot_encode_16_4.bin, made on first use, about 1 GB).
        FatalError 'lwe_onehot: width {w} exceeds 22' above 22 bits, and before any work
        when the list cannot fit in memory (it names the bytes needed and available)."""
    def onehot2(self, b: PyLweShort) -> list[PyLweShort]:
        """The one-hot list of self (up to 11 bits) with b's value in place of 1: 2**c
        entries, c the bits the index pieces cover (16 for 4 bits, 128 for 5 to 7); entries
        past 2**bit_size are 0. Uses the ring-to-ring path when the prefix-sum key file of
        its piece count exists, never making one. FatalError 'Cannot decompose width {w}
        with limit 11' above 11 bits."""
    def __str__(self) -> str:
        """'[v]' with v the value dec() returns."""
    def __bool__(self) -> NoReturn:
        """Always raises TypeError: the value is encrypted. Use dec(), or cmux_int to
        select."""
    def __add__(self, other: PyLweInt | int) -> PyLweInt:
        """a + b: add(). b may be a constant 0 to 2**64 - 1 (also in the reflected forms
        below), encrypted without noise at a's width: the result has a's width."""
    def __radd__(self, other: int) -> PyLweInt:
        """c + a for a constant c, of a's width."""
    def __sub__(self, other: PyLweInt | int) -> PyLweInt:
        """a - b: sub()."""
    def __rsub__(self, other: int) -> PyLweInt:
        """c - a for a constant c, wrapping at a's width."""
    def __mul__(self, other: PyLweInt | int) -> PyLweInt:
        """a * b: mul() (the full product). A constant counts with the digits its value
        needs (at least one), so c * a has a.bit_size + 2 * digits + 2 bits."""
    def __rmul__(self, other: int) -> PyLweInt:
        """c * a for a constant c, as a * c."""
    def __mod__(self, other: PyLweInt) -> PyLweInt:
        """a % b: _mod()."""
    def __xor__(self, other: PyLweInt | int) -> PyLweInt:
        """a ^ b: xor(); a constant is taken at a's width."""
    def __rxor__(self, other: int) -> PyLweInt:
        """c ^ a for a constant c."""
    def __lshift__(self, other: int) -> PyLweInt:
        """a << s: lshift(s)."""
    def __rshift__(self, other: int) -> PyLweInt:
        """a >> s: rshift(s)."""
    def __lt__(self, other: PyLweInt | int) -> PyLweShort:
        """a < b: lt(), an encrypted bit, not a bool. A constant compares by value with the
        digits it needs; on the left (100 > a) it comes here as the reflection (a < 100)."""
    def __le__(self, other: PyLweInt | int) -> PyLweShort:
        """a <= b: le()."""
    def __gt__(self, other: PyLweInt | int) -> PyLweShort:
        """a > b: gt()."""
    def __ge__(self, other: PyLweInt | int) -> PyLweShort:
        """a >= b: ge()."""
    def __eq__(self, other: PyLweInt | int) -> PyLweShort:  # type: ignore[override]
        """a == b: eq(), an encrypted bit, not a bool. With another type, the
        interpreter's identity comparison (False)."""
    def __ne__(self, other: PyLweInt | int) -> PyLweShort:  # type: ignore[override]
        """a != b: the encrypted bit __neq__(b), not a bool."""

@final
class PyLwePacked:
    """An encrypted unsigned integer of bit_size bits, four bits per short ciphertext (least
    significant first): the dense form that networks permute."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. Calibrated pieces (PyLargeLUT.calibrate) have a form of their own, which
        keeps the piece layout they were made for. ValueError when its ciphertexts belong to
        different key sets."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyLwePacked:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyLwePacked], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyLwePacked:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyLwePacked:
        """An independent copy."""
    def __new__(cls, v: int, bit_size: int) -> PyLwePacked:
        """Encrypts v (0 <= v < 2**32) as bit_size / 4 (rounded up) short values of four
        bits each (0 to 15), taken from the low bits of v. Costs no lookup. OverflowError
        outside [0, 2**32) or for a negative bit_size."""
    def dec(self) -> int:
        """The decrypted value (each short value read modulo 16), its low 32 bits. Costs no
        lookup."""
    def clone(self) -> PyLwePacked:
        """An independent copy. Costs no lookup."""
    def get_bit_size(self) -> int:
        """The bit size."""
    def geti(self, ith: int) -> PyLweShort:
        """Bit ith as an encrypted bit. Costs 1 lookup. FatalError 'LwePacked::geti: i
        {ith}' when ith >= bit_size."""
    def to_bit(self) -> PyLweShortArray:
        """The bit_size bits, least significant first. Costs bit_size lookups."""
    def to_int(self) -> PyLweInt:
        """The same value as an integer of two-bit digits. Costs 2 lookups per packed
        ciphertext."""
    def __str__(self) -> str:
        """'[v]' with v the value dec() returns."""
    def __getitem__(self, i: int) -> PyLweShort:
        """p[i]: geti(i)."""
    def __setitem__(self, i: object, x: object) -> NoReturn:
        """Always raises TypeError: the bits of a packed integer are read only."""
    def __delitem__(self, i: object) -> NoReturn:
        """Always raises NotImplementedError."""
    def __iter__(self) -> Iterator[PyLweShort]:
        """The bits 0 to bit_size - 1 in order (1 lookup each), then stops."""
    def __bool__(self) -> NoReturn:
        """Always raises TypeError: the value is encrypted. Use dec(), or cmux_packed to
        select."""

@final
class PyLargeLUT:
    """A public lookup table of up to 2048 entries of 64 bits, evaluated on an encrypted
    index of up to 11 bits. The index width is ceil(log2(len(f_table))) (64 for an empty
    table, which no index can reach), cut into pieces of at most 4 bits; each output digit
    has one accumulator polynomial. Read an entry in two steps: calibrate the encrypted
    index (calibrate or calibrate_bit), then lookup the calibrated pieces; a calibration can
    be used for any number of lookups in the same table."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. ValueError when its ciphertexts belong to different key sets."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyLargeLUT:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyLargeLUT], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyLargeLUT:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyLargeLUT:
        """An independent copy."""
    def __new__(cls, f_table: Sequence[int], v_width: int) -> PyLargeLUT:
        """Builds the table from f_table (unsigned 64-bit integers) for outputs of v_width
        bits (ceil(v_width / 4) digits; digits past 64 bits repeat the low ones). No
        bootstrapped lookup; loads the thread's keys on first use. FatalError for an empty
        table or one longer than 2048 entries ("Cannot decompose width W with limit 11"),
        a one-entry table with v_width > 0, or a v_width whose accumulators do not fit in
        memory."""
    def calibrate(self, message: PyLweInt) -> PyLwePacked:
        """The calibrated pieces of the encrypted index message, as a PyLwePacked meant only
        as the argument of lookup (its bit size is message's; it does not decrypt to a
        meaningful value). The pieces record the table's piece layout: any table of the
        same layout reads them, also after pickling or in another process. Index bits above
        the table's index width are ignored, missing ones count as 0. Cost: the
        integer-to-bits conversion of message (2 lookups per 2-bit digit) plus one lookup
        per in-box correction (6 for an 11-bit index) and one keyswitch per piece.
        FatalError for a one-entry table (no pieces)."""
    def calibrate_bit(self, message: PyLweShortArray) -> PyLwePacked:
        """Like calibrate, from encrypted bits (each 0 or 1, least significant first): no
        conversion lookups, only the in-box corrections (6 lookups for an 11-bit index)."""
    def lookup(self, message_calibrated_keyswitched: PyLwePacked) -> PyLwePacked:
        """The table entry at the calibrated index, cut to v_width bits, as a PyLwePacked of
        ceil(v_width / 4) digits; an index past the end of the table reads 0. Each digit is
        one blind rotation per piece with a packing between two rotations (about 16 plain
        lookups for an 8-bit output from 2048 entries); the digits run in parallel on the
        pool. FatalError, naming both piece layouts, for pieces calibrated by a table of
        another layout, and for a PyLwePacked that holds no calibrated pieces."""

@final
class PyLweShortArray:
    """An ordered list of short ciphertexts. Element access reads and writes copies; indices
    are unsigned (no negative indices, no slices); an index at or beyond the end is a
    FatalError, not IndexError. Element-wise operations run on self's elements in order;
    a shorter right operand is a FatalError before any lookup, surplus elements of a longer
    one are ignored."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. ValueError when its ciphertexts belong to different key sets."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyLweShortArray:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyLweShortArray], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyLweShortArray:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyLweShortArray:
        """An independent copy."""
    def __new__(cls, a: Sequence[PyLweShort]) -> PyLweShortArray:
        """Copies of the items of a (any sequence but str), in order. TypeError naming the
        first item of another type."""
    def copy(self) -> PyLweShortArray:
        """An independent copy."""
    def dup(self) -> PyLweShortArray:
        """The same as copy()."""
    def len(self) -> int:
        """The number of elements."""
    def getitem(self, i: int) -> PyLweShort:
        """A copy of element i. FatalError when i >= len."""
    def setitem(self, i: int, x: PyLweShort) -> None:
        """Element i := a copy of x. FatalError when i >= len (nothing changes)."""
    def concat(self, other: PyLweShortArray) -> PyLweShortArray:
        """The elements of self, then those of other."""
    def slice(self, start: int, end: int, step: int) -> PyLweShortArray:
        """Elements start, start + step, ... below end. A negative start or end counts once
        from the end. With step 1 a range outside [0, len] or start > end is a FatalError;
        with another step an index reached outside the list is a FatalError, start >= end
        gives an empty list, and step 0 is refused (FatalError)."""
    def mul(self, other: int) -> PyLweShortArray:
        """The elements repeated other times (0 gives an empty list). FatalError when the
        length of the result overflows or its allocation fails."""
    def add(self, other: PyLweShortArray) -> PyLweShortArray:
        """Element-wise add() (digit of the sum). Costs 2 lookups per element."""
    def sub(self, other: PyLweShortArray) -> PyLweShortArray:
        """Element-wise sub(). Costs 2 lookups per element."""
    def eq(self, other: PyLweShortArray) -> PyLweShortArray:
        """Element-wise equality bits of digits below 4. Costs 1 lookup per element."""
    def lt(self, other: PyLweShortArray) -> PyLweShortArray:
        """Element-wise lt() bits. Costs 2 lookups per element."""
    def le(self, other: PyLweShortArray) -> PyLweShortArray:
        """Element-wise le() bits. Costs 2 lookups per element."""
    def gt(self, other: PyLweShortArray) -> PyLweShortArray:
        """Element-wise gt() bits. Costs 2 lookups per element."""
    def ge(self, other: PyLweShortArray) -> PyLweShortArray:
        """Element-wise ge() bits. Costs 2 lookups per element."""
    # `and`, `or` and `not` are methods as well (keywords, so they have no declarations
    # here): element-wise AND, OR (1 lookup per element) and NOT (no lookup); write
    # a & b, a | b and ~a instead.
    def xor(self, other: PyLweShortArray) -> PyLweShortArray:
        """Element-wise XOR of digits below 4. Costs 1 lookup per element."""
    def get0(self) -> PyLweShortArray:
        """The lowest bit of every element (values below 16). Costs 1 lookup per element."""
    def to_int(self) -> PyLweInt:
        """The elements, bits with element 0 the least significant, recomposed into an
        integer of bit_size len. Costs no lookup."""
    def __len__(self) -> int:
        """len(a)."""
    def __getitem__(self, i: int) -> PyLweShort:
        """a[i]: getitem(i)."""
    def __setitem__(self, i: int, x: PyLweShort) -> None:
        """a[i] = x: setitem(i, x)."""
    def __delitem__(self, i: object) -> NoReturn:
        """Always raises NotImplementedError."""
    def __iter__(self) -> Iterator[PyLweShort]:
        """Copies of the elements in order."""
    def __str__(self) -> str:
        """'[v0, v1, ...]' with the decrypted elements; '[]' when empty."""
    def __invert__(self) -> PyLweShortArray:
        """~a: element-wise NOT (1 - x). Costs no lookup."""
    def __add__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a + b: add()."""
    def __sub__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a - b: sub()."""
    def __mul__(self, other: int) -> PyLweShortArray:
        """a * n: mul(n), repetition."""
    def __and__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a & b: element-wise AND of digits below 4. Costs 1 lookup per element."""
    def __or__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a | b: element-wise OR of digits below 4. Costs 1 lookup per element."""
    def __xor__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a ^ b: xor()."""
    def __matmul__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a @ b: concat(b)."""
    def __lt__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a < b: lt()."""
    def __le__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a <= b: le()."""
    def __gt__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a > b: gt()."""
    def __ge__(self, other: PyLweShortArray) -> PyLweShortArray:
        """a >= b: ge()."""
    def __eq__(self, other: PyLweShortArray) -> PyLweShortArray:  # type: ignore[override]
        """a == b: eq(), a list of encrypted bits."""
    def __ne__(self, other: PyLweShortArray) -> PyLweShortArray:  # type: ignore[override]
        """a != b: element-wise inequality bits of digits below 4. Costs 1 lookup per
        element."""

@final
class PyLweIntArray:
    """An ordered list of encrypted integers (widths may differ). Element access and failures
    as PyLweShortArray."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. ValueError when its ciphertexts belong to different key sets."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyLweIntArray:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyLweIntArray], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyLweIntArray:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyLweIntArray:
        """An independent copy."""
    def __new__(cls, a: Sequence[PyLweInt]) -> PyLweIntArray:
        """Copies of the items of a, in order."""
    def copy(self) -> PyLweIntArray:
        """An independent copy."""
    def dup(self) -> PyLweIntArray:
        """The same as copy()."""
    def len(self) -> int:
        """The number of elements."""
    def getitem(self, i: int) -> PyLweInt:
        """A copy of element i. FatalError when i >= len."""
    def setitem(self, i: int, x: PyLweInt) -> None:
        """Element i := a copy of x. FatalError when i >= len (nothing changes)."""
    def concat(self, other: PyLweIntArray) -> PyLweIntArray:
        """The elements of self, then those of other."""
    def slice(self, start: int, end: int, step: int) -> PyLweIntArray:
        """As PyLweShortArray.slice."""
    def add(self, other: PyLweIntArray) -> PyLweIntArray:
        """Element-wise PyLweInt.add. Costs 2 lookups per digit of each element."""
    def sub(self, other: PyLweIntArray) -> PyLweIntArray:
        """Element-wise PyLweInt.sub. Costs 2 lookups per digit of each element."""
    def eq(self, other: PyLweIntArray) -> PyLweShortArray:
        """Element-wise equality bits. Costs 2 lookups per digit of each element."""
    def lt(self, other: PyLweIntArray) -> PyLweShortArray:
        """Element-wise lt bits. Costs 2 lookups per digit of each element."""
    def le(self, other: PyLweIntArray) -> PyLweShortArray:
        """Element-wise le bits. Costs 2 lookups per digit of each element."""
    def gt(self, other: PyLweIntArray) -> PyLweShortArray:
        """Element-wise gt bits. Costs 2 lookups per digit of each element."""
    def ge(self, other: PyLweIntArray) -> PyLweShortArray:
        """Element-wise ge bits. Costs 2 lookups per digit of each element."""
    def __len__(self) -> int:
        """len(a)."""
    def __getitem__(self, i: int) -> PyLweInt:
        """a[i]: getitem(i)."""
    def __setitem__(self, i: int, x: PyLweInt) -> None:
        """a[i] = x: setitem(i, x)."""
    def __delitem__(self, i: object) -> NoReturn:
        """Always raises NotImplementedError."""
    def __iter__(self) -> Iterator[PyLweInt]:
        """Copies of the elements in order."""
    def __add__(self, other: PyLweIntArray) -> PyLweIntArray:
        """a + b: add()."""
    def __sub__(self, other: PyLweIntArray) -> PyLweIntArray:
        """a - b: sub()."""
    def __matmul__(self, other: PyLweIntArray) -> PyLweIntArray:
        """a @ b: concat(b)."""
    def __lt__(self, other: PyLweIntArray) -> PyLweShortArray:
        """a < b: lt()."""
    def __le__(self, other: PyLweIntArray) -> PyLweShortArray:
        """a <= b: le()."""
    def __gt__(self, other: PyLweIntArray) -> PyLweShortArray:
        """a > b: gt()."""
    def __ge__(self, other: PyLweIntArray) -> PyLweShortArray:
        """a >= b: ge()."""
    def __eq__(self, other: PyLweIntArray) -> PyLweShortArray:  # type: ignore[override]
        """a == b: eq()."""
    def __ne__(self, other: PyLweIntArray) -> PyLweShortArray:  # type: ignore[override]
        """a != b: element-wise inequality bits. Costs 2 lookups per digit of each
        element."""

@final
class PyLwePackedArray:
    """An ordered list of packed integers, the data that Benes networks permute. Element
    access and failures as PyLweShortArray. In the costs below n is the length, m the next
    power of two (the network's wire count) and e the packed ciphertexts per element."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. ValueError when its ciphertexts belong to different key sets, and for a
        list holding calibrated pieces (pickle those on their own)."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyLwePackedArray:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyLwePackedArray], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyLwePackedArray:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyLwePackedArray:
        """An independent copy."""
    def __new__(cls, a: Sequence[PyLwePacked]) -> PyLwePackedArray:
        """Copies of the items of a, in order."""
    def copy(self) -> PyLwePackedArray:
        """An independent copy."""
    def dup(self) -> PyLwePackedArray:
        """The same as copy()."""
    def len(self) -> int:
        """The number of elements."""
    def getitem(self, i: int) -> PyLwePacked:
        """A copy of element i. FatalError when i >= len."""
    def setitem(self, i: int, x: PyLwePacked) -> None:
        """Element i := a copy of x. FatalError when i >= len (nothing changes)."""
    def concat(self, other: PyLwePackedArray) -> PyLwePackedArray:
        """The elements of self, then those of other."""
    def slice(self, start: int, end: int, step: int) -> PyLwePackedArray:
        """As PyLweShortArray.slice."""
    def to_bit(self) -> list[PyLweShortArray]:
        """The bit planes: plane b holds bit b of every element, for b below the widest
        bit_size; a bit beyond an element's own width is an encryption of 0. Costs 1 lookup
        per bit an element has. FatalError when the list is empty."""
    def sort(self) -> tuple[PyBenesArray, PyLwePackedArray]:
        """Oblivious radix sort by the widest bit_size w of the elements (a narrower
        element's missing bits count as 0), least significant bit first: (networks, sorted
        list); the networks applied forward to self give the sorted list. Every sorted
        element has bit_size w: where an element lands is secret, so no position keeps a
        width of its own. Each bit costs n lookups for the bit plane, the construction of a
        network on m wires (Benes_construct) and its application (about m*log2(m) - m/2
        switches, e lookups each). FatalError naming the sort for an empty list, and for
        one element when w > 0."""
    def to_Benes(self) -> PyBenesArray:
        """For a list p holding a permutation of 0 .. n-1, the networks that move element i
        to position p[i] (a radix sort of p over log2(n) rounded up bits; costs as sort()).
        An empty PyBenesArray for one element. FatalError when the list is empty."""
    def compose(self, other: PyBenesArray, inverse: bool) -> PyLwePackedArray:
        """The same as AppPerm(other, inverse)."""
    def AppPerm(self, x: PyBenesArray, inverse: bool) -> PyLwePackedArray:
        """self permuted by the networks of x: first to last (inverse False), or last to
        first each inverted (inverse True), which undoes the forward application. Elements
        beyond n up to a network's wire count are encryptions of 0 and are cut off again;
        elements of different widths all come back at the widest one. Costs one lookup per
        switch per packed ciphertext of an element. FatalError when a network is applied
        to an empty list, does not decode, or does not fit the length (a network on m wires
        takes m/2 + 1 to m elements)."""
    def __len__(self) -> int:
        """len(a)."""
    def __getitem__(self, i: int) -> PyLwePacked:
        """a[i]: getitem(i)."""
    def __setitem__(self, i: int, x: PyLwePacked) -> None:
        """a[i] = x: setitem(i, x)."""
    def __delitem__(self, i: object) -> NoReturn:
        """Always raises NotImplementedError."""
    def __iter__(self) -> Iterator[PyLwePacked]:
        """Copies of the elements in order."""
    def __matmul__(self, other: PyLwePackedArray) -> PyLwePackedArray:
        """a @ b: concat(b)."""

@final
class PyBenes:
    """One Benes permutation network in flat form: the switch bits v (pre-order), the shape
    header len and the wire count n (see docs/api.md)."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. ValueError when its ciphertexts belong to different key sets."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyBenes:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyBenes], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyBenes:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyBenes:
        """An independent copy."""
    def __new__(cls) -> PyBenes:
        """The empty network (no switches, empty header, n = 0)."""
    def set(self, v: Sequence[PyLweShort], len: Sequence[int]) -> None:
        """Replaces the switches by copies of v and the header by len, and sets n to
        2 * len[0]. FatalError for an empty len (nothing changes)."""
    def get_v(self) -> list[PyLweShort]:
        """Copies of the switch bits."""
    def get_len(self) -> list[int]:
        """A copy of the header."""
    def print(self) -> None:
        """Prints the decrypted switches on standard output, node by node: 'switch_l: ' and
        'switch_r: ' lines for an inner node followed by its two subnetworks, 'switch_c: '
        for a leaf. FatalError when the flat form does not decode."""
    def AppPerm(self, input: Sequence[PyLwePacked], inverse: bool) -> list[PyLwePacked]:
        """Copies of the items of input permuted by this network (by its inverse when
        inverse is True); input shorter than the wire count is padded with encryptions of 0
        and cut back, and items of different widths all come back at the widest one. The
        empty network leaves any input as it is. Costs one lookup per switch per packed
        ciphertext of an element. FatalError for an empty input, a flat form that does not
        decode, and an input that does not fit the wire count m (m/2 + 1 to m items)."""
    def __str__(self) -> str:
        """'len: ' and the header entries each followed by a space, a newline, 'switch: '
        and the decrypted switches each followed by a space."""

@final
class PyBenesArray:
    """A list of Benes networks, applied first to last."""

    def to_bytes(self) -> bytes:
        """The value as bytes (see "Bytes and pickling" in docs/api.md): a header naming the
        kind, the parameter set and the key set, then the words of the ciphertexts. Costs
        no lookup. ValueError when its ciphertexts belong to different key sets."""
    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> PyBenesArray:
        """The value that to_bytes() gave, under this thread's keys. ValueError for
        truncated, padded, altered or wrong-kind bytes, for a structure that no operation
        makes and for a value made under another key set; TypeError when data is not
        bytes-like. Costs no lookup."""
    def __reduce__(self) -> tuple[Callable[[bytes], PyBenesArray], tuple[bytes]]:
        """Pickling through to_bytes() and from_bytes()."""
    def __copy__(self) -> PyBenesArray:
        """An independent copy (values are never shared, so the same as deepcopy)."""
    def __deepcopy__(self, memo: object) -> PyBenesArray:
        """An independent copy."""
    def __new__(cls, x: PyLwePackedArray) -> PyBenesArray:
        """The networks of the radix sort of x (x.sort()[0]); costs as that sort.
        FatalError as that sort."""
    def AppPerm(self, x: PyLwePackedArray, inverse: bool) -> PyLwePackedArray:
        """x permuted by these networks, as PyLwePackedArray.AppPerm."""
    def to_Perm(self, inverse: bool) -> PyLwePackedArray:
        """Encryptions of 0 .. m-1 (m the wire count of the first network) permuted by the
        networks: with inverse False, position j receives the index i of the element that
        the networks move to j; with inverse True, position i holds the position that
        element i is moved to. Costs as AppPerm. FatalError for an empty list or an empty
        first network."""

def Benes_construct(x: PyLweShortArray) -> tuple[PyBenes, PyLweShortArray]:
    """The network of the stable partition of the bits x: applied forward, it moves the
    elements whose bit is 0 to the front and those whose bit is 1 behind them, each group in
    its input order. x is first padded to m, the next power of two, with encryptions of 1.
    Returns the network and the m bits in the order it produces (zeros first). Costs
    m*(2*log2(m) - 1) lookups for m below 32 (each level of 32 wires or more adds about m for
    a parallel prefix scan). Prints a trace line per recursive step. FatalError
    'Benes_construct: a network is built from at least 2 bits, got {n}' for a list of one
    element or an empty one."""

def Gencycle_Benes_construct(x: PyLweShortArray) -> PyBenes:
    """The cycle network of the bits x (padded with encryptions of 1 to m, the next power of
    two): applied forward to a list, it rotates the elements at the positions p0 < p1 <
    ... < pt whose bit is 1, each taking the element of the next and pt that of p0. Its
    right subnetworks are empty. Costs 2*m - 3 lookups (1 for an empty list); prints a
    trace line per recursive step and the decrypted base switch ('c: ')."""

def Benes_apply(benes: PyBenesArray, x: PyLwePackedArray, inverse: bool) -> PyLwePackedArray:
    """x permuted by the networks of benes, as PyLwePackedArray.AppPerm."""

def Benes_sort(x: PyLwePackedArray) -> tuple[PyBenesArray, PyLwePackedArray]:
    """The same as x.sort(): (networks, sorted list)."""

def getparams() -> str:
    """A one-line description of the parameter set (dimensions and noise). Loads or
    generates the keys when it is the first call on the thread."""

# --- Internal functions -----------------------------------------------------------------
# For the package molvar_tfhe (molvar_tfhe.cluster), which runs one sort or network
# application as tasks on many processes. They are not in __all__, are no public interface
# and may change with the package. Each is one piece of one level of the network
# algorithms, the same function the local recursion runs on a whole level. A piece of a
# level covers whole pairs of wires (2k, 2k + 1) and the switches k of its columns.

def _parity_fold(x: PyLweShortArray, first: bool) -> PyLweShortArray:
    """Internal. A piece's bits folded for the first column's parity scan: y[0] = x[0]
    (NOT x[0] in the level's first piece), y[i] = y[i-1] XOR (NOT x[i]). len(x) - 1
    lookups."""

def _parity_offsets(lasts: PyLweShortArray) -> PyLweShortArray:
    """Internal. The scan offsets of a level's pieces from the last folded values of all
    pieces but the last: offset 0 an encryption of 0, offset c + 1 = offset c XOR (NOT
    lasts[c]). len(lasts) lookups."""

def _benes_split(offset: PyLweShort, folded: PyLweShortArray,
                 x: PyLweShortArray) -> tuple[PyLweShortArray, PyLweShortArray, PyLweShortArray, PyLweShort]:
    """Internal. A piece through its first column: (switches, upper bits, lower bits, last
    finished value). The switches are the folded values finished with the offset at even
    positions; the bits x go through them and are unshuffled. 1.5 lookups per bit.
    FatalError when folded and x differ in length or hold an odd number of bits."""

def _benes_merge(a: PyLweShort, upper: PyLweShortArray,
                 lower: PyLweShortArray) -> tuple[PyLweShortArray, PyLweShortArray]:
    """Internal. A piece's last-column switches (a AND upper[k]) and the node's partitioned
    bits of the piece (upper and lower interleaved). One lookup per switch. FatalError when
    the halves differ in length."""

def _benes_bits(data: PyLwePackedArray, j: int, real: int) -> PyLweShortArray:
    """Internal. Bit j of data[0 .. real) (one lookup each), then encryptions of 1 up to
    len(data), for the filler positions of a sort pass. FatalError when real > len(data)
    or j is beyond an element's bit_size."""

def _benes_column_unshuffle(column: PyLweShortArray,
                            data: PyLwePackedArray) -> tuple[PyLwePackedArray, PyLwePackedArray]:
    """Internal. The pairs of data through the column's switches (one cmux_packed each),
    unshuffled: (upper, lower). FatalError for an odd number of elements or a column with
    fewer switches than pairs."""

def _benes_shuffle_column(column: PyLweShortArray, upper: PyLwePackedArray,
                          lower: PyLwePackedArray) -> PyLwePackedArray:
    """Internal. upper and lower interleaved, then through the column's switches. FatalError
    when the halves differ in length or the column is too short."""

def _benes_filler(first: PyLwePacked) -> PyLwePacked:
    """Internal. The element that pads data whose first element is first: an encryption of
    0 of its bit_size, as Benes_apply pads a list shorter than its network."""

def _radix_sort_input(x: PyLwePackedArray) -> PyLwePackedArray:
    """Internal. The list as the passes of Benes_sort take it: every element widened to the
    widest bit_size, which is the number of passes. FatalError for fewer than 2 elements
    (one element of bit_size 0 passes)."""

def _benes_widen(x: PyLwePackedArray) -> PyLwePackedArray:
    """Internal. Every element at the widest bit_size of the list, narrower ones
    zero-extended, as Benes_apply takes them."""

def _benes_join(switch_l: PyLweShortArray, switch_r: PyLweShortArray, left: PyBenes,
                right: PyBenes) -> PyBenes:
    """Internal. The network of an inner node from its two columns and its two
    subnetworks."""

def _benes_node(net: PyBenes) -> tuple[str, PyLweShortArray, PyLweShortArray, PyBenes, PyBenes]:
    """Internal. The top node of a network: (kind 'empty', 'leaf' or 'inner', first column
    (a leaf's switch), last column, left and right subnetworks). FatalError for a network
    that does not decode."""

def _benes_list(nets: PyBenesArray) -> list[PyBenes]:
    """Internal. Copies of the networks of nets, in order."""

def _benes_array(nets: Sequence[PyBenes]) -> PyBenesArray:
    """Internal. A PyBenesArray of copies of the networks."""
