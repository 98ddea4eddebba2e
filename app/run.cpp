#include "app/run.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/checkpoint.hpp"
#include "app/command_line.hpp"
#include "app/finish.hpp"
#include "app/messages.hpp"
#include "app/output_name.hpp"
#include "app/patch_run.hpp"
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

// The memory for an input's last `size` bytes, or null when it cannot be had.
std::unique_ptr<unsigned char[]> take_bytes(std::uint64_t size) {
    if (static_cast<std::size_t>(size) != size) return nullptr;
    try {
        return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
    // --skip=-N: an input with a size is skipped to N bytes before its end;
    // one without keeps its last N bytes as it is read to the end.
    std::uint64_t skip = command.skip;
    std::optional<std::uint64_t> size = input_file.bytes_left();
    if (command.last != 0) {
        size = input_file.bytes_to_end();
        if (size) skip = *size > command.last ? *size - command.last : 0;
    }
    const bool keeps_last = command.last != 0 && !size;
    // The progress line counts only what the slice will convert.
    std::optional<std::uint64_t> to_convert = size;
    if (to_convert) {
        *to_convert = *to_convert > skip ? *to_convert - skip : 0;
        if (command.length) *to_convert = std::min(*to_convert, *command.length);
    }
    // A named regular file is read at offsets from the skip on; anything
    // else read in sequence goes there by seeking where it can, and reads
    // its way there where it cannot.
    const bool at_skip = skip == 0 || (!input_file.reads_at_offsets() && input_file.skip(skip));
    ConvertOptions options;
    options.stop = &stop;
    // Helper threads may touch only what answers at once: an input or
    // output that can wait without end stays on this thread, where an
    // interrupt ends the wait. The output is looked at once it is open.
    options.threads = can_stall(input_file.fd()) ? 0 : usable_cpu_count();
    options.advise_memory = &advise_large_pages;
    // Offsets count from the start of a named file, or from where standard
    // input stood when the run began.
    options.first_offset = skip;
    // Short of memory, nothing is created or emptied.
    RunPlan plan = prepare_conversion(command.program, options);
    const std::unique_ptr<unsigned char[]> last_bytes = keeps_last ? take_bytes(command.last) : nullptr;
    if (!plan.usable || (keeps_last && last_bytes == nullptr)) {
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
        std::optional<TailSource> last;
        if (keeps_last) last.emplace(file, last_bytes.get(), static_cast<std::size_t>(command.last), &stop);
        if (last && !last->fill(options.progress)) {
            reason = stop.requested() ? stop.reason() : StopReason::kReadFailed;
        } else {
            if (last) {
                // Offsets count from the input's start; the line stays at
                // what was read of it.
                options.first_offset = last->total() - last->kept();
                if (progress)
                    options.progress = [&progress, read = last->total()](std::uint64_t) { progress->update(read); };
            }
            SliceSource source(last ? static_cast<ByteSource&>(*last) : file, skip, command.length, at_skip, &stop);
            FileSink sink(output_file.fd(), &stop);
            reason = convert(source, sink, command.program, options);
        }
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
    // A failed write (a full disk, the file-size limit) leaves no half file,
    // as an interrupt does not.
    if (!written) output_file.abandon();
    if (!ending.interrupted()) {
        const std::string_view stopped = stop_message(reason);
        if (!stopped.empty()) console::write_line(stopped);
        if (!written) console::write_line(messages::kCannotWriteOutput);
    }
    checkpoint("told");
    return ending.finish(reason == StopReason::kEndOfInput && written ? kExitSuccess : kExitFailure, &output_file);
}

int run_command(int argc, const NativeChar* const* argv, Stop& stop, bool ends_process) {
    const CommandLine command = read_command_line(argc, argv);
    // Data and messages never share a stream.
    if (command.standard_output) console::use_standard_error();
    for (std::size_t i = 0; i < command.restarts; ++i) console::write_line(messages::kTooManyOptions);
    switch (command.action) {
    case CommandLine::Action::kUsage:
    case CommandLine::Action::kHelp:
        console::write(messages::kProgramName);
        for (const std::string_view line : messages::kUsage) console::write_line(line);
        if (command.action == CommandLine::Action::kHelp)
            for (const std::string_view line : messages::kOptionHelp) console::write_line(line);
        return kExitSuccess;
    case CommandLine::Action::kVersion: console::write_line(messages::kVersion); return kExitSuccess;
    case CommandLine::Action::kRefuse: console::write_line(command.refusal); return kExitFailure;
    case CommandLine::Action::kConvert: break;
    }
    if (command.reverse) return reverse_files(command, stop, ends_process);
    if (command.patch != Offsets::kNone) return patch_files(command, stop, ends_process);
    return convert_files(command, stop, Ending(stop, ends_process));
}

int run_program(int argc, const NativeChar* const* argv, bool ends_process) {
    // The one stop of the run, fed by the interrupt flag, handed to all that
    // reads, writes or waits; to the console before its first text. Helper
    // threads start with the interrupts blocked, so they reach this thread.
    Stop stop(interrupt::flag(), &interrupt::shield_helpers);
    console::use_stop(stop);
    try {
        return run_command(argc, argv, stop, ends_process);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
        // A size past what can be asked for is memory short as well.
    } catch (...) {
        // Nothing else is thrown; should it be, the status says so.
        return finish_run(kExitFailure, static_cast<OutputFile*>(nullptr), ends_process);
    }
    // Only what comes before an output is created gets here: the runs catch
    // their own from then on. The console's texts need no memory.
    if (!stop.interrupted()) console::write_line(messages::kOutOfMemory);
    return finish_run(kExitFailure, static_cast<OutputFile*>(nullptr), ends_process);
}

// The last resort, as `main` runs the program: an exception that could not
// be made (no memory, and the emergency pool was not to be had at start), or
// memory short where nothing catches. Either ends as memory short, with
// nothing allocated; any other exception is a fault and aborts, as it would.
std::terminate_handler fault_handler = nullptr;

[[noreturn]] void end_short_of_memory() {
    // A rethrow below that cannot be made comes back here, and so would a
    // message that could not be written: then the status alone is left.
    static std::atomic<int> entries{0};
    static std::atomic<bool> told{false};
    bool short_of_memory = true;
    if (++entries == 1) {
        if (const std::exception_ptr thrown = std::current_exception()) {
            try {
                std::rethrow_exception(thrown);
            } catch (const std::bad_alloc&) {
            } catch (const std::length_error&) {
            } catch (...) {
                short_of_memory = false;
            }
        }
    }
    if (!short_of_memory && fault_handler != nullptr) fault_handler();
    if (interrupt::flag().load()) interrupt::end_as_interrupted();
    if (!told.exchange(true)) console::write_line(messages::kOutOfMemory);
    std::_Exit(kExitFailure);
}

}  // namespace

int run(int argc, const NativeChar* const* argv) { return run_program(argc, argv, false); }

void run_and_end(int argc, const NativeChar* const* argv) {
    fault_handler = std::set_terminate(end_short_of_memory);
    std::_Exit(run_program(argc, argv, true));
}

}  // namespace qel32
