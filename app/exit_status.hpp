#pragma once

namespace qel32 {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,
};

}  // namespace qel32
