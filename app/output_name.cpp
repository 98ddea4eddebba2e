/*
 * Builds an output name from an input name by text work alone, without asking the file system. The
 * default name goes through the same template, given the platform's own separators.
 */
#include "app/output_name.hpp"

#include <algorithm>
#include <cstddef>

namespace qel32 {

template <typename Char>
std::basic_string<Char> make_output_name(const Char* name, const Char* extension, const Char* separators) {
    constexpr std::size_t kMaxStem = 251;
    const std::basic_string<Char> whole(name);
    // A "." in a directory's name is no extension: the output stays in the
    // input's directory, whatever that directory is called.
    const std::size_t last = whole.find_last_of(separators);
    const std::size_t file = last == std::basic_string<Char>::npos ? 0 : last + 1;
    // The first "." counts, even a leading one: ".data" has an empty stem and becomes ".qel".
    std::size_t stem = whole.find(Char('.'), file);
    if (stem == std::basic_string<Char>::npos) stem = whole.size();
    // The limit counts from `file`, leaving the directory uncut: "a.b/data.bin" has `file` 4 and
    // `stem` 8, giving "a.b/data".
    std::basic_string<Char> out = whole.substr(0, std::min(stem, file + kMaxStem));
    if (extension[0] != Char('\0')) out += Char('.');
    return out += extension;
}

template std::string make_output_name(const char*, const char*, const char*);
template std::wstring make_output_name(const wchar_t*, const wchar_t*, const wchar_t*);

std::basic_string<NativeChar> default_output_name(const NativeChar* input) {
    static constexpr NativeChar kExtension[] = {'q', 'e', 'l', '\0'};
    return make_output_name(input, kExtension, kPathSeparators);
}

}  // namespace qel32
