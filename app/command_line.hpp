// Which argument is what: the usage, a refusal, or the names and the working
// format of a conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "format/program.hpp"
#include "platform/native.hpp"

namespace qel32 {

struct CommandLine {
    // kHelp: the usage text and a line for each option.
    enum class Action { kUsage, kHelp, kVersion, kRefuse, kConvert };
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
    // From the leading options: the bytes before the conversion's first
    // one, and at most how many it sees.
    std::uint64_t skip = 0;
    // --skip=-N: only the input's last N bytes; 0 when not asked.
    std::uint64_t last = 0;
    std::optional<std::uint64_t> length;
    // --reverse: the input is a table, read back into the output's bytes.
    bool reverse = false;
    // --patch[=x]: the input is a table of offset lines, in this style,
    // written into the output file in place.
    Offsets patch = Offsets::kNone;
};

// Reads the argument vector; with kConvert, `program` is the working format,
// compiled with the layout the options ask for, and it reads input. Leading
// options (--skip=N, --length=N, --offsets[=x], --lf, --reverse,
// --patch[=x]) come off
// first; the rest is read as if they were not there.
CommandLine read_command_line(int argc, const NativeChar* const* argv);

}  // namespace qel32
