#include <langinfo.h>

#include <clocale>

#include "platform/console_device.hpp"
#include "platform/file.hpp"

namespace qel32::system {

console::Device detect_device(int fd) {
    if (!is_terminal(fd)) return console::Device::kShiftJisBytes;
    // A locale that is not installed leaves the C locale, which gets UTF-8.
    const char* codeset = std::setlocale(LC_CTYPE, "") != nullptr ? ::nl_langinfo(CODESET) : "";
    return console::is_shift_jis_codeset(codeset) ? console::Device::kShiftJisBytes : console::Device::kUtf8Terminal;
}

// A terminal here is never a Windows console; its text is UTF-8 anyway.
void write_to_console(int fd, std::string_view utf8) { write_all(fd, utf8.data(), utf8.size()); }

}  // namespace qel32::system
