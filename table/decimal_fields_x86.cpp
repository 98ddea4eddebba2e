// x86 and x86-64: AVX2, four lines at a time. Each line's field is loaded
// as the eight bytes that end where it ends, so its last digit stands in
// the lane's last byte whatever its length; the bytes before the field are
// masked off by its length.
#include <immintrin.h>

#include <cstring>

#include "table/decimal_fields.hpp"

namespace qel32 {
namespace {

// Bit i set where p[i] is '\n', for i from 0 to 63.
__attribute__((target("avx2"))) inline std::uint64_t newlines(const char* p) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lf)));
    const auto high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), lf)));
    return std::uint64_t{high} << 32 | low;
}

// A shuffle that puts the low `width` bytes of each number's lane, in the
// letter's byte order, where its line's bytes go among the four lines':
// `per_half` lanes of 64 bits in each 128-bit half, the first of them line
// `first`. Or'ed together, the halves of the shuffled registers are the
// four values' bytes.
struct Order {
    alignas(32) char index[32];
    Order(const DecimalLetter& letter, unsigned per_half, unsigned first) : index() {
        std::memset(index, static_cast<char>(0x80), sizeof index);
        const unsigned w = letter.width;
        for (unsigned half = 0; half < 2; ++half)
            for (unsigned m = 0; m < per_half; ++m)
                for (unsigned k = 0; k < w; ++k)
                    index[half * 16 + (first + half * per_half + m) * w + k] =
                        static_cast<char>(m * 8 + (letter.little_endian ? k : w - 1 - k));
    }
    __attribute__((target("avx2"))) __m256i get() const {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
    }
};

// What every group of lines is checked and turned with.
struct Constants {
    __m256i zero, ones;
    __m256i high;    // the highest number without '-'
    __m256i spread;  // the highest after '-', less `high`: a negative number's limit without a branch
    __m256i mask;
    __m256i hex_digits;
    __m256i order;       // narrow lanes; wide ones, lines 0 and 1
    __m256i high_order;  // wide lanes, lines 2 and 3
    __m128i shift;

    Constants() = default;
    __attribute__((target("avx2"))) Constants(const DecimalLetter& letter, std::uint32_t digits)
        : zero(_mm256_setzero_si256()),
          ones(_mm256_cmpeq_epi8(zero, zero)),
          high(_mm256_set1_epi64x(letter.high)),
          spread(_mm256_set1_epi64x(std::int64_t{letter.low} - std::int64_t{letter.high})),
          mask(_mm256_set1_epi64x(letter.mask)),
          hex_digits(_mm256_set1_epi64x(digits)),
          order(Order(letter, lanes_take_narrow(letter) ? 2 : 1, 0).get()),
          high_order(Order(letter, 1, 2).get()),
          shift(_mm_cvtsi32_si128(static_cast<int>(letter.shift))) {}
};

// The fields' bytes `v`, each right-aligned in its lane, `kept` marking
// them, `last` the lanes' last bytes: the numbers' bits, in each lane's
// low 32 bits, and where a lane is no number of the letter, `bad` set.
__attribute__((target("avx2"))) inline __m256i numbers(const __m256i v, const __m256i kept, const __m256i first,
                                                       const __m256i last, bool wide, const Constants& c,
                                                       __m256i& bad) {
    const __m256i x = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(9)), x);
    const __m256i minus = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
    const __m256i sign = _mm256_and_si256(_mm256_or_si256(minus, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+'))), first);
    const __m256i places = _mm256_andnot_si256(sign, kept);  // where digits must stand
    // Each of them a digit, and one at least: the last byte.
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_andnot_si256(digit, places), _mm256_andnot_si256(places, last)));
    // Pairs, then fours of digits; a lane of 64 bits joins its two fours.
    __m256i t = _mm256_maddubs_epi16(_mm256_and_si256(x, places), _mm256_set1_epi16(0x010A));
    t = _mm256_madd_epi16(t, _mm256_set1_epi32(0x00010064));
    __m256i negative = _mm256_cmpeq_epi64(_mm256_and_si256(minus, first), c.zero);
    __m256i value;
    if (wide) {
        // A 128-bit lane: its four fours joined two by two, then the two
        // eights; both its 64-bit halves hold the number.
        t = _mm256_madd_epi16(_mm256_packus_epi32(t, t), _mm256_set1_epi32(0x00012710));
        value = _mm256_add_epi64(_mm256_mul_epu32(t, _mm256_set1_epi64x(100000000)), _mm256_srli_epi64(t, 32));
        negative = _mm256_and_si256(negative, _mm256_shuffle_epi32(negative, 0x4E));
    } else {
        value = _mm256_add_epi64(_mm256_mul_epu32(t, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(t, 32));
    }
    negative = _mm256_xor_si256(negative, c.ones);
    bad =
        _mm256_or_si256(bad, _mm256_cmpgt_epi64(value, _mm256_add_epi64(c.high, _mm256_and_si256(negative, c.spread))));
    const __m256i number = _mm256_sub_epi64(_mm256_xor_si256(value, negative), negative);
    return _mm256_sll_epi64(_mm256_and_si256(number, c.mask), c.shift);
}

