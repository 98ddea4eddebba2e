#include <windows.h>

#include "platform/replace_system.hpp"

namespace qel32::system {

// _wrename refuses an existing target; MoveFileExW replaces it.
bool replace_file(const wchar_t* from, const wchar_t* to) {
    return ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace qel32::system
