#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/messages.hpp"
#include "format/expand.hpp"

namespace qel32 {
namespace {

using Action = CommandLine::Action;

struct Arguments {
    std::vector<const char*> argv;
    Action action;
    std::string_view refusal;
    std::size_t restarts;
    std::string format;
    const char* input;
    const char* output;
};

TEST(CommandLine, WhichArgumentIsWhat) {
    const std::string_view none;
    // clang-format off
    const Arguments cases[] = {
        {{"qel32"}, Action::kUsage, none, 0, "", nullptr, nullptr},
        {{"qel32", "/?", "a", "b", "c"}, Action::kUsage, none, 0, "", nullptr, nullptr},
        {{"qel32", "in.bin"}, Action::kConvert, none, 0, "w", "in.bin", nullptr},
        {{"qel32", "in.bin", "/out"}, Action::kConvert, none, 0, "w", "in.bin", "/out"},
        {{"qel32", "--help", "in.bin"}, Action::kUsage, none, 0, "", nullptr, nullptr},
        {{"qel32", "--version"}, Action::kVersion, none, 0, "", nullptr, nullptr},
        // Every other name is a file name.
        {{"qel32", "-h"}, Action::kConvert, none, 0, "w", "-h", nullptr},
        {{"qel32", "help"}, Action::kConvert, none, 0, "w", "help", nullptr},
        {{"qel32", "--helpme"}, Action::kConvert, none, 0, "w", "--helpme", nullptr},
        {{"qel32", "in.bin", "--version"}, Action::kConvert, none, 0, "w", "in.bin", "--version"},
        {{"qel32", "a", "b", "c"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/h16", "in.bin"}, Action::kConvert, none, 0, std::string(16, 'h'), "in.bin", nullptr},
        {{"qel32", "/??", "in.bin"}, Action::kConvert, none, 0, "??", "in.bin", nullptr},
        {{"qel32", "/"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "/w"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "/w", "/in.bin"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        // The input name is checked before the format text is looked at.
        {{"qel32", "/3w"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "/w4097"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "/", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/3w", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/w4097", "in.bin"}, Action::kRefuse, messages::kFormatError, 1, "", nullptr, nullptr},
        {{"qel32", "/w4098", "in.bin", "out"}, Action::kConvert, none, 1, "w", "in.bin", "out"},
        // A glob: refused after the restarts are told, before any file is touched.
        {{"qel32", "/WwL", "a.bin", "b.bin", "c.bin"}, Action::kRefuse, messages::kFormatError, 0, "WwL", nullptr, nullptr},
        {{"qel32", "/w4098", "a.bin", "b.bin", "c.bin"}, Action::kRefuse, messages::kFormatError, 1, "w", nullptr, nullptr},
        {{"qel32", "/w", "/a.bin", "b.bin", "c.bin"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        // Formats that read nothing would loop forever.
        {{"qel32", "/e", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "e", nullptr, nullptr},
        {{"qel32", "/sS2", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "sSS", nullptr, nullptr},
    };
    // clang-format on
    for (const Arguments& c : cases) {
        const CommandLine got = read_command_line(static_cast<int>(c.argv.size()), c.argv.data());
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.refusal, c.refusal);
        EXPECT_EQ(got.restarts, c.restarts);
        if (c.action == Action::kConvert) {
            EXPECT_EQ(got.program.steps, compile_format(c.format.c_str()).steps);
        }
        EXPECT_STREQ(got.input, c.input);
        EXPECT_STREQ(got.output, c.output);
    }
}

}  // namespace
}  // namespace qel32
