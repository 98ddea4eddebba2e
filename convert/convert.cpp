#include "convert/convert.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "convert/hex_lines.hpp"
#include "convert/input.hpp"
#include "convert/number_text.hpp"
#include "convert/output.hpp"
#include "convert/pipeline.hpp"

namespace qel32 {
namespace {

template <Kind K, bool Little>
inline std::uint32_t load(const unsigned char* p) {
    constexpr Width width = letter_of(K).width;
    if constexpr (width == Width::kLong) {
        return Little ? (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0])
                      : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
    } else if constexpr (width == Width::kWord) {
        return Little ? (unsigned(p[1]) << 8 | p[0]) : (unsigned(p[0]) << 8 | p[1]);
    } else {
        static_assert(width == Width::kByte, "a new width needs its load here");
        return p[0];
    }
}

// The text of a value that has already been cut to its part.
inline char* put_text(Writer writer, const NumberTables& t, std::uint32_t v, char* out) {
    switch (writer) {
    case Writer::kSigned32: return put_s32(t, v, out);
    case Writer::kUnsigned32: return put_u32(t, v, out);
    case Writer::kSigned16: return put_s16(t, static_cast<std::uint16_t>(v), out);
    case Writer::kUnsigned16: return put_u16(t, static_cast<std::uint16_t>(v), out);
    case Writer::kSigned8: return put_cell(t.byte_signed[v & 0xFF], out);
    case Writer::kUnsigned8: return put_cell(t.byte_unsigned[v & 0xFF], out);
    case Writer::kHex16Lower: return put_hex16(t.hex_lower, static_cast<std::uint16_t>(v), out);
    case Writer::kHex16Upper: return put_hex16(t.hex_upper, static_cast<std::uint16_t>(v), out);
    case Writer::kHex8Lower: return put_hex8(t.hex_lower, static_cast<std::uint8_t>(v), out);
    case Writer::kHex8Upper: return put_hex8(t.hex_upper, static_cast<std::uint8_t>(v), out);
    case Writer::kNothing: return out;
    }
    return out;
}

inline std::uint32_t part_of(Part part, std::uint32_t v) {
    switch (part) {
    case Part::kWhole: return v;
    case Part::kHighByte: return (v >> 8) & 0xFF;
    case Part::kLowByte: return v & 0xFF;
    }
    return v;
}

// With K fixed both switches fold away: one writer, inlined.
template <Kind K>
inline char* put_value(const NumberTables& t, std::uint32_t v, char* out) {
    constexpr Letter letter = letter_of(K);
    return put_text(letter.writer, t, part_of(letter.part, v), out);
}

inline char* put_trailer(const Step& step, char* out) {
    std::memcpy(out, step.trailer, sizeof step.trailer);
    return out + step.trailer_size;
}

// `count` consecutive values of one kind, each followed by `step`'s trailer.
// The caller guarantees the bytes and the output room.
template <Kind K, bool Little>
const unsigned char* put_repeat(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                const Step& step) {
    // Copied out of `step`: stores through char* could alias it, which would
    // force a reload on every value.
    char trailer[sizeof step.trailer];
    std::memcpy(trailer, step.trailer, sizeof trailer);
    const std::size_t trailer_size = step.trailer_size;
    char* o = out;
    const auto put_one = [&] {
        o = put_value<K>(t, load<K, Little>(in), o);
        std::memcpy(o, trailer, sizeof trailer);
        o += trailer_size;
        in += size_of(K);
    };
    // Unrolled: the loop's own counting is a tenth of a value's cost.
    std::size_t left = count;
    for (; left >= 4; left -= 4) {
        put_one();
        put_one();
        put_one();
        put_one();
    }
    for (; left != 0; --left) put_one();
    out = o;
    return in;
}

using RepeatFn = const unsigned char* (*)(const NumberTables&, const unsigned char*, char*&, std::size_t, const Step&);
using ValueFn = char* (*)(const NumberTables&, std::uint32_t, char*);

template <int... I>
constexpr auto make_tables(std::integer_sequence<int, I...>) {
    struct Tables {
        RepeatFn repeat[2][kKindCount];  // [little-endian][kind]
        ValueFn value[kKindCount];
        RepeatFn repeat_for(const Step& step) const { return repeat[step.little_endian][static_cast<int>(step.kind)]; }
    };
    return Tables{{{&put_repeat<static_cast<Kind>(I), false>...}, {&put_repeat<static_cast<Kind>(I), true>...}},
                  {&put_value<static_cast<Kind>(I)>...}};
}
constexpr auto kDispatch = make_tables(std::make_integer_sequence<int, kKindCount>{});

// Equal steps side by side inside a pass.
struct Repeat {
    std::size_t count;
    const Step* step;
    RepeatFn fn;
    const TextCell* fused = nullptr;  // byte kinds: text and trailer per byte value
};

// A byte and what follows it fit one 8-byte cell ("ff\t", "-128\r\n"), so a
// byte repeat is one lookup and one store per byte.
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

// A record as a chain of small functions, one per value (one per run of
// bytes), each jumping on to the next. A record changes kind every value or
// two, where a call per run or a switch per value cost more than the value.
// Optimised builds turn the calls into jumps; unoptimised ones nest at most
// a pass deep (4096 links), which their stack holds.
struct Link;
using LinkFn = char* (*)(const NumberTables&, const Link*, const unsigned char*, char*);
struct Link {
    LinkFn fn;
    const TextCell* fused;  // byte runs: text and trailer per byte value
    std::size_t count;      // values of a byte run
    std::uint8_t trailer_size;
    char trailer[4];
};

template <Kind K, bool Little>
char* put_link(const NumberTables& t, const Link* link, const unsigned char* in, char* out) {
    out = put_value<K>(t, load<K, Little>(in), out);
    std::memcpy(out, link->trailer, sizeof link->trailer);
    out += link->trailer_size;
    return link[1].fn(t, link + 1, in + size_of(K), out);
}

char* put_fused_link(const NumberTables& t, const Link* link, const unsigned char* in, char* out) {
    for (std::size_t i = 0; i < link->count; ++i) out = put_cell(link->fused[in[i]], out);
    return link[1].fn(t, link + 1, in + link->count, out);
}

char* end_of_pass(const NumberTables&, const Link*, const unsigned char*, char* out) { return out; }

template <int... I>
constexpr auto make_links(std::integer_sequence<int, I...>) {
    struct Links {
        LinkFn fn[2][kKindCount];  // [little-endian][kind]
    };
    return Links{{{&put_link<static_cast<Kind>(I), false>...}, {&put_link<static_cast<Kind>(I), true>...}}};
}
constexpr auto kLinks = make_links(std::make_integer_sequence<int, kKindCount>{});

// Whole passes whose bytes are all buffered: no end checks per value.
class FastPath {
public:
    FastPath(const Program& program, const NumberTables& t) : pass_bytes_(program.pass_bytes) {
        const auto& steps = program.steps;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            if (!repeats_.empty() && *repeats_.back().step == s) ++repeats_.back().count;
            else repeats_.push_back({1, &s, kDispatch.repeat_for(s)});
        }
        for (Repeat& r : repeats_) {
            const Letter& letter = letter_of(r.step->kind);
            if (letter.width == Width::kByte && letter.writer != Writer::kNothing) {
                fused_.push_back(fuse_byte_texts(t, *r.step));
                r.fused = fused_.back().get();
            }
        }
        for (const Repeat& r : repeats_) {
            const Step& s = *r.step;
            Link link{kLinks.fn[s.little_endian][static_cast<int>(s.kind)], r.fused, r.count, s.trailer_size, {}};
            std::memcpy(link.trailer, s.trailer, sizeof link.trailer);
            if (r.fused != nullptr) {
                link.fn = &put_fused_link;
                chain_.push_back(link);
            } else {
                chain_.insert(chain_.end(), r.count, link);
            }
        }
        chain_.push_back({&end_of_pass, nullptr, 0, 0, {}});
        shape_ = shape_of(repeats_);
    }

