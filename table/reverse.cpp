#include "table/reverse.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/pipeline.hpp"
#include "engine/progress_count.hpp"
#include "format/assert.hpp"
#include "table/byte_order_mark.hpp"
#include "table/line_reading.hpp"

namespace qel32 {
namespace {

using table_text::kFront;
using table_text::kSlack;
using table_text::Lines;
using table_text::Plan;
using table_text::plan_of;
using table_text::read_lines;

constexpr std::size_t kDefaultBlock = std::size_t{1} << 20;
constexpr std::size_t kMinBytesBuffer = std::size_t{1} << 20;
// A table of more bytes a text byte than this (a few values among long
// runs of skip letters) is read on the calling thread alone.
constexpr double kMaxBytesPerTextByte = 4;
// The least table text a ring's block holds, and the least room it keeps
// for a line that crosses its reads: a line longer than the room (and twice
// the longest the forward conversion writes) goes on, with the rest of the
// table, on the calling thread.
constexpr std::size_t kLeastBlockText = std::size_t{4} << 10;

// What the reading makes of its program, kept by the plan: the fields,
// the longest line, and for the ring each block's lines and the bytes of
// a pending short line.
struct LineBlock {
    Lines lines;
    std::size_t complete = 0;  // the text of its complete lines
    bool at_end = false;       // the table ended in it
    bool outgrown = false;     // its first line needs more room than a block has
};

struct ReadingPlan final : ProgramPlan {
    Plan fields;
    std::size_t max_line = 0;
    std::size_t block_text = 0;  // table bytes a ring's block reads at a time
    std::size_t capacity = 0;    // its text at most, the '\n' put after a last line included
    std::size_t block_bytes = 0;
    std::unique_ptr<LineBlock[]> blocks;
    std::vector<unsigned char> held;
};

// The last '\n' in [from, to), or null.
const char* last_line_end(const char* from, const char* to) {
    while (to != from)
        if (*--to == '\n') return to;
    return nullptr;
}

// Adds the table's bytes from `table` to `text` + `have`, at most `size`;
// false when the read failed.
bool read_more(ByteSource& table, char* text, std::size_t& have, std::size_t size, bool& at_end) {
    const std::ptrdiff_t n = table.read(reinterpret_cast<unsigned char*>(text) + have, size);
    if (n < 0) return false;
    have += static_cast<std::size_t>(n);
    at_end = n == 0;
    // What the loads past the end see: defined, and no digit.
    std::memset(text + have, 0, kSlack + 1);
    return true;
}

// Where the complete lines of `text` end, after the bytes read up to `have`
// of which `scanned` were known to hold no line end: past the last '\n',
// with one put after a last line that has none; `text` when no line is
// complete yet. `too_long` when the first line is longer than any table's.
std::size_t complete_lines(char* text, std::size_t scanned, std::size_t& have, bool at_end, std::size_t max_line,
                           bool& too_long) {
    const char* last = last_line_end(text + scanned, text + have);
    if (at_end && have != 0 && last != text + have - 1) {
        text[have++] = '\n';
        last = text + have - 1;
    }
    const char* const first_end =
        last == nullptr ? text + have : std::find(static_cast<const char*>(text + scanned), last + 1, '\n');
    too_long = first_end - text > static_cast<std::ptrdiff_t>(max_line);
    return last == nullptr ? 0 : static_cast<std::size_t>(last + 1 - text);
}

// The reading on the calling thread: a table from its start, or what
// follows the ring's blocks when a line needs more room than they have.
class Reader {
public:
    Reader(ByteSource& table, ByteSink& sink, const ReadingPlan& reading, bool offsets, RunPlan& plan, Stop& stop)
        : table_(table), sink_(sink), reading_(reading), offsets_(offsets), plan_(plan), stop_(stop) {}

    // Goes on after the lines `start` counts, with `carry`, the start of a
    // line, and `held`, the bytes of a pending short line.
    ReverseResult run(const char* carry, std::size_t carry_size, const Lines& start,
                      const std::vector<unsigned char>& held);

private:
    // Writes the bytes of the lines known good; keeps the rest.
    bool flush_committed();
    ReverseResult lost() {
        stop_.set(StopReason::kOutputFailed);
        return {stop_.reason()};
    }

