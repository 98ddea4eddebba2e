#include "engine/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "format/assert.hpp"
#include "format/program.hpp"

namespace qel32 {

// The ring's buffers and slots, and what they were sized for: the pipeline
// runs them as they are.
struct PipelineRing {
    struct Slot {
        // 2n: free for block n; 2n + 1: block n's text is ready to write.
        std::atomic<std::size_t> seq{0};
        unsigned char* in = nullptr;
        char* text = nullptr;
        std::size_t passes = 0;
        std::size_t text_size = 0;
    };

    std::size_t pass_bytes = 0;
    unsigned threads = 0;
    std::size_t block_passes = 0;
    std::size_t text_bound = 0;  // the text of a whole block
    std::size_t slot_count = 0;
    std::unique_ptr<Slot[]> slots;
    std::unique_ptr<SinkPart[]> parts;  // one write's texts, a slot's each
    LargeBlock buffers;
    std::vector<unsigned char> tail;  // room for a pass, so that no worker allocates
};

namespace {

// A signal handler cannot wake a condition variable, so a thread waiting for
// a free slot looks at the interrupt this often.
constexpr std::chrono::milliseconds kInterruptPoll{20};

unsigned threads_for(const PipelineOptions& options) { return std::max(2U, options.threads); }

std::size_t slots_for(const PipelineOptions& options) { return 2 * std::size_t{threads_for(options)} + 2; }

// As many whole passes as fit the block size with their text, one at least.
std::size_t block_passes_for(std::size_t pass_bytes, std::size_t pass_text, const PipelineOptions& options) {
    const std::size_t size = options.block_size != 0 ? options.block_size : kRingSize / slots_for(options);
    const std::size_t pass = pass_text > SIZE_MAX - pass_bytes ? SIZE_MAX : pass_bytes + pass_text;
    return std::max<std::size_t>(1, size / pass);
}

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
// The jobs. The input is cut into blocks of whole passes, numbered from 0
// in input order; each is read, converted and written, and the writes go
// out in block order. Every thread (the calling one and threads - 1 more)
// runs the same loop: claim a block, read it, convert it, publish it, then
// write whatever is next in line. Nobody hands work to a dedicated thread,
// so on one CPU a block goes from read to write without a switch, and with
// more CPUs whichever thread finishes a block writes.
//
// The ring. S = 2 x threads + 2 slots, each an input buffer and a text
// buffer for the longest text a block can make. Block n always lives in
// slot n % S, so the ring's order is the input's order. One sequence number
// per slot, `seq`, says whose turn it is and what the slot holds:
//     2n       free for block n: its claimer reads into it and converts;
//     2n + 1   block n's text is ready: the writer's to write.
// Slot i starts at 2i; the writer, done with block n, stores 2(n + S), which
// frees the slot for the block S later. No value comes twice, so threads
// reading at offsets that wait on one slot for different blocks each know
// their turn.
//
// Claiming and reading. A thread takes the next number n from `next_block_`
// and waits (blocked, never spinning) until its slot's seq is 2n. A source
// that reads at offsets is read by every thread at once, each its own
// block; any other is claimed and read under `read_mutex_`, in order. The
// first block that comes back short or failed is the last: under
// `end_mutex_` the lowest such block lowers `block_count_` to n + 1 and
// keeps its tail, before it publishes 2n + 1. Blocks past it, read ahead,
// are not converted once the end is known and never written.
//
// Writing. Having published 2n + 1, a thread asks for the writer's role by
// incrementing `write_requests_`. The one that raises it from 0 writes
// blocks `written_`, `written_` + 1, ... while each one's seq says ready:
// as many as are ready, up to kMaxWrite of text, go out in one write, and
// their slots are freed together. Then it takes off the requests it has
// seen; a result above 0 means blocks were published meanwhile, and it
// looks again. Everyone else leaves their block to it. A block published while the writer works is thus seen by
// the writer's next look or, once the writer has gone, by its publisher,
// who takes the role: all hangs on the order of one counter's changes, so
// no two atomics need a sequentially consistent pair.
//
// Waiting. A claimer whose slot is not free waits on `freed_`, looking at
// seq with `wait_mutex_` held. Whoever changes what it waits for (a seq,
// `block_count_`, the stop) takes and drops that mutex before notifying,
// so a waiter has either not yet looked, and sees the change, or sleeps,
// and is woken. An interrupt, flagged by a signal handler, notifies nobody:
// when one can come, the waiters look at the stop every kInterruptPoll.
//
// The stop. One Stop, the caller's, says whether the run must end now, and
// why; the pipeline keeps no flag of its own.
//   Who sets it: the signal handler (an interrupt, through its flag); the
//     thread whose write fails (kOutputFailed); any thread that throws
//     (kOutOfMemory), from the one catch around its loop; the caller's
//     sources and sinks, and the progress callback, as they see fit.
//   Who looks: every thread before it claims or reads a block, before it
//     converts one, before each write, and while it waits for a slot.
//   What a thread does on seeing it: it converts nothing more, writes
//     nothing more (the blocks of a write under way go out together),
//     claims nothing more and ends. A thread that stops it
//     itself wakes the waiters, since a stop set from a thread notifies no
//     one by itself. Holding the writer's role or a claimed slot does not
//     matter then: no one waits for a slot once stopped, so a thread that
//     threw out of either leaves no one behind. The run ends when all are
//     joined; an exception caught on a thread is then thrown again.
//
// shared field       written by                    read by                    published by
// slot seq           the calling thread before     block n's claimer (2n);    release store, acquire load;
//                    the others start (2i); block  the writer (2n + 1)        the threads' start for 2i
//                    n's converter (2n + 1); the
//                    writer (2(n + S))
// slot buffers,      block n's claimer, while seq  the writer, while seq is   the release store of seq:
//   passes,          is 2n                         2n + 1                     2n + 1 hands them to the
//   text_size                                                                 writer, 2(n + S) back
// next_block_        claimers (fetch_add)          claimers                   relaxed: it hands out
//                                                                             numbers, publishes nothing
// block_count_       the end block's claimer,      claimers and waiters (a    end_mutex_ among its writers;
//                    under end_mutex_              hint); the writer (exact)  the end block's seq (2n + 1)
//                                                                             to the writer
// tail_,             the end block's claimer,      the calling thread after   end_mutex_, then the joins
//   tail_offset_,    under end_mutex_              the joins
//   read_failed_
// write_requests_    converters (fetch_add); the   the same RMWs              acq_rel RMWs on it alone
//                    writer (fetch_sub)
// written_,          the writer                    the next writer            write_requests_: the fetch_sub
//   parts_                                                                    to 0, the fetch_add from 0
// the stop           any thread (see The stop);    any thread; the caller     relaxed: it publishes
//                    the signal handler            after the joins            nothing; the joins for the
//                                                                             result
// failure_           the first thread to throw     the calling thread after   failed_ (exchange) picks the
//                                                  the joins                  one writer; the joins
// wait_mutex_,       wakers take and drop it,      waiters, which look at     the mutex (see Waiting)
//   freed_           then notify_all               seq and sleep under it
//
// "The writer" is whichever thread holds the writer's role at the time.
class Pipeline {
public:
    Pipeline(ByteSource& source, ByteSink& sink, const PassConverter& convert_passes, PipelineRing& ring, Stop& stop)
        : source_(source),
          sink_(sink),
          convert_passes_(convert_passes),
          stop_(stop),
          pass_bytes_(ring.pass_bytes),
          block_passes_(ring.block_passes),
          text_bound_(ring.text_bound),
          threads_(ring.threads),
          slot_count_(ring.slot_count),
          slots_(ring.slots.get()),
          parts_(ring.parts.get()),
          tail_(ring.tail),
          at_offsets_(source.reads_at_offsets()) {
        // Before any thread starts, which publishes these.
        for (std::size_t i = 0; i < slot_count_; ++i) slots_[i].seq.store(free_for(i), std::memory_order_relaxed);
        tail_.clear();
        // A no-op unless an earlier run took the tail away.
        tail_.reserve(pass_bytes_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void run(PipelineEnd& end) {
        {
            // What a thread may wait on. An interrupt need not reach the
            // helpers, so they touch only the source and the sink, which
            // the caller gives threads only when both answer at once
            // (files, never pipes or terminals), and wait only here, where
            // they poll the stop. Whatever can wait without end (the
            // progress line's terminal) stays with the calling thread.
            Helpers helpers;
            try {
                helpers.threads.reserve(threads_ - 1);
                for (unsigned i = 1; i < threads_; ++i) helpers.threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads convert the same bytes, only more slowly.
            } catch (const std::bad_alloc&) {
                // The same: a thread's start may allocate.
            }
            work();
        }
        if (failure_) std::rethrow_exception(failure_);
        end.read_failed = read_failed_;
        end.tail = std::move(tail_);
        end.tail_offset = tail_offset_;
    }

private:
    using Slot = PipelineRing::Slot;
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
            claim_and_convert();
        } catch (...) {
            if (!failed_.exchange(true, std::memory_order_relaxed)) failure_ = std::current_exception();
            stop_.set(StopReason::kOutOfMemory);
            wake_waiters();
        }
    }

