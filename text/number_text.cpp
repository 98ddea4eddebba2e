#include "text/number_text.hpp"

#include <atomic>
#include <mutex>

namespace qel32 {
namespace {

// A cell as one word, and the word that adds 1 to its character at `i`:
// stepping a last digit in a register, ten cells at a time, is far cheaper
// than formatting, and start-up cost matters for short runs.
std::uint64_t bits_of(const TextCell& cell) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &cell, sizeof bits);
    return bits;
}

std::uint64_t one_at(std::size_t i) {
    TextCell one{};
    one.text[i] = 1;
    return bits_of(one);
}

// Stores `count` (at most ten) words at `to`, `to + Step`, `to + 2 * Step`
// ..., adding `step` to the word after each.
template <std::ptrdiff_t Step>
void put_ten(char* to, std::uint64_t bits, std::uint64_t step, std::size_t count) {
    QEL32_ASSERT(count <= 10, "a last digit counts to ten");
    const auto put = [&](std::ptrdiff_t i) {
        std::memcpy(to + i * Step, &bits, sizeof bits);
        bits += step;
    };
    if (count == 10) {
        for (std::ptrdiff_t i = 0; i < 10; ++i) put(i);  // a whole ten, unrolled
        return;
    }
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(count); ++i) put(i);
}

// Up to ten cells that share the text of `first` but its last digit, and
// count up in that, at cells[0], cells[Step], cells[2 * Step] ...
template <std::ptrdiff_t Step>
void fill_ten(TextCell* cells, TextCell first, std::size_t last_digit_at, std::size_t count) {
    first.text[last_digit_at] = '0';
    first.size = static_cast<std::uint8_t>(last_digit_at + 1);
    put_ten<Step * std::ptrdiff_t{sizeof(TextCell)}>(reinterpret_cast<char*>(cells), bits_of(first),
                                                     one_at(last_digit_at), count);
}

// Counts 0, 1, 2 ... into `cells`: each ten share the text of v / 10, which
// is in place by then.
void fill_counting(TextCell* cells, std::size_t count) {
    fill_ten<1>(cells, TextCell{}, 0, count < 10 ? count : 10);
    for (std::size_t first = 10; first < count; first += 10) {
        const TextCell& prefix = cells[first / 10];
        fill_ten<1>(cells + first, prefix, prefix.size, first + 10 < count ? 10 : count - first);
    }
}

// Two's complement: the upper half of the raw values is negative, -m at
// count - m, counted downwards as the magnitudes are upwards, a sign first.
void fill_signed(const TextCell* magnitudes, TextCell* cells, std::size_t count) {
    std::memcpy(cells, magnitudes, count / 2 * sizeof *cells);
    TextCell* const minus = cells + count;  // -m at minus[-m]
    // -1 to -9; -0 is no value.
    TextCell sign{};
    sign.text[0] = '-';
    sign.text[1] = '1';
    sign.size = 2;
    for (std::size_t m = 1; m < 10; ++m, ++sign.text[1]) *(minus - m) = sign;
    for (std::size_t first = 10; first <= count / 2; first += 10) {
        const TextCell& prefix = *(minus - first / 10);
        const std::size_t left = count / 2 + 1 - first;
        fill_ten<-1>(minus - first, prefix, prefix.size, left < 10 ? left : 10);
    }
}

void build_five_digits(NumberTables& t) {
    // Ten cells at a time: a four-digit prefix, the last four digits of the
    // cell of the prefix itself, and each last digit.
    const std::uint64_t step = one_at(4);
    for (std::size_t prefix = 0; prefix < 10000; ++prefix) {
        char cell[8] = {'0', '0', '0', '0', '0'};
        if (prefix != 0) std::memcpy(cell, t.five_digits[prefix] + 1, 4);
        std::uint64_t bits = 0;
        std::memcpy(&bits, cell, sizeof bits);
        put_ten<sizeof t.five_digits[0]>(t.five_digits[prefix * 10], bits, step, 10);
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
