#include "convert/convert.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "convert/hex_lines.hpp"
#include "convert/number_text.hpp"

namespace qel32 {
namespace {

template <Kind K, bool Little>
inline std::uint32_t load(const unsigned char* p) {
    if constexpr (size_of(K) == 4) {
        return Little ? (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0])
                      : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
    } else if constexpr (size_of(K) == 2) {
        return Little ? (unsigned(p[1]) << 8 | p[0]) : (unsigned(p[0]) << 8 | p[1]);
    } else {
        return p[0];
    }
}

template <Kind K>
inline char* put_value(const NumberTables& t, std::uint32_t v, char* out) {
    const auto word = static_cast<std::uint16_t>(v);
    const auto upper = static_cast<std::uint8_t>(word >> 8);
    const auto lower = static_cast<std::uint8_t>(word);
    if constexpr (K == Kind::kLongSigned) return put_s32(t, v, out);
    else if constexpr (K == Kind::kLongUnsigned) return put_u32(t, v, out);
    else if constexpr (K == Kind::kWordSigned) return put_s16(t, word, out);
    else if constexpr (K == Kind::kWordUnsigned) return put_u16(t, word, out);
    else if constexpr (K == Kind::kUpperSigned) return put_cell(t.byte_signed[upper], out);
    else if constexpr (K == Kind::kUpperUnsigned) return put_cell(t.byte_unsigned[upper], out);
    else if constexpr (K == Kind::kLowerSigned) return put_cell(t.byte_signed[lower], out);
    else if constexpr (K == Kind::kLowerUnsigned) return put_cell(t.byte_unsigned[lower], out);
    else if constexpr (K == Kind::kHexWordLower) return put_hex16(t.hex_lower, word, out);
    else if constexpr (K == Kind::kHexWordUpper) return put_hex16(t.hex_upper, word, out);
    else if constexpr (K == Kind::kByteSigned) return put_cell(t.byte_signed[lower], out);
    else if constexpr (K == Kind::kByteUnsigned) return put_cell(t.byte_unsigned[lower], out);
    else if constexpr (K == Kind::kHexByteLower) return put_hex8(t.hex_lower, lower, out);
    else if constexpr (K == Kind::kHexByteUpper) return put_hex8(t.hex_upper, lower, out);
    else return out;  // skips and the non-letter write nothing
}

inline char* put_trailer(const Step& step, char* out) {
    std::memcpy(out, step.trailer, sizeof step.trailer);
    return out + step.trailer_size;
}

// `count` consecutive values of one kind, each followed by `step`'s trailer.
// The caller guarantees the bytes and the output room.
template <Kind K, bool Little>
const unsigned char* put_run(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                             const Step& step) {
    // Copied out of `step`: stores through char* could alias it, which would
    // force a reload on every value.
    char trailer[sizeof step.trailer];
    std::memcpy(trailer, step.trailer, sizeof trailer);
    const std::size_t trailer_size = step.trailer_size;
    char* o = out;
    for (std::size_t i = 0; i < count; ++i) {
        o = put_value<K>(t, load<K, Little>(in), o);
        std::memcpy(o, trailer, sizeof trailer);
        o += trailer_size;
        in += size_of(K);
    }
    out = o;
    return in;
}

using RunFn = const unsigned char* (*)(const NumberTables&, const unsigned char*, char*&, std::size_t, const Step&);
using ValueFn = char* (*)(const NumberTables&, std::uint32_t, char*);

template <int... I>
constexpr auto make_tables(std::integer_sequence<int, I...>) {
    struct Tables {
        RunFn run[2][kKindCount];  // [little-endian][kind]
        ValueFn value[kKindCount];
        RunFn run_for(const Step& step) const { return run[step.little_endian][static_cast<int>(step.kind)]; }
    };
    return Tables{{{&put_run<static_cast<Kind>(I), false>...}, {&put_run<static_cast<Kind>(I), true>...}},
                  {&put_value<static_cast<Kind>(I)>...}};
}
constexpr auto kDispatch = make_tables(std::make_integer_sequence<int, kKindCount>{});

// A run of equal steps inside a pass.
struct Run {
    std::size_t count;
    const Step* step;
    RunFn fn;
    const TextCell* fused = nullptr;  // byte kinds: text and trailer per byte value
};

// A byte and what follows it fit one 8-byte cell ("ff\t", "-128\r\n"), so a
// byte run is one lookup and one store per byte.
std::unique_ptr<TextCell[]> fuse_byte_texts(const NumberTables& t, const Step& step) {
    auto cells = std::make_unique<TextCell[]>(256);
    for (unsigned b = 0; b < 256; ++b) {
        char text[32];
        char* end = kDispatch.value[static_cast<int>(step.kind)](t, b, text);
        end = put_trailer(step, end);
        cells[b].size = static_cast<std::uint8_t>(end - text);
        std::memcpy(cells[b].text, text, cells[b].size);
    }
    return cells;
}

const unsigned char* put_fused(const TextCell* cells, const unsigned char* in, char*& out, std::size_t count) {
    char* o = out;
    for (std::size_t i = 0; i < count; ++i) o = put_cell(cells[in[i]], o);
    out = o;
    return in + count;
}

// Whole passes whose bytes are all buffered: no end checks per value.
class FastPath {
public:
    FastPath(const Program& program, const NumberTables& t) {
        const auto& steps = program.steps;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            if (!runs_.empty() && same(*runs_.back().step, s)) ++runs_.back().count;
            else runs_.push_back({1, &s, kDispatch.run_for(s)});
        }
        for (Run& r : runs_) {
            const Kind k = r.step->kind;
            if (size_of(k) == 1 && k != Kind::kSkipByte) {
                fused_.push_back(fuse_byte_texts(t, *r.step));
                r.fused = fused_.back().get();
            }
        }
        hex_lines_ = runs_.size() == 2 && runs_[0].count == 15 && runs_[1].count == 1 &&
                     runs_[0].step->kind == runs_[1].step->kind &&
                     (runs_[0].step->kind == Kind::kHexByteLower || runs_[0].step->kind == Kind::kHexByteUpper) &&
                     runs_[0].step->trailer_size == 1 && runs_[1].step->trailer_size == 2 &&
                     runs_[1].step->trailer[0] == kLineEnd[0] && hex_lines_available();
    }

