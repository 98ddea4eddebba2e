// Why a run stops, and the one object that says whether it must stop now.
#pragma once

#include <atomic>

namespace qel32 {

// Why a run ended, in either direction. The first four are its own ends,
// reached when it runs its course; the others cut it short and are recorded
// in a Stop.
enum class StopReason : unsigned char {
    kEndOfInput,    // the input ran out, also inside a value; a table read to its end
    kNotALetter,    // a character that is no conversion letter, after its two bytes
    kBadLine,       // a table's line holds no pass of the format: the result says which
    kReadFailed,    // ended as at the end, but the input could not be read
    kOutputFailed,  // a write failed: nothing more is read or written
    kInterrupted,   // an interrupt came: nothing more is read or written
    kOutOfMemory,   // memory ran short on some thread: every thread ends
    kFailed,        // anything else thrown on some thread: every thread ends
};

// Called on the thread that starts helper threads, just before (true) and
// just after (false) it starts them. The tool blocks the interrupts there,
// so that the helpers start with them blocked and only the calling thread
// is reached by one.
using HelperShield = void (*)(bool starting);

// A signal handler sets the interrupt flag, so it must never need a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<StopReason>::is_always_lock_free, "read in the engine's waits");

// The first reason a run must stop, shared by everything that reads, writes
// or waits for it: the engine's threads, the sources and sinks, the progress
// line and the console. Any of them may record a reason; the first one holds
// and later ones are dropped. An interrupt comes as a flag that a signal
// handler sets (the platform's), so it is read here rather than recorded:
// once the flag is up it is the first reason, whatever is recorded after.
class Stop {
public:
    Stop() = default;
    explicit Stop(const std::atomic<bool>& interrupt, HelperShield shield = nullptr)
        : interrupt_(&interrupt), shield_(shield) {}
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    // Records `reason` (one that cuts a run short) unless one came first.
    void set(StopReason reason) {
        if (interrupted()) reason = StopReason::kInterrupted;
        StopReason none = StopReason::kEndOfInput;
        first_.compare_exchange_strong(none, reason, std::memory_order_relaxed);
    }
    // Whether the run must stop now. Cheap: two relaxed loads.
    bool requested() const {
        return first_.load(std::memory_order_relaxed) != StopReason::kEndOfInput || interrupted();
    }
    // The first reason; kEndOfInput while nothing asks the run to stop.
    StopReason reason() const {
        const StopReason first = first_.load(std::memory_order_relaxed);
        return first == StopReason::kEndOfInput && interrupted() ? StopReason::kInterrupted : first;
    }
    // Whether an interrupt has come, whatever was recorded first: after one
    // the run tells the user nothing more.
    bool interrupted() const { return interrupt_ != nullptr && interrupt_->load(std::memory_order_relaxed); }
    // Whether an interrupt can come at all. Its handler wakes no one, so a
    // thread that waits for other threads must look at the flag now and
    // then; without one it may sleep until it is woken.
    bool interruptible() const { return interrupt_ != nullptr; }
    // Around the start of helper threads: see HelperShield.
    void shield_helpers(bool starting) const {
        if (shield_ != nullptr) shield_(starting);
    }

private:
    const std::atomic<bool>* interrupt_ = nullptr;
    HelperShield shield_ = nullptr;
    std::atomic<StopReason> first_{StopReason::kEndOfInput};
};

}  // namespace qel32
