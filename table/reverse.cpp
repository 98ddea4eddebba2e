#include "table/reverse.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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
// Table bytes a block of the reading on threads takes at a time.
constexpr std::size_t kRingBlock = std::size_t{512} << 10;
constexpr std::size_t kMaxBytesPerTextByte = 4;

// Each block's text in the ring, with the bytes around it.
constexpr std::size_t ring_text_capacity(std::size_t block_text, std::size_t max_line) {
    return kFront + block_text + max_line + 1 + kSlack;
}

bool stopped(const ReverseOptions& options) { return options.stop != nullptr && options.stop->requested(); }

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

class Reader {
public:
    Reader(ByteSource& table, ByteSink& sink, const Plan& plan, const ReverseOptions& options, ReverseMemory& memory)
        : table_(table), sink_(sink), plan_(plan), options_(options), memory_(memory) {}

    ReverseResult run();

private:
    // Writes the bytes of the lines known good; keeps the rest.
    bool flush_committed();

    ByteSource& table_;
    ByteSink& sink_;
    const Plan& plan_;
    const ReverseOptions& options_;
    ReverseMemory& memory_;
    Lines lines_;
};

bool Reader::flush_committed() {
    if (lines_.committed != 0) {
        unsigned char* const bytes = memory_.bytes.get();
        if (!sink_.write(reinterpret_cast<const char*>(bytes), lines_.committed)) return false;
        std::memmove(bytes, bytes + lines_.committed, lines_.filled - lines_.committed);
        lines_.filled -= lines_.committed;
        lines_.committed = 0;
    }
    return true;
}

ReverseResult Reader::run() {
    char* const text = memory_.table.get() + kFront;
    const std::size_t block = memory_.table_size - memory_.max_line - 1;
    const std::size_t room = memory_.bytes_size - plan_.pass_bytes;
    std::size_t have = 0;  // table bytes in `text`, from a line's start
    bool at_end = false;
    const auto stop = [this](ReverseStop reason) {
        if (!flush_committed()) return ReverseResult{ReverseStop::kOutputLost, 0};
        return ReverseResult{reason, lines_.bad, lines_.field};
    };
    while (!at_end) {
        if (stopped(options_)) return {ReverseStop::kStopped, 0};
        const std::size_t scanned = have;
        if (!read_more(table_, text, have, std::min(block, memory_.table_size - 1 - have), at_end))
            return stopped(options_) ? ReverseResult{ReverseStop::kStopped, 0} : stop(ReverseStop::kReadFailed);
        bool too_long = false;
        const std::size_t complete = complete_lines(text, scanned, have, at_end, memory_.max_line, too_long);
        if (too_long) {
            table_text::stop_at_long_line(lines_, text, memory_.max_line, plan_, options_.offsets);
            return stop(ReverseStop::kBadLine);
        }
        for (const char* p = text; p != text + complete;) {
            p = read_lines(p, text + complete, memory_.bytes.get(), room, plan_, options_.offsets, lines_);
            if (lines_.bad != 0) return stop(ReverseStop::kBadLine);
            if (p != text + complete && !flush_committed()) return {ReverseStop::kOutputLost, 0};
        }
        have -= complete;
        std::memmove(text, text + complete, have);
    }
    // A short last line is a pass cut off by the end of the input.
    lines_.committed = lines_.filled;
    if (stopped(options_)) return {ReverseStop::kStopped, 0};
    if (!flush_committed()) return {ReverseStop::kOutputLost, 0};
    return {ReverseStop::kEndOfTable, 0, 0, lines_.line_by_line};
}

// The most bytes a table text of `size` bytes can stand for: a line of k
// values takes 2k bytes at least (a digit and a separator or line end
// each), and the last line may lack its line end.
std::size_t most_bytes(const Plan& plan, std::size_t size) {
    std::size_t through = 0;
    double per_text_byte = 0;
    for (std::size_t k = 0; k < plan.slots.size(); ++k) {
        through += plan.slots[k].zeros_before + plan.slots[k].width;
        const std::size_t line = k + 1 == plan.slots.size() ? through + plan.trailing_zeros : through;
        per_text_byte = std::max(per_text_byte, static_cast<double>(line) / static_cast<double>(2 * (k + 1)));
    }
    return static_cast<std::size_t>(static_cast<double>(size) * per_text_byte) + 2 * plan.pass_bytes;
}

// The reading on threads, for tables that stand for about as many bytes as
// they hold: each thread in turn reads the next block of whole lines (one
// at a time, in order, since a line may cross reads), turns a block read
// into bytes, or writes the blocks turned, in order. Blocks know nothing of
// the lines before them; the writer carries the line count and a short
// line that must stay the last across them.
//
// Under `mutex_`: every block's state, next_read_, next_write_, reading_,
// writing_, at_end_, done_ and result_. The reader alone touches carry_ and
// a block it fills; the writer alone line_, pending_ and held_; a block's
// text and bytes belong to whoever set its state last.
class ParallelReader {
public:
    ParallelReader(ByteSource& table, ByteSink& sink, const Plan& plan, const ReverseOptions& options,
                   ReverseMemory& memory)
        : table_(table), sink_(sink), plan_(plan), options_(options), memory_(memory), ring_(memory.blocks) {
        const std::size_t text_capacity = ring_text_capacity(memory.block_text, memory.max_line);
        for (std::size_t i = 0; i < ring_.size(); ++i) {
            ring_[i].text = memory.ring_text.get() + i * text_capacity + kFront;
            ring_[i].bytes = memory.ring_bytes.get() + i * memory.block_bytes;
        }
        // The carry needs no room of its own: a partial line waits at the
        // end of the block just read, copied out before that block is
        // handed on.
    }

