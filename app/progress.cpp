#include "app/progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <new>
#include <utility>

#include "platform/file.hpp"

namespace qel32 {
namespace {

using namespace std::chrono_literals;

std::string size_text(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    // The unit is chosen before rounding: 1536 gives "1.5 KiB", but 1048575 gives "1024.0 KiB".
    // The last unit takes whatever is larger.
    while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) std::snprintf(text, sizeof text, "%.0f B", bytes);
    else std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string duration_text(double seconds) {
    // Rounded once, before the split, so that a carry reaches the minutes: 59.6 seconds gives
    // "1:00", not "0:60".
    const auto s = static_cast<unsigned long long>(std::llround(seconds));
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    return text;
}

}  // namespace

std::string progress_text(std::uint64_t bytes_read, std::optional<std::uint64_t> total, double seconds,
                          std::size_t columns) {
    if (columns < kProgressMinColumns) return {};
    const double rate = seconds > 0 ? static_cast<double>(bytes_read) / seconds : 0;
    const std::string read = size_text(static_cast<double>(bytes_read));
    std::string of;
    std::string percent;
    std::string left;
    if (total) {
        // A file that grows while it is read outruns its size: hold at 100%.
        const std::uint64_t done = bytes_read > *total ? *total : bytes_read;
        of = " of " + size_text(static_cast<double>(*total));
        // An empty input counts as done, which also avoids a division by zero. The division rounds
        // down: 999 of 1000 bytes is still 99%.
        percent = "  " + std::to_string(*total == 0 ? 100 : static_cast<unsigned>(done * 100 / *total)) + "%";
        if (rate > 0) left = "  " + duration_text(static_cast<double>(*total - done) / rate) + " left";
    }
    const std::string speed = "  " + size_text(rate) + "/s";
    // The parts that fit, the least wanted given up first.
    const struct {
        bool of;
        bool speed;
        bool left;
    } kept[] = {{true, true, true}, {true, false, true}, {true, false, false}, {false, false, false}};
    // The percentage is in every try, so the result is empty when it does not fit beside the bytes
    // read.
    for (const auto& k : kept) {
        std::string text = read;
        if (k.of) text += of;
        text += percent;
        if (k.speed) text += speed;
        if (k.left) text += left;
        if (text.size() < columns) return text;
    }
    return {};
}

namespace {

class TerminalAt final : public ProgressLine::System {
public:
    TerminalAt(int fd, const Stop* stop) : fd_(fd), stop_(stop) {}
    ProgressLine::Clock::time_point now() override { return ProgressLine::Clock::now(); }
    std::size_t columns() override { return terminal_width(fd_); }
    bool in_foreground() override { return in_terminal_foreground(fd_); }
    void write(const std::string& text) override { write_watching(fd_, text.data(), text.size(), stop_); }

private:
    int fd_;
    const Stop* stop_;
};

}  // namespace

ProgressLine::ProgressLine(int fd, std::optional<std::uint64_t> total, const Stop* stop)
    : ProgressLine(std::make_unique<TerminalAt>(fd, stop), total) {}

// `start_` reads the clock through `system_`, so `system_` must stay declared before it.
ProgressLine::ProgressLine(std::unique_ptr<System> system, std::optional<std::uint64_t> total)
    : system_(std::move(system)), total_(total), start_(system_->now()) {}

void ProgressLine::update(std::uint64_t bytes_read) {
    const Clock::time_point now = system_->now();
    // The terminal is asked only when a redraw is due: the callback comes
    // with every block read.
    if (now - start_ <= 1s || (tried_ && now - tried_at_ < 250ms)) return;
    // Noted before the foreground check, so a background job too asks only once per 250 ms.
    tried_ = true;
    tried_at_ = now;
    if (!system_->in_foreground()) return;
    const std::size_t columns = this->columns();
    const std::string text =
        progress_text(bytes_read, total_, std::chrono::duration<double>(now - start_).count(), columns);
    if (text.empty()) {
        blank(columns);
        return;
    }
    // Blanks cover what is left of a longer line before, as far as the
    // terminal's width allows without a wrap.
    std::string line = "\r" + text;
    // A text that is not empty means at least 20 columns, so the subtraction cannot wrap. With 50
    // drawn before and 42 now, 8 blanks follow.
    const std::size_t cover = std::min(drawn_size_, columns - 1);
    if (cover > text.size()) line.append(cover - text.size(), ' ');
    system_->write(line);
    // Kept at the longest, as a narrowed terminal may have cut the cover short; only blank() sets
    // it back to 0.
    drawn_size_ = std::max(drawn_size_, text.size());
}

void ProgressLine::erase() noexcept {
    try {
        if (drawn_size_ != 0 && system_->in_foreground()) blank(columns());
    } catch (const std::bad_alloc&) {
        // Short of memory the run still ends and cleans up; the line stays.
    }
}

std::size_t ProgressLine::columns() {
    const std::size_t columns = system_->columns();
    return columns != 0 ? columns : kProgressDefaultColumns;
}

void ProgressLine::blank(std::size_t columns) {
    if (drawn_size_ == 0 || columns < 2) return;
    system_->write("\r" + std::string(std::min(drawn_size_, columns - 1), ' ') + "\r");
    drawn_size_ = 0;
}

}  // namespace qel32
