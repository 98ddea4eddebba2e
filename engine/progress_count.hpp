// The bytes a run has read, counted on every thread and reported only on
// the thread that started it: the progress callback may write to a
// terminal and wait there, and only that thread is sure to be reached by
// an interrupt. Both directions wrap their source and sink in these.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "engine/stop.hpp"
#include "engine/stream.hpp"

namespace qel32 {

using ProgressCallback = std::function<void(std::uint64_t bytes_read)>;

// Counts what `source` gives; with `stop`, refuses every read once it is
// requested, so that the engine, seeing the stop, ends at once.
class CountedSource final : public ByteSource {
public:
    CountedSource(ByteSource& source, const ProgressCallback& progress, const Stop* stop = nullptr)
        : source_(source), progress_(progress), stop_(stop), caller_(std::this_thread::get_id()) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override {
        if (stop_ != nullptr && stop_->requested()) return -1;
        return counted(source_.read(buffer, size));
    }
    bool reads_at_offsets() const override { return source_.reads_at_offsets(); }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override {
        if (stop_ != nullptr && stop_->requested()) return -1;
        return counted(source_.read_at(buffer, size, offset));
    }
    // The count so far, to the callback, when called on the starting thread.
    void report() {
        if (progress_ && std::this_thread::get_id() == caller_) progress_(total_.load(std::memory_order_relaxed));
    }

private:
    std::ptrdiff_t counted(std::ptrdiff_t n) {
        if (n > 0) total_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        report();
        return n;
    }

    ByteSource& source_;
    const ProgressCallback& progress_;
    const Stop* stop_;
    std::atomic<std::uint64_t> total_{0};
    std::thread::id caller_;
};

// Reports after each write as well: on the ring the starting thread may
// hold the writer's role for most of a run, writing what the others read,
// and read nothing itself meanwhile.
class ReportingSink final : public ByteSink {
public:
    ReportingSink(ByteSink& sink, CountedSource& source) : sink_(sink), source_(source) {}
    bool write(const char* data, std::size_t size) override {
        const bool written = sink_.write(data, size);
        source_.report();
        return written;
    }
    bool write_parts(const SinkPart* parts, std::size_t count) override {
        const bool written = sink_.write_parts(parts, count);
        source_.report();
        return written;
    }

private:
    ByteSink& sink_;
    CountedSource& source_;
};

}  // namespace qel32