    ByteSource& table_;
    ByteSink& sink_;
    const ReadingPlan& reading_;
    const bool offsets_;
    RunPlan& plan_;
    Stop& stop_;
    Lines lines_;
};

bool Reader::flush_committed() {
    if (lines_.committed != 0) {
        unsigned char* const bytes = plan_.bytes.get();
        if (!sink_.write(reinterpret_cast<const char*>(bytes), lines_.committed)) return false;
        std::memmove(bytes, bytes + lines_.committed, lines_.filled - lines_.committed);
        lines_.filled -= lines_.committed;
        lines_.committed = 0;
    }
    return true;
}

ReverseResult Reader::run(const char* carry, std::size_t carry_size, const Lines& start,
                          const std::vector<unsigned char>& held) {
    char* const text = plan_.text.get() + kFront;
    const std::size_t block = plan_.block_size;
    const std::size_t table_size = plan_.text_size;
    const std::size_t room = plan_.bytes_size - plan_.pass_bytes;
    const std::size_t max_line = reading_.max_line;
    QEL32_ASSERT(carry_size <= max_line && held.size() <= room, "what the ring left fits the calling thread's buffers");
    if (carry_size != 0) std::memcpy(text, carry, carry_size);
    std::size_t have = carry_size;  // table bytes in `text`, from a line's start
    lines_ = start;
    if (!held.empty()) std::memcpy(plan_.bytes.get(), held.data(), held.size());
    lines_.filled = held.size();
    lines_.committed = 0;
    bool at_end = false;
    const auto stop = [this](StopReason reason) {
        if (!flush_committed()) return lost();
        return ReverseResult{reason, lines_.bad, lines_.field};
    };
    while (!at_end) {
        if (stop_.requested()) return {stop_.reason()};
        const std::size_t scanned = have;
        if (!read_more(table_, text, have, std::min(block, table_size - 1 - have), at_end))
            return stop_.requested() ? ReverseResult{stop_.reason()} : stop(StopReason::kReadFailed);
        bool too_long = false;
        const std::size_t complete = complete_lines(text, scanned, have, at_end, max_line, too_long);
        if (too_long) {
            table_text::stop_at_long_line(lines_, text, max_line, reading_.fields, offsets_);
            return stop(StopReason::kBadLine);
        }
        for (const char* p = text; p != text + complete;) {
            p = read_lines(p, text + complete, plan_.bytes.get(), room, reading_.fields, offsets_, lines_);
            if (lines_.bad != 0) return stop(StopReason::kBadLine);
            if (p != text + complete && !flush_committed()) return lost();
        }
        have -= complete;
        std::memmove(text, text + complete, have);
    }
    // A short last line is a pass cut off by the end of the input.
    lines_.committed = lines_.filled;
    if (stop_.requested()) return {stop_.reason()};
    if (!flush_committed()) return lost();
    return {StopReason::kEndOfInput, 0, 0, lines_.line_by_line};
}

// How many bytes a table text byte can stand for at most: a line of k
// values takes 2k bytes at least (a digit and a separator or line end
// each).
double bytes_per_text_byte(const Plan& plan) {
    std::size_t through = 0;
    double per_text_byte = 0;
    for (std::size_t k = 0; k < plan.slots.size(); ++k) {
        through += plan.slots[k].zeros_before + plan.slots[k].width;
        const std::size_t line = k + 1 == plan.slots.size() ? through + plan.trailing_zeros : through;
        per_text_byte = std::max(per_text_byte, static_cast<double>(line) / static_cast<double>(2 * (k + 1)));
    }
    return per_text_byte;
}

// The most bytes a table text of `size` bytes can stand for, the last line
// lacking its line end included.
std::size_t most_bytes(const Plan& plan, std::size_t size) {
    return static_cast<std::size_t>(static_cast<double>(size) * bytes_per_text_byte(plan)) + 2 * plan.pass_bytes;
}

// A ring's block: whole lines of the table, read in order, since a line
// may cross the reads; the partial line after a block's last complete one
// is carried into the next. The writer carries the line count and a short
// line that must stay the last across the blocks.
class LineBlocks final : public BlockJob {
public:
    LineBlocks(ByteSource& table, ReadingPlan& reading, bool offsets)
        : table_(table), reading_(reading), offsets_(offsets) {
        reading_.held.clear();
    }

    bool read(BlockSlot& slot, std::size_t index, std::size_t) override {
        LineBlock& block = reading_.blocks[index];
        block = LineBlock{};
        char* const text = text_of(slot);
        std::size_t have = carry_size_;
        // The carry waits at the end of the block read before, in another
        // slot, which no one reads into before this read is done.
        if (have != 0) std::memcpy(text, carry_, have);
        slot.failed = false;
        const std::size_t most = reading_.capacity - 1;
        for (bool at_end = false;;) {
            if (have == most) {
                block.outgrown = true;
                break;
            }
            const std::size_t scanned = have;
            if (!read_more(table_, text, have, std::min(reading_.block_text, most - have), at_end)) {
                slot.failed = true;
                slot.read = 0;
                return true;
            }
            // No line is longer than a block's text, so none is too long.
            bool too_long = false;
            block.complete = complete_lines(text, scanned, have, at_end, reading_.max_line, too_long);
            block.at_end = at_end;
            if (block.complete != 0 || at_end) break;
        }
        slot.read = have;
        carry_ = text + block.complete;
        carry_size_ = have - block.complete;
        return block.at_end || block.outgrown;
    }