    ReverseResult run(unsigned threads);

private:
    enum class State { kFree, kRead, kTurning, kTurned };
    struct Block {
        char* text = nullptr;
        unsigned char* bytes = nullptr;
        std::size_t size = 0;  // its complete lines
        Lines lines;
        bool too_long = false;     // its first line is longer than any table's
        bool read_failed = false;  // the table could not be read
        bool last = false;
        State state = State::kFree;
    };

    void work();
    // Fills `block` from the carry and the table, up to its last complete line.
    void read_block(Block& block);
    // Writes a block turned into bytes; false once nothing more is to come.
    bool write_block(Block& block);

    ByteSource& table_;
    ByteSink& sink_;
    const Plan& plan_;
    const ReverseOptions& options_;
    ReverseMemory& memory_;
    std::vector<Block> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_read_ = 0;
    std::uint64_t next_write_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool at_end_ = false;
    bool done_ = false;
    ReverseResult result_{ReverseStop::kEndOfTable, 0};
    // The reader's: the partial line after the last block read.
    const char* carry_ = nullptr;
    std::size_t carry_size_ = 0;
    // The writer's.
    std::uint64_t line_ = 0;
    std::uint64_t pending_ = 0;
    std::uint64_t pending_fields_ = 0;
    std::uint64_t line_by_line_ = 0;
    std::vector<unsigned char> held_;  // the bytes of the pending line
};

void ParallelReader::read_block(Block& block) {
    const std::size_t capacity = memory_.block_text + memory_.max_line + 1;
    block.lines = Lines{};
    block.size = 0;
    block.too_long = block.read_failed = block.last = false;
    std::size_t have = carry_size_;
    if (have != 0) std::memcpy(block.text, carry_, have);
    for (bool at_end = false;;) {
        const std::size_t scanned = have;
        if (!read_more(table_, block.text, have, std::min(memory_.block_text, capacity - 1 - have), at_end)) {
            block.read_failed = block.last = true;
            return;
        }
        block.size = complete_lines(block.text, scanned, have, at_end, memory_.max_line, block.too_long);
        // The first line is the one too long: the block holds none.
        if (block.too_long) block.size = 0;
        block.last = at_end || block.too_long;
        if (block.size != 0 || block.last) break;
    }
    carry_ = block.text + block.size;
    carry_size_ = have - block.size;
}

bool ParallelReader::write_block(Block& block) {
    const auto stop = [this](ReverseStop reason, std::uint64_t line, std::uint64_t field = 0) {
        result_ = {reason, line, field};
        return false;
    };
    if (pending_ != 0) {
        if (block.lines.any_values || block.too_long) return stop(ReverseStop::kBadLine, pending_, pending_fields_ + 1);
    } else {
        if (block.lines.committed != 0 &&
            !sink_.write(reinterpret_cast<const char*>(block.bytes), block.lines.committed))
            return stop(ReverseStop::kOutputLost, 0);
        if (block.lines.bad != 0) return stop(ReverseStop::kBadLine, line_ + block.lines.bad, block.lines.field);
        if (block.lines.pending != 0) {
            pending_ = line_ + block.lines.pending;
            pending_fields_ = block.lines.pending_fields;
            held_.assign(block.bytes + block.lines.committed, block.bytes + block.lines.filled);
        }
        if (block.too_long) {
            if (pending_ != 0) return stop(ReverseStop::kBadLine, pending_, pending_fields_ + 1);
            // A block whose first line is too long holds no other: its text starts with it.
            Lines at;
            table_text::stop_at_long_line(at, block.text, memory_.max_line, plan_, options_.offsets);
            return stop(ReverseStop::kBadLine, line_ + at.bad, at.field);
        }
    }
    line_ += block.lines.line;
    line_by_line_ += block.lines.line_by_line;
    if (block.read_failed) return stop(ReverseStop::kReadFailed, 0);
    if (!block.last) return true;
    // A short last line is a pass cut off by the end of the input.
    if (!held_.empty() && !sink_.write(reinterpret_cast<const char*>(held_.data()), held_.size()))
        return stop(ReverseStop::kOutputLost, 0);
    stop(ReverseStop::kEndOfTable, 0);
    result_.line_by_line = line_by_line_;
    return false;
}

