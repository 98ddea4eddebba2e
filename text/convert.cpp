#include "text/convert.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engine/input.hpp"
#include "engine/output.hpp"
#include "engine/pipeline.hpp"
#include "engine/progress_count.hpp"
#include "format/assert.hpp"
#include "text/fast_path.hpp"
#include "text/number_text.hpp"
#include "text/offset_text.hpp"
#include "text/value_text.hpp"

namespace qel32 {
namespace {

// The loop value by value through the readers, with the exact stop rules.
// Used for the last, incomplete pass and for formats with a non-letter.
// `offset` is the input offset of the first byte `in` gives.
StopReason convert_by_reader(const Program& program, const NumberTables& t, Input& in, Output& out,
                             std::uint64_t offset) {
    std::int16_t stop = 0;
    for (;; offset += program.pass_bytes) {
        if (out.room() < program.max_pass_text) out.flush();
        // Written before the line's first number, so a line that the end
        // leaves without one has none.
        bool offset_due = program.offsets != Offsets::kNone;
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
                if (k != 0 || program.begins_with_mode_letter) out.put(program.line_end);
                if (not_a_letter) return StopReason::kNotALetter;
                return in.failed() ? StopReason::kReadFailed : StopReason::kEndOfInput;
            }
            char* o = out.cursor();
            if (offset_due && letter_of(step.kind).writer != Writer::kNothing) {
                o = OffsetText(offset, 0, program.offsets, program.offset_separator).put(o);
                offset_due = false;
            }
            o = kValueWriters[static_cast<std::size_t>(step.kind)](t, value, o);
            out.advance_to(put_trailer(step, o));
        }
    }
}

// What a conversion makes of its program: the path of whole passes, a link
// per value, had before the output is touched; none when the program ends
// in a non-letter.
struct PassPlan final : ProgramPlan {
    std::optional<FastPath> fast;
};

const FastPath* fast_path_of(const RunPlan& plan) {
    const auto* passes = static_cast<const PassPlan*>(plan.program.get());
    return passes != nullptr && passes->fast ? &*passes->fast : nullptr;
}

const NumberTables& tables_for(const Program& program, MemoryAdvisor advise) {
    unsigned parts = 0;
    for (const Step& step : program.steps) parts |= facts_of(letter_of(step.kind).writer).tables;
    return number_tables(parts, advise);
}

StopReason convert_buffered(Input& in, Output& out, const Program& program, const NumberTables& t, const FastPath* fast,
                            std::uint64_t offset) {
    if (fast != nullptr) {
        while (!out.failed()) {
            const std::size_t buffered = in.ensure(program.pass_bytes);
            if (buffered < program.pass_bytes) break;
            const std::size_t passes = std::min(buffered / program.pass_bytes, out.room() / program.max_pass_text);
            if (passes == 0) {
                out.flush();
                continue;
            }
            char* o = out.cursor();
            fast->convert_passes(t, in.data(), o, passes, offset);
            out.advance_to(o);
            in.consume(passes * program.pass_bytes);
            offset += passes * program.pass_bytes;
        }
        if (out.failed()) return StopReason::kOutputFailed;
    }
    return convert_by_reader(program, t, in, out, offset);
}

// Serves the bytes after the last whole pass, then ends as the source did.
class TailSource final : public ByteSource {
public:
    TailSource(const unsigned char* bytes, std::size_t size, bool failed)
        : bytes_(bytes), size_(size), failed_(failed) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override {
        if (served_ == size_) return failed_ ? -1 : 0;
        const std::size_t n = std::min(size, size_ - served_);
        std::memcpy(buffer, bytes_ + served_, n);
        served_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const unsigned char* bytes_;
    std::size_t size_;
    bool failed_;
    std::size_t served_ = 0;
};

// A ring's block: as many whole passes as fit, read at offsets or in
// order, turned into their text by the fast path.
class PassBlocks final : public BlockJob {
public:
    PassBlocks(ByteSource& source, const FastPath& fast, const NumberTables& t, const RunPlan& plan,
               std::uint64_t first_offset)
        : source_(source),
          fast_(fast),
          t_(t),
          pass_bytes_(plan.pass_bytes),
          capacity_(plan.ring_block * plan.pass_bytes),
          text_bound_(plan.ring_block * plan.pass_text),
          first_offset_(first_offset),
          at_offsets_(source.reads_at_offsets()) {}

