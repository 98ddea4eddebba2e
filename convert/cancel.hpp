// A request from outside to stop a run: an interrupt. One type for every
// place that may stop (the readers, the writers, the pipeline's threads), so
// a stop is asked for and read the same way everywhere.
#pragma once

#include <atomic>

namespace qel32 {

// A signal handler sets the flag, so it must never need a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

class Cancel {
public:
    Cancel() = default;
    // Implicit: a flag to watch is a cancel. Null: nothing can ask.
    Cancel(const std::atomic<bool>* flag) : flag_(flag) {}  // NOLINT(google-explicit-constructor)

    // Whether anything can ask at all: a run that no cancel can reach may
    // wait without polling.
    bool possible() const { return flag_ != nullptr; }
    bool requested() const { return flag_ != nullptr && flag_->load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>* flag_ = nullptr;
};

}  // namespace qel32
