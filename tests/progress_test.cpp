#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/progress.hpp"

namespace qel32 {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;
constexpr std::size_t kWide = 200;

TEST(Progress, Text) {
    const struct {
        std::uint64_t read;
        std::optional<std::uint64_t> total;
        double seconds;
        std::string text;
    } cases[] = {
        {512, std::nullopt, 1.0, "512 B  512 B/s"},
        {3 * kGiB / 2, std::nullopt, 3.0, "1.5 GiB  512.0 MiB/s"},
        {kGiB, 4 * kGiB, 2.0, "1.0 GiB of 4.0 GiB  25%  512.0 MiB/s  0:06 left"},
        {kMiB, 10 * kGiB, 1.0, "1.0 MiB of 10.0 GiB  0%  1.0 MiB/s  2:50:39 left"},
        {1023 * kKiB, 1023 * kKiB, 1.5, "1023.0 KiB of 1023.0 KiB  100%  682.0 KiB/s  0:00 left"},
        // A file that grew while it was read.
        {5000, 4000, 1.0, "4.9 KiB of 3.9 KiB  100%  4.9 KiB/s  0:00 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.read, c.total, c.seconds, kWide), c.text);
}

// The text stays shorter than the terminal: the last column would wrap.
TEST(Progress, TextFitsTheTerminal) {
    const std::optional<std::uint64_t> unknown;
    const struct {
        std::uint64_t read;
        std::optional<std::uint64_t> total;
        double seconds;
        std::size_t columns;
        std::string text;
    } cases[] = {
        {3 * kGiB / 2, 4 * kGiB, 3.0, 80, "1.5 GiB of 4.0 GiB  37%  512.0 MiB/s  0:05 left"},
        {3 * kGiB / 2, 4 * kGiB, 3.0, 48, "1.5 GiB of 4.0 GiB  37%  512.0 MiB/s  0:05 left"},
        // The rate goes first...
        {3 * kGiB / 2, 4 * kGiB, 3.0, 47, "1.5 GiB of 4.0 GiB  37%  0:05 left"},
        {3 * kGiB / 2, 4 * kGiB, 3.0, 36, "1.5 GiB of 4.0 GiB  37%  0:05 left"},
        {3 * kGiB / 2, 4 * kGiB, 3.0, 35, "1.5 GiB of 4.0 GiB  37%  0:05 left"},
        // ...then the time left...
        {3 * kGiB / 2, 4 * kGiB, 3.0, 34, "1.5 GiB of 4.0 GiB  37%"},
        {3 * kGiB / 2, 4 * kGiB, 3.0, 30, "1.5 GiB of 4.0 GiB  37%"},
        {3 * kGiB / 2, 4 * kGiB, 3.0, 24, "1.5 GiB of 4.0 GiB  37%"},
        // ...then the total.
        {3 * kGiB / 2, 4 * kGiB, 3.0, 23, "1.5 GiB  37%"},
        {3 * kGiB / 2, 4 * kGiB, 3.0, 20, "1.5 GiB  37%"},
        {1023 * kKiB, 1023 * kKiB, 1.5, 30, "1023.0 KiB  100%"},
        // Too narrow, or a width nobody knows: nothing.
        {3 * kGiB / 2, 4 * kGiB, 3.0, 19, ""},
        {3 * kGiB / 2, 4 * kGiB, 3.0, 1, ""},
        {3 * kGiB / 2, 4 * kGiB, 3.0, 0, ""},
        // Without a total the rate goes, and the bytes read stay.
        {3 * kGiB / 2, unknown, 3.0, 21, "1.5 GiB  512.0 MiB/s"},
        {3 * kGiB / 2, unknown, 3.0, 20, "1.5 GiB"},
        {3 * kGiB / 2, unknown, 3.0, 19, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(progress_text(c.read, c.total, c.seconds, c.columns), c.text);
    }
    for (std::size_t columns = 0; columns < 100; ++columns) {
        const std::string text = progress_text(1023 * kGiB, 1024 * kGiB, 7199.0, columns);
        EXPECT_TRUE(text.empty() || text.size() < columns) << columns << ": " << text;
        EXPECT_EQ(text.empty(), columns < kProgressMinColumns) << columns << ": " << text;
    }
}

// A clock the test sets, a terminal whose width and foreground it sets, and
// every write kept.
struct FakeSystem final : ProgressLine::System {
    ProgressLine::Clock::time_point now() override { return at; }
    std::size_t columns() override { return width; }
    bool in_foreground() override { return foreground; }
    void write(const std::string& text) override { written.push_back(text); }

    ProgressLine::Clock::time_point at{};
    std::size_t width = 80;
    bool foreground = true;
    std::vector<std::string> written;
};

struct Step {
    int ms;             // since the line was made
    std::size_t width;  // of the terminal from this step on
    bool foreground;    // from this step on
    enum { kUpdate, kErase } action;
    std::string written;  // what the step writes; "-": nothing
};
constexpr auto kUpdate = Step::kUpdate;
constexpr auto kErase = Step::kErase;

void play(const char* name, const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    auto owned = std::make_unique<FakeSystem>();
    FakeSystem& system = *owned;
    ProgressLine line(std::move(owned), 100 * kMiB);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        system.at = ProgressLine::Clock::time_point{} + std::chrono::milliseconds(s.ms);
        system.width = s.width;
        system.foreground = s.foreground;
        system.written.clear();
        // 10 MiB a second.
        if (s.action == kErase) line.erase();
        else line.update(static_cast<std::uint64_t>(s.ms) * 10 * kMiB / 1000);
        EXPECT_EQ(system.written, s.written == "-" ? std::vector<std::string>{} : std::vector<std::string>{s.written});
    }
}

// After 2 s, 20 MiB of 100 are read with 8 s to go.
const std::string kAt2s = "20.0 MiB of 100.0 MiB  20%  10.0 MiB/s  0:08 left";  // 49 characters

// Step tables keep one step a line.
// clang-format off

// Quiet for the first second, then at most four times a second.
TEST(Progress, RedrawsAtMostFourTimesASecond) {
    play("timing", {
        {500, 80, true, kUpdate, "-"},
        {1000, 80, true, kUpdate, "-"},
        {1001, 80, true, kUpdate, "\r10.0 MiB of 100.0 MiB  10%  10.0 MiB/s  0:09 left"},
        {1100, 80, true, kUpdate, "-"},
        {1250, 80, true, kUpdate, "-"},
        {1251, 80, true, kUpdate, "\r12.5 MiB of 100.0 MiB  12%  10.0 MiB/s  0:09 left"},
        {1500, 80, true, kUpdate, "-"},
        {2000, 80, true, kUpdate, "\r" + kAt2s},
        {2100, 80, true, kErase, "\r" + std::string(49, ' ') + "\r"},
        {2200, 80, true, kErase, "-"},
    });
}

// The width is asked at every redraw; neither the text nor the blanks that
// cover a longer line before it reach the last column.
TEST(Progress, FollowsTheTerminal) {
    play("narrower", {
        {2000, 80, true, kUpdate, "\r" + kAt2s},
        {2250, 40, true, kUpdate, "\r22.5 MiB of 100.0 MiB  22%  0:08 left  "},  // 39 wide
        {2500, 30, true, kUpdate, "\r25.0 MiB of 100.0 MiB  25%   "},  // 29 wide
        {2750, 19, true, kUpdate, "\r" + std::string(18, ' ') + "\r"},
        {3000, 19, true, kUpdate, "-"},
        {3250, 80, true, kUpdate, "\r32.5 MiB of 100.0 MiB  32%  10.0 MiB/s  0:07 left"},
        {3300, 20, true, kErase, "\r" + std::string(19, ' ') + "\r"},
    });
    // A terminal of 0 columns is drawn on as one of 80.
    play("0 columns", {
        {2000, 0, true, kUpdate, "\r" + kAt2s},
        {2250, 40, true, kUpdate, "\r22.5 MiB of 100.0 MiB  22%  0:08 left  "},
        {2500, 0, true, kUpdate, "\r25.0 MiB of 100.0 MiB  25%  10.0 MiB/s  0:08 left"},
        {2600, 0, true, kErase, "\r" + std::string(49, ' ') + "\r"},
    });
    // A job in the background draws nothing, and erases nothing, until it is
    // brought to the foreground again.
    play("background", {
        {2000, 80, false, kUpdate, "-"},
        {2250, 80, true, kUpdate, "\r22.5 MiB of 100.0 MiB  22%  10.0 MiB/s  0:08 left"},
        {2500, 80, false, kUpdate, "-"},
        {2750, 80, true, kUpdate, "\r27.5 MiB of 100.0 MiB  27%  10.0 MiB/s  0:07 left"},
        {2800, 80, false, kErase, "-"},
    });
    play("erased only once drawn", {
        {2000, 80, false, kUpdate, "-"},
        {2100, 80, true, kErase, "-"},
    });
}
// clang-format on

}  // namespace
}  // namespace qel32
