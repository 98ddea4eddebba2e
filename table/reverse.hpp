// The table back to bytes: each line is one pass of the same compiled format,
// each field the number of the next value letter, written where the format
// read it from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/plan.hpp"
#include "engine/progress_count.hpp"
#include "engine/stop.hpp"
#include "engine/stream.hpp"
#include "format/program.hpp"

namespace qel32 {

struct ReverseResult {
    // kEndOfInput: every line read back; kBadLine: `line` holds no pass of
    // the format, and the lines before it were written; kReadFailed,
    // kOutputFailed, kInterrupted, kOutOfMemory, kFailed as for a
    // conversion.
    StopReason reason = StopReason::kEndOfInput;
    std::uint64_t line = 0;   // from 1, with kBadLine
    std::uint64_t field = 0;  // in it, the field at fault, from 1
    // Lines read one at a time, not by a loop made for the format's letters
    // (one letter, or hex dump lines): of a table the forward conversion
    // wrote, its last lines at most. With kEndOfInput.
    std::uint64_t line_by_line = 0;
};

// The longest line read back: a table the forward conversion made has lines
// under 64 KiB, so a longer one is a file that is no table.
constexpr std::size_t kMaxTableLine = std::size_t{1} << 20;
static_assert(kMaxTableLine >= std::size_t{64} << 10, "every line the forward conversion writes reads back");

// Which code turns lines into bytes: the fastest this processor runs, or the
// scalar loops alone, with no vector path, which the tests and the fuzzer
// compare it with. Chosen once per reading, as the plan is made.
enum class TableReading { kFastest, kScalar };

struct ReverseOptions {
    // The run's stop, looked at between blocks: once it asks, nothing more
    // is written. A failed write, memory short or anything else thrown on
    // any thread is recorded there. Null: the reading's own.
    Stop* stop = nullptr;
    // Each line's first field is its offset, which is skipped.
    bool offsets = false;
    // Table bytes read at a time; 0 takes the default. Tests shrink it so
    // that lines cross the reads everywhere.
    std::size_t block_size = 0;
    // Lines longer are refused; the fuzzer shrinks it, and with it the
    // buffers.
    std::size_t max_line = kMaxTableLine;
    // 0: everything on the calling thread. n >= 1: the CPUs the run may
    // use; the pipeline's threads (engine/pipeline.hpp) read, turn into
    // bytes and write blocks of whole lines in turn, the bytes in table
    // order. Only for a table and an output that answer at once, as for a
    // conversion.
    unsigned threads = 0;
    // From prepare_reverse for the same program, run as it is whatever the
    // fields above say; without it `reverse` plans its own.
    RunPlan* plan = nullptr;
    TableReading reading = TableReading::kFastest;
    // Called as the table is read, with its bytes read so far, the byte
    // order mark included, and only on the thread that called `reverse`,
    // as ConvertOptions::progress is: the ring's other threads only count.
    ProgressCallback progress;
};

// Whether `program` can be read back: it stops at no non-letter and has a
// value letter, since a line with no field could not say where it belongs.
bool reversible(const Program& program);

// Plans the reading of `program` with `options`, never throwing: the
// fields, the buffers of the calling thread and, with threads, the ring
// when it can be had. Not `usable` when not even the first can be had.
// `options.threads` is the CPUs it plans for: nothing starts until
// `reverse` runs the plan.
RunPlan prepare_reverse(const Program& program, const ReverseOptions& options) noexcept;

// Reads `table` to its end and writes the bytes each line stands for to
// `sink`. On a bad line nothing of that line or after it is written, nor a
// short line that turns out not to be the last. A UTF-8 byte order mark that
// starts the table is no part of it. `program` must be reversible. Whatever is thrown on any thread ends every thread
// and is returned (kOutOfMemory, kFailed), never thrown.
ReverseResult reverse(ByteSource& saved, ByteSink& sink, const Program& program, const ReverseOptions& options = {});

}  // namespace qel32
