#include "platform/console.hpp"

#include <string>

#include "format/program.hpp"
#include "platform/encoding.hpp"
#include "platform/file.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <langinfo.h>
#include <unistd.h>
#include <clocale>
#include <cstring>
#endif

namespace qel32::console {
namespace {

#ifdef _WIN32
Device detect() {
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return Device::kWindowsConsole;
    // Line ends are already CR LF; the C runtime must not add another CR.
    ::_setmode(kStandardOutput, _O_BINARY);
    return Device::kShiftJisBytes;
}

void write_wide(const std::u16string& text) {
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
#else
Device detect() {
    if (::isatty(kStandardOutput) == 0) return Device::kShiftJisBytes;
    if (std::setlocale(LC_CTYPE, "") == nullptr) return Device::kShiftJisBytes;
    const char* codeset = ::nl_langinfo(CODESET);
    return std::strcmp(codeset, "UTF-8") == 0 ? Device::kUtf8Terminal : Device::kShiftJisBytes;
}
#endif

void write_bytes(std::string_view bytes) { write_all(kStandardOutput, bytes.data(), bytes.size()); }

}  // namespace

Device device() {
    static const Device detected = detect();
    return detected;
}

void write(std::string_view utf8) {
    switch (device()) {
    case Device::kUtf8Terminal: write_bytes(utf8); break;
#ifdef _WIN32
    case Device::kWindowsConsole: write_wide(encoding::utf8_to_utf16(utf8)); break;
#endif
    default: write_bytes(encoding::utf8_to_shift_jis(utf8)); break;
    }
}

void write_line(std::string_view utf8) {
    write(utf8);
    write(kLineEnd);
}

void write_name(const NativeChar* name) {
    const std::string bytes = name_bytes(name);
    switch (device()) {
    case Device::kUtf8Terminal: write_bytes(encoding::name_in_utf8(bytes)); break;
#ifdef _WIN32
    case Device::kWindowsConsole: write_wide(encoding::utf8_to_utf16(bytes)); break;
#endif
    default: write_bytes(encoding::name_in_shift_jis(bytes)); break;
    }
}

}  // namespace qel32::console
