#include "app/command_line.hpp"

#include <cstring>
#include <string>

#include "app/messages.hpp"
#include "format/expand.hpp"
#include "format/program.hpp"
#include "platform/file.hpp"

namespace qel32 {
namespace {

constexpr char kDefaultFormat[] = "w";

// `arg` is exactly the ASCII text `text`.
bool equals_ascii(const NativeChar* arg, const char* text) {
    for (; *text != '\0'; ++arg, ++text)
        if (*arg != NativeChar(static_cast<unsigned char>(*text))) return false;
    return *arg == NativeChar('\0');
}

// The one name for a standard stream.
bool is_stream_name(const NativeChar* arg) { return arg != nullptr && equals_ascii(arg, "-"); }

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
    // An absolute path on Linux begins with "/" like a format; one with a
    // second "/" is a path, so that a mistyped one is reported as such.
    const bool format_form = argv[1][0] == NativeChar('/') && !is_path_argument(argv[1]);
    const int input_at = format_form ? 2 : 1;
    const NativeChar* input = input_at < argc ? argv[input_at] : nullptr;
    const NativeChar* output = input_at + 1 < argc ? argv[input_at + 1] : nullptr;
    c.standard_output = output != nullptr ? is_stream_name(output) : is_stream_name(input);
    const auto refuse = [&c](std::string_view message) {
        c.action = CommandLine::Action::kRefuse;
        c.refusal = message;
        return c;
    };

    if (format_form) {
        // The input name is looked for before the format text is read.
        if (input == nullptr || (input[0] == NativeChar('/') && !is_path_argument(input)))
            return refuse(messages::kNoInputName);
        const std::string text = narrow_argument(argv[1]);
        c.restarts = expand_format(format, text.c_str() + 1);
        // A fourth argument is almost always a shell glob that has just
        // named someone's file as the output.
        if (argc > 4) return refuse(messages::kFormatError);
    } else {
        if (argc > 3) return refuse(messages::kFormatError);
        std::strcpy(format, kDefaultFormat);
    }
    // Empty, or mode letters only: a format that reads nothing would write
    // empty lines forever.
    c.program = compile_format(format);
    if (!c.program.reads_input()) return refuse(messages::kFormatError);
    c.action = CommandLine::Action::kConvert;
    c.standard_input = is_stream_name(input);
    c.input = input;
    c.output = is_stream_name(output) ? nullptr : output;
    return c;
}

}  // namespace qel32
