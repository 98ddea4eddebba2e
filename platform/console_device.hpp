// What console.cpp needs from the system, one set per system:
// console_posix.cpp or console_win32.cpp, whichever the build compiles.
#pragma once

#include <string_view>

#include "platform/console.hpp"

namespace qel32::console {

// A locale codeset whose terminal shows Shift_JIS bytes; any other terminal
// is taken to show UTF-8, the C locale's included.
bool is_shift_jis_codeset(std::string_view codeset);

}  // namespace qel32::console

// Beside the file calls of file_system.hpp: what differs between systems.
namespace qel32::system {

// Which device `fd` (standard output or error) is, decided from it and the
// locale.
console::Device detect_device(int fd);
// UTF-8 text to a Windows console, as UTF-16 through the console API. Only a
// Windows console device is written so.
void write_to_console(int fd, std::string_view utf8);

}  // namespace qel32::system
