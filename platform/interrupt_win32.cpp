#include <windows.h>

#include "platform/interrupt.hpp"

namespace qel32::interrupt {
namespace {

constexpr UINT kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT, as for any Ctrl-C

std::atomic<bool> arrived{false};
HANDLE main_thread = nullptr;

// Runs on a thread of its own.
BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    arrived.store(true);
    // A read or write blocked on a pipe or the console never sees the flag:
    // cancel it, a few times, in case the next one started just after.
    for (int i = 0; i < 4; ++i) {
        ::CancelSynchronousIo(main_thread);
        ::Sleep(50);
    }
    // Returning from a close event ends the process at once: wait for the
    // run to clean up and end it.
    if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void catch_interrupts() {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &main_thread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    ::SetConsoleCtrlHandler(on_control, TRUE);
}

const std::atomic<bool>& flag() { return arrived; }

void shield_helpers(bool) {}

// A control event runs its handler on a thread of its own, at once: there is
// nothing to hold.
bool hold() { return arrived.load(); }

void end_as_interrupted() { ::ExitProcess(kControlCExit); }

void end_as_broken_pipe() { ::TerminateProcess(::GetCurrentProcess(), 1); }

}  // namespace qel32::interrupt
