#include "convert/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "format/program.hpp"

namespace qel32 {
namespace {

// A signal handler cannot wake a condition variable, so a reader waiting for
// a free block looks at the cancel flag this often.
constexpr std::chrono::milliseconds kCancelPoll{20};

struct Block {
    enum class State { kFree, kRead, kConverted };
    State state = State::kFree;
    std::unique_ptr<unsigned char[]> in;
    std::unique_ptr<char[]> text;
    std::size_t passes = 0;
    std::size_t text_size = 0;
};

// Blocks go round a ring: the reader fills them in turn, any converter takes
// the oldest one read, the writer empties them in turn. Block n lives in slot
// n % size, so the ring's order is the input's order. The calling thread
// reads and is one of the converters, so n converters need n - 1 workers and
// the writer: one CPU still writes while it converts, with two threads in all.
// One mutex guards the states and counters; a block's buffers belong to
// whoever moved it last.
class Pipeline {
public:
    Pipeline(ByteSink& sink, std::size_t pass_bytes, std::size_t pass_text, const PassConverter& convert_passes,
             const ConvertOptions& options)
        : sink_(sink),
          convert_passes_(convert_passes),
          options_(options),
          pass_bytes_(pass_bytes),
          block_passes_(std::max<std::size_t>(1, options.block_size / pass_bytes)),
          text_bound_(block_passes_ * pass_text),
          blocks_(2 * std::size_t{options.threads} + 2) {
        for (Block& b : blocks_) {
            b.in.reset(new unsigned char[block_passes_ * pass_bytes_]);
            // The writers store a few bytes past the end of their text.
            b.text.reset(new char[text_bound_ + kMaxStepText]);
        }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() { finish(); }

    // False when the writer could not be started; nothing has been read then.
    bool start() {
        try {
            writer_ = std::thread([this] { write_blocks(); });
            workers_.reserve(options_.threads - 1);
            for (unsigned i = 1; i < options_.threads; ++i) workers_.emplace_back([this] { convert_blocks(); });
        } catch (const std::system_error&) {
            // Fewer workers than asked for still convert correctly.
        }
        return writer_.joinable();
    }

    // On the calling thread: blocks of whole passes until the source ends or
    // the run stops. Every block but the last is full, so only the last can
    // end inside a pass; those bytes are left in `tail`.
    void read_blocks(ByteSource& source, PipelineEnd& end) {
        const std::size_t capacity = block_passes_ * pass_bytes_;
        for (std::size_t n = 0;; ++n) {
            Block* const b = free_block(n);
            if (b == nullptr) return;
            std::size_t filled = 0;
            bool source_done = false;
            while (filled < capacity && !source_done) {
                const std::ptrdiff_t got = source.read(b->in.get() + filled, capacity - filled);
                source_done = got <= 0;
                if (got > 0) filled += static_cast<std::size_t>(got);
                else end.read_failed = got < 0;
            }
            const std::size_t passes = filled / pass_bytes_;
            if (source_done) {
                end.tail.assign(b->in.get() + passes * pass_bytes_, b->in.get() + filled);
                if (passes != 0) submit(*b, n, passes);
                return;
            }
            submit(*b, n, passes);
            if (workers_.empty()) {
                std::unique_lock<std::mutex> lock(mutex_);
                convert_next(lock);
            }
        }
    }

    // Lets the threads drain what was read (or drop it after a cancel or a
    // lost write) and joins them all.
    void finish() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            finishing_ = true;
            note_cancel();
            while (convert_next(lock)) {}
        }
        block_read_.notify_all();
        block_converted_.notify_all();
        for (std::thread& w : workers_)
            if (w.joinable()) w.join();
        if (writer_.joinable()) writer_.join();
    }

    bool cancelled() const { return cancelled_; }
    bool output_failed() const { return output_failed_; }

private:
    // With the mutex held.
    void note_cancel() {
        if (options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed))
            cancelled_ = stopped_ = true;
    }

    Block* free_block(std::size_t n) {
        Block& b = blocks_[n % blocks_.size()];
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            note_cancel();
            if (stopped_) return nullptr;
            if (b.state == Block::State::kFree) return &b;
            // Rather than wait, convert a block no worker has taken yet.
            if (!convert_next(lock)) block_freed_.wait_for(lock, kCancelPoll);
        }
    }

    void submit(Block& b, std::size_t n, std::size_t passes) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            b.passes = passes;
            b.state = Block::State::kRead;
            read_ = n + 1;
        }
        block_read_.notify_one();
    }

    // Converts the oldest block read that no one has taken, if there is one;
    // called and returns with `lock` held.
    bool convert_next(std::unique_lock<std::mutex>& lock) {
        if (converting_ == read_) return false;
        Block& b = blocks_[converting_++ % blocks_.size()];
        note_cancel();
        const bool drop = stopped_;
        lock.unlock();
        char* out = b.text.get();
        if (!drop) convert_passes_(b.in.get(), out, b.passes);
        b.text_size = static_cast<std::size_t>(out - b.text.get());
        // Past the bound the text has overrun its buffer: stop before
        // anything else is corrupted.
        if (b.text_size > text_bound_) std::abort();
        lock.lock();
        b.state = Block::State::kConverted;
        block_converted_.notify_one();
        return true;
    }

    void convert_blocks() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            block_read_.wait(lock, [this] { return converting_ < read_ || finishing_; });
            if (!convert_next(lock)) return;
        }
    }

    void write_blocks() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (std::size_t n = 0;; ++n) {
            Block& b = blocks_[n % blocks_.size()];
            block_converted_.wait(
                lock, [&] { return (n < read_ && b.state == Block::State::kConverted) || (finishing_ && n == read_); });
            if (n == read_) return;
            // Once cancelled, not one more byte goes out.
            note_cancel();
            const bool drop = stopped_;
            lock.unlock();
            const bool written = drop || sink_.write(b.text.get(), b.text_size);
            lock.lock();
            if (!written) output_failed_ = stopped_ = true;
            b.state = Block::State::kFree;
            block_freed_.notify_one();
        }
    }

    ByteSink& sink_;
    const PassConverter& convert_passes_;
    const ConvertOptions& options_;
    const std::size_t pass_bytes_;
    const std::size_t block_passes_;
    const std::size_t text_bound_;
    std::vector<Block> blocks_;
    std::vector<std::thread> workers_;
    std::thread writer_;

    std::mutex mutex_;
    std::condition_variable block_read_;       // workers wait here
    std::condition_variable block_converted_;  // only the writer waits here
    std::condition_variable block_freed_;      // the reader waits here
    std::size_t read_ = 0;                     // blocks handed to the workers
    std::size_t converting_ = 0;               // blocks taken by a worker
    bool finishing_ = false;                   // nothing more will be read
    bool stopped_ = false;                     // drop every block not yet written
    bool cancelled_ = false;
    bool output_failed_ = false;
};

}  // namespace

PipelineEnd run_pipeline(ByteSource& source, ByteSink& sink, std::size_t pass_bytes, std::size_t pass_text,
                         const PassConverter& convert_passes, const ConvertOptions& options) {
    PipelineEnd end;
    Pipeline pipeline(sink, pass_bytes, pass_text, convert_passes, options);
    if (!pipeline.start()) return end;
    end.started = true;
    pipeline.read_blocks(source, end);
    pipeline.finish();
    end.cancelled = pipeline.cancelled();
    end.output_failed = pipeline.output_failed();
    return end;
}

}  // namespace qel32
