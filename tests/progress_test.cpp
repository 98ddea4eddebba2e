#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/progress.hpp"

namespace qel32 {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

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
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.read, c.total, c.seconds), c.text);
}

}  // namespace
}  // namespace qel32
