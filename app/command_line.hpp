// Which argument is what: the usage, a refusal, or the names and the working
// format of a conversion.
#pragma once

#include <cstddef>
#include <string_view>

#include "format/program.hpp"
#include "platform/native.hpp"

namespace qel32 {

struct CommandLine {
    enum class Action { kUsage, kVersion, kRefuse, kConvert };
    Action action = Action::kRefuse;
    std::size_t restarts = 0;  // each one is reported to the user, first
    std::string_view refusal;  // the message, with kRefuse
    // The data goes to standard output, so the messages go to standard
    // error. Read from the argument positions alone, so it holds for a
    // refused command line too.
    bool standard_output = false;
    bool standard_input = false;  // the input argument is "-"
    const NativeChar* input = nullptr;
    const NativeChar* output = nullptr;  // null: the default name, or standard output
    Program program;                     // the working format, compiled, with kConvert
};

// Reads the argument vector; with kConvert, `program` is the working format,
// compiled, and it reads input.
CommandLine read_command_line(int argc, const NativeChar* const* argv);

}  // namespace qel32