    bool hex_lines() const { return shape_ == Shape::kHexLines; }

    // Converts `passes` passes from `in` into `out`.
    void convert_passes(const NumberTables& t, const unsigned char* in, char*& out, std::size_t passes) const {
        switch (shape_) {
        case Shape::kOneStep: put(t, repeats_[0], in, out, passes); return;
        case Shape::kHexLines: {
            const Step& inner = *repeats_[0].step;
            put_hex_lines(in, out, passes, letter_of(inner.kind).writer == Writer::kHex8Upper, inner.trailer[0]);
            return;
        }
        case Shape::kOneLetterFused: {
            const Repeat& inner = repeats_[0];
            const Repeat& last = repeats_[1];
            for (std::size_t p = 0; p < passes; ++p) {
                in = put_fused(inner.fused, in, out, inner.count);
                in = put_fused(last.fused, in, out, 1);
            }
            return;
        }
        case Shape::kOneLetter: {
            const Repeat& inner = repeats_[0];
            const Repeat& last = repeats_[1];
            const RepeatFn fn = inner.fn;
            for (std::size_t p = 0; p < passes; ++p) {
                in = fn(t, in, out, inner.count, *inner.step);
                in = fn(t, in, out, 1, *last.step);
            }
            return;
        }
        case Shape::kMixed: {
            // One link per value, each jumping to the next: no call per repeat.
            char* o = out;
            for (std::size_t p = 0; p < passes; ++p, in += pass_bytes_) o = chain_[0].fn(t, chain_.data(), in, o);
            out = o;
            return;
        }
        }
    }

private:
    enum class Shape {
        kOneStep,         // one step per pass (the default "w"): all passes are one repeat
        kHexLines,        // "h16" or "H16": 16 hex bytes and the line end
        kOneLetterFused,  // N copies of one byte letter
        kOneLetter,       // N copies of one other letter
        kMixed,
    };

