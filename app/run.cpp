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

#include "app/command_line.hpp"
#include "app/finish.hpp"
#include "app/messages.hpp"
#include "app/output_name.hpp"
#include "app/patch_run.hpp"
#include "app/reverse_run.hpp"
#include "app/run_files.hpp"
#include "engine/slice.hpp"
#include "platform/console.hpp"
#include "platform/cpus.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "platform/memory.hpp"
#include "text/convert.hpp"

namespace qel32 {
namespace {

// The memory for an input's last `size` bytes, or null when it cannot be had.
std::unique_ptr<unsigned char[]> take_bytes(std::uint64_t size) {
    if (static_cast<std::size_t>(size) != size) return nullptr;
    try {
        return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The conversion: the input's bytes to a table, into an output created or
// emptied (or standard output).
class Conversion final : public RunDirection {
public:
    Conversion(const CommandLine& command, Stop& stop) : command_(command), stop_(stop) {}

    bool plan(InputFile& input) override {
        // --skip=-N: an input with a size is skipped to N bytes before its
        // end; one without keeps its last N bytes as it is read to the end.
        skip_ = command_.skip;
        std::optional<std::uint64_t> size = input.bytes_left();
        if (command_.last != 0) {
            size = input.bytes_to_end();
            if (size) skip_ = *size > command_.last ? *size - command_.last : 0;
        }
        keeps_last_ = command_.last != 0 && !size;
        // The progress line counts only what the slice will convert.
        to_convert_ = size;
        if (to_convert_) {
            *to_convert_ = *to_convert_ > skip_ ? *to_convert_ - skip_ : 0;
            if (command_.length) *to_convert_ = std::min(*to_convert_, *command_.length);
        }
        // A named regular file is read at offsets from the skip on;
        // anything else read in sequence goes there by seeking where it
        // can, and reads its way there where it cannot.
        at_skip_ = skip_ == 0 || (!input.reads_at_offsets() && input.skip(skip_));
        options_.stop = &stop_;
        // Helper threads may touch only what answers at once: an input or
        // output that can wait without end stays on this thread, where an
        // interrupt ends the wait. The output is looked at once it is open.
        options_.threads = can_stall(input.fd()) ? 0 : usable_cpu_count();
        options_.advise_memory = &advise_large_pages;
        // Offsets count from the start of a named file, or from where
        // standard input stood when the run began.
        options_.first_offset = skip_;
        plan_ = prepare_conversion(command_.program, options_);
        if (keeps_last_) last_bytes_ = take_bytes(command_.last);
        return plan_.usable && (!keeps_last_ || last_bytes_ != nullptr);
    }

    Opened open_output(const InputFile& input) override {
        if (command_.standard_output)
            return output_.use_standard_output(input.identity()) ? Opened::kOpen : Opened::kRefused;
        const std::basic_string<NativeChar> name =
            command_.output != nullptr ? std::basic_string<NativeChar>() : default_output_name(command_.input);
        return output_.create(command_.output ? command_.output : name.c_str(), input.identity()) ? Opened::kOpen
                                                                                                  : Opened::kRefused;
    }

    std::optional<int> progress_fd() const override { return output_.fd(); }
    std::optional<std::uint64_t> progress_total() const override { return to_convert_; }

    RunEnd transform(InputFile& input, const ProgressCallback& progress) override {
        if (options_.threads != 0 && can_stall(output_.fd())) {
            // The ring's memory goes to the larger blocks of the plain path;
            // the small ones stay when even those cannot be had.
            options_.threads = 0;
            plan_.pipeline = {};
            RunPlan plain = prepare_conversion(command_.program, options_);
            if (plain.usable) plan_ = std::move(plain);
        }
        options_.plan = &plan_;
        options_.progress = progress;
        FileSource file(input.fd(), &stop_, input.reads_at_offsets());
        std::optional<TailSource> last;
        if (keeps_last_) last.emplace(file, last_bytes_.get(), static_cast<std::size_t>(command_.last), &stop_);
        if (last && !last->fill(options_.progress))
            return {stop_.requested() ? stop_.reason() : StopReason::kReadFailed};
        if (last) {
            // Offsets count from the input's start; the line stays at what
            // was read of it.
            options_.first_offset = last->total() - last->kept();
            if (progress) options_.progress = [&progress, read = last->total()](std::uint64_t) { progress(read); };
        }
        SliceSource source(last ? static_cast<ByteSource&>(*last) : file, skip_, command_.length, at_skip_, &stop_);
        FileSink sink(output_.fd(), &stop_);
        return {convert(source, sink, command_.program, options_)};
    }

    bool close() override { return output_.close(); }
    // A failed write (a full disk, the file-size limit) leaves no half
    // file, as an interrupt does not; any other end keeps what was written.
    bool settle(StopReason, bool written) override {
        if (!written) output_.abandon();
        return written;
    }
    void abandon() override { output_.abandon(); }
    bool abandons_at_end() const override { return true; }

private:
    const CommandLine& command_;
    Stop& stop_;
    std::uint64_t skip_ = 0;
    bool keeps_last_ = false;
    bool at_skip_ = false;
    std::optional<std::uint64_t> to_convert_;
    ConvertOptions options_;
    RunPlan plan_;
    std::unique_ptr<unsigned char[]> last_bytes_;
    OutputFile output_;
};

int convert_files(const CommandLine& command, Stop& stop, bool ends_process) {
    Conversion conversion(command, stop);
    return run_files(command, stop, ends_process, conversion);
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
    return convert_files(command, stop, ends_process);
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
    console::write_line(messages::kOutOfMemory);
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
