#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include "platform/console_device.hpp"
#include "platform/file.hpp"

namespace qel32::console::system {

Device detect_device() {
    if (::isatty(kStandardOutput) == 0) return Device::kShiftJisBytes;
    if (std::setlocale(LC_CTYPE, "") == nullptr) return Device::kShiftJisBytes;
    const char* codeset = ::nl_langinfo(CODESET);
    return std::strcmp(codeset, "UTF-8") == 0 ? Device::kUtf8Terminal : Device::kShiftJisBytes;
}

// A terminal here is never a Windows console; its text is UTF-8 anyway.
void write_to_console(std::string_view utf8) { write_all(kStandardOutput, utf8.data(), utf8.size()); }

}  // namespace qel32::console::system
