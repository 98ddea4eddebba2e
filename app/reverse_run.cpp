#include "app/reverse_run.hpp"

#include <cstdint>
#include <optional>

#include "app/run_files.hpp"
#include "platform/cpus.hpp"
#include "platform/file.hpp"
#include "table/reverse.hpp"

namespace qel32 {
namespace {

// The table read back into an output that takes the old one's place whole,
// or is written in place when it is no regular file.
class Reversal final : public RunDirection {
public:
    Reversal(const CommandLine& command, Stop& stop) : command_(command), stop_(stop) {}

    bool plan(InputFile& table) override {
        options_.stop = &stop_;
        options_.offsets = command_.program.offsets != Offsets::kNone;
        // As for a conversion: threads only for what answers at once.
        options_.threads = can_stall(table.fd()) ? 0 : usable_cpu_count();
        plan_ = prepare_reverse(command_.program, options_);
        options_.plan = &plan_;
        total_ = table.bytes_left();
        return plan_.usable;
    }

    Opened open_output(const InputFile& table) override {
        const bool ready = command_.standard_output ? output_.use_standard_output(table.identity())
                                                    : output_.replace(command_.output, table.identity());
        return ready ? Opened::kOpen : Opened::kRefused;
    }

    std::optional<int> progress_fd() const override { return output_.fd(); }
    // The table's bytes read, of its size.
    std::optional<std::uint64_t> progress_total() const override { return total_; }

    RunEnd transform(InputFile& table, const ProgressCallback& progress) override {
        // The calling thread's buffers are in the plan already.
        if (options_.threads != 0 && can_stall(output_.fd())) plan_.pipeline = {};
        options_.progress = progress;
        FileSource source(table.fd(), &stop_);
        FileSink sink(output_.fd(), &stop_);
        const ReverseResult result = reverse(source, sink, command_.program, options_);
        return {result.reason, result.line, result.field};
    }

    bool close() override { return output_.close(); }
    // Only a table read whole takes the place of the output, and only when
    // no interrupt came before the rename, the close included.
    bool settle(StopReason reason, bool written) override {
        if (reason == StopReason::kEndOfInput && written) return output_.commit(stop_);
        output_.abandon();
        return written;
    }
    void abandon() override { output_.abandon(); }
    bool abandons_at_end() const override { return false; }

private:
    const CommandLine& command_;
    Stop& stop_;
    ReverseOptions options_;
    RunPlan plan_;
    std::optional<std::uint64_t> total_;
    OutputFile output_;
};

}  // namespace

int reverse_files(const CommandLine& command, Stop& stop, bool ends_process) {
    Reversal reversal(command, stop);
    return run_files(command, stop, ends_process, reversal);
}

}  // namespace qel32
