// The progress line of a long run, drawn on standard error (a terminal)
// from the engine's progress callback.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/stop.hpp"

namespace qel32 {

// Narrower terminals get no line at all.
constexpr std::size_t kProgressMinColumns = 20;
// A terminal that says it has 0 columns (a serial console, `script` with no
// terminal around it) is taken to have this many, the width of most.
constexpr std::size_t kProgressDefaultColumns = 80;

// "1.5 GiB of 4.0 GiB  37%  512.0 MiB/s  0:05 left"; without a total only
// the bytes read and the rate. Cut to a terminal `columns` wide, and shorter
// than that, since a line that fills the last column wraps on many
// terminals: the rate goes first, then the time left, then the total.
// Empty when nothing fits or the terminal is narrower than
// kProgressMinColumns (0: its width is unknown).
std::string progress_text(std::uint64_t bytes_read, std::optional<std::uint64_t> total, double seconds,
                          std::size_t columns);

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // What the line asks of the system; the tests stand in their own.
    class System {
    public:
        virtual ~System() = default;
        virtual Clock::time_point now() = 0;
        // The terminal's width in columns, 0 when it does not say.
        virtual std::size_t columns() = 0;
        virtual bool in_foreground() = 0;
        virtual void write(const std::string& text) = 0;
    };

    // Draws on the terminal at `fd`; `total` is the input's size when it is
    // known. A write gives up once an interrupt has come (`stop`).
    ProgressLine(int fd, std::optional<std::uint64_t> total, const Stop* stop = nullptr);
    ProgressLine(std::unique_ptr<System> system, std::optional<std::uint64_t> total);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Draws after the first second, then at most four times a second, and
    // only while the process is in the terminal's foreground: a job in the
    // background must not draw over the prompt.
    void update(std::uint64_t bytes_read);
    // Blanks the line, if one was drawn and the process is in the
    // foreground, and puts the cursor back at its start. Never throws: it
    // comes after the output was created, before its cleanup.
    void erase() noexcept;

private:
    std::size_t columns();
    void blank(std::size_t columns);

    std::unique_ptr<System> system_;
    std::optional<std::uint64_t> total_;
    Clock::time_point start_;
    Clock::time_point tried_at_;
    bool tried_ = false;
    std::size_t drawn_size_ = 0;  // the longest line that may still show
};

}  // namespace qel32
