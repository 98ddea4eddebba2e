// The test build's moments: QEL32_INTERRUPT_AT="moment signal" raises that
// signal at that moment, as if the user had sent it just then;
// "moment signal held" blocks it first, so that it waits as one that came
// while the run was blocking interrupts would. Several such, each ending in
// ";", raise each at its moment (SIGSTOP holds the run there for the test).
// QEL32_LOCKS_FAIL=ENOLCK or EOPNOTSUPP makes every hold fail so, as on a
// file system without locks.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/checkpoint.hpp"
#include "platform/file_system.hpp"

namespace qel32 {
namespace {

void raise_at(const char* moment, const char* at) {
    const std::size_t length = std::strlen(moment);
    if (std::strncmp(at, moment, length) != 0 || at[length] != ' ') return;
    char* rest = nullptr;
    const int signal_number = static_cast<int>(std::strtol(at + length + 1, &rest, 10));
    if (std::strncmp(rest, " held", 5) == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal_number);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    ::raise(signal_number);
}

const bool kSeams = [] {
    system::moment_for_tests = checkpoint;
    if (const char* fail = std::getenv("QEL32_LOCKS_FAIL"))
        system::lock_failure_for_tests = std::strcmp(fail, "EOPNOTSUPP") == 0 ? EOPNOTSUPP : ENOLCK;
    return true;
}();

}  // namespace

void checkpoint(const char* moment) {
    const char* at = std::getenv("QEL32_INTERRUPT_AT");
    if (at == nullptr) return;
    raise_at(moment, at);
    for (const char* next = std::strchr(at, ';'); next != nullptr; next = std::strchr(next + 1, ';'))
        raise_at(moment, next + 1);
}

}  // namespace qel32
