#include "app/run.hpp"

#include <cstring>

#include "app/output_name.hpp"
#include "convert/convert.hpp"
#include "format/expand.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"

namespace qel32 {
namespace {

constexpr char kProgramName[] = "qel32";
constexpr char kDefaultFormat[] = "w";
constexpr char kDefaultExtension[] = "qel";

struct Names {
    const char* input;
    const char* output;  // null: the default name
};

int convert_files(const Names& names, const char* format) {
    InputFile input_file;
    if (!input_file.open(names.input)) {
        console::write(names.input);
        console::write_line(console::kCannotOpenSuffix);
        return kExitFailure;
    }
    const char* output_name = names.output ? names.output : make_output_name(names.input, kDefaultExtension);
    OutputFile output_file;
    if (output_file.create(output_name, input_file.identity()) != OutputFile::Created::kYes) {
        console::write_line(console::kCannotCreateOutput);
        return kExitFailure;
    }

    FileSource source(input_file.fd());
    FileSink sink(output_file.fd());
    Input in(source);
    Output out(sink);
    const ConvertResult result = convert(in, out, format);
    input_file.close();
    const bool closed = output_file.close();

    if (result.reason == StopReason::kNotALetter) console::write_line(console::kNotALetter);
    if (result.reason == StopReason::kReadFailed) console::write_line(console::kCannotReadInput);
    if (result.output_failed || !closed) console::write_line(console::kCannotWriteOutput);
    const bool clean = result.reason == StopReason::kEndOfInput && !result.output_failed && closed;
    return clean ? kExitSuccess : kExitFailure;
}

}  // namespace

int run(int argc, const char* const* argv) {
    if (argc < 2 || std::strcmp(argv[1], "/?") == 0) {
        console::write(kProgramName);
        console::write(console::kUsage);
        return kExitSuccess;
    }

    static char format[kFormatBufferSize];
    Names names{};
    if (argv[1][0] == '/') {
        const FormatArgument arg = take_format_argument(argc, argv, format);
        for (std::size_t i = 0; i < arg.restarts; ++i) console::write_line(console::kTooManyOptions);
        if (arg.error == FormatError::kNoInputName) {
            console::write_line(console::kNoInputName);
            return kExitFailure;
        }
        if (arg.error == FormatError::kEmptyFormat) {
            console::write_line(console::kFormatError);
            return kExitFailure;
        }
        names = {argv[2], argc > 3 ? argv[3] : nullptr};
    } else {
        if (argc > 3) {
            console::write_line(console::kFormatError);
            return kExitFailure;
        }
        std::strcpy(format, kDefaultFormat);
        names = {argv[1], argc > 2 ? argv[2] : nullptr};
    }
    return convert_files(names, format);
}

}  // namespace qel32
