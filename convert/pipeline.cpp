#include "convert/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
          slots_(new Slot[slot_count_]) {
        // One block for all buffers, each on its own cache lines. The
        // writers store a few bytes past the end of their text.
        const auto lines = [](std::size_t size) { return (size + 63) / 64 * 64; };
        const std::size_t in_size = lines(block_passes_ * pass_bytes_);
        const std::size_t slot_size = in_size + lines(text_bound_ + kMaxStepText);
        buffers_ = allocate_large(slot_size * slot_count_, options.advise_memory);
        for (std::size_t i = 0; i < slot_count_; ++i) {
            slots_[i].in = reinterpret_cast<unsigned char*>(buffers_.get() + i * slot_size);
            slots_[i].text = buffers_.get() + i * slot_size + in_size;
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
            if (!stopped()) convert_passes_(slot->in, out, slot->passes);
            slot->text_size = static_cast<std::size_t>(out - slot->text);
            // Past the bound the text has overrun its buffer: stop before
            // anything else is corrupted.
            if (slot->text_size > text_bound_) std::abort();
            slot->state.store(SlotState::kConverted);
            write_converted();
        }
    }

    // The next block, read into its slot under the read lock; null once the
    // source has ended or the run has stopped. Only the last block can end
    // inside a pass; those bytes are kept as the tail.
    Slot* read_block() {
        // Threads wait here rather than spin: on a shared machine a spinning
        // thread takes the CPU that the one it waits for needs.
        const std::lock_guard<std::mutex> lock(read_mutex_);
        if (source_done_ || stopped()) return nullptr;
        Slot& slot = slots_[blocks_read_ % slot_count_];
        if (!wait_until_free(slot)) return nullptr;
        const std::size_t capacity = block_passes_ * pass_bytes_;
        std::size_t filled = 0;
        while (filled < capacity && !source_done_) {
            const std::ptrdiff_t got = source_.read(slot.in + filled, capacity - filled);
            source_done_ = got <= 0;
            if (got > 0) filled += static_cast<std::size_t>(got);
            else read_failed_ = got < 0;
        }
        slot.passes = filled / pass_bytes_;
        if (source_done_) tail_.assign(slot.in + slot.passes * pass_bytes_, slot.in + filled);
        if (slot.passes == 0) return nullptr;
        ++blocks_read_;
        slot.state.store(SlotState::kTaken, std::memory_order_relaxed);
        return &slot;
    }

    // False when the run stopped first.
    bool wait_until_free(const Slot& slot) {
        if (slot.state.load() == SlotState::kFree) return true;
        std::unique_lock<std::mutex> lock(wait_mutex_);
        ++waiting_;
        while (slot.state.load() != SlotState::kFree && !stopped()) freed_.wait_for(lock, kCancelPoll);
        --waiting_;
        return !stopped();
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
                if (slot.state.load() != SlotState::kConverted || stopped()) break;
                if (!sink_.write(slot.text, slot.text_size)) {
                    output_failed_ = true;
                    stop();
                    break;
                }
                written_ = ++n;
                slot.state.store(SlotState::kFree);
                wake_waiters();
            }
            writing_.store(false);
            if (stopped() || slots_[n % slot_count_].state.load() != SlotState::kConverted) return;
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

    std::mutex read_mutex_;  // guards the source and the four below
    std::size_t blocks_read_ = 0;
    bool source_done_ = false;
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
