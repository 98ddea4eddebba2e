#include <windows.h>

#include "platform/file_system.hpp"
#include "platform/replace_system.hpp"

namespace qel32::system {

// Attributes and security stay the folder's defaults.
void copy_mode(int, int) {}

std::wstring final_path(const wchar_t* name) { return name; }

// _wrename refuses an existing target; MoveFileExW replaces it. Neither
// file may be open without sharing deletion, so both holds go first: a
// moment without a hold, which the share modes allow no better.
bool replace_file(int& from_held, const wchar_t* from, int& to_held, const wchar_t* to) {
    for (int* held : {&from_held, &to_held}) {
        if (*held >= 0) close_file(*held);
        *held = -1;
    }
    return ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace qel32::system
