#include "app/progress.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "platform/file.hpp"

namespace qel32 {
namespace {

using namespace std::chrono_literals;

std::string size_text(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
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
    const auto s = static_cast<unsigned long long>(std::llround(seconds));
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    return text;
}

}  // namespace

std::string progress_text(std::uint64_t bytes_read, std::optional<std::uint64_t> total, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(bytes_read) / seconds : 0;
    std::string text = size_text(static_cast<double>(bytes_read));
    // A file that grows while it is read outruns its size: hold at 100%.
    const std::uint64_t done = total && bytes_read > *total ? *total : bytes_read;
    if (total) {
        text += " of " + size_text(static_cast<double>(*total));
        const unsigned percent = *total == 0 ? 100 : static_cast<unsigned>(done * 100 / *total);
        text += "  " + std::to_string(percent) + "%";
    }
    text += "  " + size_text(rate) + "/s";
    if (total && rate > 0) text += "  " + duration_text(static_cast<double>(*total - done) / rate) + " left";
    return text;
}

void ProgressLine::update(std::uint64_t bytes_read) {
    const Clock::time_point now = Clock::now();
    if (now - start_ <= 1s || (drawn_size_ != 0 && now - drawn_at_ < 250ms)) return;
    const std::string text = progress_text(bytes_read, total_, std::chrono::duration<double>(now - start_).count());
    // Blanks cover what is left of a longer line before.
    std::string line = "\r" + text;
    if (text.size() < drawn_size_) line.append(drawn_size_ - text.size(), ' ');
    write_all(fd_, line.data(), line.size());
    drawn_at_ = now;
    drawn_size_ = text.size() > drawn_size_ ? text.size() : drawn_size_;
}

void ProgressLine::erase() {
    if (drawn_size_ == 0) return;
    const std::string blank = "\r" + std::string(drawn_size_, ' ') + "\r";
    write_all(fd_, blank.data(), blank.size());
    drawn_size_ = 0;
}

}  // namespace qel32
