/*
 * Converts by walking the format once per output line, pulling bytes from a single cursor and
 * printing each value as it is read. The end of input shows only when a read fails, so each
 * reading letter checks for it before printing. That failure, or a character that is no letter,
 * ends the conversion; the end of the format just starts another line.
 */
#include "tests/support/reference.hpp"

#include <cstdint>
#include <cstdio>

namespace qel32::reference {
namespace {

// Having read the last byte does not set eof; only a get beyond it does, and eof then stays set.
struct Reader {
    std::string_view data;
    std::size_t pos = 0;
    bool eof = false;
    int get() {
        if (pos < data.size()) return static_cast<unsigned char>(data[pos++]);
        eof = true;
        return -1;
    }
};

}  // namespace

Result convert(std::string_view format, std::string_view input, Layout layout, std::uint64_t first_offset) {
    Result result;
    const char* const line_end = layout.line_feed ? "\n" : "\r\n";
    Reader in{input};
    // Bytes 12 34 make 0x1234, or 0x3412 when little. A lone last byte is consumed and gives no
    // value.
    auto word = [&](bool little) -> std::uint16_t {
        const int a = in.get();
        const int b = in.get();
        if (in.eof) return 0;
        return static_cast<std::uint16_t>(little ? (b << 8 | a) : (a << 8 | b));
    };
    // Only a reading character can end this loop, so a format without one would run forever.
    for (;;) {
        // Both switches start afresh on each line; an 'e' late in the format does not carry over.
        bool little = false;
        bool comma = false;
        const std::uint64_t line_offset = first_offset + in.pos;
        // Put before the line's first number, once it is known to be there.
        std::string offset_text;
        if (layout.offsets != Offsets::kNone) {
            char text[32];
            std::snprintf(text, sizeof text, layout.offsets == Offsets::kHex ? "%08llx" : "%llu",
                          static_cast<unsigned long long>(line_offset));
            offset_text = text;
        }
        // The offset waits for the first number, so a line the input has no value for gets none.
        auto printf_to = [&](const char* fmt, auto value) {
            if (!offset_text.empty()) {
                result.output += offset_text;
                result.output += comma ? ',' : '\t';
                offset_text.clear();
            }
            char text[32];
            std::snprintf(text, sizeof text, fmt, value);
            result.output += text;
        };
        for (std::size_t i = 0; i <= format.size(); ++i) {
            if (i == format.size()) {
                result.output += line_end;
                break;
            }
            const char c = format[i];
            bool reads = true;
            bool value_letter = true;
            // clang-format off
            switch (c) {
            case 'e': little = true; reads = false; break;
            case 'E': little = false; reads = false; break;
            case 's': comma = true; reads = false; break;
            case 'S': comma = false; reads = false; break;
            case 'l': case 'L': {
                // The first word read is the lower half when little: 01 00 00 00 gives 1.
                const std::uint32_t hi = word(little);
                const std::uint32_t lo = word(little);
                if (in.eof) break;
                const std::uint32_t v = little ? (lo << 16 | hi) : (hi << 16 | lo);
                // Going through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF prints
                // as -1.
                if (c == 'l') printf_to("%ld", static_cast<long>(static_cast<std::int32_t>(v)));
                else printf_to("%lu", static_cast<unsigned long>(v));
                break;
            }
            case 'w': case 'W': case 'u': case 'U': case 'd': case 'D': case 'x': case 'X': case '-': {
                const std::uint16_t v = word(little);
                if (in.eof) break;
                // The halves are those of the value, after byte order: 0x80FF prints as -128 for
                // u, 128 for U, -1 for d and 255 for D.
                const int up = v >> 8;
                const int low = v & 0xFF;
                if (c == 'w') printf_to("%hd", static_cast<short>(v));
                if (c == 'W') printf_to("%hu", static_cast<unsigned short>(v));
                if (c == 'u') printf_to("%d", static_cast<int>(static_cast<std::int8_t>(up)));
                if (c == 'U') printf_to("%d", up);
                if (c == 'd') printf_to("%d", static_cast<int>(static_cast<std::int8_t>(low)));
                if (c == 'D') printf_to("%d", low);
                if (c == 'x') printf_to("%04hx", static_cast<unsigned short>(v));
                if (c == 'X') printf_to("%04hX", static_cast<unsigned short>(v));
                value_letter = c != '-';
                break;
            }
            case 'b': case 'B': case 'h': case 'H': case '_': {
                const int v = in.get();
                if (in.eof) break;
                if (c == 'b') printf_to("%d", static_cast<int>(static_cast<std::int8_t>(v)));
                if (c == 'B') printf_to("%u", static_cast<unsigned>(v));
                if (c == 'h') printf_to("%02x", static_cast<unsigned>(v));
                if (c == 'H') printf_to("%02X", static_cast<unsigned>(v));
                value_letter = c != '_';
                break;
            }
            default:
                // The word is read first, so at the end of input the end wins over the non-letter.
                word(little);
                if (!in.eof) result.not_a_letter = true;
                break;
            }
            // clang-format on
            if (reads && (in.eof || result.not_a_letter)) {
                // This goes by the place in the format, not by what was printed: with "ew", input
                // that ends between lines still adds a line end.
                if (i != 0) result.output += line_end;
                return result;
            }
            // Any character after a value brings a separator, even a skip letter: "w_" prints the
            // number, a TAB and the line end.
            if (reads && value_letter && i + 1 < format.size()) result.output += comma ? ',' : '\t';
        }
    }
}

}  // namespace qel32::reference
