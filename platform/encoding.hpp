// Shift_JIS (code page 932), UTF-8 and UTF-16 for console text and file
// names. Not on any hot path: plain strings are fine here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel32::encoding {

// Strict: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view bytes);
// Every byte is ASCII or half-width katakana, or a pair that code page 932
// defines.
bool is_shift_jis(std::string_view bytes);

// Characters with no Shift_JIS form, and bytes that are no UTF-8, become "?".
std::string utf8_to_shift_jis(std::string_view utf8);
// The same a piece at a time, with no allocation, so that the message that
// memory is short can still be written: whole characters from the front of
// `utf8` into `out`, as many as fit `room` (2 at least). Returns the size
// written; `utf8` keeps the rest.
std::size_t utf8_to_shift_jis(std::string_view& utf8, char* out, std::size_t room);
// Bytes that are no Shift_JIS become U+FFFD.
std::string shift_jis_to_utf8(std::string_view sjis);

// Malformed UTF-8 becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
// The same a piece at a time, as for Shift_JIS above.
std::size_t utf8_to_utf16(std::string_view& utf8, char16_t* out, std::size_t room);
// Lone surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// A file name shown inside a message: written in the message's encoding
// where the name's own encoding can be told, else as its bytes.
std::string name_in_shift_jis(std::string_view name);
std::string name_in_utf8(std::string_view name);

}  // namespace qel32::encoding
