#include "engine/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "format/assert.hpp"

namespace qel32 {

// The ring's slots and buffers, and the shape they were taken for: the
// pipeline runs them as they are.
struct RingBuffers {
    struct Slot {
        // 2n: free for block n; 2n + 1: block n is turned, ready to write.
        std::atomic<std::size_t> seq{0};
        BlockSlot block;
    };

    unsigned threads = 0;
    std::size_t slot_count = 0;
    std::size_t reserved = 0;
    std::unique_ptr<Slot[]> slots;
    std::unique_ptr<SinkPart[]> parts;  // one write's parts, kPartsPerBlock a slot
    LargeBlock buffers;
};

namespace {

// A signal handler cannot wake a condition variable, so a thread waiting for
// a free slot looks at the interrupt this often.
constexpr std::chrono::milliseconds kInterruptPoll{20};

// a * b, or false when it does not fit a size_t.
bool multiply(std::size_t a, std::size_t b, std::size_t& product) {
    if (b != 0 && a > SIZE_MAX / b) return false;
    product = a * b;
    return true;
}

// Rounded up to whole cache lines, or false past SIZE_MAX.
bool whole_lines(std::size_t size, std::size_t& rounded) {
    if (size > SIZE_MAX - 63) return false;
    rounded = (size + 63) / 64 * 64;
    return true;
}

// How the threads share the work
//
// One ring serves both directions. What a block is belongs to the job
// (BlockJob): whole passes of the input and their text going forward, whole
// lines of a table and their bytes going back. The ring knows only block
// numbers, slots and the three steps, each one indirect call per block.
//
// The jobs. The input is cut into blocks, numbered from 0 in input order;
// each is read, turned and written, and the writes go out in block order.
// Every thread (the calling one and threads - 1 more) runs the same loop:
// claim a block, read it, turn it, publish it, then write whatever is next
// in line. Nobody hands work to a dedicated thread, so on one CPU a block
// goes from read to write without a switch, and with more CPUs whichever
// thread finishes a block writes.
//
// The ring. S = 2 x threads + 2 slots, each an input and an output buffer
// that the job sized. Block n always lives in slot n % S, so the ring's
// order is the input's order. One sequence number per slot, `seq`, says
// whose turn it is and what the slot holds:
//     2n       free for block n: its claimer reads into it and turns it;
//     2n + 1   block n is turned: the writer's to write.
// Slot i starts at 2i; the writer, done with block n, stores 2(n + S), which
// frees the slot for the block S later. No value comes twice, so threads
// reading at offsets that wait on one slot for different blocks each know
// their turn.
//
// Claiming and reading. A thread takes the next number n from `next_block_`
// and waits (blocked, never spinning) until its slot's seq is 2n. A job
// that reads at offsets (the forward one on a named file) is read by every
// thread at once, each its own block; one read in order (standard input,
// and every table, whose lines cross the reads and whose partial last line
// the next block carries) is claimed and read under `read_mutex_`. The
// first block whose read says it is the last ends the run's blocks: under
// `end_mutex_` the lowest such block lowers `block_count_` to n + 1 before
// it publishes 2n + 1. Blocks past it, read ahead, are not turned once the
// end is known and never written; the last block's slot stays as it was
// read, so the caller finds there what the ring left (the forward tail, the
// table the reading on one thread goes on with).
//
// Writing. Having published 2n + 1, a thread asks for the writer's role by
// incrementing `write_requests_`. The one that raises it from 0 writes
// blocks `written_`, `written_` + 1, ... while each one's seq says ready:
// as many as are ready, up to kMaxWrite, go out in one write, and their
// slots are freed together. The job's output step, in block order, carries
// what crosses blocks (the table's line count and a short line that must
// stay the last) and may end the run at a block (a bad line): then that
// block lowers `block_count_` as a last read would, before its slot is
// freed. Then the writer takes off the requests it has seen; a result
// above 0 means blocks were published meanwhile, and it looks again.
// Everyone else leaves their block to it. A block published while the
// writer works is thus seen by the writer's next look or, once the writer
// has gone, by its publisher, who takes the role: all hangs on the order of
// one counter's changes, so no two atomics need a sequentially consistent
// pair.
//
// Waiting. A claimer whose slot is not free waits on `freed_`, looking at
// seq with `wait_mutex_` held. Whoever changes what it waits for (a seq,
// `block_count_`, the stop) takes and drops that mutex before notifying,
// so a waiter has either not yet looked, and sees the change, or sleeps,
// and is woken. An interrupt, flagged by a signal handler, notifies nobody:
// when one can come, the waiters look at the stop every kInterruptPoll.
// The helpers start with the interrupts blocked (Stop::shield_helpers), so
// the handler runs on the calling thread, whose read or write it ends.
//
// The stop. One Stop, the caller's, says whether the run must end now, and
// why; the pipeline keeps no flag of its own.
//   Who sets it: the signal handler (an interrupt, through its flag); the
//     thread whose write fails (kOutputFailed); any thread that throws, from
//     the one catch around its loop (kOutOfMemory for std::bad_alloc,
//     kFailed for anything else); the caller's sources and sinks, and the
//     progress callback, as they see fit.
//   Who looks: every thread before it claims or reads a block, before it
//     turns one, before each write, and while it waits for a slot.
//   What a thread does on seeing it: it turns nothing more, writes nothing
//     more (the blocks of a write under way go out together), claims
//     nothing more and ends. A thread that stops it itself wakes the
//     waiters, since a stop set from a thread notifies no one by itself.
//     Holding the writer's role or a claimed slot does not matter then: no
//     one waits for a slot once stopped, so a thread that threw out of
//     either leaves no one behind. The run ends when all are joined, and
//     what was thrown is the stop's reason, never thrown again.
//
// shared field       written by                    read by                    published by
// slot seq           the calling thread before     block n's claimer (2n);    release store, acquire load;
//                    the others start (2i); block  the writer (2n + 1)        the threads' start for 2i
//                    n's turner (2n + 1); the
//                    writer (2(n + S))
// slot buffers,      block n's claimer (read and   the writer, while seq is   the release store of seq:
//   read, failed,    turn), while seq is 2n; the   2n + 1; after the joins,   2n + 1 hands them to the
//   made, the job's  last block's stays            the caller (last block)    writer, 2(n + S) back
//   per-slot state
// the job's carry    the reader of block n, under  the reader of block n + 1  read_mutex_ (reads in order)
//   (in order)       read_mutex_
// the job's writer   the writer (output step)      the next writer; the       write_requests_, then the
//   state                                          caller after the joins     joins
// next_block_        claimers (fetch_add)          claimers                   relaxed: it hands out
//                                                                             numbers, publishes nothing
// block_count_       the end block's claimer or    claimers and waiters (a    end_mutex_ among its writers;
//                    writer, under end_mutex_      hint); the writer (exact); the end block's seq (2n + 1),
//                                                  the caller after the joins or its freeing, onwards
// write_requests_    turners (fetch_add); the      the same RMWs              acq_rel RMWs on it alone
//                    writer (fetch_sub)
// written_,          the writer                    the next writer            write_requests_: the fetch_sub
//   parts_                                                                    to 0, the fetch_add from 0
// the stop           any thread (see The stop);    any thread; the caller     relaxed: it publishes
//                    the signal handler            after the joins            nothing; the joins for the
//                                                                             result
// wait_mutex_,       wakers take and drop it,      waiters, which look at     the mutex (see Waiting)
//   freed_           then notify_all               seq and sleep under it
//
// "The writer" is whichever thread holds the writer's role at the time.
class Pipeline {
public:
    Pipeline(BlockJob& job, bool in_order, ByteSink& sink, RingBuffers& ring, Stop& stop)
        : job_(job),
          sink_(sink),
          stop_(stop),
          threads_(ring.threads),
          slot_count_(ring.slot_count),
          slots_(ring.slots.get()),
          parts_(ring.parts.get()),
          in_order_(in_order) {
        // Before any thread starts, which publishes these.
        for (std::size_t i = 0; i < slot_count_; ++i) slots_[i].seq.store(free_for(i), std::memory_order_relaxed);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The blocks up to the end, SIZE_MAX when it never came.
    std::size_t run() {
        {
            // What a thread may wait on. An interrupt need not reach the
            // helpers, so they touch only the source and the sink, which
            // the caller gives threads only when both answer at once
            // (files, never pipes or terminals), and wait only here, where
            // they poll the stop. Whatever can wait without end (the
            // progress line's terminal) stays with the calling thread.
            Helpers helpers;
            stop_.shield_helpers(true);
            try {
                helpers.threads.reserve(threads_ - 1);
                for (unsigned i = 1; i < threads_; ++i) helpers.threads.emplace_back([this] { work(); });
            } catch (...) {
                // Fewer threads do the same work, only more slowly: a
                // thread's start may fail or allocate.
            }
            stop_.shield_helpers(false);
            work();
        }
        return block_count_.load(std::memory_order_relaxed);
    }

private:
    using Slot = RingBuffers::Slot;
    static constexpr std::size_t kNoBlock = SIZE_MAX;

    std::size_t free_for(std::size_t n) const { return 2 * n; }
    std::size_t ready(std::size_t n) const { return 2 * n + 1; }

    // Joins every thread it holds, however the calling thread leaves.
    struct Helpers {
        std::vector<std::thread> threads;
        Helpers() = default;
        Helpers(const Helpers&) = delete;
        Helpers& operator=(const Helpers&) = delete;
        ~Helpers() {
            for (std::thread& t : threads) t.join();
        }
    };

    // Every thread's loop. Whatever it throws stops the run: the thread may
    // hold the writer's role or a claimed slot that no one else will free,
    // so the others must not go on waiting for it.
    void work() noexcept {
        try {
            claim_and_turn();
        } catch (const std::bad_alloc&) {
            fail(StopReason::kOutOfMemory);
        } catch (...) {
            fail(StopReason::kFailed);
        }
    }

    void fail(StopReason reason) noexcept {
        stop_.set(reason);
        wake_waiters();
    }

    void claim_and_turn() {
        for (;;) {
            const std::size_t n = read_block();
            if (n == kNoBlock) return;
            Slot& slot = slots_[n % slot_count_];
            slot.block.made = 0;
            // A block past a known end is never written: no use turning it.
            if (n < block_count_.load(std::memory_order_relaxed) && !stopped())
                slot.block.made = job_.turn(slot.block, n % slot_count_, n);
            // Must stay release: it hands the block to the writer and, for
            // the end block, the lowered block_count_, without which the
            // writer could write a block read past the end.
            slot.seq.store(ready(n), std::memory_order_release);
            write_turned();
        }
    }

    // Claims the next block and reads it into its slot; kNoBlock once the
    // input has ended or the run has stopped.
    std::size_t read_block() {
        std::unique_lock<std::mutex> lock(read_mutex_, std::defer_lock);
        if (in_order_) lock.lock();
        const std::size_t n = next_block_.fetch_add(1, std::memory_order_relaxed);
        if (n >= block_count_.load(std::memory_order_relaxed) || stopped()) return kNoBlock;
        Slot& slot = slots_[n % slot_count_];
        if (!wait_until_free(slot, n)) return kNoBlock;
        if (job_.read(slot.block, n % slot_count_, n)) end_at(n);
        return n;
    }

    // Nothing past block n is written: it is the last unless a lower one
    // is. Before block n is published or freed, so that the writer, which
    // follows the input's order, never writes a block past the end, and
    // no claimer reads into the last block's slot.
    void end_at(std::size_t n) {
        {
            const std::lock_guard<std::mutex> lock(end_mutex_);
            if (n >= block_count_.load(std::memory_order_relaxed)) return;
            block_count_.store(n + 1, std::memory_order_relaxed);
        }
        wake_waiters();
    }

    // Waits for block n's slot to be free. False when the run stopped first,
    // or ended before block n.
    bool wait_until_free(const Slot& slot, std::size_t n) {
        const auto go_on = [&] { return !stopped() && n < block_count_.load(std::memory_order_relaxed); };
        // Must stay acquire (here and below), the other half of the
        // writer's release: the writer's last use of the slot comes before
        // this thread reads and turns into it.
        if (slot.seq.load(std::memory_order_acquire) == free_for(n)) return go_on();
        std::unique_lock<std::mutex> lock(wait_mutex_);
        while (slot.seq.load(std::memory_order_acquire) != free_for(n) && go_on()) {
            // Without an interrupt nothing needs the poll, and a lost
            // wake-up shows as a hang rather than as a delay.
            if (!stop_.interruptible()) freed_.wait(lock);
            else freed_.wait_for(lock, kInterruptPoll);
        }
        return go_on();
    }

    // Writes blocks in input order while the next one is ready, if no other
    // thread is writing; else leaves them to that one, which looks again
    // before it gives up the role.
    void write_turned() {
        // Both must stay acq_rel. The release of the increment and the
        // acquire of the decrement make the writer's next look see the
        // block published before the increment; without them it could
        // give up the role with that block unwritten, and the run would
        // hang. The acquire of an increment that finds 0 and the release of
        // the decrement that leaves 0 hand written_ to the next writer.
        if (write_requests_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
        std::size_t seen = 1;
        do {
            write_ready();
            seen = write_requests_.fetch_sub(seen, std::memory_order_acq_rel) - seen;
        } while (seen != 0);
    }

    // The blocks ready and next in line go out with one write, up to
    // kMaxWrite: a write call costs about as much as copying 20 KiB, and
    // slots that come free together wake a waiting claimer once.
    void write_ready() {
        std::size_t n = written_;
        for (bool last = false; !last;) {
            std::size_t blocks = 0;
            std::size_t parts = 0;
            std::size_t bytes = 0;
            while (blocks < slot_count_ && !last) {
                Slot& slot = slots_[(n + blocks) % slot_count_];
                // Must stay acquire, the other half of the turner's
                // release: its block and, for the end block, the end.
                if (slot.seq.load(std::memory_order_acquire) != ready(n + blocks)) break;
                if (n + blocks >= block_count_.load(std::memory_order_relaxed)) break;
                if (blocks > 0 && bytes + slot.block.made > kMaxWrite) break;
                // Once stopped, not one more byte goes out.
                if (stopped()) return;
                bytes += slot.block.made;
                parts += job_.output(slot.block, (n + blocks) % slot_count_, parts_ + parts, last);
                ++blocks;
            }
            if (blocks == 0 || stopped()) return;
            if (parts > 0 && !sink_.write_parts(parts_, parts)) {
                fail(StopReason::kOutputFailed);
                return;
            }
            if (last) end_at(n + blocks - 1);
            // Must stay release: the blocks are out before the next
            // claimers read into their slots; weakened, block n + S could
            // overwrite block n while it is being written.
            for (std::size_t i = 0; i < blocks; ++i)
                slots_[(n + i) % slot_count_].seq.store(free_for(n + i + slot_count_), std::memory_order_release);
            written_ = n += blocks;
            wake_waiters();
        }
    }

    // After a change that a waiter looks for: a waiter holds the mutex from
    // its look to its sleep, so taking it here means it either sees the
    // change or is asleep by the time of the notify. Must stay: without it
    // a waiter can sleep through the change, until its next poll or, with
    // no cancel flag, for ever.
    void wake_waiters() {
        { const std::lock_guard<std::mutex> lock(wait_mutex_); }
        freed_.notify_all();
    }

    // Never takes a lock: waiters call it with theirs held, and notice an
    // interrupt by polling.
    bool stopped() const { return stop_.requested(); }

    BlockJob& job_;
    ByteSink& sink_;
    Stop& stop_;
    const unsigned threads_;
    const std::size_t slot_count_;
    Slot* const slots_;
    SinkPart* const parts_;  // the writer's

    const bool in_order_;
    std::mutex read_mutex_;  // a job read in order is claimed and read under it
    std::atomic<std::size_t> next_block_{0};

    std::mutex end_mutex_;
    std::atomic<std::size_t> block_count_{SIZE_MAX};  // the blocks up to the end, once known

    std::atomic<std::size_t> write_requests_{0};  // above 0: some thread holds the writer's role
    std::size_t written_ = 0;                     // the next block to write

    std::mutex wait_mutex_;
    std::condition_variable freed_;
};

}  // namespace

RingSplit split_ring(unsigned cpus, std::size_t least_slot, std::size_t block_size) {
    std::size_t threads = std::max(2U, cpus);
    if (block_size == 0 && least_slot != 0) {
        // Two threads at least, whatever they take: a slot's least is a
        // pass or a line of the longest format, far below kRingSize / 6.
        const std::size_t fit = kRingSize / least_slot;
        threads = std::min(threads, fit < 6 ? std::size_t{2} : (fit - 2) / 2);
    }
    RingSplit split;
    split.threads = static_cast<unsigned>(std::min<std::size_t>(threads, UINT_MAX / 2 - 1));
    split.slots = 2 * std::size_t{split.threads} + 2;
    split.share = block_size != 0 ? block_size : kRingSize / split.slots;
    return split;
}

PipelineMemory::PipelineMemory() noexcept = default;
PipelineMemory::PipelineMemory(PipelineMemory&&) noexcept = default;
PipelineMemory& PipelineMemory::operator=(PipelineMemory&&) noexcept = default;
PipelineMemory::~PipelineMemory() = default;

unsigned PipelineMemory::threads() const { return ring_ != nullptr ? ring_->threads : 0; }
std::size_t PipelineMemory::slots() const { return ring_ != nullptr ? ring_->slot_count : 0; }
std::size_t PipelineMemory::reserved() const { return ring_ != nullptr ? ring_->reserved : 0; }

BlockSlot& PipelineMemory::slot(std::size_t index) {
    QEL32_ASSERT(ring_ != nullptr && index < ring_->slot_count, "a slot of the ring");
    return ring_->slots[index].block;
}

PipelineMemory reserve_pipeline_memory(const RingShape& shape, MemoryAdvisor advise) noexcept {
    PipelineMemory memory;
    if (shape.threads < 2 || shape.slots == 0) return memory;
    auto ring = std::unique_ptr<RingBuffers>(new (std::nothrow) RingBuffers);
    if (ring == nullptr) return memory;
    ring->threads = shape.threads;
    ring->slot_count = shape.slots;
    // One block for all buffers, each on its own cache lines.
    std::size_t in_size = 0;
    std::size_t out_size = 0;
    std::size_t total = 0;
    std::size_t part_count = 0;
    if (!whole_lines(shape.input_size, in_size) || !whole_lines(shape.output_size, out_size) ||
        in_size > SIZE_MAX - out_size || !multiply(in_size + out_size, shape.slots, total) ||
        total > SIZE_MAX - kLargePage || !multiply(shape.slots, kPartsPerBlock, part_count))
        return memory;
    try {
        ring->slots = std::make_unique<RingBuffers::Slot[]>(ring->slot_count);
        ring->parts = std::make_unique<SinkPart[]>(part_count);
        ring->buffers = allocate_large(total, advise);
    } catch (const std::bad_alloc&) {
        return memory;
    }
    ring->reserved = (total + kLargePage - 1) / kLargePage * kLargePage + sizeof(RingBuffers) +
                     ring->slot_count * sizeof(RingBuffers::Slot) + part_count * sizeof(SinkPart);
    const std::size_t slot_size = in_size + out_size;
    for (std::size_t i = 0; i < ring->slot_count; ++i) {
        unsigned char* const start = reinterpret_cast<unsigned char*>(ring->buffers.get()) + i * slot_size;
        ring->slots[i].block.input = start;
        ring->slots[i].block.output = start + in_size;
    }
    memory.ring_ = std::move(ring);
    return memory;
}

std::size_t run_pipeline(BlockJob& job, bool in_order, ByteSink& sink, PipelineMemory& memory, Stop& stop) {
    QEL32_ASSERT(memory, "the pipeline runs on a ring it was given");
    Pipeline pipeline(job, in_order, sink, *memory.ring_, stop);
    return pipeline.run();
}

}  // namespace qel32