    std::size_t turn(BlockSlot& slot, std::size_t index, std::size_t) override {
        LineBlock& block = reading_.blocks[index];
        if (slot.failed || block.complete == 0) return 0;
        const char* const text = text_of(slot);
        const char* const end = read_lines(text, text + block.complete, slot.output, reading_.block_bytes,
                                           reading_.fields, offsets_, block.lines);
        QEL32_ASSERT(end == text + block.complete || block.lines.bad != 0, "a block's bytes hold all its lines");
        static_cast<void>(end);
        return block.lines.filled;
    }

    std::size_t output(BlockSlot& slot, std::size_t index, SinkPart* parts, bool& last) override {
        const LineBlock& block = reading_.blocks[index];
        const Lines& lines = block.lines;
        std::size_t count = 0;
        const auto end = [&](StopReason reason, std::uint64_t line, std::uint64_t field) {
            result_ = {reason, line, field};
            last = true;
            return count;
        };
        if (pending_ != 0) {
            if (lines.any_values) return end(StopReason::kBadLine, pending_, pending_fields_ + 1);
        } else {
            if (lines.committed != 0) parts[count++] = {reinterpret_cast<const char*>(slot.output), lines.committed};
            if (lines.bad != 0) return end(StopReason::kBadLine, line_ + lines.bad, lines.field);
            if (lines.pending != 0) {
                pending_ = line_ + lines.pending;
                pending_fields_ = lines.pending_fields;
                // Within the capacity planned: no allocation on a thread.
                reading_.held.assign(slot.output + lines.committed, slot.output + lines.filled);
            }
        }
        line_ += lines.line;
        line_by_line_ += lines.line_by_line;
        if (slot.failed) return end(StopReason::kReadFailed, 0, 0);
        if (block.outgrown) {
            outgrown_ = true;
            last = true;
            return count;
        }
        if (!block.at_end) return count;
        // A short last line is a pass cut off by the end of the input.
        if (!reading_.held.empty())
            parts[count++] = {reinterpret_cast<const char*>(reading_.held.data()), reading_.held.size()};
        result_ = {StopReason::kEndOfInput, 0, 0, line_by_line_};
        last = true;
        return count;
    }

    // Whether the lines from the last block on are the calling thread's,
    // and where they stand.
    bool outgrown() const { return outgrown_; }
    Lines lines_so_far() const {
        Lines lines;
        lines.line = line_;
        lines.pending = pending_;
        lines.pending_fields = pending_fields_;
        lines.line_by_line = line_by_line_;
        return lines;
    }
    const ReverseResult& result() const { return result_; }

