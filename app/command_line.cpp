#include "app/command_line.hpp"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include "app/messages.hpp"
#include "format/expand.hpp"
#include "format/letters.hpp"
#include "format/program.hpp"
#include "platform/file.hpp"
#include "table/reverse.hpp"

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

// "/" and a format text of letters with their counts: `/h16`, `/seLw2`.
// In the output position it is a format typed after the input, which would
// otherwise be dropped and turn into a file at the root.
bool is_whole_format(const NativeChar* arg) {
    const auto is_digit = [](NativeChar c) { return c >= NativeChar('0') && c <= NativeChar('9'); };
    if (arg == nullptr || arg[0] != NativeChar('/') || arg[1] == NativeChar('\0') || is_digit(arg[1])) return false;
    for (const NativeChar* c = arg + 1; *c != NativeChar('\0'); ++c) {
        const auto code = static_cast<std::make_unsigned_t<NativeChar>>(*c);
        if (!is_digit(*c) && !(code < 0x80 && is_conversion_letter(static_cast<char>(code)))) return false;
    }
    return true;
}

// What a leading argument "--NAME" or "--NAME=VALUE" is, by its name alone.
enum class Option { kNone, kSkip, kLength, kOffsets, kLineFeed, kReverse, kPatch };

struct OptionName {
    const char* name;
    Option option;
};
constexpr OptionName kOptionNames[] = {
    {"skip", Option::kSkip},   {"length", Option::kLength},   {"offsets", Option::kOffsets},
    {"lf", Option::kLineFeed}, {"reverse", Option::kReverse}, {"patch", Option::kPatch},
};

// `value` is set past the "=", or to null when there is none.
Option option_of(const NativeChar* arg, const NativeChar*& value) {
    if (arg[0] != NativeChar('-') || arg[1] != NativeChar('-')) return Option::kNone;
    const NativeChar* const name = arg + 2;
    const NativeChar* end = name;
    while (*end != NativeChar('\0') && *end != NativeChar('=')) ++end;
    value = *end == NativeChar('=') ? end + 1 : nullptr;
    for (const OptionName& known : kOptionNames) {
        const std::size_t size = std::strlen(known.name);
        if (static_cast<std::size_t>(end - name) != size) continue;
        std::size_t i = 0;
        while (i < size && name[i] == NativeChar(known.name[i])) ++i;
        if (i == size) return known.option;
    }
    return Option::kNone;
}

// The digit's value in `base` (10, or 16 with either case), or -1.
int digit_value(NativeChar c, unsigned base) {
    if (c >= NativeChar('0') && c <= NativeChar('9')) return static_cast<int>(c - NativeChar('0'));
    if (base != 16) return -1;
    if (c >= NativeChar('a') && c <= NativeChar('f')) return static_cast<int>(c - NativeChar('a')) + 10;
    if (c >= NativeChar('A') && c <= NativeChar('F')) return static_cast<int>(c - NativeChar('A')) + 10;
    return -1;
}

// A byte count: decimal digits or "0x" and hex digits, then K, M or G at
// most; no more than a signed 64-bit offset can reach.
bool read_count(const NativeChar* text, std::uint64_t& count) {
    constexpr std::uint64_t kMaxCount = INT64_MAX;
    unsigned base = 10;
    if (text[0] == NativeChar('0') && text[1] == NativeChar('x')) {
        base = 16;
        text += 2;
    }
    const NativeChar* const digits = text;
    std::uint64_t n = 0;
    for (int digit; (digit = digit_value(*text, base)) >= 0; ++text) {
        if (n > (kMaxCount - static_cast<unsigned>(digit)) / base) return false;
        n = n * base + static_cast<unsigned>(digit);
    }
    if (text == digits) return false;
    std::uint64_t unit = 1;
    if (*text == NativeChar('K')) unit = std::uint64_t{1} << 10;
    if (*text == NativeChar('M')) unit = std::uint64_t{1} << 20;
    if (*text == NativeChar('G')) unit = std::uint64_t{1} << 30;
    if (unit != 1) ++text;
    if (*text != NativeChar('\0') || n > kMaxCount / unit) return false;
    count = n * unit;
    return true;
}

