#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/console_device.hpp"
#include "platform/encoding.hpp"
#include "platform/file.hpp"

namespace qel32::console::system {

Device detect_device() {
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return Device::kWindowsConsole;
    // Line ends are already CR LF; the C runtime must not add another CR.
    ::_setmode(kStandardOutput, _O_BINARY);
    return Device::kShiftJisBytes;
}

void write_to_console(std::string_view utf8) {
    const std::u16string text = encoding::utf8_to_utf16(utf8);
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const auto* data = reinterpret_cast<const wchar_t*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
        if (!::WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}

}  // namespace qel32::console::system
