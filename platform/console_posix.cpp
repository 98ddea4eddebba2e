#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "platform/console_device.hpp"
#include "platform/file.hpp"

namespace qel32::console::system {

Device detect_device(int fd) {
    if (!is_terminal(fd)) return Device::kShiftJisBytes;
    if (std::setlocale(LC_CTYPE, "") == nullptr) return Device::kShiftJisBytes;
    const char* codeset = ::nl_langinfo(CODESET);
    return std::strcmp(codeset, "UTF-8") == 0 ? Device::kUtf8Terminal : Device::kShiftJisBytes;
}

// A terminal here is never a Windows console; its text is UTF-8 anyway.
void write_to_console(int fd, std::string_view utf8) { write_all(fd, utf8.data(), utf8.size()); }

}  // namespace qel32::console::system
