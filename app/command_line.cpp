#include "app/command_line.hpp"

#include <cstring>
#include <string>

#include "app/messages.hpp"
#include "format/expand.hpp"
#include "format/program.hpp"

namespace qel32 {
namespace {

constexpr char kDefaultFormat[] = "w";

// `arg` is exactly the ASCII text `text`.
bool equals_ascii(const NativeChar* arg, const char* text) {
    for (; *text != '\0'; ++arg, ++text)
        if (*arg != NativeChar(static_cast<unsigned char>(*text))) return false;
    return *arg == NativeChar('\0');
}

CommandLine refuse(std::string_view message, std::size_t restarts = 0) {
    CommandLine c;
    c.restarts = restarts;
    c.refusal = message;
    return c;
}

}  // namespace

CommandLine read_command_line(int argc, const NativeChar* const* argv) {
    // The working format is needed only until it is compiled.
    char format[kFormatBufferSize] = "";
    CommandLine c;
    if (argc < 2 || equals_ascii(argv[1], "/?") || equals_ascii(argv[1], "--help")) {
        c.action = CommandLine::Action::kUsage;
        return c;
    }
    if (equals_ascii(argv[1], "--version")) {
        c.action = CommandLine::Action::kVersion;
        return c;
    }
    c.action = CommandLine::Action::kConvert;
    if (argv[1][0] == NativeChar('/')) {
        // The input name is looked for before the format text is read.
        if (argc < 3 || argv[2][0] == NativeChar('/')) return refuse(messages::kNoInputName);
        const std::string text = narrow_argument(argv[1]);
        c.restarts = expand_format(format, text.c_str() + 1);
        // A fourth argument is almost always a shell glob that has just
        // named someone's file as the output.
        if (argc > 4) return refuse(messages::kFormatError, c.restarts);
        c.input = argv[2];
        c.output = argc > 3 ? argv[3] : nullptr;
    } else {
        if (argc > 3) return refuse(messages::kFormatError);
        std::strcpy(format, kDefaultFormat);
        c.input = argv[1];
        c.output = argc > 2 ? argv[2] : nullptr;
    }
    // Empty, or mode letters only: a format that reads nothing would write
    // empty lines forever.
    c.program = compile_format(format);
    if (!c.program.reads_input()) return refuse(messages::kFormatError, c.restarts);
    return c;
}

}  // namespace qel32
