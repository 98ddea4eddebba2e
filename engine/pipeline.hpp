// Reading, turning and writing at the same time, for either direction:
// threads take blocks in turn, turn them side by side and write them in
// input order. A fixed ring of block buffers is reused for the whole run;
// what a block is and how it is read, turned and written is the
// direction's (BlockJob), the threads, the order and the stop the ring's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/large_block.hpp"
#include "engine/stop.hpp"
#include "engine/stream.hpp"

namespace qel32 {

// The ring's buffers in all, unless a block size is given, whatever the
// threads: 3.75 MiB, two large pages with room for the rounding of its
// buffers. On 2 CPUs its 6 blocks of 640 KiB took up to 7% less CPU into a
// file than blocks of half that size, and no more than blocks of twice that.
constexpr std::size_t kRingSize = std::size_t{15} << 18;

// The most one write takes, unless a single block holds more. The writer
// copies what other threads made a while ago: written 3 MiB at a time, it
// had left the caches and the copy took three times as long.
constexpr std::size_t kMaxWrite = std::size_t{1} << 20;

// The most parts one block writes.
constexpr std::size_t kPartsPerBlock = 2;

// One block's buffers, and what its read leaves there for the other steps.
struct BlockSlot {
    unsigned char* input = nullptr;   // what the read fills
    unsigned char* output = nullptr;  // what the turn fills and the writer writes
    std::size_t read = 0;             // bytes the read put into `input`
    std::size_t made = 0;             // what the turn said the block writes, at most
    bool failed = false;              // the read failed
};

// One direction's steps for a block. The ring calls each once per block,
// with the slot the block lives in, which is the caller's alone for that
// step; one indirect call per block and step, never per byte.
class BlockJob {
public:
    // Reads block n into `slot`, the `index`th of the ring: at offsets on
    // any thread, or in block order under the ring's read lock when the run
    // reads in order. True when block n is the last: the input ended or
    // failed in it, or what follows cannot be read on the ring.
    virtual bool read(BlockSlot& slot, std::size_t index, std::size_t n) = 0;
    // Turns the block in `slot` into what it writes, on any thread; returns
    // at most how many bytes that is (it sizes the writes), which the ring
    // keeps in `made`. Not called once the block is known to lie past the
    // end, or once the run has stopped.
    virtual std::size_t turn(BlockSlot& slot, std::size_t index, std::size_t n) = 0;
    // The writer's, block by block in order: puts the block's parts at
    // `parts` (at most kPartsPerBlock) and returns how many; sets `last`
    // when nothing after this block is to be written.
    virtual std::size_t output(BlockSlot& slot, std::size_t index, SinkPart* parts, bool& last) = 0;

protected:
    ~BlockJob() = default;
};

// The ring's shape: its threads, its slots and the bytes of each slot's
// two buffers.
struct RingShape {
    unsigned threads = 0;  // the calling one among them, two at least
    std::size_t slots = 0;
    std::size_t input_size = 0;
    std::size_t output_size = 0;
};

// The threads and slots for `cpus` CPUs (fewer than two count as two, so
// that a write that blocks leaves another thread turning) when each slot
// takes `least_slot` bytes at least: 2 x threads + 2 slots, as many threads
// as the CPUs unless their slots would not fit kRingSize. `share` is then
// each slot's part of kRingSize, or `block_size` when one is given.
struct RingSplit {
    unsigned threads = 0;
    std::size_t slots = 0;
    std::size_t share = 0;
};
RingSplit split_ring(unsigned cpus, std::size_t least_slot, std::size_t block_size);

struct RingBuffers;

// The ring's buffers, taken before the run so that a caller learns early,
// and without an exception, whether it can have them. The ring runs them as
// they are; later runs of the same shape may reuse them.
class PipelineMemory {
public:
    PipelineMemory() noexcept;
    PipelineMemory(PipelineMemory&&) noexcept;
    PipelineMemory& operator=(PipelineMemory&&) noexcept;
    ~PipelineMemory();

    // False when it holds nothing: never reserved, or the memory was short.
    explicit operator bool() const { return ring_ != nullptr; }
    // The threads it was shaped for, the calling one among them; 0 when it
    // holds nothing.
    unsigned threads() const;
    std::size_t slots() const;
    // Bytes it took.
    std::size_t reserved() const;
    // The `index`th slot's buffers.
    BlockSlot& slot(std::size_t index);

private:
    friend PipelineMemory reserve_pipeline_memory(const RingShape&, MemoryAdvisor) noexcept;
    friend std::size_t run_pipeline(BlockJob&, bool, ByteSink&, PipelineMemory&, Stop&);
    std::unique_ptr<RingBuffers> ring_;
};

// The ring of `shape`, each buffer on its own cache lines; empty when the
// memory cannot be had.
PipelineMemory reserve_pipeline_memory(const RingShape& shape, MemoryAdvisor advise) noexcept;

// Runs `job` on the threads and slots of `memory` until its input ends, its
// output says it is done or `stop` is requested, and returns how many blocks
// came before the end (the last block's number + 1), SIZE_MAX when the run
// stopped first. `in_order`: blocks are read one at a time, in order;
// otherwise side by side. A failed write records kOutputFailed in `stop`;
// anything a thread throws is caught there and records kOutOfMemory
// (std::bad_alloc) or kFailed, and ends every thread. Every block before the
// end has been written (or dropped once stopped), and every thread joined,
// when it returns; it throws nothing of its threads'.
std::size_t run_pipeline(BlockJob& job, bool in_order, ByteSink& sink, PipelineMemory& memory, Stop& stop);

}  // namespace qel32
