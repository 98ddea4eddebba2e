#include "app/output_name.hpp"

#include <cstddef>

namespace qel32 {

template <typename Char>
const Char* make_output_name(const Char* name, const Char* extension) {
    // With a three-letter extension the name and its NUL just fill this.
    static Char buffer[256];
    constexpr std::size_t kMaxStem = 251;
    std::size_t n = 0;
    while (n < kMaxStem && name[n] != Char('\0') && name[n] != Char('.')) {
        buffer[n] = name[n];
        ++n;
    }
    if (extension[0] != Char('\0')) buffer[n++] = Char('.');
    for (const Char* e = extension; *e != Char('\0') && n < sizeof buffer / sizeof *buffer - 1; ++e) buffer[n++] = *e;
    buffer[n] = Char('\0');
    return buffer;
}

template const char* make_output_name(const char*, const char*);
template const wchar_t* make_output_name(const wchar_t*, const wchar_t*);

const NativeChar* default_output_name(const NativeChar* input) {
    static constexpr NativeChar kExtension[] = {'q', 'e', 'l', '\0'};
    return make_output_name(input, kExtension);
}

}  // namespace qel32
