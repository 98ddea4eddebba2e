#include "convert/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qel32 {
namespace {

// A signal handler cannot wake a condition variable, so a thread waiting for
// a free slot looks at the cancel flag this often.
constexpr std::chrono::milliseconds kCancelPoll{20};

enum class SlotState { kFree, kTaken, kConverted };

struct Slot {
    std::atomic<SlotState> state{SlotState::kFree};
    // The block whose turn it is: block n takes slot n % slots once block
    // n - slots has been written from it. Threads that read at offsets can
    // wait for the same slot for different blocks.
    std::atomic<std::size_t> turn{0};
    unsigned char* in = nullptr;
    char* text = nullptr;
    std::size_t passes = 0;
    std::size_t text_size = 0;
};

// Every thread runs the same loop: take the read lock, read the next block
// into its slot, convert it, then write every block that is converted and
// next in line, unless another thread is writing already. Block n lives in
// slot n % slots, so the ring's order is the input's order; a reader waits
// only when its slot still holds text not yet written. Nobody hands work to
// a dedicated thread, so one thread on one CPU runs read, convert, write
// without a switch, and with more threads whichever finishes a block writes.
// The calling thread is one of the threads, so n threads need n - 1 more.
class Pipeline {
public:
    Pipeline(ByteSource& source, ByteSink& sink, std::size_t pass_bytes, std::size_t pass_text,
             const PassConverter& convert_passes, const ConvertOptions& options)
        : source_(source),
          sink_(sink),
          convert_passes_(convert_passes),
          options_(options),
          pass_bytes_(pass_bytes),
          block_passes_(std::max<std::size_t>(1, options.block_size / pass_bytes)),
          text_bound_(block_passes_ * pass_text),
          // Two threads at least, so that a write that blocks leaves the
          // other converting even on one CPU.
          threads_(std::max(2U, options.threads)),
          slot_count_(2 * std::size_t{threads_} + 2),
          slots_(new Slot[slot_count_]),
          at_offsets_(source.reads_at_offsets()) {
        // One block for all buffers, each on its own cache lines. The
        // writers store a few bytes past the end of their text.
        const auto lines = [](std::size_t size) { return (size + 63) / 64 * 64; };
        const std::size_t in_size = lines(block_passes_ * pass_bytes_);
        const std::size_t slot_size = in_size + lines(text_bound_ + kMaxStepText);
        buffers_ = allocate_large(slot_size * slot_count_, options.advise_memory);
        for (std::size_t i = 0; i < slot_count_; ++i) {
            slots_[i].in = reinterpret_cast<unsigned char*>(buffers_.get() + i * slot_size);
            slots_[i].text = buffers_.get() + i * slot_size + in_size;
            slots_[i].turn.store(i, std::memory_order_relaxed);
        }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void run(PipelineEnd& end) {
        {
            Helpers helpers;
            try {
                helpers.threads.reserve(threads_ - 1);
                for (unsigned i = 1; i < threads_; ++i) helpers.threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads convert the same bytes, only more slowly.
            }
            work();
        }
        end.cancelled = cancelled_.load();
        end.output_failed = output_failed_.load();
        end.read_failed = read_failed_;
        end.tail = std::move(tail_);
    }

private:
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

    void work() {
        for (;;) {
            Slot* const slot = read_block();
            if (slot == nullptr) return;
            char* out = slot->text;
            if (slot->passes > 0 && !stopped()) convert_passes_(slot->in, out, slot->passes);
            slot->text_size = static_cast<std::size_t>(out - slot->text);
            // Past the bound the text has overrun its buffer: stop before
            // anything else is corrupted.
            if (slot->text_size > text_bound_) std::abort();
            slot->state.store(SlotState::kConverted);
            write_converted();
        }
    }

    // The next block, read into its slot; null once the source has ended or
    // the run has stopped. A source that reads at offsets is read by every
    // thread at once, each its own block; any other one block at a time, in
    // order, under the read lock. The first block that comes back short is
    // the last: its bytes after the last whole pass are kept as the tail,
    // and blocks after it are neither converted nor written.
    Slot* read_block() {
        // Threads wait here rather than spin: on a shared machine a spinning
        // thread takes the CPU that the one it waits for needs.
        std::unique_lock<std::mutex> lock(read_mutex_, std::defer_lock);
        if (!at_offsets_) lock.lock();
        const std::size_t n = next_block_.fetch_add(1);
        if (n >= block_count_.load() || stopped()) return nullptr;
        Slot& slot = slots_[n % slot_count_];
        if (!wait_until_free(slot, n)) return nullptr;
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
        slot.state.store(SlotState::kTaken, std::memory_order_relaxed);
        return &slot;
    }

    // Block n came back short. Before the block is marked converted, so
    // that the writer, which follows the input's order, never takes a block
    // past the end for one before it.
    void end_at(std::size_t n, const unsigned char* tail, std::size_t tail_size, bool failed) {
        {
            const std::lock_guard<std::mutex> lock(end_mutex_);
            if (n >= block_count_.load()) return;
            block_count_.store(n + 1);
            tail_.assign(tail, tail + tail_size);
            read_failed_ = failed;
        }
        wake_waiters();
    }

    // Block n waits for the one before it in its slot to be written. False
    // when the run stopped first, or ended before block n.
    bool wait_until_free(const Slot& slot, std::size_t n) {
        const auto go_on = [&] { return !stopped() && n < block_count_.load(); };
        if (slot.turn.load() == n) return go_on();
        std::unique_lock<std::mutex> lock(wait_mutex_);
        ++waiting_;
        while (slot.turn.load() != n && go_on()) freed_.wait_for(lock, kCancelPoll);
        --waiting_;
        return go_on();
    }

    // Writes blocks in input order for as long as the next one is converted.
    // One thread writes at a time; a thread that finds another writing
    // leaves its block to it. The writer looks again after giving up the
    // role, so a block converted meanwhile is not left behind.
    void write_converted() {
        while (!writing_.exchange(true)) {
            std::size_t n = written_;
            for (;;) {
                Slot& slot = slots_[n % slot_count_];
                // Once stopped, not one more byte goes out.
                if (n >= block_count_.load() || slot.state.load() != SlotState::kConverted || stopped()) break;
                if (slot.text_size > 0 && !sink_.write(slot.text, slot.text_size)) {
                    output_failed_ = true;
                    stop();
                    break;
                }
                slot.state.store(SlotState::kFree);
                slot.turn.store(n + slot_count_);
                written_ = ++n;
                wake_waiters();
            }
            writing_.store(false);
            if (stopped() || n >= block_count_.load() || slots_[n % slot_count_].state.load() != SlotState::kConverted)
                return;
        }
    }

    void wake_waiters() {
        if (waiting_.load() == 0) return;
        { const std::lock_guard<std::mutex> lock(wait_mutex_); }
        freed_.notify_all();
    }

    // Never takes a lock: waiters call it with theirs held, and notice a
    // cancel by polling.
    bool stopped() {
        if (stopped_.load(std::memory_order_relaxed)) return true;
        if (options_.cancel == nullptr || !options_.cancel->load(std::memory_order_relaxed)) return false;
        cancelled_ = true;
        stopped_ = true;
        return true;
    }

    void stop() {
        stopped_ = true;
        wake_waiters();
    }

    ByteSource& source_;
    ByteSink& sink_;
    const PassConverter& convert_passes_;
    const ConvertOptions& options_;
    const std::size_t pass_bytes_;
    const std::size_t block_passes_;
    const std::size_t text_bound_;
    const unsigned threads_;
    const std::size_t slot_count_;
    const std::unique_ptr<Slot[]> slots_;
    LargeBlock buffers_;

    const bool at_offsets_;
    std::mutex read_mutex_;                   // a source read in sequence is read under it
    std::atomic<std::size_t> next_block_{0};  // the next block to claim

    std::mutex end_mutex_;                            // guards the three below
    std::atomic<std::size_t> block_count_{SIZE_MAX};  // the blocks before the end, once known
    bool read_failed_ = false;
    std::vector<unsigned char> tail_;

    std::atomic<bool> writing_{false};  // some thread holds the writer's role
    std::size_t written_ = 0;           // blocks written; only the role's holder touches it

    std::mutex wait_mutex_;  // readers wait here for a free slot
    std::condition_variable freed_;
    std::atomic<int> waiting_{0};

    std::atomic<bool> stopped_{false};  // drop every block not yet written
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> output_failed_{false};
};

}  // namespace

PipelineEnd run_pipeline(ByteSource& source, ByteSink& sink, std::size_t pass_bytes, std::size_t pass_text,
                         const PassConverter& convert_passes, const ConvertOptions& options) {
    PipelineEnd end;
    Pipeline pipeline(source, sink, pass_bytes, pass_text, convert_passes, options);
    pipeline.run(end);
    return end;
}

}  // namespace qel32