    static Shape shape_of(const std::vector<Repeat>& repeats) {
        if (repeats.size() == 1) return Shape::kOneStep;
        if (repeats.size() != 2 || repeats[1].count != 1) return Shape::kMixed;
        const Step& inner = *repeats[0].step;
        const Step& last = *repeats[1].step;
        if (inner.kind != last.kind || inner.little_endian != last.little_endian) return Shape::kMixed;
        const Writer writer = letter_of(inner.kind).writer;
        if (repeats[0].count == 15 && (writer == Writer::kHex8Lower || writer == Writer::kHex8Upper) &&
            inner.trailer_size == 1 && last.trailer_size == 2 && last.trailer[0] == kLineEnd[0])
            return Shape::kHexLines;
        return repeats[0].fused != nullptr ? Shape::kOneLetterFused : Shape::kOneLetter;
    }

    // `times` times the repeat's values.
    static const unsigned char* put(const NumberTables& t, const Repeat& r, const unsigned char* in, char*& out,
                                    std::size_t times) {
        if (r.fused != nullptr) return put_fused(r.fused, in, out, r.count * times);
        return r.fn(t, in, out, r.count * times, *r.step);
    }

    std::size_t pass_bytes_;
    std::vector<Repeat> repeats_;
    std::vector<Link> chain_;  // one pass, for the mixed shape
    std::vector<std::unique_ptr<TextCell[]>> fused_;
    Shape shape_ = Shape::kMixed;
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
            switch (letter_of(step.kind).width) {
            case Width::kByte: value = read_byte(in, &stop); break;
            case Width::kWord: value = static_cast<std::uint16_t>(read_word(in, &stop, order)); break;
            case Width::kLong: value = read_long(in, &stop, order); break;
            }
            const bool not_a_letter = stop == 0 && step.kind == Kind::kNotALetter;
            if (stop != 0 || not_a_letter) {
                // Only a stop at the format's very first character ends no line.
                if (k != 0 || program.begins_with_mode_letter) out.put(kLineEnd);
                if (not_a_letter) return StopReason::kNotALetter;
                return in.failed() ? StopReason::kReadFailed : StopReason::kEndOfInput;
            }
            char* o = kDispatch.value[static_cast<int>(step.kind)](t, value, out.cursor());
            out.advance_to(put_trailer(step, o));
        }
    }
}

