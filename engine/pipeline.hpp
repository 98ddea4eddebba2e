// Reading, converting and writing at the same time: threads take blocks of
// whole passes in turn, convert them side by side and write their texts in
// input order. A fixed ring of block buffers is reused for the whole run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/large_block.hpp"
#include "engine/stop.hpp"
#include "engine/stream.hpp"

namespace qel32 {

// Converts `passes` whole passes from `in` to text at `out` and moves `out`
// past it; `offset` is where `in` lies in the source. Called on worker
// threads, so it must not change shared state.
using PassConverter =
    std::function<void(const unsigned char* in, char*& out, std::size_t passes, std::uint64_t offset)>;

// The ring's size unless a block size is given, whatever the threads:
// 3.75 MiB, two large pages with room for the rounding of its buffers. On
// 2 CPUs its 6 blocks of 640 KiB took up to 7% less CPU into a file than
// blocks of half that size, and no more than blocks of twice that.
constexpr std::size_t kRingSize = std::size_t{15} << 18;

// The most text one write takes, unless a single block holds more. The
// writer copies texts that other threads made a while ago: written 3 MiB at
// a time, they had left the caches and the copy took three times as long.
constexpr std::size_t kMaxWrite = std::size_t{1} << 20;

// What the ring is sized and shaped for.
struct PipelineOptions {
    // Converting threads, the calling one among them; fewer than two count
    // as two, so that a write that blocks leaves the other converting.
    unsigned threads = 2;
    // Bytes a block takes in the ring: its input and the longest text that
    // input can make, cut down to whole passes (one at least). 0: an even
    // share of kRingSize.
    std::size_t block_size = 0;
    // Called on the ring's buffers when they are taken.
    MemoryAdvisor advise_memory = nullptr;
};

struct PipelineEnd {
    bool read_failed = false;         // the source's last read failed
    std::vector<unsigned char> tail;  // bytes after the last whole pass, not converted
    std::uint64_t tail_offset = 0;    // where the tail lies in the source
};

struct PipelineRing;

// The ring's buffers, taken before the run so that a caller learns early,
// and without an exception, whether it can have them, with what they were
// sized for: the passes, the threads and the passes a block takes. The
// pipeline runs them as they are; later runs of the same passes may reuse
// them.
class PipelineMemory {
public:
    PipelineMemory() noexcept;
    PipelineMemory(PipelineMemory&&) noexcept;
    PipelineMemory& operator=(PipelineMemory&&) noexcept;
    ~PipelineMemory();

    // False when it holds nothing: never reserved, or the memory was short.
    explicit operator bool() const { return ring_ != nullptr; }
    // The converting threads it was sized for, the calling one among them;
    // 0 when it holds nothing.
    unsigned threads() const;

private:
    friend PipelineMemory reserve_pipeline_memory(std::size_t, std::size_t, const PipelineOptions&) noexcept;
    friend PipelineEnd run_pipeline(ByteSource&, ByteSink&, const PassConverter&, PipelineMemory&, Stop&);
    std::unique_ptr<PipelineRing> ring_;
};

// The ring for passes of `pass_bytes` whose text is at most `pass_text`
// bytes; empty when the memory cannot be had.
PipelineMemory reserve_pipeline_memory(std::size_t pass_bytes, std::size_t pass_text,
                                       const PipelineOptions& options) noexcept;

// Runs the passes `memory` was reserved for on its threads and blocks until
// the source ends, a read fails or `stop` is requested. A failed write
// records kOutputFailed in `stop`. An exception on any thread (memory short,
// the one a thread may meet) records kOutOfMemory, and is thrown again here
// once every thread has ended. Every block before the tail has been written
// (or dropped once stopped) and every thread joined when it returns or
// throws. `memory` holds a ring, and `convert_passes` writes no more text
// per pass than it was reserved for.
PipelineEnd run_pipeline(ByteSource& source, ByteSink& sink, const PassConverter& convert_passes,
                         PipelineMemory& memory, Stop& stop);

}  // namespace qel32
