// Interrupts from the user or the system: caught while a run has files to
// clean up, then let to end the process as they would have.
#pragma once

#include <atomic>

namespace qel32::interrupt {

// From now on SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and a closed
// console on Windows) set flag() instead of ending the process; a blocked
// read or write then returns. Signals ignored at start stay ignored (nohup),
// and a broken pipe ends the process quietly, as for any filter. A write
// past the file-size limit fails instead of ending the process.
void catch_interrupts();

// Set once an interrupt has arrived.
const std::atomic<bool>& flag();

// A HelperShield (engine/stop.hpp): with `starting` the interrupts are
// blocked on the calling thread, so that the threads it starts inherit the
// mask and never take one; then the mask it had is put back. Only the
// calling thread is then reached by an interrupt, and its blocked read or
// write returns. Nothing on Windows, whose control events come on a thread
// of their own.
void shield_helpers(bool starting);

// The run's last look: from now on an interrupt waits for the process's end
// (it is held, not lost), and whether one has arrived at any moment before,
// or is waiting, is returned. Called once every thread but this one has
// ended.
bool hold();

// Ends the process as the interrupt that arrived would have: by the same
// signal, or with the status of a Ctrl-C on Windows.
[[noreturn]] void end_as_interrupted();

// Called by the write path when a write to a pipe failed because its reader
// has gone: ends the process quietly, as a closed pipe ends any filter
// (`qel32 /h16 big.bin - | more`), with status 1 on Windows. POSIX systems
// end it by SIGPIPE, left at its default by catch_interrupts, before the
// write returns.
void end_as_broken_pipe();

}  // namespace qel32::interrupt
