// The conversion engine: reads an input front to back and writes one line of
// numbers per pass of a compiled format.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/large_block.hpp"
#include "engine/pipeline.hpp"
#include "engine/plan.hpp"
#include "engine/progress_count.hpp"
#include "engine/stop.hpp"
#include "engine/stream.hpp"
#include "format/program.hpp"

namespace qel32 {

struct NumberTables;

struct ConvertOptions {
    // The run's stop (see Stop), looked at between blocks and in every wait:
    // once requested, nothing more is read or written. The engine records a
    // failed write and memory that runs short there. Null: the engine's own,
    // which nothing outside can reach.
    Stop* stop = nullptr;
    // Called as the input is read, with the bytes read so far, and only on
    // the thread that called `convert`: the pipeline's other threads only
    // add to the count, which that thread reports with its next read or
    // write, and once more when they have all ended. So the callee may
    // write to a terminal, and wait there, where an interrupt reaches it.
    // Cheap calls: the callee decides how often to act.
    ProgressCallback progress;
    // 0: everything on the calling thread. n >= 1: the CPUs the run may use;
    // the calling thread and max(n, 2) - 1 more (fewer when their blocks
    // would not fit kRingSize: see split_ring) each read, convert and write
    // blocks of whole passes, in turn, so that the texts stay in input
    // order; the output is the same. Only for a source and a sink that
    // answer at once: an interrupt may not reach a helper thread's wait.
    unsigned threads = 0;
    // Bytes a block takes in the pipeline's ring when threads >= 1: its
    // input and the longest text that input can make, cut down to whole
    // passes (one at least); 0 shares kRingSize out among the ring's
    // blocks. Tests shrink it so that block boundaries come often.
    std::size_t block_size = 0;
    // Called on the engine's large blocks (the number tables, the pipeline's
    // buffers) before their first use; the tool asks for large pages there.
    MemoryAdvisor advise_memory = nullptr;
    // The plan from prepare_conversion for this program, run as it is: its
    // threads, blocks, buffers and tables, whatever the three fields above
    // say; they are what prepare_conversion plans from, and `convert`
    // plans from them itself when it is given no plan.
    RunPlan* plan = nullptr;
    // Where the source's first byte lies in the input: the first line's
    // offset, with a program that writes offsets.
    std::uint64_t first_offset = 0;
};

// The one way into the engine: reads `source` in blocks, writes the table to
// `sink` and flushes it. A program that reads no input converts nothing and
// writes nothing. Returns kInterrupted, kOutOfMemory or kFailed when the
// stop says so at the end; otherwise where the conversion got to: its own
// end, or kOutputFailed when a failed write cut it short. A failed write is
// in the stop as well, also one at the last flush after the conversion ran
// its course (`wq` on a full disk ends at kNotALetter with the output
// failed). Whatever is thrown on any thread (memory short: kOutOfMemory;
// anything else: kFailed) ends every thread and is returned, never thrown.
StopReason convert(ByteSource& source, ByteSink& sink, const Program& program, const ConvertOptions& options = {});

// Plans `program` with `options`, taking what `convert` will need, never
// throwing: the tables, the ring when the run goes on threads and it can be
// had (empty otherwise; threads 0 converts the same), and the block
// buffers, large or, when memory is short, small. Not `usable` when not even
// the tables and the small buffers can be had. `options.threads` is the
// CPUs it plans for: nothing starts until `convert` runs the plan.
RunPlan prepare_conversion(const Program& program, const ConvertOptions& options) noexcept;

// Whether `convert` turns the whole passes of `program` into 16-byte hex
// lines (put_hex_lines): lets the tests see that the path they compare was
// taken.
bool converts_hex_lines(const Program& program);

}  // namespace qel32