    static char* text_of(const BlockSlot& slot) { return reinterpret_cast<char*>(slot.input) + kFront; }

private:
    ByteSource& table_;
    ReadingPlan& reading_;
    const bool offsets_;
    // The reader's: the partial line after the last block read.
    const char* carry_ = nullptr;
    std::size_t carry_size_ = 0;
    // The writer's.
    std::uint64_t line_ = 0;
    std::uint64_t pending_ = 0;
    std::uint64_t pending_fields_ = 0;  // the fields the pending line holds
    std::uint64_t line_by_line_ = 0;
    bool outgrown_ = false;
    ReverseResult result_;
};

ReverseResult reverse_planned(ByteSource& table, ByteSink& sink, const Program& program, const ReverseOptions& options,
                              Stop& stop) {
    RunPlan own;
    RunPlan* plan = options.plan;
    if (plan == nullptr) {
        own = prepare_reverse(program, options);
        if (!own.usable) throw std::bad_alloc();
        plan = &own;
    }
    QEL32_ASSERT(plan->usable && plan->direction == Direction::kReverse && plan->pass_bytes == program.pass_bytes,
                 "a plan that can start, made to read this program's tables");
    auto& reading = static_cast<ReadingPlan&>(*plan->program);
    Reader reader(table, sink, reading, options.offsets, *plan, stop);
    if (!plan->pipeline) return reader.run(nullptr, 0, Lines{}, {});
    LineBlocks blocks(table, reading, options.offsets);
    const std::size_t count = run_pipeline(blocks, true, sink, plan->pipeline, stop);
    if (stop.requested()) return {stop.reason()};
    if (!blocks.outgrown()) return blocks.result();
    // The last block's slot holds the line too long for a block.
    const BlockSlot& last = plan->pipeline.slot((count - 1) % plan->pipeline.slots());
    return reader.run(LineBlocks::text_of(last), last.read, blocks.lines_so_far(), reading.held);
}

}  // namespace

bool reversible(const Program& program) {
    if (program.ends_in_not_a_letter) return false;
    for (const Step& step : program.steps)
        if (letter_of(step.kind).writer != Writer::kNothing) return true;
    return false;
}

RunPlan prepare_reverse(const Program& program, const ReverseOptions& options) noexcept {
    RunPlan plan;
    plan.direction = Direction::kReverse;
    plan.pass_bytes = program.pass_bytes;
    plan.pass_text = pass_text_bound(program);
    const std::size_t max_line = options.max_line;
    // Every line longer than max_line crosses a read, where it is seen.
    const std::size_t block = std::min(options.block_size != 0 ? options.block_size : kDefaultBlock, max_line);
    ReadingPlan* reading = nullptr;
    try {
        auto own = std::make_unique<ReadingPlan>();
        own->fields = plan_of(program, options.reading == TableReading::kFastest);
        own->max_line = max_line;
        own->held.reserve(program.pass_bytes);
        // A line as long as the longest, what a read adds, and the '\n' put
        // after a last line that has none.
        plan.text_size = max_line + block + 1;
        // Flushed when full: as large as a few reads' bytes at most.
        plan.bytes_size = std::max(std::min(kMinBytesBuffer, 4 * block), 4 * program.pass_bytes);
        plan.text.reset(new char[kFront + plan.text_size + kSlack]);
        plan.bytes.reset(new unsigned char[plan.bytes_size]);
        std::memset(plan.text.get(), 0, kFront);
        plan.block_size = block;
        reading = own.get();
        plan.program = std::move(own);
    } catch (const std::bad_alloc&) {
        return plan;
    }
    plan.usable = true;
    plan.reserved = kFront + plan.text_size + kSlack + plan.bytes_size + sizeof(ReadingPlan) + program.pass_bytes;
    const double per_text_byte = bytes_per_text_byte(reading->fields);
    if (options.threads == 0 || per_text_byte > kMaxBytesPerTextByte || max_line < 2) return plan;
    // A slot: the text with its front and slack, the bytes it stands for.
    const auto slot_for = [&](std::size_t capacity) {
        return kFront + capacity + kSlack + most_bytes(reading->fields, capacity) + 128;
    };
    const std::size_t line_room_wanted = std::max(kLeastBlockText, 2 * plan.pass_text);
    const RingSplit split = split_ring(options.threads, slot_for(2 * line_room_wanted), options.block_size);
    std::size_t total = 0;  // table text a block holds, but the '\n' put after a last line
    std::size_t line_room = 0;
    if (options.block_size != 0) {
        const std::size_t text = std::min(options.block_size, max_line - 1);
        line_room = std::min(max_line - text, std::max(text, line_room_wanted));
        total = text + line_room;
    } else {
        // The kRingSize share of a slot, its text and its bytes together.
        const std::size_t fixed = kFront + kSlack + 2 * program.pass_bytes + 128;
        const double capacity =
            split.share > fixed ? static_cast<double>(split.share - fixed) / (1 + per_text_byte) : 0;
        total = std::min(std::max(static_cast<std::size_t>(capacity), kLeastBlockText + 1) - 1, max_line);
        line_room = std::min(total / 2, line_room_wanted);
    }
    reading->block_text = total - line_room;
    reading->capacity = total + 1;
    reading->block_bytes = most_bytes(reading->fields, reading->capacity);
    RingShape shape;
    shape.threads = split.threads;
    shape.slots = split.slots;
    shape.input_size = kFront + reading->capacity + kSlack;
    shape.output_size = reading->block_bytes;
    try {
        reading->blocks = std::make_unique<LineBlock[]>(shape.slots);
    } catch (const std::bad_alloc&) {
        return plan;
    }
    plan.pipeline = reserve_pipeline_memory(shape, nullptr);
    if (!plan.pipeline) {
        reading->blocks.reset();
        return plan;
    }
    for (std::size_t i = 0; i < shape.slots; ++i) std::memset(plan.pipeline.slot(i).input, 0, kFront);
    plan.ring_block = reading->block_text;
    plan.reserved += plan.pipeline.reserved() + shape.slots * sizeof(LineBlock);
    return plan;
}

ReverseResult reverse(ByteSource& saved, ByteSink& sink, const Program& program, const ReverseOptions& options) {
    CountedSource counted(saved, options.progress);
    WithoutByteOrderMark table(counted);
    ReportingSink reporting(sink, counted);
    Stop own;
    Stop& stop = options.stop != nullptr ? *options.stop : own;
    try {
        const ReverseResult result = reverse_planned(table, reporting, program, options, stop);
        // The ring's last reads, now that every thread has ended.
        counted.report();
        return result;
    } catch (const std::bad_alloc&) {
        stop.set(StopReason::kOutOfMemory);
    } catch (...) {
        stop.set(StopReason::kFailed);
    }
    return {stop.reason()};
}

}  // namespace qel32
