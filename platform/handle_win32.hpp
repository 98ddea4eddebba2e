// The Windows handle behind a C runtime descriptor, for the *_win32.cpp
// files: the console and file calls take handles, the runtime hands out
// descriptors.
#pragma once

#include <io.h>
#include <windows.h>

namespace qel32 {

// INVALID_HANDLE_VALUE for a descriptor that is not open.
inline HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace qel32
