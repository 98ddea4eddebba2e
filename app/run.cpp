#include "app/run.hpp"

#include "app/command_line.hpp"
#include "app/messages.hpp"
#include "app/output_name.hpp"
#include "convert/convert.hpp"
#include "format/expand.hpp"
#include "format/program.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"

namespace qel32 {
namespace {

#ifdef _WIN32
constexpr NativeChar kDefaultExtension[] = L"qel";
#else
constexpr NativeChar kDefaultExtension[] = "qel";
#endif

int convert_files(const CommandLine& names) {
    InputFile input_file;
    if (!input_file.open(names.input)) {
        console::write_name(names.input);
        console::write_line(messages::kCannotOpenSuffix);
        return kExitFailure;
    }
    const NativeChar* output_name = names.output ? names.output : make_output_name(names.input, kDefaultExtension);
    OutputFile output_file;
    if (!output_file.create(output_name, input_file.identity())) {
        console::write_line(messages::kCannotCreateOutput);
        return kExitFailure;
    }

    FileSource source(input_file.fd());
    FileSink sink(output_file.fd());
    Input in(source);
    Output out(sink);
    const StopReason reason = convert(in, out, names.program);
    input_file.close();
    const bool closed = output_file.close();

    if (reason == StopReason::kNotALetter) console::write_line(messages::kNotALetter);
    if (reason == StopReason::kReadFailed) console::write_line(messages::kCannotReadInput);
    const bool written = !out.failed() && closed;
    if (!written) console::write_line(messages::kCannotWriteOutput);
    return reason == StopReason::kEndOfInput && written ? kExitSuccess : kExitFailure;
}

}  // namespace

int run(int argc, const NativeChar* const* argv) {
    // The working format lives for the whole run, in a buffer of fixed size.
    static char format[kFormatBufferSize];
    const CommandLine command = read_command_line(argc, argv, format);
    for (std::size_t i = 0; i < command.restarts; ++i) console::write_line(messages::kTooManyOptions);
    switch (command.action) {
    case CommandLine::Action::kUsage:
        console::write(messages::kProgramName);
        for (const std::string_view line : messages::kUsage) console::write_line(line);
        return kExitSuccess;
    case CommandLine::Action::kVersion: console::write_line(messages::kVersion); return kExitSuccess;
    case CommandLine::Action::kRefuse: console::write_line(command.refusal); return kExitFailure;
    case CommandLine::Action::kConvert: break;
    }
    return convert_files(command);
}

}  // namespace qel32
