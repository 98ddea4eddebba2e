/*
 * Converts between encodings one character at a time: a decoder takes a code point off the front
 * of the text, and the caller writes it in the other encoding. The decoders move on by at least
 * one byte even when they fail, which is what ends the loops built on them. Shift_JIS pairs go
 * through two lookup tables, one for each direction. The whole-string conversions from UTF-8
 * repeat the piecewise ones until the text is used up.
 */
#include "platform/encoding.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qel32::encoding {
namespace {

// Tables of these must be sorted by `from`, since find() searches them by halves.
struct CodePair {
    std::uint16_t from;
    std::uint16_t to;
};

#include "platform/cp932_table.inc"

constexpr char32_t kReplacement = 0xFFFD;
// Lies past U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool is_half_width_katakana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }
bool is_lead_byte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Returns 0 for a key that is not in the table, so 0 cannot serve as a mapped value.
std::uint16_t find(const CodePair* begin, const CodePair* end, std::uint16_t key) {
    const CodePair* it =
        std::lower_bound(begin, end, key, [](const CodePair& p, std::uint16_t k) { return p.from < k; });
    return it != end && it->from == key ? it->to : 0;
}

// The next character of `s` at `i`, advancing `i`; kInvalid for a malformed
// sequence, of which one byte is taken.
char32_t next_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    int length = 0;
    // `c` gathers the bits and `min` is the least value this length may hold. E3 81 82 starts with
    // 3, becomes 0xC1, then 0x3042, which is above 0x800 and stands.
    char32_t c = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 1, c = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) length = 2, c = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) length = 3, c = b0 & 0x07, min = 0x10000;
    else return kInvalid;
    if (s.size() - i < static_cast<std::size_t>(length)) return kInvalid;
    for (int k = 0; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // `i` still points just past the first byte, so the bytes looked at here are read again as
        // characters of their own.
        if ((b & 0xC0) != 0x80) return kInvalid;
        c = c << 6 | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below its minimum of 0x800, and is refused as overlong.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
    i += length;
    return c;
}

// The next character of Shift_JIS text, advancing `i`; kInvalid for a byte
// that starts no character, of which one byte is taken.
char32_t next_shift_jis(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    if (is_half_width_katakana(b0)) return 0xFF61 + (b0 - 0xA1);
    if (!is_lead_byte(b0) || i == s.size()) return kInvalid;
    const auto code = static_cast<std::uint16_t>(b0 << 8 | static_cast<unsigned char>(s[i]));
    const std::uint16_t c = find(std::begin(kDecode), std::end(kDecode), code);
    // Only the lead byte is taken; the second may be a character by itself, such as ASCII.
    if (c == 0) return kInvalid;
    ++i;
    return c;
}

// `c` must not be kInvalid: callers put U+FFFD in its place first.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();)
        if (next_utf8(bytes, i) == kInvalid) return false;
    return true;
}

bool is_shift_jis(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();)
        if (next_shift_jis(bytes, i) == kInvalid) return false;
    return true;
}

std::size_t utf8_to_shift_jis(std::string_view& utf8, char* out, std::size_t room) {
    std::size_t i = 0;
    std::size_t size = 0;
    // A character may need two bytes, so a piece can end with one byte unused. With `room` below 2
    // nothing would be taken, and a caller looping until the text is empty would never finish.
    while (i < utf8.size() && room - size >= 2) {
        const char32_t c = next_utf8(utf8, i);
        if (c < 0x80) {
            out[size++] = static_cast<char>(c);
        } else if (c >= 0xFF61 && c <= 0xFF9F) {
            out[size++] = static_cast<char>(0xA1 + (c - 0xFF61));
        } else if (const std::uint16_t code =
                       c <= 0xFFFF ? find(std::begin(kEncode), std::end(kEncode), static_cast<std::uint16_t>(c)) : 0) {
            out[size++] = static_cast<char>(code >> 8);
            out[size++] = static_cast<char>(code & 0xFF);
        } else {
            // Malformed bytes arrive here too, as kInvalid is above 0xFFFF and skips the table.
            out[size++] = '?';
        }
    }
    utf8.remove_prefix(i);
    return size;
}

std::string utf8_to_shift_jis(std::string_view utf8) {
    std::string out;
    // Enough for the whole result: no character is longer in Shift_JIS than in UTF-8.
    out.reserve(utf8.size());
    char piece[256];
    while (!utf8.empty()) out.append(piece, utf8_to_shift_jis(utf8, piece, sizeof piece));
    return out;
}

std::string shift_jis_to_utf8(std::string_view sjis) {
    std::string out;
    // Fits pairs, two bytes becoming at most three; half-width katakana grow from one byte to
    // three, and the string then reallocates.
    out.reserve(sjis.size() * 3 / 2);
    for (std::size_t i = 0; i < sjis.size();) {
        const char32_t c = next_shift_jis(sjis, i);
        append_utf8(out, c == kInvalid ? kReplacement : c);
    }
    return out;
}

std::size_t utf8_to_utf16(std::string_view& utf8, char16_t* out, std::size_t room) {
    std::size_t i = 0;
    std::size_t size = 0;
    while (i < utf8.size() && room - size >= 2) {
        char32_t c = next_utf8(utf8, i);
        if (c == kInvalid) c = kReplacement;
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten,
            // 0x200, give DE00. The room check above keeps both halves in one piece.
            out[size++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[size++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[size++] = static_cast<char16_t>(c);
        }
    }
    utf8.remove_prefix(i);
    return size;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    char16_t piece[256];
    while (!utf8.empty()) out.append(piece, utf8_to_utf16(utf8, piece, std::size(piece)));
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            // The increment takes the low half as well, so the loop does not meet it again as a
            // lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string name_in_shift_jis(std::string_view name) {
    // A name that is no UTF-8 is most likely Shift_JIS already, from an old
    // disk: its bytes then read right.
    return is_utf8(name) ? utf8_to_shift_jis(name) : std::string(name);
}

std::string name_in_utf8(std::string_view name) {
    // UTF-8 is tried first because some bytes pass both tests: C2 A9 is one UTF-8 character and
    // also two half-width katakana.
    if (is_utf8(name)) return std::string(name);
    // Checked before converting, since the conversion would turn unknown bytes into U+FFFD and
    // lose them.
    return is_shift_jis(name) ? shift_jis_to_utf8(name) : std::string(name);
}

}  // namespace qel32::encoding
