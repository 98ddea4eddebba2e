// Runs of one decimal letter (w W l L), the bulk of most tables: a portable
// path, and vector ones where the processor has them. Which one runs is
// decided once, in decimal.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "convert/number_text.hpp"
#include "format/letters.hpp"
#include "format/program.hpp"

namespace qel32 {

// Converts `count` values of `step`'s kind, which has a decimal run, from
// `in`, each followed by `step`'s trailer, and advances `out` past the text.
// Returns the end of the bytes read. Stores at most 8 bytes past the text,
// which every step's room allows for.
using DecimalRunFn = const unsigned char* (*)(const NumberTables& t, const unsigned char* in, char*& out,
                                              std::size_t count, const Step& step);

// The kinds with a run: whole words and longs in decimal.
constexpr bool has_decimal_run(Kind kind) {
    const Letter& letter = letter_of(kind);
    if (letter.part != Part::kWhole) return false;
    const Writer w = letter.writer;
    return w == Writer::kSigned16 || w == Writer::kUnsigned16 || w == Writer::kSigned32 || w == Writer::kUnsigned32;
}

// Shorter runs stay in the caller's own loop: the call and the choice of a
// loop cost more than the vector paths save on them.
constexpr std::size_t kDecimalRunMin = 8;

// The fastest path this processor runs.
const unsigned char* put_decimal_run(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                     const Step& step);

// The path for any processor.
const unsigned char* put_decimal_run_portable(const NumberTables& t, const unsigned char* in, char*& out,
                                              std::size_t count, const Step& step);

struct DecimalRunPath {
    const char* name;
    DecimalRunFn fn;
};

// The vector paths this build has and this processor runs, fastest first:
// the `i`th of them, or a null one past the last. Each build compiles
// exactly one file that defines it.
DecimalRunPath vector_decimal_run(std::size_t i);

// What the paths share: the trailer, and the steps from a value to its text.
namespace decimal {

struct Trailer {
    std::uint32_t text;  // the step's trailer bytes, stored whole
    std::size_t size;
};

inline Trailer trailer_of(const Step& step) {
    Trailer trailer{0, step.trailer_size};
    std::memcpy(&trailer.text, step.trailer, sizeof trailer.text);
    return trailer;
}

// Trailer sizes 1 (a separator) and 2 (the line end) are compiled in, which
// saves an add per value; 0 takes the size from the trailer. The trailer
// goes by value everywhere: through a reference it would be read again after
// every store.
template <unsigned Size>
inline char* put_trailer(char* out, Trailer trailer) {
    std::memcpy(out, &trailer.text, sizeof trailer.text);
    return out + (Size != 0 ? Size : trailer.size);
}

template <unsigned Size>
inline char* put_word(const TextCell* cells, std::size_t v, char* out, Trailer trailer) {
    return put_trailer<Size>(put_cell(cells[v], out), trailer);
}

template <bool Little>
inline std::uint32_t load_word(const unsigned char* p) {
    return Little ? (unsigned(p[1]) << 8 | p[0]) : (unsigned(p[0]) << 8 | p[1]);
}

template <bool Little>
inline std::uint32_t load_long(const unsigned char* p) {
    return Little ? (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0])
                  : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
}

// One value at a time: the portable path, and the vector paths' tails.
template <Writer W, bool Little, unsigned Size>
inline const unsigned char* put_plain(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                      Trailer trailer) {
    char* o = out;
    for (; count != 0; --count) {
        if constexpr (W == Writer::kSigned16 || W == Writer::kUnsigned16) {
            const TextCell* cells = W == Writer::kSigned16 ? t.word_signed : t.word_unsigned;
            o = put_word<Size>(cells, load_word<Little>(in), o, trailer);
            in += 2;
        } else {
            const std::uint32_t v = load_long<Little>(in);
            o = put_trailer<Size>(W == Writer::kSigned32 ? put_s32(t, v, o) : put_u32(t, v, o), trailer);
            in += 4;
        }
    }
    out = o;
    return in;
}

// Calls Path::run<W, Little, Size> for the step: one loop per writer, byte
// order and trailer size, chosen once per run.
template <typename Path>
const unsigned char* run_for_step(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                  const Step& step) {
    const Trailer trailer = trailer_of(step);
    const auto by_size = [&](auto writer, auto little) {
        constexpr Writer W = decltype(writer)::value;
        constexpr bool L = decltype(little)::value;
        switch (trailer.size) {
        case 1: return Path::template run<W, L, 1>(t, in, out, count, trailer);
        case 2: return Path::template run<W, L, 2>(t, in, out, count, trailer);
        default: return Path::template run<W, L, 0>(t, in, out, count, trailer);
        }
    };
    const auto by_order = [&](auto writer) {
        if (step.little_endian) return by_size(writer, std::true_type{});
        return by_size(writer, std::false_type{});
    };
    switch (letter_of(step.kind).writer) {
    case Writer::kSigned16: return by_order(std::integral_constant<Writer, Writer::kSigned16>{});
    case Writer::kUnsigned16: return by_order(std::integral_constant<Writer, Writer::kUnsigned16>{});
    case Writer::kSigned32: return by_order(std::integral_constant<Writer, Writer::kSigned32>{});
    case Writer::kUnsigned32: return by_order(std::integral_constant<Writer, Writer::kUnsigned32>{});
    case Writer::kSigned8:
    case Writer::kUnsigned8:
    case Writer::kHex16Lower:
    case Writer::kHex16Upper:
    case Writer::kHex8Lower:
    case Writer::kHex8Upper:
    case Writer::kNothing: break;
    }
    return in;  // no decimal run: has_decimal_run keeps such steps away
}

}  // namespace decimal
}  // namespace qel32
