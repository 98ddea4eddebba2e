#include <windows.h>

#include <iterator>

#include "platform/console_device.hpp"
#include "platform/encoding.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/handle_win32.hpp"

namespace qel32::system {

console::Device detect_device(int fd) {
    if (is_terminal(fd)) return console::Device::kWindowsConsole;
    binary_stream(fd);
    return console::Device::kShiftJisBytes;
}

void write_to_console(int fd, std::string_view utf8) {
    const auto handle = handle_of(fd);
    // A piece at a time on the stack: no text needs memory, the one that
    // says it is short included.
    char16_t piece[2048];
    for (std::string_view rest = utf8; !rest.empty();) {
        const auto* data = reinterpret_cast<const wchar_t*>(piece);
        std::size_t left = encoding::utf8_to_utf16(rest, piece, std::size(piece));
        while (left > 0) {
            DWORD written = 0;
            if (!::WriteConsoleW(handle, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
            data += written;
            left -= written;
        }
    }
}

}  // namespace qel32::system
