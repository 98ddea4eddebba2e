/*
 * Tells a Windows console from other output and writes UTF-8 text to the console as UTF-16. Only
 * the console path uses WriteConsoleW; other streams are prepared here for plain bytes.
 */
#include <windows.h>

#include <string>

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
    const std::u16string text = encoding::utf8_to_utf16(utf8);
    const auto handle = handle_of(fd);
    const auto* data = reinterpret_cast<const wchar_t*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        // Long text goes out in pieces: 40000 units are offered as 16384, 16384 and 7232 when each
        // is taken whole.
        const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
        // A call that succeeds but writes nothing also ends the loop, which would otherwise never
        // finish; the rest of the text is dropped.
        if (!::WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}

}  // namespace qel32::system
