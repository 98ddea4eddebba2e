#include "app/reverse_run.hpp"

#include <cstdint>
#include <new>

#include "app/bad_line.hpp"
#include "app/checkpoint.hpp"
#include "app/finish.hpp"
#include "app/messages.hpp"
#include "app/run.hpp"
#include "platform/console.hpp"
#include "platform/cpus.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "table/reverse.hpp"

namespace qel32 {
int reverse_files(const CommandLine& command, Stop& stop, bool ends_process) {
    const auto interrupted = [&stop] { return stop.interrupted(); };
    // As for a conversion: an interrupt at any moment ends the run by itself,
    // and the output keeps what it had.
    const auto finish = [ends_process](int status, OutputFile* output) {
        return finish_run(status, output, ends_process);
    };
    interrupt::catch_interrupts();
    InputFile table;
    if (!(command.standard_input ? table.open_standard_input() : table.open(command.input))) {
        if (!interrupted()) {
            console::write_name(command.input);
            console::write_line(messages::kCannotOpenSuffix);
        }
        return finish(kExitFailure, nullptr);
    }
    checkpoint("opened");
    ReverseOptions options;
    options.stop = &stop;
    options.offsets = command.program.offsets != Offsets::kNone;
    // As for a conversion: threads only for what answers at once.
    options.threads = can_stall(table.fd()) ? 0 : usable_cpu_count();
    RunPlan plan = prepare_reverse(command.program, options);
    if (!plan.usable) {
        if (!interrupted()) console::write_line(messages::kOutOfMemory);
        return finish(kExitFailure, nullptr);
    }
    options.plan = &plan;
    OutputFile output;
    bool ready = false;
    try {
        ready = command.standard_output ? output.use_standard_output(table.identity())
                                        : output.replace(command.output, table.identity());
    } catch (const std::bad_alloc&) {
        if (!interrupted()) console::write_line(messages::kOutOfMemory);
        return finish(kExitFailure, nullptr);
    }
    if (!ready) {
        if (!interrupted()) console::write_line(messages::kCannotCreateOutput);
        return finish(kExitFailure, nullptr);
    }
    checkpoint("created");
    // The calling thread's buffers are in the plan already.
    if (options.threads != 0 && can_stall(output.fd())) plan.pipeline = {};

    ReverseResult result;
    try {
        FileSource source(table.fd(), &stop);
        FileSink sink(output.fd(), &stop);
        result = reverse(source, sink, command.program, options);
    } catch (const std::bad_alloc&) {
        result.reason = StopReason::kOutOfMemory;
    }
    if (result.reason == StopReason::kOutOfMemory || result.reason == StopReason::kFailed) {
        // No half file stays.
        output.abandon();
        if (!interrupted() && result.reason == StopReason::kOutOfMemory) console::write_line(messages::kOutOfMemory);
        return finish(kExitFailure, nullptr);
    }
    table.close();
    checkpoint("converted");
    if (result.reason == StopReason::kInterrupted || interrupted()) return finish(kExitFailure, &output);

    checkpoint("closing");
    // The last moment an interrupt can keep the old output.
    if (interrupted()) return finish(kExitFailure, &output);
    bool written = result.reason != StopReason::kOutputFailed && output.close();
    checkpoint("closed");
    // Only a table read whole takes the place of the output, and only when
    // no interrupt came before the rename, the close included.
    if (result.reason == StopReason::kEndOfInput && written) written = output.commit(stop);
    else output.abandon();
    if (!interrupted()) {
        if (result.reason == StopReason::kBadLine) tell_bad_line(result.line, result.field);
        if (result.reason == StopReason::kReadFailed) console::write_line(messages::kCannotReadInput);
        if (!written) console::write_line(messages::kCannotWriteOutput);
    }
    checkpoint("told");
    return finish(result.reason == StopReason::kEndOfInput && written ? kExitSuccess : kExitFailure, nullptr);
}

}  // namespace qel32