// One option and its value; false when the value is not of its form.
bool read_option(Option option, const NativeChar* value, CommandLine& c, Layout& layout) {
    std::uint64_t count = 0;
    switch (option) {
    case Option::kNone: return false;
    case Option::kSkip:
        if (value == nullptr) return false;
        // From the end: "-" and a count of 1 at least.
        if (value[0] == NativeChar('-')) {
            if (!read_count(value + 1, count) || count == 0) return false;
            c.last = count;
            return true;
        }
        if (!read_count(value, count)) return false;
        c.skip = count;
        return true;
    case Option::kLength:
        if (value == nullptr || !read_count(value, count)) return false;
        c.length = count;
        return true;
    case Option::kOffsets:
        if (value != nullptr && !equals_ascii(value, "x")) return false;
        layout.offsets = value == nullptr ? Offsets::kDecimal : Offsets::kHex;
        return true;
    case Option::kLineFeed: layout.line_feed = true; return value == nullptr;
    case Option::kReverse: c.reverse = true; return value == nullptr;
    case Option::kPatch:
        if (value != nullptr && !equals_ascii(value, "x")) return false;
        c.patch = value == nullptr ? Offsets::kDecimal : Offsets::kHex;
        return true;
    }
    return false;
}

// The command line after the options, its argv[0] standing for the program.
CommandLine read_arguments(int argc, const NativeChar* const* argv, Layout layout, bool reverse) {
    // The working format is needed only until it is compiled.
    char format[kFormatBufferSize] = "";
    CommandLine c;
    if (argc < 2 || equals_ascii(argv[1], "/?")) {
        c.action = CommandLine::Action::kUsage;
        return c;
    }
    if (equals_ascii(argv[1], "--help")) {
        c.action = CommandLine::Action::kHelp;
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
    // Read back, a table has no default output: its bytes go to standard
    // output only when "-" says so.
    c.standard_output = output != nullptr ? is_stream_name(output) : !reverse && is_stream_name(input);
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
    if (reverse && output == nullptr) return refuse(messages::kNoOutputName);
    if (is_whole_format(output)) return refuse(messages::kFormatError);
    // Empty, or mode letters only: a format that reads nothing would write
    // empty lines forever.
    c.program = compile_format(format, layout);
    if (!c.program.reads_input()) return refuse(messages::kFormatError);
    // A table's fields say nothing of a non-letter's bytes, and a line with
    // no value could stand for any number of passes.
    if (reverse && c.program.ends_in_not_a_letter) return refuse(messages::kNotALetter);
    if (reverse && !reversible(c.program)) return refuse(messages::kFormatError);
    c.action = CommandLine::Action::kConvert;
    c.standard_input = is_stream_name(input);
    c.input = input;
    c.output = is_stream_name(output) ? nullptr : output;
    return c;
}

}  // namespace

CommandLine read_command_line(int argc, const NativeChar* const* argv) {
    CommandLine options;
    Layout layout;
    bool malformed = false;
    bool seen[std::size(kOptionNames) + 1] = {};
    int first = 1;
    for (; first < argc; ++first) {
        const NativeChar* value = nullptr;
        const Option option = option_of(argv[first], value);
        if (option == Option::kNone) break;
        bool& given = seen[static_cast<std::size_t>(option)];
        if (given || !read_option(option, value, options, layout)) malformed = true;
        given = true;
    }
    // Reading back, the table's lines are what they are: no slice of it,
    // and either line end.
    const auto given = [&seen](Option option) { return seen[static_cast<std::size_t>(option)]; };
    if (options.reverse && (given(Option::kSkip) || given(Option::kLength) || given(Option::kLineFeed)))
        malformed = true;
    // A patch's offsets are its own, and it writes the file in place.
    const bool patch = options.patch != Offsets::kNone;
    if (patch && (given(Option::kReverse) || given(Option::kSkip) || given(Option::kLength) ||
                  given(Option::kOffsets) || given(Option::kLineFeed)))
        malformed = true;
    CommandLine c = read_arguments(argc - (first - 1), argv + (first - 1), layout, options.reverse || patch);
    if (malformed) {
        // Told before anything else, in the stream the rest chose.
        CommandLine refused;
        refused.refusal = messages::kFormatError;
        refused.standard_output = c.standard_output;
        return refused;
    }
    c.skip = options.skip;
    c.last = options.last;
    c.length = options.length;
    c.reverse = options.reverse;
    c.patch = options.patch;
    return c;
}

}  // namespace qel32