    void claim_and_convert() {
        for (;;) {
            const std::size_t n = read_block();
            if (n == kNoBlock) return;
            Slot& slot = slots_[n % slot_count_];
            char* out = slot.text;
            // A block past a known end is never written: no use converting it.
            if (slot.passes > 0 && n < block_count_.load(std::memory_order_relaxed) && !stopped())
                convert_passes_(slot.in, out, slot.passes, std::uint64_t{n} * block_passes_ * pass_bytes_);
            slot.text_size = static_cast<std::size_t>(out - slot.text);
            // Past the bound the text has overrun its buffer: stop before
            // anything else is corrupted.
            if (slot.text_size > text_bound_) std::abort();
            // Must stay release: it hands the text to the writer and, for the
            // end block, the lowered block_count_, without which the writer
            // could write a block read past the end.
            slot.seq.store(ready(n), std::memory_order_release);
            write_converted();
        }
    }

    // Claims the next block and reads it into its slot; kNoBlock once the
    // source has ended or the run has stopped.
    std::size_t read_block() {
        std::unique_lock<std::mutex> lock(read_mutex_, std::defer_lock);
        if (!at_offsets_) lock.lock();
        const std::size_t n = next_block_.fetch_add(1, std::memory_order_relaxed);
        if (n >= block_count_.load(std::memory_order_relaxed) || stopped()) return kNoBlock;
        Slot& slot = slots_[n % slot_count_];
        if (!wait_until_free(slot, n)) return kNoBlock;
        const std::size_t capacity = block_passes_ * pass_bytes_;
        const std::uint64_t offset = std::uint64_t{n} * capacity;
        std::size_t filled = 0;
        std::ptrdiff_t got = 1;
        while (filled < capacity) {
            got = at_offsets_ ? source_.read_at(slot.in + filled, capacity - filled, offset + filled)
                              : source_.read(slot.in + filled, capacity - filled);
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        slot.passes = filled / pass_bytes_;
        if (filled < capacity) end_at(n, slot.in + slot.passes * pass_bytes_, filled % pass_bytes_, got < 0);
        return n;
    }

    // Block n came back short: it is the last unless a lower one was short
    // too. Before block n is published, so that the writer, which follows
    // the input's order, never writes a block past the end.
    void end_at(std::size_t n, const unsigned char* tail, std::size_t tail_size, bool failed) {
        {
            const std::lock_guard<std::mutex> lock(end_mutex_);
            if (n >= block_count_.load(std::memory_order_relaxed)) return;
            block_count_.store(n + 1, std::memory_order_relaxed);
            // Within the capacity reserved: no allocation on a worker.
            tail_.assign(tail, tail + tail_size);
            tail_offset_ = std::uint64_t{n} * block_passes_ * pass_bytes_ +
                           static_cast<std::uint64_t>(tail - slots_[n % slot_count_].in);
            read_failed_ = failed;
        }
        wake_waiters();
    }

    // Waits for block n's slot to be free. False when the run stopped first,
    // or ended before block n.
    bool wait_until_free(const Slot& slot, std::size_t n) {
        const auto go_on = [&] { return !stopped() && n < block_count_.load(std::memory_order_relaxed); };
        // Must stay acquire (here and below), the other half of the
        // writer's release: the writer's last use of the slot comes before
        // this thread reads and converts into it.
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
    void write_converted() {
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
    // kMaxWrite of text: a write call costs about as much as copying 20 KiB,
    // and slots that come free together wake a waiting claimer once.
    void write_ready() {
        std::size_t n = written_;
        for (;;) {
            std::size_t blocks = 0;
            std::size_t parts = 0;
            std::size_t bytes = 0;
            while (blocks < slot_count_) {
                const Slot& slot = slots_[(n + blocks) % slot_count_];
                // Must stay acquire, the other half of the converter's
                // release: its text and, for the end block, the end.
                if (slot.seq.load(std::memory_order_acquire) != ready(n + blocks)) break;
                if (n + blocks >= block_count_.load(std::memory_order_relaxed)) break;
                if (blocks > 0 && bytes + slot.text_size > kMaxWrite) break;
                bytes += slot.text_size;
                if (slot.text_size > 0) parts_[parts++] = {slot.text, slot.text_size};
                ++blocks;
            }
            // Once stopped, not one more byte goes out.
            if (blocks == 0 || stopped()) break;
            if (parts > 0 && !sink_.write_parts(parts_, parts)) {
                stop_.set(StopReason::kOutputFailed);
                wake_waiters();
                break;
            }
            // Must stay release: the texts are out before the next claimers
            // convert into their slots; weakened, block n + S could
            // overwrite the text of block n while it is being written.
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

    ByteSource& source_;
    ByteSink& sink_;
    const PassConverter& convert_passes_;
    Stop& stop_;
    const std::size_t pass_bytes_;
    const std::size_t block_passes_;
    const std::size_t text_bound_;
    const unsigned threads_;
    const std::size_t slot_count_;
    Slot* const slots_;
    SinkPart* const parts_;  // the writer's
    std::vector<unsigned char>& tail_;

    const bool at_offsets_;
    std::mutex read_mutex_;  // a source read in sequence is claimed and read under it
    std::atomic<std::size_t> next_block_{0};

    std::mutex end_mutex_;
    std::atomic<std::size_t> block_count_{SIZE_MAX};  // the blocks up to the end, once known
    bool read_failed_ = false;
    std::uint64_t tail_offset_ = 0;

    std::atomic<std::size_t> write_requests_{0};  // above 0: some thread holds the writer's role
    std::size_t written_ = 0;                     // the next block to write

    std::mutex wait_mutex_;
    std::condition_variable freed_;

    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;  // the first exception a thread threw
};

}  // namespace

PipelineMemory::PipelineMemory() noexcept = default;
PipelineMemory::PipelineMemory(PipelineMemory&&) noexcept = default;
PipelineMemory& PipelineMemory::operator=(PipelineMemory&&) noexcept = default;
PipelineMemory::~PipelineMemory() = default;

unsigned PipelineMemory::threads() const { return ring_ != nullptr ? ring_->threads : 0; }

PipelineMemory reserve_pipeline_memory(std::size_t pass_bytes, std::size_t pass_text,
                                       const PipelineOptions& options) noexcept {
    PipelineMemory memory;
    if (pass_bytes == 0) return memory;
    auto ring = std::unique_ptr<PipelineRing>(new (std::nothrow) PipelineRing);
    if (ring == nullptr) return memory;
    ring->pass_bytes = pass_bytes;
    ring->threads = threads_for(options);
    ring->block_passes = block_passes_for(pass_bytes, pass_text, options);
    ring->slot_count = slots_for(options);
    // One block for all buffers, each on its own cache lines. The writers
    // store a few bytes past the end of their text.
    std::size_t in_size = 0;
    std::size_t text_size = 0;
    std::size_t total = 0;
    if (!multiply(ring->block_passes, pass_text, ring->text_bound) ||
        !multiply(ring->block_passes, pass_bytes, in_size) || !whole_lines(in_size, in_size) ||
        ring->text_bound > SIZE_MAX - kMaxStepText || !whole_lines(ring->text_bound + kMaxStepText, text_size) ||
        in_size > SIZE_MAX - text_size || !multiply(in_size + text_size, ring->slot_count, total) ||
        total > SIZE_MAX - kLargePage)
        return memory;
    try {
        ring->slots = std::make_unique<PipelineRing::Slot[]>(ring->slot_count);
        ring->parts = std::make_unique<SinkPart[]>(ring->slot_count);
        ring->tail.reserve(pass_bytes);
        ring->buffers = allocate_large(total, options.advise_memory);
    } catch (const std::bad_alloc&) {
        return memory;
    }
    const std::size_t slot_size = in_size + text_size;
    for (std::size_t i = 0; i < ring->slot_count; ++i) {
        ring->slots[i].in = reinterpret_cast<unsigned char*>(ring->buffers.get() + i * slot_size);
        ring->slots[i].text = ring->buffers.get() + i * slot_size + in_size;
    }
    memory.ring_ = std::move(ring);
    return memory;
}

PipelineEnd run_pipeline(ByteSource& source, ByteSink& sink, const PassConverter& convert_passes,
                         PipelineMemory& memory, Stop& stop) {
    QEL32_ASSERT(memory, "the pipeline runs on a ring it was given");
    PipelineEnd end;
    Pipeline pipeline(source, sink, convert_passes, *memory.ring_, stop);
    pipeline.run(end);
    return end;
}

}  // namespace qel32
