#include "convert/number_text.hpp"

#include <charconv>
#include <memory>

namespace qel32 {
namespace {

void fill(TextCell& cell, long value) {
    cell = TextCell{};
    const auto result = std::to_chars(cell.text, cell.text + sizeof cell.text, value);
    cell.size = static_cast<std::uint8_t>(result.ptr - cell.text);
}

std::unique_ptr<NumberTables> build() {
    auto t = std::make_unique<NumberTables>();
    for (long v = 0; v < 65536; ++v) {
        fill(t->word_unsigned[v], v);
        fill(t->word_signed[v], static_cast<std::int16_t>(v));
    }
    for (long v = 0; v < 10000; ++v) {
        fill(t->below_10000[v], v);
        long rest = v;
        for (int i = 3; i >= 0; --i, rest /= 10) t->four_digits[v][i] = static_cast<char>('0' + rest % 10);
    }
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        fill(t->byte_signed[b], static_cast<std::int8_t>(b));
        fill(t->byte_unsigned[b], b);
        t->hex_lower[b][0] = lower[b >> 4];
        t->hex_lower[b][1] = lower[b & 15];
        t->hex_upper[b][0] = upper[b >> 4];
        t->hex_upper[b][1] = upper[b & 15];
    }
    return t;
}

}  // namespace

const NumberTables& number_tables() {
    static const std::unique_ptr<NumberTables> tables = build();
    return *tables;
}

}  // namespace qel32
