// Runs of one decimal letter (w W l L), the bulk of most tables: a portable
// path, and vector ones where the processor has them. Which one runs is
// decided once, in decimal_runs.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/byte_order.hpp"
#include "format/assert.hpp"
#include "format/letters.hpp"
#include "format/program.hpp"
#include "text/number_text.hpp"
#include "text/value_text.hpp"

namespace qel32 {
namespace decimal {

// A loop over `count` values of one writer, byte order and trailer size:
// converts them from `in`, each followed by the trailer, advances `out` past
// the text and returns the end of the bytes read. Stores at most 8 bytes
// past the text, which every step's room allows for.
using LoopFn = const unsigned char* (*)(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                        Trailer trailer);

// A path's loops, [writer][little-endian][trailer size], for the writers
// signed and unsigned 16 and 32, and trailers of 1, 2 and any other size.
struct Loops {
    LoopFn fn[4][2][3];
};

// Where a writer's loops are in Loops, or -1 for a writer with none: the
// decimal writers of words and longs.
constexpr int writer_index(Writer w) {
    const WriterFacts& facts = facts_of(w);
    if (facts.radix != Radix::kDecimal || facts.bits < 16) return -1;
    return (facts.bits == 32 ? 2 : 0) + (facts.is_signed ? 0 : 1);
}

inline std::size_t size_index(std::size_t trailer_size) { return trailer_size == 1 ? 0 : trailer_size == 2 ? 1 : 2; }

}  // namespace decimal

// The kinds with a run: whole words and longs in decimal.
constexpr bool has_decimal_run(Kind kind) {
    return letter_of(kind).part == Part::kWhole && decimal::writer_index(letter_of(kind).writer) >= 0;
}

// Shorter runs stay in the caller's own loop: the call costs more than the
// vector paths save on them.
constexpr std::size_t kDecimalRunMin = 8;

struct DecimalRunPath {
    const char* name;
    const decimal::Loops* loops;
};

// The path for any processor.
const decimal::Loops& portable_decimal_loops();

// The vector paths this build has and this processor runs, fastest first:
// the `i`th of them, or a null one past the last. Each build compiles
// exactly one file that defines it.
DecimalRunPath vector_decimal_run(std::size_t i);

// The fastest path this processor runs, picked once, before main.
extern const decimal::Loops* const kDecimalLoops;

// Converts `count` values of `step`'s kind, which has a decimal run, on the
// path `loops`.
inline const unsigned char* put_decimal_run(const decimal::Loops& loops, const NumberTables& t, const unsigned char* in,
                                            char*& out, std::size_t count, const Step& step) {
    const int writer = decimal::writer_index(letter_of(step.kind).writer);
    QEL32_ASSERT(writer >= 0, "a kind with a decimal run");
    const decimal::LoopFn fn = loops.fn[writer][step.little_endian][decimal::size_index(step.trailer_size)];
    return fn(t, in, out, count, trailer_of(step));
}

// The same on the fastest path, for a step of kind K and byte order Little.
template <Kind K, bool Little>
inline const unsigned char* put_decimal_run(const NumberTables& t, const unsigned char* in, char*& out,
                                            std::size_t count, const Step& step) {
    constexpr int writer = decimal::writer_index(letter_of(K).writer);
    static_assert(writer >= 0, "a kind with a decimal run");
    QEL32_ASSERT(kDecimalLoops != nullptr, "nothing converts before main");
    const decimal::LoopFn fn = kDecimalLoops->fn[writer][Little][decimal::size_index(step.trailer_size)];
    return fn(t, in, out, count, trailer_of(step));
}

// What the paths share: the steps from a value to its text.
namespace decimal {

template <unsigned Size>
inline char* put_word(const TextCell* cells, std::size_t v, char* out, Trailer trailer) {
    return put_trailer<Size>(put_cell(cells[v], out), trailer);
}

// One value at a time: the portable path, and the vector paths' tails.
template <Writer W, bool Little, unsigned Size>
inline const unsigned char* put_plain(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                      Trailer trailer) {
    char* o = out;
    for (; count != 0; --count) {
        constexpr WriterFacts facts = facts_of(W);
        if constexpr (facts.bits == 16) {
            const TextCell* cells = facts.is_signed ? t.word_signed : t.word_unsigned;
            o = put_word<Size>(cells, word_at(in, Little), o, trailer);
            in += 2;
        } else {
            static_assert(facts.bits == 32, "a decimal run of words or longs");
            const std::uint32_t v = long_at(in, Little);
            o = put_trailer<Size>(facts.is_signed ? put_s32(t, v, o) : put_u32(t, v, o), trailer);
            in += 4;
        }
    }
    out = o;
    return in;
}

// A path's table of loops: Path::run<W, Little, Size> for each.
template <typename Path, Writer W, bool Little>
constexpr void set_sizes(LoopFn (&fn)[3]) {
    fn[0] = &Path::template run<W, Little, 1>;
    fn[1] = &Path::template run<W, Little, 2>;
    fn[2] = &Path::template run<W, Little, 0>;
}

template <typename Path, Writer W>
constexpr void set_orders(LoopFn (&fn)[2][3]) {
    set_sizes<Path, W, false>(fn[0]);
    set_sizes<Path, W, true>(fn[1]);
}

template <typename Path>
constexpr Loops loops_of() {
    Loops loops{};
    set_orders<Path, Writer::kSigned16>(loops.fn[writer_index(Writer::kSigned16)]);
    set_orders<Path, Writer::kUnsigned16>(loops.fn[writer_index(Writer::kUnsigned16)]);
    set_orders<Path, Writer::kSigned32>(loops.fn[writer_index(Writer::kSigned32)]);
    set_orders<Path, Writer::kUnsigned32>(loops.fn[writer_index(Writer::kUnsigned32)]);
    return loops;
}

}  // namespace decimal
}  // namespace qel32
