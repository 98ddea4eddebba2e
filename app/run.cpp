#include "app/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include "app/checkpoint.hpp"
#include "app/command_line.hpp"
#include "app/finish.hpp"
#include "app/messages.hpp"
#include "app/output_name.hpp"
#include "app/progress.hpp"
#include "app/reverse_run.hpp"
#include "engine/slice.hpp"
#include "platform/console.hpp"
#include "platform/cpus.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "platform/memory.hpp"
#include "text/convert.hpp"

namespace qel32 {
namespace {

// What the user is told about why the conversion ended; empty when nothing
// is.
std::string_view stop_message(StopReason reason) {
    switch (reason) {
    case StopReason::kEndOfInput: return {};
    case StopReason::kNotALetter: return messages::kNotALetter;
    case StopReason::kBadLine: return {};  // a table's, told by the reading back
    case StopReason::kReadFailed: return messages::kCannotReadInput;
    case StopReason::kOutputFailed: return {};  // told with every lost write, below
    case StopReason::kInterrupted: return {};   // an interrupt is not reported
    case StopReason::kOutOfMemory: return messages::kOutOfMemory;
    case StopReason::kFailed: return {};  // no text says more than the status
    }
    return {};
}

// How a run ends once it has caught interrupts.
class Ending {
public:
    Ending(const Stop& stop, bool ends_process) : stop_(stop), ends_process_(ends_process) {}

    // An interrupt is never told: a message due when one has come is left
    // out.
    bool interrupted() const { return stop_.interrupted(); }

    int finish(int status, OutputFile* output) const { return finish_run(status, output, ends_process_); }

private:
    const Stop& stop_;
    bool ends_process_;
};

int convert_files(const CommandLine& command, Stop& stop, const Ending& ending) {
    // Before the first open: one that waits for a FIFO's writer can be
    // interrupted as well.
    interrupt::catch_interrupts();
    InputFile input_file;
    if (!(command.standard_input ? input_file.open_standard_input() : input_file.open(command.input))) {
        if (!ending.interrupted()) {
            console::write_name(command.input);
            console::write_line(messages::kCannotOpenSuffix);
        }
        return ending.finish(kExitFailure, nullptr);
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
    options.stop = &stop;
    // Helper threads may touch only what answers at once: an input or
    // output that can wait without end stays on this thread, where an
    // interrupt ends the wait. The output is looked at once it is open.
    options.threads = can_stall(input_file.fd()) ? 0 : usable_cpu_count();
    options.advise_memory = &advise_large_pages;
    // Offsets count from the start of a named file, or from where standard
    // input stood when the run began.
    options.first_offset = command.skip;
    // Short of memory, nothing is created or emptied.
    RunPlan plan = prepare_conversion(command.program, options);
    if (!plan.usable) {
        if (!ending.interrupted()) console::write_line(messages::kOutOfMemory);
        return ending.finish(kExitFailure, nullptr);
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
        if (!ending.interrupted()) console::write_line(messages::kCannotCreateOutput);
        return ending.finish(kExitFailure, nullptr);
    }
    checkpoint("created");

    if (options.threads != 0 && can_stall(output_file.fd())) {
        // The ring's memory goes to the larger blocks of the plain path; the
        // small ones stay when even those cannot be had.
        options.threads = 0;
        plan.pipeline = {};
        RunPlan plain = prepare_conversion(command.program, options);
        if (plain.usable) plan = std::move(plain);
    }
    options.plan = &plan;

    std::optional<ProgressLine> progress;
    StopReason reason = StopReason::kOutOfMemory;
    try {
        // Only a person watching a terminal, whose data goes to a file,
        // wants it; a filter stays quiet, so that a pager downstream keeps
        // its screen.
        if (is_terminal(kStandardError) && !command.standard_output && !is_terminal(output_file.fd()))
            progress.emplace(kStandardError, to_convert, &stop);
        if (progress) options.progress = [&progress](std::uint64_t bytes_read) { progress->update(bytes_read); };
        FileSource file(input_file.fd(), &stop, input_file.reads_at_offsets());
        SliceSource source(file, command.skip, command.length, at_skip, &stop);
        FileSink sink(output_file.fd(), &stop);
        reason = convert(source, sink, command.program, options);
    } catch (const std::bad_alloc&) {
        // What little the run still asks for on the way.
        stop.set(StopReason::kOutOfMemory);
        reason = stop.reason();
    }
    if (progress) progress->erase();
    input_file.close();
    checkpoint("converted");
    if (reason == StopReason::kInterrupted) return ending.finish(kExitFailure, &output_file);
    if (reason == StopReason::kOutOfMemory || reason == StopReason::kFailed) {
        // No half file stays.
        output_file.abandon();
        if (!ending.interrupted()) {
            const std::string_view stopped = stop_message(reason);
            if (!stopped.empty()) console::write_line(stopped);
        }
        return ending.finish(kExitFailure, nullptr);
    }

    checkpoint("closing");
    const bool closed = output_file.close();
    checkpoint("closed");
    // Also a write that failed at the last flush, after the conversion ran
    // its course.
    const bool written = stop.reason() != StopReason::kOutputFailed && closed;
    if (!ending.interrupted()) {
        const std::string_view stopped = stop_message(reason);
        if (!stopped.empty()) console::write_line(stopped);
        if (!written) console::write_line(messages::kCannotWriteOutput);
    }
    checkpoint("told");
    return ending.finish(reason == StopReason::kEndOfInput && written ? kExitSuccess : kExitFailure, &output_file);
}

int run_program(int argc, const NativeChar* const* argv, bool ends_process) {
    // The one stop of the run, fed by the interrupt flag, handed to all that
    // reads, writes or waits; to the console before its first text. Helper
    // threads start with the interrupts blocked, so they reach this thread.
    Stop stop(interrupt::flag(), &interrupt::shield_helpers);
    console::use_stop(stop);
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
    try {
        if (command.reverse) return reverse_files(command, stop, ends_process);
        return convert_files(command, stop, Ending(stop, ends_process));
    } catch (const std::bad_alloc&) {
        // What the run asks for outside the engine, which catches its own:
        // names before the output is created, texts once it is closed or
        // removed.
        try {
            if (!stop.interrupted()) console::write_line(messages::kOutOfMemory);
        } catch (...) {}
    } catch (...) {
        // Nothing else is thrown; should it be, the status says so.
    }
    return finish_run(kExitFailure, static_cast<OutputFile*>(nullptr), ends_process);
}

}  // namespace

int run(int argc, const NativeChar* const* argv) { return run_program(argc, argv, false); }

void run_and_end(int argc, const NativeChar* const* argv) { std::_Exit(run_program(argc, argv, true)); }

}  // namespace qel32
