#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "table/reverse.hpp"
#include "tests/support/engine.hpp"
#include "text/convert.hpp"

namespace qel32 {
namespace {

// What the README and the manual page promise: the buffers and the number
// tables of either direction fit this, whatever the number of CPUs.
constexpr std::size_t kPlanBound = std::size_t{8} << 20;

// Plans for 1 to 64 CPUs, without starting a thread: either direction's
// plan stays within the bound, takes its ring, and its threads follow the
// CPUs for a format of short lines.
TEST(Plan, BoundedWhateverTheCpus) {
    const struct {
        const char* format;
        bool threads_follow_cpus;
    } formats[] = {
        {"w", true}, {"h16", true}, {"l", true}, {"seLw2W2x2b2B2", true}, {"L4096", false}, {"_4095w", false},
    };
    for (const auto& f : formats) {
        const Program program = compile_format(test::working_format(f.format).c_str());
        for (unsigned cpus = 1; cpus <= 64; ++cpus) {
            SCOPED_TRACE(std::string(f.format) + ", " + std::to_string(cpus) + " CPUs");
            const RunPlan forward = prepare_conversion(program, test::engine(cpus));
            ReverseOptions options;
            options.threads = cpus;
            const RunPlan back = prepare_reverse(program, options);
            for (const RunPlan* plan : {&forward, &back}) {
                EXPECT_TRUE(plan->usable);
                EXPECT_LE(plan->reserved, kPlanBound);
                if (plan == &back && std::string(f.format) == "_4095w") continue;  // many bytes a text byte
                ASSERT_TRUE(plan->pipeline);
                EXPECT_GE(plan->pipeline.threads(), 2U);
                EXPECT_LE(plan->pipeline.threads(), std::max(cpus, 2U));
                if (f.threads_follow_cpus) {
                    EXPECT_EQ(plan->pipeline.threads(), std::max(cpus, 2U));
                }
            }
        }
    }
}

}  // namespace
}  // namespace qel32