    bool in_order() const { return !at_offsets_; }

    bool read(BlockSlot& slot, std::size_t, std::size_t n) override {
        const std::uint64_t offset = std::uint64_t{n} * capacity_;
        std::size_t filled = 0;
        std::ptrdiff_t got = 1;
        while (filled < capacity_) {
            got = at_offsets_ ? source_.read_at(slot.input + filled, capacity_ - filled, offset + filled)
                              : source_.read(slot.input + filled, capacity_ - filled);
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        slot.read = filled;
        slot.failed = got < 0;
        return filled < capacity_;
    }

    std::size_t turn(BlockSlot& slot, std::size_t, std::size_t n) override {
        const std::size_t passes = slot.read / pass_bytes_;
        if (passes == 0) return 0;
        char* const text = reinterpret_cast<char*>(slot.output);
        char* out = text;
        fast_.convert_passes(t_, slot.input, out, passes, first_offset_ + std::uint64_t{n} * capacity_);
        const auto size = static_cast<std::size_t>(out - text);
        // Past the bound the text has overrun its buffer: stop before
        // anything else is corrupted.
        if (size > text_bound_) std::abort();
        return size;
    }

    std::size_t output(BlockSlot& slot, std::size_t, SinkPart* parts, bool&) override {
        if (slot.made == 0) return 0;
        parts[0] = {reinterpret_cast<const char*>(slot.output), slot.made};
        return 1;
    }

    // Where the bytes after the last whole pass lie in the source, block
    // `last` being the last.
    std::uint64_t tail_offset(std::size_t last, const BlockSlot& slot) const {
        return std::uint64_t{last} * capacity_ + slot.read / pass_bytes_ * pass_bytes_;
    }

private:
    ByteSource& source_;
    const FastPath& fast_;
    const NumberTables& t_;
    const std::size_t pass_bytes_;
    const std::size_t capacity_;
    const std::size_t text_bound_;
    const std::uint64_t first_offset_;
    const bool at_offsets_;
};

// What `convert` returns once the conversion got to `reached`, with `out`
// flushed unless a stop came first.
StopReason ended(StopReason reached, Output& out, Stop& stop) {
    // Cut short: what the stop cut looked like the end of the input (a
    // read it refused) or a failed write.
    if (stop.requested()) return stop.reason();
    out.flush();
    if (out.failed()) stop.set(StopReason::kOutputFailed);
    const StopReason reason = stop.reason();
    return reason == StopReason::kInterrupted ? reason : reached;
}

// Whole passes on the ring, then the rest on the exact reader path, after
// everything before it has been written.
StopReason convert_in_pipeline(CountedSource& source, ByteSink& sink, const Program& program,
                               const ConvertOptions& options, RunPlan& plan, Stop& stop) {
    const NumberTables& t = *plan.tables;
    const FastPath* const fast = fast_path_of(plan);
    QEL32_ASSERT(fast != nullptr, "a pipeline runs whole passes");
    PassBlocks blocks(source, *fast, t, plan, options.first_offset);
    ReportingSink reporting(sink, source);
    const std::size_t count = run_pipeline(blocks, blocks.in_order(), reporting, plan.pipeline, stop);
    // The other threads' last reads, now that every thread has ended.
    source.report();
    if (stop.requested()) return stop.reason();
    QEL32_ASSERT(count != SIZE_MAX && count > 0, "a ring that ran its course knows its last block");
    // The last block's slot holds the tail as it was read.
    const BlockSlot& last = plan.pipeline.slot((count - 1) % plan.pipeline.slots());
    const std::size_t whole = last.read / plan.pass_bytes * plan.pass_bytes;
    TailSource tail(last.input + whole, last.read - whole, last.failed);
    Input in(tail, plan.bytes.get(), plan.block_size);
    Output out(sink, plan.text.get(), plan.block_size);
    return ended(convert_by_reader(program, t, in, out, options.first_offset + blocks.tail_offset(count - 1, last)),
                 out, stop);
}

StopReason convert_watched(ByteSource& source, ByteSink& sink, const Program& program, const ConvertOptions& options,
                           Stop& stop) {
    // Every read looks at the stop: once it asks, the read fails.
    CountedSource watched(source, options.progress, &stop);
    RunPlan own;
    RunPlan* plan = options.plan;
    if (plan == nullptr) {
        own = prepare_conversion(program, options);
        if (!own.usable) throw std::bad_alloc();
        plan = &own;
    }
    QEL32_ASSERT(plan->usable && plan->direction == Direction::kForward, "a plan that can start, made to convert");
    QEL32_ASSERT(plan->pass_bytes == program.pass_bytes && plan->pass_text == pass_text_bound(program),
                 "the plan was made for this program");
    // Without its ring the run goes on one thread, only more slowly.
    if (plan->pipeline) return convert_in_pipeline(watched, sink, program, options, *plan, stop);
    Input in(watched, plan->bytes.get(), plan->block_size);
    Output out(sink, plan->text.get(), plan->block_size);
    const StopReason reached =
        convert_buffered(in, out, program, *plan->tables, fast_path_of(*plan), options.first_offset);
    if (reached == StopReason::kOutputFailed) stop.set(reached);
    return ended(reached, out, stop);
}

}  // namespace

bool converts_hex_lines(const Program& program) {
    return !program.ends_in_not_a_letter && FastPath(program, tables_for(program, nullptr)).hex_lines();
}

RunPlan prepare_conversion(const Program& program, const ConvertOptions& options) noexcept {
    RunPlan plan;
    plan.direction = Direction::kForward;
    plan.pass_bytes = program.pass_bytes;
    plan.pass_text = pass_text_bound(program);
    const auto take_buffers = [&plan](std::size_t block) {
        try {
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[Input::buffer_size(block)]);
            plan.text.reset(new char[Output::buffer_size(block)]);
            plan.bytes = std::move(bytes);
            plan.block_size = block;
            plan.bytes_size = Input::buffer_size(block);
            plan.text_size = Output::buffer_size(block);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    // The least every path needs first: small blocks (the pipeline's tail
    // needs no more) and the tables. Then what only speeds a run up: the
    // ring, or else larger blocks.
    constexpr std::size_t kSmallBlock = std::size_t{4} * 1024;
    if (!take_buffers(kSmallBlock)) return plan;
    try {
        plan.tables = &tables_for(program, options.advise_memory);
        auto passes = std::make_unique<PassPlan>();
        if (!program.ends_in_not_a_letter) passes->fast.emplace(program, *plan.tables);
        plan.program = std::move(passes);
    } catch (const std::bad_alloc&) {
        return plan;
    }
    plan.usable = true;
    // A non-letter stops inside a pass, and a pass longer than any working
    // format is no block's unit: both stay on the path of one thread.
    if (options.threads != 0 && !program.ends_in_not_a_letter && program.pass_bytes <= kMaxPassBytes) {
        // The writers store a few bytes past the end of their text.
        const std::size_t pass = plan.pass_bytes + plan.pass_text;
        const RingSplit split = split_ring(options.threads, pass + kMaxStepText + 128, options.block_size);
        const std::size_t passes = std::max<std::size_t>(1, split.share / pass);
        RingShape shape;
        shape.threads = split.threads;
        shape.slots = split.slots;
        // passes x pass is at most the block size, or one pass.
        if (passes * plan.pass_text <= SIZE_MAX - kMaxStepText) {
            shape.input_size = passes * plan.pass_bytes;
            shape.output_size = passes * plan.pass_text + kMaxStepText;
            plan.pipeline = reserve_pipeline_memory(shape, options.advise_memory);
            plan.ring_block = passes;
        }
    }
    if (!plan.pipeline) {
        plan.ring_block = 0;
        plan.text.reset();
        if (!take_buffers(Input::kBlockSize)) take_buffers(kSmallBlock);
        plan.usable = plan.text != nullptr;
    }
    constexpr std::size_t kTables = (sizeof(NumberTables) + kLargePage - 1) / kLargePage * kLargePage;
    plan.reserved = plan.pipeline.reserved() + plan.bytes_size + plan.text_size + kTables;
    return plan;
}

StopReason convert(ByteSource& source, ByteSink& sink, const Program& program, const ConvertOptions& options) {
    if (!program.reads_input()) return StopReason::kEndOfInput;
    Stop own;
    Stop& stop = options.stop != nullptr ? *options.stop : own;
    try {
        return convert_watched(source, sink, program, options, stop);
    } catch (const std::bad_alloc&) {
        // What little the run still asks for on the calling thread: the
        // ring's threads catch their own.
        stop.set(StopReason::kOutOfMemory);
    } catch (...) {
        stop.set(StopReason::kFailed);
    }
    return stop.reason();
}

}  // namespace qel32
