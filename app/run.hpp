#pragma once

#include "platform/native.hpp"

namespace qel32 {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,
};

// The whole program: arguments, files, conversion, messages.
int run(int argc, const NativeChar* const* argv);

}  // namespace qel32