const NumberTables& tables_for(const Program& program, MemoryAdvisor advise) {
    unsigned parts = 0;
    for (const Step& step : program.steps) parts |= facts_of(letter_of(step.kind).writer).tables;
    return number_tables(parts, advise);
}

StopReason convert_buffered(Input& in, Output& out, const Program& program, MemoryAdvisor advise) {
    const NumberTables& t = tables_for(program, advise);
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
            fast.convert_passes(t, in.data(), o, passes);
            out.advance_to(o);
            in.consume(passes * program.pass_bytes);
        }
        if (out.failed()) return StopReason::kOutputLost;
    }
    return convert_by_reader(program, t, in, out);
}

// Reports progress and looks for a cancel at every block read; a cancel
// looks like the end of the input to the engine, which then stops at once.
class WatchedSource final : public ByteSource {
public:
    WatchedSource(ByteSource& source, const ConvertOptions& options)
        : source_(source), options_(options), caller_(std::this_thread::get_id()) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override {
        if (cancel_seen()) return 0;
        return counted(source_.read(buffer, size));
    }
    bool reads_at_offsets() const override { return source_.reads_at_offsets(); }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override {
        if (cancel_seen()) return 0;
        return counted(source_.read_at(buffer, size, offset));
    }
    bool cancelled() const { return cancelled_.load(); }
    // Every thread counts; only the caller's reports, since the callback
    // may write to a terminal and wait there, and only the calling thread
    // is sure to be reached by an interrupt.
    void report() {
        if (options_.progress && std::this_thread::get_id() == caller_)
            options_.progress(total_.load(std::memory_order_relaxed));
    }

private:
    bool cancel_seen() {
        if (options_.cancel == nullptr || !options_.cancel->load(std::memory_order_relaxed)) return false;
        cancelled_ = true;
        return true;
    }
    std::ptrdiff_t counted(std::ptrdiff_t n) {
        if (n > 0) total_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        report();
        return n;
    }

    ByteSource& source_;
    const ConvertOptions& options_;
    std::atomic<std::uint64_t> total_{0};
    std::atomic<bool> cancelled_{false};
    std::thread::id caller_;
};

// Reports progress after each write as well: in the pipeline the calling
// thread may hold the writer's role for most of a run, writing what the
// others read, and read nothing itself meanwhile.
class ReportingSink final : public ByteSink {
public:
    ReportingSink(ByteSink& sink, WatchedSource& source) : sink_(sink), source_(source) {}
    bool write(const char* data, std::size_t size) override {
        const bool written = sink_.write(data, size);
        source_.report();
        return written;
    }

private:
    ByteSink& sink_;
    WatchedSource& source_;
};