// The eight bytes before `a` and those before `b`, in one register.
__attribute__((target("avx2"))) inline __m128i eights(const char* a, const char* b) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a - 8));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(b - 8)));
}

// The lanes' last `len` bytes: none for an empty field or one longer than
// eight bytes, as the shift is then 64 or more.
__attribute__((target("avx2"))) inline __m256i last_bytes(const std::int64_t (&length)[4], const Constants& c) {
    const __m256i len = _mm256_set_epi64x(length[3], length[2], length[1], length[0]);
    return _mm256_sllv_epi64(c.ones, _mm256_sub_epi64(_mm256_set1_epi64x(64), _mm256_slli_epi64(len, 3)));
}

__attribute__((target("avx2"))) inline __m128i halves_joined(__m256i v) {
    return _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Four fields of at most eight bytes, a 64-bit lane each: their bytes in
// the letter's order, one after the other.
__attribute__((target("avx2"))) inline __m128i narrow(const char* const (&e)[4], const std::int64_t (&length)[4],
                                                      const Constants& c, __m256i& bad) {
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(eights(e[0], e[1])), eights(e[2], e[3]), 1);
    const __m256i kept = last_bytes(length, c);
    const __m256i first = _mm256_andnot_si256(_mm256_slli_epi64(kept, 8), kept);
    return halves_joined(
        _mm256_shuffle_epi8(numbers(v, kept, first, _mm256_slli_epi64(c.ones, 56), false, c, bad), c.order));
}

// Two fields of at most sixteen bytes, a 128-bit lane each.
__attribute__((target("avx2"))) inline __m256i wide_pair(const char* a, const char* b, std::int64_t length_a,
                                                         std::int64_t length_b, const Constants& c, __m256i& bad) {
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a - 16))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 16)), 1);
    const __m256i len = _mm256_set_epi64x(length_b, length_b, length_a, length_a);
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi64(len, _mm256_set1_epi64x(16)));
    // Byte i of a lane is the field's when i + 1 > 16 - len.
    const __m256i from = _mm256_shuffle_epi8(_mm256_sub_epi64(_mm256_set1_epi64x(16), len), c.zero);
    const __m256i places = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7,
                                            8, 9, 10, 11, 12, 13, 14, 15, 16);
    const __m256i kept = _mm256_cmpgt_epi8(places, from);
    const __m256i first = _mm256_andnot_si256(_mm256_slli_si256(kept, 1), kept);
    return numbers(v, kept, first, _mm256_slli_si256(c.ones, 15), true, c, bad);
}

// Four fields of at most sixteen bytes.
__attribute__((target("avx2"))) inline __m128i wide(const char* const (&e)[4], const std::int64_t (&length)[4],
                                                    const Constants& c, __m256i& bad) {
    const __m256i low = wide_pair(e[0], e[1], length[0], length[1], c, bad);
    const __m256i high = wide_pair(e[2], e[3], length[2], length[3], c, bad);
    return halves_joined(_mm256_or_si256(_mm256_shuffle_epi8(low, c.order), _mm256_shuffle_epi8(high, c.high_order)));
}

