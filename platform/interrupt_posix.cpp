#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/interrupt.hpp"

namespace qel32::interrupt {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> arrived{false};
std::atomic<int> which{0};

// The mask of the thread that starts helpers, while they start.
thread_local sigset_t before_helpers;

extern "C" void on_interrupt(int signal_number) {
    which.store(signal_number);
    arrived.store(true);
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or write blocked on a pipe or terminal must
    // return, so that the run sees the flag.
    action.sa_flags = 0;
    for (const int signal_number : kCaught) {
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    // A parent that ignores SIGPIPE would otherwise turn a closed reader
    // into a write error and a message.
    ::signal(SIGPIPE, SIG_DFL);
    // A file-size limit (ulimit -f) is a failed write (EFBIG), which the
    // run reports and cleans up after, not an end without a word.
    ::signal(SIGXFSZ, SIG_IGN);
}

const std::atomic<bool>& flag() { return arrived; }

void shield_helpers(bool starting) {
    if (!starting) {
        ::pthread_sigmask(SIG_SETMASK, &before_helpers, nullptr);
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kCaught) sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &set, &before_helpers);
}

bool hold() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kCaught) sigaddset(&set, signal_number);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    // One that came as the mask changed is pending, not handled.
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    for (const int signal_number : kCaught) {
        if (arrived.load() || sigismember(&pending, signal_number) != 1) continue;
        which.store(signal_number);
        arrived.store(true);
    }
    return arrived.load();
}

void end_as_interrupted() {
    const int signal_number = which.load();
    ::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

// What the system does itself on such a write.
void end_as_broken_pipe() { ::raise(SIGPIPE); }

}  // namespace qel32::interrupt