void ParallelReader::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t ring = ring_.size();
    while (!done_) {
        if (stopped(options_)) {
            result_ = {ReverseStop::kStopped, 0};
            done_ = true;
            break;
        }
        Block& next = ring_[next_write_ % ring];
        if (!writing_ && next_write_ < next_read_ && next.state == State::kTurned) {
            writing_ = true;
            lock.unlock();
            const bool more = write_block(next);
            lock.lock();
            writing_ = false;
            next.state = State::kFree;
            ++next_write_;
            if (!more) done_ = true;
            changed_.notify_all();
            continue;
        }
        Block* read = nullptr;
        for (std::uint64_t k = next_write_; k < next_read_ && read == nullptr; ++k)
            if (ring_[k % ring].state == State::kRead) read = &ring_[k % ring];
        if (read != nullptr) {
            read->state = State::kTurning;
            lock.unlock();
            if (!read->read_failed)
                read_lines(read->text, read->text + read->size, read->bytes, memory_.block_bytes, plan_,
                           options_.offsets, read->lines);
            lock.lock();
            read->state = State::kTurned;
            changed_.notify_all();
            continue;
        }
        if (!reading_ && !at_end_ && next_read_ - next_write_ < ring) {
            reading_ = true;
            Block& block = ring_[next_read_ % ring];
            lock.unlock();
            read_block(block);
            lock.lock();
            reading_ = false;
            block.state = State::kRead;
            at_end_ = block.last;
            ++next_read_;
            changed_.notify_all();
            continue;
        }
        changed_.wait(lock);
    }
    changed_.notify_all();
}

ReverseResult ParallelReader::run(unsigned threads) {
    held_.reserve(plan_.pass_bytes);
    std::vector<std::thread> helpers;
    try {
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads do the same work.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (stopped(options_)) return {ReverseStop::kStopped, 0};
    return result_;
}

}  // namespace

bool reversible(const Program& program) {
    if (program.ends_in_not_a_letter) return false;
    for (const Step& step : program.steps)
        if (letter_of(step.kind).writer != Writer::kNothing) return true;
    return false;
}

ReverseMemory prepare_reverse(const Program& program, const ReverseOptions& options) noexcept {
    ReverseMemory memory;
    const std::size_t max_line = options.max_line;
    memory.max_line = max_line;
    // Every line longer than max_line crosses a read, where it is seen.
    const std::size_t block = std::min(options.block_size != 0 ? options.block_size : kDefaultBlock, max_line);
    // A line as long as the longest, what a read adds, and the '\n' put
    // after a last line that has none.
    memory.table_size = max_line + block + 1;
    // Flushed when full: as large as a few reads' bytes at most.
    memory.bytes_size = std::max(std::min(kMinBytesBuffer, 4 * block), 4 * program.pass_bytes);
    memory.table.reset(new (std::nothrow) char[kFront + memory.table_size + kSlack]);
    memory.bytes.reset(new (std::nothrow) unsigned char[memory.bytes_size]);
    memory.usable = memory.table != nullptr && memory.bytes != nullptr;
    if (memory.table != nullptr) std::memset(memory.table.get(), 0, kFront);
    if (!memory.usable || options.threads == 0) return memory;
    try {
        const Plan plan = plan_of(program);
        const std::size_t block_text = std::min(options.block_size != 0 ? options.block_size : kRingBlock, max_line);
        const std::size_t text_capacity = ring_text_capacity(block_text, max_line);
        const std::size_t block_bytes = most_bytes(plan, text_capacity);
        // A table of many bytes a line (a few values among long runs of
        // skip letters) reads on one thread with the buffers above.
        if (block_bytes > kMaxBytesPerTextByte * text_capacity) return memory;
        const std::size_t blocks = 2 * std::size_t{std::max(options.threads, 2U)} + 2;
        memory.ring_text.reset(new (std::nothrow) char[blocks * text_capacity]);
        memory.ring_bytes.reset(new (std::nothrow) unsigned char[blocks * block_bytes]);
        if (memory.ring_text != nullptr && memory.ring_bytes != nullptr) {
            for (std::size_t i = 0; i < blocks; ++i) std::memset(memory.ring_text.get() + i * text_capacity, 0, kFront);
            memory.blocks = blocks;
            memory.block_text = block_text;
            memory.block_bytes = block_bytes;
        } else {
            memory.ring_text.reset();
            memory.ring_bytes.reset();
        }
    } catch (const std::bad_alloc&) {
        memory.ring_text.reset();
        memory.ring_bytes.reset();
    }
    return memory;
}

ReverseResult reverse(ByteSource& saved, ByteSink& sink, const Program& program, const ReverseOptions& options) {
    WithoutByteOrderMark table(saved);
    ReverseMemory own;
    ReverseMemory* memory = options.memory;
    if (memory == nullptr || !memory->usable) {
        own = prepare_reverse(program, options);
        if (!own.usable) throw std::bad_alloc();
        memory = &own;
    }
    const Plan plan = plan_of(program, options.reading == TableReading::kFastest);
    if (memory->blocks != 0) {
        ParallelReader reader(table, sink, plan, options, *memory);
        return reader.run(std::max(options.threads, 2U));
    }
    Reader reader(table, sink, plan, options, *memory);
    return reader.run();
}

}  // namespace qel32