    bool hex_lines() const { return hex_lines_; }

    // Converts `passes` passes from `in` into `out`.
    void run(const NumberTables& t, const unsigned char* in, char*& out, std::size_t passes) const {
        if (runs_.size() == 1) {
            // One step per pass (the default "w"): all passes are one run.
            put(t, runs_[0], in, out, passes);
            return;
        }
        if (runs_.size() == 2 && runs_[1].count == 1 && runs_[0].step->kind == runs_[1].step->kind &&
            runs_[0].step->little_endian == runs_[1].step->little_endian) {
            // N copies of one letter ("h16").
            const Run& inner = runs_[0];
            const Run& last = runs_[1];
            if (hex_lines_) {
                put_hex_lines(in, out, passes, inner.step->kind == Kind::kHexByteUpper, inner.step->trailer[0]);
                return;
            }
            if (inner.fused != nullptr) {
                for (std::size_t p = 0; p < passes; ++p) {
                    in = put_fused(inner.fused, in, out, inner.count);
                    in = put_fused(last.fused, in, out, 1);
                }
                return;
            }
            const RunFn fn = inner.fn;
            for (std::size_t p = 0; p < passes; ++p) {
                in = fn(t, in, out, inner.count, *inner.step);
                in = fn(t, in, out, 1, *last.step);
            }
            return;
        }
        const Run* const first = runs_.data();
        const Run* const last = first + runs_.size();
        for (std::size_t p = 0; p < passes; ++p)
            for (const Run* r = first; r != last; ++r)
                in = r->fused ? put_fused(r->fused, in, out, r->count) : r->fn(t, in, out, r->count, *r->step);
    }

private:
    // `repeat` times the run's values.
    static const unsigned char* put(const NumberTables& t, const Run& r, const unsigned char* in, char*& out,
                                    std::size_t repeat) {
        if (r.fused != nullptr) return put_fused(r.fused, in, out, r.count * repeat);
        return r.fn(t, in, out, r.count * repeat, *r.step);
    }

    static bool same(const Step& a, const Step& b) {
        return a.kind == b.kind && a.little_endian == b.little_endian && a.trailer_size == b.trailer_size &&
               std::memcmp(a.trailer, b.trailer, a.trailer_size) == 0;
    }

    std::vector<Run> runs_;
    std::vector<std::unique_ptr<TextCell[]>> fused_;
    bool hex_lines_ = false;
};

// The loop value by value through the readers, with the exact stop rules.
// Used for the last, incomplete pass and for formats with a non-letter.
StopReason convert_by_reader(const Program& program, const NumberTables& t, Input& in, Output& out) {
    std::int16_t stop = 0;
    for (;;) {
        if (out.room() < program.max_pass_text) out.flush();
        for (std::size_t k = 0; k < program.steps.size(); ++k) {
            const Step& step = program.steps[k];
            const std::int16_t order = step.little_endian ? 1 : 0;
            std::uint32_t value = 0;
            switch (size_of(step.kind)) {
            case 1: value = read_byte(in, &stop); break;
            case 2: value = static_cast<std::uint16_t>(read_word(in, &stop, order)); break;
            default: value = read_long(in, &stop, order); break;
            }
            const bool not_a_letter = stop == 0 && step.kind == Kind::kNotALetter;
            if (stop != 0 || not_a_letter) {
                // Only a stop at the format's very first character ends no line.
                if (k != 0 || !program.first_char_reads) out.put(kLineEnd);
                if (not_a_letter) return StopReason::kNotALetter;
                return in.failed() ? StopReason::kReadFailed : StopReason::kEndOfInput;
            }
            char* o = kDispatch.value[static_cast<int>(step.kind)](t, value, out.cursor());
            out.advance_to(put_trailer(step, o));
        }
    }
}

}  // namespace

bool converts_hex_lines(const Program& program) {
    return !program.ends_in_not_a_letter && FastPath(program, number_tables()).hex_lines();
}

StopReason convert(Input& in, Output& out, const Program& program) {
    if (!program.reads_input()) return StopReason::kEndOfInput;
    const NumberTables& t = number_tables();

    if (!program.ends_in_not_a_letter) {
        const FastPath fast(program, t);
        while (!out.failed()) {
            const std::size_t buffered = in.ensure(program.pass_bytes);
            if (buffered < program.pass_bytes) break;
            const std::size_t passes = std::min(buffered / program.pass_bytes, out.room() / program.max_pass_text);
            if (passes == 0) {
                out.flush();
                continue;
            }
            char* o = out.cursor();
            fast.run(t, in.data(), o, passes);
            out.advance_to(o);
            in.consume(passes * program.pass_bytes);
        }
        if (out.failed()) return StopReason::kOutputLost;
    }
    const StopReason reason = convert_by_reader(program, t, in, out);
    out.flush();
    return reason;
}

}  // namespace qel32
