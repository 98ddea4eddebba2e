// The end of every run that caught interrupts, converting or reading a
// table back: one that came at any moment, the last close and the messages
// included, ends the run by itself and takes the output with it.
#pragma once

#include <cstdlib>

#include "app/checkpoint.hpp"
#include "platform/interrupt.hpp"

namespace qel32 {

// Called with nothing left to flush: after the last look the process ends
// at once, when it may, so that no freeing lies between the look and the
// end where an interrupt would be held and then lost. `Output` is what the
// run writes into, abandoned on an interrupt.
template <typename Output>
int finish_run(int status, Output* output, bool ends_process) {
    checkpoint("ending");
    if (!interrupt::hold()) {
        if (ends_process) std::_Exit(status);
        return status;
    }
    if (output != nullptr) output->abandon();
    interrupt::end_as_interrupted();
}

}  // namespace qel32
