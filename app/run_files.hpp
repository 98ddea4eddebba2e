// The one skeleton of every run that opens files: the input and its
// messages, the plan taken before the output is opened, the output opened
// (created, replaced or patched in place) and its refusals, the progress
// line, the direction's transform, and the ending and cleanup. Only the
// transform and the kind of output are the direction's.
#pragma once

#include <cstdint>
#include <optional>

#include "app/command_line.hpp"
#include "app/exit_status.hpp"
#include "engine/progress_count.hpp"
#include "engine/stop.hpp"
#include "platform/file.hpp"

namespace qel32 {

// Where a direction's transform got to: its reason, and with kBadLine the
// line and the field at fault.
struct RunEnd {
    StopReason reason = StopReason::kEndOfInput;
    std::uint64_t line = 0;
    std::uint64_t field = 0;
};

// What a direction does at each step of the skeleton. Any step may throw
// bad_alloc, which the skeleton reports as memory short.
class RunDirection {
public:
    enum class Opened {
        kOpen,
        kMissing,  // told as an input that cannot be opened
        kRefused,  // "the output cannot be created"
    };

    virtual ~RunDirection() = default;
    // With the input open, before the output is touched: false when the
    // memory the run needs cannot be had.
    virtual bool plan(InputFile& input) = 0;
    virtual Opened open_output(const InputFile& input) = 0;
    // The output's descriptor for the progress line, and the bytes the line
    // counts up to; nullopt when the direction draws none.
    virtual std::optional<int> progress_fd() const = 0;
    virtual std::optional<std::uint64_t> progress_total() const = 0;
    // The work itself; `progress` is to be called on this thread only.
    virtual RunEnd transform(InputFile& input, const ProgressCallback& progress) = 0;
    // The last close: false when data was lost there.
    virtual bool close() = 0;
    // After the close, with `written` saying whether every byte went out:
    // the output kept, put in place or given up. Whether it was written.
    virtual bool settle(StopReason reason, bool written) = 0;
    // After an interrupt, memory short or a fault: the output given up.
    virtual void abandon() = 0;
    // Whether an interrupt at the run's very end still gives up the output:
    // not once it has taken the old one's place.
    virtual bool abandons_at_end() const = 0;
};

// Runs `direction` for `command`; the exit status. `stop` is the run's; with
// `ends_process` the process ends at the run's last look for an interrupt.
int run_files(const CommandLine& command, Stop& stop, bool ends_process, RunDirection& direction);

}  // namespace qel32
