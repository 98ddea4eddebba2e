#include "app/run_files.hpp"

#include <new>
#include <optional>
#include <string_view>

#include "app/bad_line.hpp"
#include "app/checkpoint.hpp"
#include "app/finish.hpp"
#include "app/messages.hpp"
#include "app/progress.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"

namespace qel32 {
namespace {

// What the user is told about why the transform ended; empty when nothing
// is.
std::string_view stop_message(StopReason reason) {
    switch (reason) {
    case StopReason::kEndOfInput: return {};
    case StopReason::kNotALetter: return messages::kNotALetter;
    case StopReason::kBadLine: return {};  // told with its line and field
    case StopReason::kReadFailed: return messages::kCannotReadInput;
    case StopReason::kOutputFailed: return {};  // told with every lost write
    case StopReason::kInterrupted: return {};   // an interrupt is not reported
    case StopReason::kOutOfMemory: return messages::kOutOfMemory;
    case StopReason::kFailed: return {};  // no text says more than the status
    }
    return {};
}

void tell(const RunEnd& end) {
    if (end.reason == StopReason::kBadLine) tell_bad_line(end.line, end.field);
    const std::string_view stopped = stop_message(end.reason);
    if (!stopped.empty()) console::write_line(stopped);
}

}  // namespace

int run_files(const CommandLine& command, Stop& stop, bool ends_process, RunDirection& direction) {
    // An interrupt at any moment from here on ends the run by itself; the
    // console says nothing more once one has come.
    const auto finish = [ends_process](int status, RunDirection* output) {
        return finish_run(status, output, ends_process);
    };
    // Before the first open: one that waits for a FIFO's writer can be
    // interrupted as well.
    interrupt::catch_interrupts();
    InputFile input;
    if (!(command.standard_input ? input.open_standard_input() : input.open(command.input))) {
        console::write_name(command.input);
        console::write_line(messages::kCannotOpenSuffix);
        return finish(kExitFailure, nullptr);
    }
    checkpoint("opened");
    RunDirection::Opened opened = RunDirection::Opened::kRefused;
    try {
        // Short of memory, nothing is created or emptied.
        if (!direction.plan(input)) {
            console::write_line(messages::kOutOfMemory);
            return finish(kExitFailure, nullptr);
        }
        opened = direction.open_output(input);
    } catch (const std::bad_alloc&) {
        // What the output's names ask for: nothing of it stays.
        direction.abandon();
        console::write_line(messages::kOutOfMemory);
        return finish(kExitFailure, nullptr);
    }
    if (opened != RunDirection::Opened::kOpen) {
        if (opened == RunDirection::Opened::kMissing) {
            console::write_name(command.output);
            console::write_line(messages::kCannotOpenSuffix);
        } else {
            console::write_line(messages::kCannotCreateOutput);
        }
        return finish(kExitFailure, nullptr);
    }
    checkpoint("created");

    std::optional<ProgressLine> progress;
    ProgressCallback report;
    RunEnd end{StopReason::kOutOfMemory};
    try {
        // Only a person watching a terminal, whose data goes to a file,
        // wants it; a filter stays quiet, so that a pager downstream keeps
        // its screen.
        const std::optional<int> output_fd = direction.progress_fd();
        if (output_fd && is_terminal(kStandardError) && !command.standard_output && !is_terminal(*output_fd))
            progress.emplace(kStandardError, direction.progress_total(), &stop);
        if (progress) report = [&progress](std::uint64_t bytes_read) { progress->update(bytes_read); };
        end = direction.transform(input, report);
    } catch (const std::bad_alloc&) {
        // What little the run still asks for on the way.
        stop.set(StopReason::kOutOfMemory);
        end = {stop.reason()};
    }
    if (progress) progress->erase();
    input.close();
    checkpoint("converted");
    if (end.reason == StopReason::kInterrupted || stop.interrupted()) return finish(kExitFailure, &direction);
    if (end.reason == StopReason::kOutOfMemory || end.reason == StopReason::kFailed) {
        // No half file stays.
        direction.abandon();
        tell(end);
        return finish(kExitFailure, nullptr);
    }

    checkpoint("closing");
    // The last moment an interrupt can keep a replaced output as it was.
    if (stop.interrupted()) return finish(kExitFailure, &direction);
    const bool closed = direction.close();
    checkpoint("closed");
    // Also a write that failed at the last flush, after the transform ran
    // its course.
    const bool lost = end.reason == StopReason::kOutputFailed || stop.reason() == StopReason::kOutputFailed;
    const bool written = direction.settle(end.reason, closed && !lost);
    tell(end);
    if (!written) console::write_line(messages::kCannotWriteOutput);
    checkpoint("told");
    return finish(end.reason == StopReason::kEndOfInput && written ? kExitSuccess : kExitFailure,
                  direction.abandons_at_end() ? &direction : nullptr);
}

}  // namespace qel32