// Four fields of one to `digits` hex digits, either case, a 64-bit lane
// each.
__attribute__((target("avx2"))) inline __m128i hex(const char* const (&e)[4], const std::int64_t (&length)[4],
                                                   const Constants& c, __m256i& bad) {
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(eights(e[0], e[1])), eights(e[2], e[3]), 1);
    const __m256i kept = last_bytes(length, c);
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    const __m256i l = _mm256_sub_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i letter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l);
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_andnot_si256(_mm256_or_si256(digit, letter), kept),
                                               _mm256_andnot_si256(kept, _mm256_slli_epi64(c.ones, 56))));
    bad = _mm256_or_si256(
        bad, _mm256_cmpgt_epi64(_mm256_set_epi64x(length[3], length[2], length[1], length[0]), c.hex_digits));
    const __m256i nibbles =
        _mm256_and_si256(kept, _mm256_or_si256(_mm256_and_si256(d, digit),
                                               _mm256_and_si256(_mm256_add_epi8(l, _mm256_set1_epi8(10)), letter)));
    // Pairs of digits, then the lane's last four: the field has no more.
    __m256i t = _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(0x0110));
    t = _mm256_srli_epi64(_mm256_madd_epi16(t, _mm256_set1_epi32(0x00010100)), 32);
    return halves_joined(_mm256_shuffle_epi8(t, c.order));
}

template <unsigned Width>
__attribute__((target("avx2"))) inline void store(unsigned char* out, __m128i v) {
    if constexpr (Width == 1) {
        const int bytes = _mm_cvtsi128_si32(v);
        std::memcpy(out, &bytes, 4);
    } else if constexpr (Width == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
}

// Where each line's fields end, found 64 bytes at a time.
template <std::uint64_t (*Ends)(const char*)>
struct Cursor {
    const char* base;
    std::uint64_t ends;

    __attribute__((target("avx2"))) explicit Cursor(const char* from) : base(from), ends(Ends(from)) {}

    // A '\n' ends the lines read, so no mask is looked for past it.
    __attribute__((target("avx2"))) const char* next() {
        while (ends == 0) {
            base += 64;
            ends = Ends(base);
        }
        const char* const e = base + __builtin_ctzll(ends);
        ends &= ends - 1;
        return e;
    }
};

template <unsigned Width, bool Wide>
__attribute__((target("avx2"))) std::size_t read_avx2(const char*& p, const char* end, unsigned char*& out,
                                                      std::size_t lines, const DecimalLetter& letter) {
    const Constants c(letter, 0);
    const char* q = p;
    unsigned char* o = out;
    std::size_t n = 0;
    Cursor<newlines> ends(q);
    while (lines - n >= 4) {
        // Each line's field [r, e): where it ends and its length, put
        // together in registers. Stored and loaded as one, they would wait
        // for the stores.
        const char* r = q;
        const char* e[4];
        std::int64_t length[4];
        bool whole = true;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            whole = whole && r != end;
            if (!whole) break;
            const char* const line_end = ends.next();
            e[i] = line_end - static_cast<std::ptrdiff_t>(line_end[-1] == '\r');
            length[i] = e[i] - r;
            r = line_end + 1;
        }
        if (!whole) break;
        __m256i bad = c.zero;
        const __m128i bytes = Wide ? wide(e, length, c, bad) : narrow(e, length, c, bad);
        if (!_mm256_testz_si256(bad, bad)) break;
        store<Width>(o, bytes);
        o += std::size_t{4} * Width;
        q = r;
        n += 4;
    }
    p = q;
    out = o;
    return n;
}

__attribute__((target("avx2"))) std::size_t read_lines_avx2(const char*& p, const char* end, unsigned char*& out,
                                                            std::size_t lines, const DecimalLetter& letter) {
    if (!lanes_take_narrow(letter)) return read_avx2<4, true>(p, end, out, lines, letter);
    switch (letter.width) {
    case 1: return read_avx2<1, false>(p, end, out, lines, letter);
    case 2: return read_avx2<2, false>(p, end, out, lines, letter);
    default: return read_avx2<4, false>(p, end, out, lines, letter);
    }
}

// Bit i set where p[i] ends a field: TAB, ',' or '\n', for i from 0 to 31.
__attribute__((target("avx2"))) inline std::uint32_t field_ends_32(const char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))),
        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// And from 0 to 63.
__attribute__((target("avx2"))) inline std::uint64_t field_ends_avx2(const char* p) {
    return std::uint64_t{field_ends_32(p + 32)} << 32 | field_ends_32(p);
}

