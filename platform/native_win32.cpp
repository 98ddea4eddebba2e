#include <windows.h>

#include <cwchar>

#include "platform/encoding.hpp"
#include "platform/native.hpp"

namespace qel32 {

// Searched in the wide name, where a Shift_JIS pair such as 0x95 0x5C is one
// character and never a separator.
const wchar_t kPathSeparators[] = L"\\/:";

std::string narrow_argument(const wchar_t* arg) {
    // As the C runtime builds its narrow argument vector.
    const int size = ::WideCharToMultiByte(CP_ACP, 0, arg, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, arg, -1, bytes.data(), size, nullptr, nullptr);
    bytes.pop_back();
    return bytes;
}

std::string name_bytes(const wchar_t* name) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");
    return encoding::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), std::wcslen(name)));
}

}  // namespace qel32