// Serves the bytes after the last whole pass, then ends as the source did.
class TailSource final : public ByteSource {
public:
    TailSource(const std::vector<unsigned char>& bytes, bool failed) : bytes_(bytes), failed_(failed) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override {
        if (served_ == bytes_.size()) return failed_ ? -1 : 0;
        const std::size_t n = std::min(size, bytes_.size() - served_);
        std::memcpy(buffer, bytes_.data() + served_, n);
        served_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const std::vector<unsigned char>& bytes_;
    bool failed_;
    std::size_t served_ = 0;
};

// A non-letter stops inside a pass, and a pass longer than any working
// format is no block's unit: both stay on the path of one thread.
bool runs_pipeline(const Program& program, const ConvertOptions& options) {
    return options.threads != 0 && !program.ends_in_not_a_letter && program.pass_bytes <= kMaxPassBytes;
}

PipelineOptions pipeline_options(const ConvertOptions& options) {
    PipelineOptions pipeline;
    pipeline.threads = options.threads;
    pipeline.block_size = options.block_size;
    pipeline.cancel = options.cancel;
    pipeline.advise_memory = options.advise_memory;
    return pipeline;
}

// Whole passes on worker threads, then the rest on the exact reader path,
// after everything before it has been written.
ConvertResult convert_in_pipeline(WatchedSource& source, ByteSink& sink, const Program& program,
                                  const ConvertOptions& options, ConvertMemory& memory) {
    const NumberTables& t = tables_for(program, options.advise_memory);
    const FastPath fast(program, t);
    const PassConverter passes = [&](const unsigned char* in, char*& out, std::size_t count) {
        fast.convert_passes(t, in, out, count);
    };
    ReportingSink reporting(sink, source);
    const PipelineEnd end = run_pipeline(source, reporting, program.pass_bytes, pass_text_bound(program), passes,
                                         memory.pipeline, pipeline_options(options));
    // The other threads' last reads, now that every thread has ended.
    source.report();
    if (end.cancelled || source.cancelled()) return {StopReason::kCancelled, end.output_failed};
    if (end.output_failed) return {StopReason::kOutputLost, true};
    TailSource tail(end.tail, end.read_failed);
    Input in(tail, memory.input.get(), memory.block_size);
    Output out(sink, memory.output.get(), memory.block_size);
    const StopReason reason = convert_by_reader(program, t, in, out);
    out.flush();
    return {reason, out.failed()};
}

}  // namespace

bool converts_hex_lines(const Program& program) {
    return !program.ends_in_not_a_letter && FastPath(program, tables_for(program, nullptr)).hex_lines();
}

ConvertMemory prepare_conversion(const Program& program, const ConvertOptions& options) noexcept {
    ConvertMemory memory;
    const auto take_buffers = [&memory](std::size_t block) {
        try {
            std::unique_ptr<unsigned char[]> input(new unsigned char[Input::buffer_size(block)]);
            memory.output.reset(new char[Output::buffer_size(block)]);
            memory.input = std::move(input);
            memory.block_size = block;
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    // The least every path needs first: small blocks (the pipeline's tail
    // needs no more) and the tables. Then what only speeds a run up: the
    // ring, or else larger blocks.
    constexpr std::size_t kSmallBlock = std::size_t{4} * 1024;
    if (!take_buffers(kSmallBlock)) return memory;
    try {
        tables_for(program, options.advise_memory);
    } catch (const std::bad_alloc&) {
        return memory;
    }
    memory.usable = true;
    if (runs_pipeline(program, options))
        memory.pipeline =
            reserve_pipeline_memory(program.pass_bytes, pass_text_bound(program), pipeline_options(options));
    if (!memory.pipeline) {
        memory.output.reset();
        if (!take_buffers(Input::kBlockSize)) take_buffers(kSmallBlock);
        memory.usable = memory.output != nullptr;
    }
    return memory;
}

ConvertResult convert(ByteSource& source, ByteSink& sink, const Program& program, const ConvertOptions& options) {
    if (!program.reads_input()) return {StopReason::kEndOfInput, false};
    WatchedSource watched(source, options);
    ConvertMemory own;
    ConvertMemory* memory = options.memory;
    const bool fits = memory != nullptr && memory->usable &&
                      (!runs_pipeline(program, options) || !memory->pipeline ||
                       memory->pipeline.fits(program.pass_bytes, pass_text_bound(program), pipeline_options(options)));
    if (!fits) {
        own = prepare_conversion(program, options);
        if (!own.usable) throw std::bad_alloc();
        memory = &own;
    }
    // Without its buffers the run goes on one thread, only more slowly.
    if (runs_pipeline(program, options) && memory->pipeline)
        return convert_in_pipeline(watched, sink, program, options, *memory);
    Input in(watched, memory->input.get(), memory->block_size);
    Output out(sink, memory->output.get(), memory->block_size);
    const StopReason reason = convert_buffered(in, out, program, options.advise_memory);
    if (watched.cancelled()) return {StopReason::kCancelled, out.failed()};
    out.flush();
    return {reason, out.failed()};
}

}  // namespace qel32
