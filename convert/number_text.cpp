#include "convert/number_text.hpp"

#include <atomic>
#include <mutex>

namespace qel32 {
namespace {

// Counts 0, 1, 2 ... into `cells` by incrementing the decimal text: start-up
// cost matters for short runs, and this is far cheaper than formatting.
void fill_counting(TextCell* cells, std::size_t count) {
    char digits[sizeof(TextCell::text)] = {'0'};
    std::size_t size = 1;
    for (std::size_t v = 0; v < count; ++v) {
        std::memcpy(cells[v].text, digits, sizeof digits);
        cells[v].size = static_cast<std::uint8_t>(size);
        std::size_t i = size;
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i > 0) {
            ++digits[i - 1];
        } else {
            std::memmove(digits + 1, digits, size++);
            digits[0] = '1';
        }
    }
}

// Two's complement: the upper half of the raw values is negative.
void fill_signed(const TextCell* magnitudes, TextCell* cells, std::size_t count) {
    for (std::size_t v = 0; v < count / 2; ++v) cells[v] = magnitudes[v];
    for (std::size_t v = count / 2; v < count; ++v) {
        const TextCell& magnitude = magnitudes[count - v];
        cells[v].text[0] = '-';
        std::memcpy(cells[v].text + 1, magnitude.text, sizeof cells[v].text - 1);
        cells[v].size = static_cast<std::uint8_t>(magnitude.size + 1);
    }
}

void build_five_digits(NumberTables& t) {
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
}

void build_small(NumberTables& t) {
    fill_counting(t.byte_unsigned, 256);
    fill_signed(t.byte_unsigned, t.byte_signed, 256);
    const char* const lower = kHexDigits[0];
    const char* const upper = kHexDigits[1];
    for (std::size_t b = 0; b < 256; ++b) {
        t.hex_lower[b][0] = lower[b >> 4];
        t.hex_lower[b][1] = lower[b & 15];
        t.hex_upper[b][0] = upper[b >> 4];
        t.hex_upper[b][1] = upper[b & 15];
    }
}

}  // namespace

const NumberTables& number_tables(unsigned parts, MemoryAdvisor advise) {
    // Kept for the whole process. The pages of a table never built are never
    // touched.
    static NumberTables& tables = *new (allocate_large(sizeof(NumberTables), advise).release()) NumberTables;
    static std::mutex building;
    static std::atomic<unsigned> built{0};
    constexpr unsigned kSmall = 8U;
    parts |= kSmall;
    if ((built.load(std::memory_order_acquire) & parts) == parts) return tables;
    const std::lock_guard<std::mutex> lock(building);
    const unsigned have = built.load(std::memory_order_relaxed);
    const auto need = [&](unsigned part) { return (parts & part) != 0 && (have & part) == 0; };
    if (need(kSmall)) build_small(tables);
    if (need(kFiveDigitsTable)) build_five_digits(tables);
    // Signed cells are made from the unsigned ones.
    if ((parts & kWordSignedTable) != 0) parts |= kWordUnsignedTable;
    if (need(kWordUnsignedTable)) fill_counting(tables.word_unsigned, 65536);
    if (need(kWordSignedTable)) fill_signed(tables.word_unsigned, tables.word_signed, 65536);
    built.store(have | parts, std::memory_order_release);
    return tables;
}

}  // namespace qel32
