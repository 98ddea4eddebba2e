// The progress line of a long run, drawn on standard error (a terminal)
// from the engine's progress callback.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qel32 {

// "1.5 GiB of 4.0 GiB  37%  512.0 MiB/s  0:05 left"; without a total only
// the bytes read and the rate.
std::string progress_text(std::uint64_t bytes_read, std::optional<std::uint64_t> total, double seconds);

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // `fd` is a terminal; `total` is the input's size when it is known.
    ProgressLine(int fd, std::optional<std::uint64_t> total) : fd_(fd), total_(total), start_(Clock::now()) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Draws after the first second, then at most four times a second.
    void update(std::uint64_t bytes_read);
    // Blanks the line, if one was drawn, and puts the cursor back at its start.
    void erase();

private:
    int fd_;
    std::optional<std::uint64_t> total_;
    Clock::time_point start_;
    Clock::time_point drawn_at_;
    std::size_t drawn_size_ = 0;
};

}  // namespace qel32
