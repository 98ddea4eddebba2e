#include "convert/number_text.hpp"

namespace qel32 {
namespace {

// Start-up cost matters for short runs, so every table is derived from the
// previous one with copies instead of formatting 230,000 numbers.
void build(NumberTables& t) {
    // Ten cells at a time: a four-digit prefix and each last digit.
    for (std::size_t prefix = 0; prefix < 10000; ++prefix) {
        char cell[8] = {};
        std::size_t rest = prefix;
        for (int i = 3; i >= 0; --i, rest /= 10) cell[i] = static_cast<char>('0' + rest % 10);
        for (char last = '0'; last <= '9'; ++last) {
            cell[4] = last;
            std::memcpy(t.five_digits[prefix * 10 + static_cast<std::size_t>(last - '0')], cell, 8);
        }
    }
    // The same digits without leading zeros. The bytes past the text are
    // whatever follows it in the five-digit table: harmless, never counted.
    std::size_t digits = 1;
    for (std::size_t v = 0, next_power = 10; v < 65536; ++v) {
        if (v == next_power) {
            ++digits;
            next_power *= 10;
        }
        TextCell& cell = t.word_unsigned[v];
        std::memcpy(cell.text, &t.five_digits[v][5 - digits], sizeof cell.text);
        cell.size = static_cast<std::uint8_t>(digits);
    }
    for (std::size_t v = 0; v < 32768; ++v) t.word_signed[v] = t.word_unsigned[v];
    for (std::size_t v = 32768; v < 65536; ++v) {
        const TextCell& magnitude = t.word_unsigned[65536 - v];
        TextCell& cell = t.word_signed[v];
        cell.text[0] = '-';
        std::memcpy(cell.text + 1, magnitude.text, sizeof cell.text - 1);
        cell.size = static_cast<std::uint8_t>(magnitude.size + 1);
    }
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    for (std::size_t b = 0; b < 256; ++b) {
        t.byte_unsigned[b] = t.word_unsigned[b];
        t.byte_signed[b] = t.word_signed[b < 128 ? b : b + 65536 - 256];
        t.hex_lower[b][0] = lower[b >> 4];
        t.hex_lower[b][1] = lower[b & 15];
        t.hex_upper[b][0] = upper[b >> 4];
        t.hex_upper[b][1] = upper[b & 15];
    }
}

}  // namespace

const NumberTables& number_tables() {
    // Static storage: no heap block and no pass to zero it first.
    static NumberTables tables;
    static const bool built = (build(tables), true);
    static_cast<void>(built);
    return tables;
}

}  // namespace qel32
