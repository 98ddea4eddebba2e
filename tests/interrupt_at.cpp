// The test build's moments: QEL32_INTERRUPT_AT="moment signal" raises that
// signal at that moment, as if the user had sent it just then;
// "moment signal held" blocks it first, so that it waits as one that came
// while the run was blocking interrupts would.
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "app/checkpoint.hpp"

namespace qel32 {

void checkpoint(const char* moment) {
    const char* at = std::getenv("QEL32_INTERRUPT_AT");
    const std::size_t length = std::strlen(moment);
    if (at == nullptr || std::strncmp(at, moment, length) != 0 || at[length] != ' ') return;
    char* rest = nullptr;
    const int signal_number = static_cast<int>(std::strtol(at + length + 1, &rest, 10));
    if (std::strcmp(rest, " held") == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal_number);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    ::raise(signal_number);
}

}  // namespace qel32