// A value of the pass, ready for four lines at a time.
struct alignas(32) FieldCode {
    Constants c;
    std::uint32_t kind;  // as below
    std::uint32_t at;
};
enum : std::uint32_t { kNarrow1, kNarrow2, kWide4, kHex1, kHex2 };

template <unsigned Width>
__attribute__((target("avx2"))) inline void scatter(__m128i bytes, unsigned char* out, std::size_t pass) {
    alignas(16) unsigned char values[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), bytes);
    for (std::size_t j = 0; j < 4; ++j) std::memcpy(out + j * pass, values + j * Width, Width);
}

__attribute__((target("avx2"))) std::size_t read_records_avx2(const char*& p, const char* end, unsigned char*& out,
                                                              std::size_t lines, const RecordLayout& layout) {
    const std::size_t count = layout.count;
    const std::size_t pass = layout.pass_bytes;
    FieldCode codes[kMaxLaneFields];
    for (std::size_t k = 0; k < count; ++k) {
        const LaneField& field = layout.fields[k];
        codes[k].c = Constants(field.letter, field.hex_digits);
        codes[k].at = field.at;
        codes[k].kind = field.hex_digits != 0              ? (field.letter.width == 1 ? kHex1 : kHex2)
                        : !lanes_take_narrow(field.letter) ? kWide4
                        : field.letter.width == 1          ? kNarrow1
                                                           : kNarrow2;
    }
    const char* q = p;
    unsigned char* o = out;
    std::size_t n = 0;
    Cursor<field_ends_avx2> ends(q);
    while (lines - n >= 4) {
        const char* e[kMaxLaneFields][4];
        std::int64_t length[kMaxLaneFields][4];
        const char* r = q;
        bool whole = true;
        for (int j = 0; j < 4 && whole; ++j) {
            whole = r != end;
            if (!whole) break;
            const char* s = r;
            if (layout.offsets) {
                const char* const offset_end = ends.next();
                whole = *offset_end != '\n';
                s = offset_end + 1;
            }
            for (std::size_t k = 0; k + 1 < count && whole; ++k) {
                e[k][j] = ends.next();
                length[k][j] = e[k][j] - s;
                whole = *e[k][j] != '\n';
                s = e[k][j] + 1;
            }
            if (!whole) break;
            // The last field ends its line: a separator after it is for the
            // scalar reading.
            const char* const line_end = ends.next();
            whole = *line_end == '\n';
            e[count - 1][j] = line_end - static_cast<std::ptrdiff_t>(line_end[-1] == '\r');
            length[count - 1][j] = e[count - 1][j] - s;
            r = line_end + 1;
        }
        if (!whole) break;
        if (layout.zeros) std::memset(o, 0, 4 * pass);
        __m256i bad = _mm256_setzero_si256();
        for (std::size_t k = 0; k < count; ++k) {
            const FieldCode& code = codes[k];
            unsigned char* const at = o + code.at;
            switch (code.kind) {
            case kNarrow1: scatter<1>(narrow(e[k], length[k], code.c, bad), at, pass); break;
            case kNarrow2: scatter<2>(narrow(e[k], length[k], code.c, bad), at, pass); break;
            case kWide4: scatter<4>(wide(e[k], length[k], code.c, bad), at, pass); break;
            case kHex1: scatter<1>(hex(e[k], length[k], code.c, bad), at, pass); break;
            default: scatter<2>(hex(e[k], length[k], code.c, bad), at, pass); break;
            }
        }
        // The bytes of a group refused are written over by the scalar reading.
        if (!_mm256_testz_si256(bad, bad)) break;
        o += 4 * pass;
        q = r;
        n += 4;
    }
    p = q;
    out = o;
    return n;
}

}  // namespace

DecimalLinesPath vector_decimal_lines(std::size_t i) {
    // Called before main too, perhaps before the processor's model is read.
    __builtin_cpu_init();
    const DecimalLinesPath paths[] = {
        {"avx2", __builtin_cpu_supports("avx2") ? read_lines_avx2 : nullptr, read_records_avx2},
    };
    for (const DecimalLinesPath& path : paths)
        if (path.fn != nullptr && i-- == 0) return path;
    return {nullptr, nullptr, nullptr};
}

}  // namespace qel32
