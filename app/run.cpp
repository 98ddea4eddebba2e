#include "app/run.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

#include "app/checkpoint.hpp"
#include "app/command_line.hpp"
#include "app/messages.hpp"
#include "app/output_name.hpp"
#include "app/progress.hpp"
#include "convert/convert.hpp"
#include "convert/slice.hpp"
#include "platform/console.hpp"
#include "platform/cpus.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "platform/memory.hpp"

namespace qel32 {
namespace {

// What the user is told about why reading stopped; empty when nothing is.
std::string_view stop_message(StopReason reason) {
    switch (reason) {
    case StopReason::kEndOfInput: return {};
    case StopReason::kNotALetter: return messages::kNotALetter;
    case StopReason::kReadFailed: return messages::kCannotReadInput;
    case StopReason::kOutputLost: return {};  // told with every lost write, below
    case StopReason::kCancelled: return {};   // an interrupt is not reported
    }
    return {};
}

// An interrupt is never told: a message due when one has come is left out.
bool interrupted() { return interrupt::flag().load(); }

// The end of every run that caught interrupts: one that came at any moment,
// the last close and the messages included, ends the run by itself and
// takes the output with it.
int finish(int status, OutputFile* output) {
    checkpoint("ending");
    if (!interrupt::hold()) return status;
    if (output != nullptr) output->abandon();
    interrupt::end_as_interrupted();
}

int convert_files(const CommandLine& command) {
    // Before the first open: one that waits for a FIFO's writer can be
    // interrupted as well.
    interrupt::catch_interrupts();
    InputFile input_file;
    if (!(command.standard_input ? input_file.open_standard_input() : input_file.open(command.input))) {
        if (!interrupted()) {
            console::write_name(command.input);
            console::write_line(messages::kCannotOpenSuffix);
        }
        return finish(kExitFailure, nullptr);
    }
    checkpoint("opened");
    // The progress line counts only what the slice will convert.
    std::optional<std::uint64_t> to_convert = input_file.bytes_left();
    if (to_convert) {
        *to_convert = *to_convert > command.skip ? *to_convert - command.skip : 0;
        if (command.length) *to_convert = std::min(*to_convert, *command.length);
    }
    // A named regular file is read at offsets from the skip on; anything
    // else read in sequence goes there by seeking where it can, and reads
    // its way there where it cannot.
    const bool at_skip = command.skip == 0 || (!input_file.reads_at_offsets() && input_file.skip(command.skip));
    ConvertOptions options;
    options.cancel = &interrupt::flag();
    // Helper threads may touch only what answers at once: an input or
    // output that can wait without end stays on this thread, where an
    // interrupt ends the wait. The output is looked at once it is open.
    options.threads = can_stall(input_file.fd()) ? 0 : usable_cpu_count();
    options.advise_memory = &advise_large_pages;
    // Offsets count from the start of a named file, or from where standard
    // input stood when the run began.
    options.first_offset = command.skip;
    // Short of memory, nothing is created or emptied.
    ConvertMemory memory = prepare_conversion(command.program, options);
    if (!memory.usable) {
        if (!interrupted()) console::write_line(messages::kOutOfMemory);
        return finish(kExitFailure, nullptr);
    }
    const std::basic_string<NativeChar> output_name = command.output != nullptr || command.standard_output
                                                          ? std::basic_string<NativeChar>()
                                                          : default_output_name(command.input);
    OutputFile output_file;
    const bool ready =
        command.standard_output
            ? output_file.use_standard_output(input_file.identity())
            : output_file.create(command.output ? command.output : output_name.c_str(), input_file.identity());
    if (!ready) {
        if (!interrupted()) console::write_line(messages::kCannotCreateOutput);
        return finish(kExitFailure, nullptr);
    }
    checkpoint("created");

    if (options.threads != 0 && can_stall(output_file.fd())) {
        // The ring's memory goes to the larger blocks of the plain path; the
        // small ones stay when even those cannot be had.
        options.threads = 0;
        memory.pipeline = {};
        ConvertMemory plain = prepare_conversion(command.program, options);
        if (plain.usable) memory = std::move(plain);
    }
    options.memory = &memory;

    std::optional<ProgressLine> progress;
    ConvertResult result{};
    try {
        // Only a person watching a terminal, whose data goes to a file,
        // wants it; a filter stays quiet, so that a pager downstream keeps
        // its screen.
        if (is_terminal(kStandardError) && !command.standard_output && !is_terminal(output_file.fd()))
            progress.emplace(kStandardError, to_convert, &interrupt::flag());
        if (progress) options.progress = [&progress](std::uint64_t bytes_read) { progress->update(bytes_read); };
        FileSource file(input_file.fd(), &interrupt::flag(), input_file.reads_at_offsets());
        SliceSource source(file, command.skip, command.length, at_skip, &interrupt::flag());
        FileSink sink(output_file.fd(), &interrupt::flag());
        result = convert(source, sink, command.program, options);
    } catch (const std::bad_alloc&) {
        // What little the run still asks for on the way: no half file stays.
        if (progress) progress->erase();
        output_file.abandon();
        if (!interrupted()) console::write_line(messages::kOutOfMemory);
        return finish(kExitFailure, nullptr);
    }
    if (progress) progress->erase();
    input_file.close();
    checkpoint("converted");
    if (result.reason == StopReason::kCancelled) return finish(kExitFailure, &output_file);

    checkpoint("closing");
    const bool closed = output_file.close();
    checkpoint("closed");
    const bool written = !result.output_failed && closed;
    if (!interrupted()) {
        const std::string_view stopped = stop_message(result.reason);
        if (!stopped.empty()) console::write_line(stopped);
        if (!written) console::write_line(messages::kCannotWriteOutput);
    }
    checkpoint("told");
    return finish(result.reason == StopReason::kEndOfInput && written ? kExitSuccess : kExitFailure, &output_file);
}

}  // namespace

int run(int argc, const NativeChar* const* argv) {
    CommandLine command;
    try {
        command = read_command_line(argc, argv);
    } catch (const std::bad_alloc&) {
        console::write_line(messages::kOutOfMemory);
        return kExitFailure;
    }
    // Data and messages never share a stream.
    if (command.standard_output) console::use_standard_error();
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
