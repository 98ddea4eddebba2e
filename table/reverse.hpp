// The table back to bytes: each line is one pass of the same compiled format,
// each field the number of the next value letter, written where the format
// read it from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/stop.hpp"
#include "engine/stream.hpp"
#include "format/program.hpp"

namespace qel32 {

enum class ReverseStop {
    kEndOfTable,  // every line read back
    kBadLine,     // `line` holds no pass of the format; lines before it were written
    kReadFailed,  // the table could not be read
    kOutputLost,  // the output took no more
    kStopped,     // the run's stop asked (an interrupt)
};

struct ReverseResult {
    ReverseStop reason;
    std::uint64_t line;       // from 1, with kBadLine
    std::uint64_t field = 0;  // in it, the field at fault, from 1
    // Lines read one at a time, not by a loop made for the format's letters
    // (one letter, or hex dump lines): of a table the forward conversion
    // wrote, its last lines at most. With kEndOfTable.
    std::uint64_t line_by_line = 0;
};

// The longest line read back: a table the forward conversion made has lines
// under 64 KiB, so a longer one is a file that is no table.
constexpr std::size_t kMaxTableLine = std::size_t{1} << 20;
static_assert(kMaxTableLine >= std::size_t{64} << 10, "every line the forward conversion writes reads back");

// The buffers a reading needs, taken before the output is created, so a
// run short of memory says so with nothing touched.
struct ReverseMemory {
    bool usable = false;
    std::size_t max_line = 0;
    std::size_t table_size = 0;
    std::size_t bytes_size = 0;
    std::unique_ptr<char[]> table;
    std::unique_ptr<unsigned char[]> bytes;
    // The blocks of the reading on threads: empty when it reads on the
    // calling thread alone.
    std::size_t blocks = 0;
    std::size_t block_text = 0;   // each block's table bytes
    std::size_t block_bytes = 0;  // the most bytes they can stand for
    std::unique_ptr<char[]> ring_text;
    std::unique_ptr<unsigned char[]> ring_bytes;
};

// Which code turns lines into bytes: the fastest this processor runs, or the
// scalar loops alone, with no vector path, which the tests and the fuzzer
// compare it with. Chosen once per reading, as the plan is made.
enum class TableReading { kFastest, kScalar };

struct ReverseOptions {
    // The run's stop, looked at between blocks: once it asks, nothing more
    // is written. Only read here; a read or write it cuts short fails.
    const Stop* stop = nullptr;
    // Each line's first field is its offset, which is skipped.
    bool offsets = false;
    // Table bytes read at a time; 0 takes the default. Tests shrink it so
    // that lines cross the reads everywhere.
    std::size_t block_size = 0;
    // Lines longer are refused; the fuzzer shrinks it, and with it the
    // buffers.
    std::size_t max_line = kMaxTableLine;
    // 0: everything on the calling thread. n >= 1: the CPUs the run may
    // use; max(n, 2) threads in all read, turn into bytes and write blocks
    // of whole lines in turn, the bytes in table order. Only for a table
    // and an output that answer at once, as for a conversion.
    unsigned threads = 0;
    // From prepare_reverse for the same program and options; without it
    // `reverse` takes its own.
    ReverseMemory* memory = nullptr;
    TableReading reading = TableReading::kFastest;
};

// Whether `program` can be read back: it stops at no non-letter and has a
// value letter, since a line with no field could not say where it belongs.
bool reversible(const Program& program);

ReverseMemory prepare_reverse(const Program& program, const ReverseOptions& options) noexcept;

// Reads the table `saved` to its end and writes the bytes each line stands for to
// `sink`. On a bad line nothing of that line or after it is written, nor a
// short line that turns out not to be the last. A UTF-8 byte order mark that
// starts the table is no part of it. `program` must be reversible.
ReverseResult reverse(ByteSource& saved, ByteSink& sink, const Program& program, const ReverseOptions& options = {});

}  // namespace qel32
