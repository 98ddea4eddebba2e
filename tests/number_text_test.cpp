/*
 * Compares the number writers with std::to_chars and snprintf over chosen 32-bit values and over
 * the whole range of the 8-bit and 16-bit ones. A table of writers gives each one a common
 * signature, its reference function and its inputs, and a single loop runs them all. That loop
 * writes into a buffer filled with a marker, so it checks both the text and how far past its end a
 * writer stored.
 */
#include "text/number_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qel32 {
namespace {

// The cast to T picks the meaning of the bits: 65535 gives "-1" for a 16-bit signed T and "65535"
// for an unsigned one. to_chars adds no terminating zero, so the string is cut at result.ptr; the
// longest text, "-2147483648", takes 11 of the 16 characters.
template <typename T>
std::string decimal(std::uint32_t v) {
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text, static_cast<T>(v));
    return std::string(text, result.ptr);
}

std::string hex(const char* format, std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(v));
    return text;
}

std::vector<std::uint32_t> every(std::uint32_t count) {
    std::vector<std::uint32_t> values(count);
    for (std::uint32_t v = 0; v < count; ++v) values[v] = v;
    return values;
}

// Where the digit count or the split into leading and fixed digits changes,
// both signs, and random values.
std::vector<std::uint32_t> long_values() {
    std::vector<std::uint32_t> values = {
        0, 1, 65535, 65536, 65537, std::numeric_limits<std::uint32_t>::max(), 1u << 31, (1u << 31) - 1, (1u << 31) + 1};
    // Powers from 429496730 up, times ten, no longer fit 32 bits; the cast wraps them, which only
    // adds more values: 10000000000 becomes 1410065408.
    for (std::uint64_t p = 1; p <= 10000000000ULL; p *= 10)
        for (const std::uint64_t v : {p - 1, p, p + 1}) values.push_back(static_cast<std::uint32_t>(v));
    // Both sides of each step of the digits above the last five, such as 99999 and 100000. The
    // highest such part in 32 bits is 42949; the values for 42950 wrap to 32703 and 32704.
    for (std::uint64_t high = 1; high <= 42950; ++high)
        for (const std::uint64_t v : {high * 100000 - 1, high * 100000})
            values.push_back(static_cast<std::uint32_t>(v));
    // Every five fixed digits once, behind leading digits and on their own.
    for (std::uint32_t low = 0; low < 100000; ++low) values.push_back(1234500000 + low);
    // Smaller values stand alone in the 16-bit writers' runs, which take all 65536 of them.
    for (std::uint32_t low = 65536; low < 100000; ++low) values.push_back(low);
    std::mt19937 rng(17);
    for (int i = 0; i < 200000; ++i) values.push_back(static_cast<std::uint32_t>(rng()));
    const std::size_t positive = values.size();
    // The count is taken before the loop because each push grows the vector. Subtracting from 0u
    // negates modulo 2^32: 1 becomes 4294967295, which the signed writer must print as -1.
    for (std::size_t i = 0; i < positive; ++i) values.push_back(0u - values[i]);
    return values;
}

// Lambdas without captures convert to these plain function pointers, so writers with different
// parameter types fit one table. Each lambda narrows the value itself, and `values` must stay
// within what it can take: the byte tables are indexed by v directly, hence 256 values there.
struct Writer {
    const char* name;
    char* (*put)(const NumberTables&, std::uint32_t, char*);
    std::string (*expected)(std::uint32_t);
    std::vector<std::uint32_t> values;
};

// Each writer against the standard library, and within its promise to store
// at most 8 bytes past the text.
TEST(NumberText, WritersMatchTheStandardLibrary) {
    const NumberTables& t = number_tables();
    const Writer writers[] = {
        {"s32", [](const NumberTables& t, std::uint32_t v, char* o) { return put_s32(t, v, o); },
         &decimal<std::int32_t>, long_values()},
        {"u32", [](const NumberTables& t, std::uint32_t v, char* o) { return put_u32(t, v, o); },
         &decimal<std::uint32_t>, long_values()},
        {"s16", [](const NumberTables& t, std::uint32_t v, char* o) { return put_s16(t, std::uint16_t(v), o); },
         &decimal<std::int16_t>, every(65536)},
        {"u16", [](const NumberTables& t, std::uint32_t v, char* o) { return put_u16(t, std::uint16_t(v), o); },
         &decimal<std::uint16_t>, every(65536)},
        {"s8", [](const NumberTables& t, std::uint32_t v, char* o) { return put_cell(t.byte_signed[v], o); },
         &decimal<std::int8_t>, every(256)},
        {"u8", [](const NumberTables& t, std::uint32_t v, char* o) { return put_cell(t.byte_unsigned[v], o); },
         &decimal<std::uint8_t>, every(256)},
        {"x16",
         [](const NumberTables& t, std::uint32_t v, char* o) { return put_hex16(t.hex_lower, std::uint16_t(v), o); },
         [](std::uint32_t v) { return hex("%04x", v); }, every(65536)},
        {"X16",
         [](const NumberTables& t, std::uint32_t v, char* o) { return put_hex16(t.hex_upper, std::uint16_t(v), o); },
         [](std::uint32_t v) { return hex("%04X", v); }, every(65536)},
        {"x8",
         [](const NumberTables& t, std::uint32_t v, char* o) { return put_hex8(t.hex_lower, std::uint8_t(v), o); },
         [](std::uint32_t v) { return hex("%02x", v); }, every(256)},
        {"X8",
         [](const NumberTables& t, std::uint32_t v, char* o) { return put_hex8(t.hex_upper, std::uint8_t(v), o); },
         [](std::uint32_t v) { return hex("%02X", v); }, every(256)},
    };
    // No expected text contains this character, so a changed byte shows a store.
    constexpr char kUntouched = '\x7f';
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        for (const std::uint32_t v : w.values) {
            char buffer[32];
            std::memset(buffer, kUntouched, sizeof buffer);
            char* const end = w.put(t, v, buffer);
            const std::string expected = w.expected(v);
            ASSERT_EQ(std::string(buffer, static_cast<std::size_t>(end - buffer)), expected) << v;
            // The 8 bytes after the text may hold anything. With the longest text, 11 characters,
            // the check still covers the last 13 bytes of the buffer.
            for (const char* p = end + 8; p != buffer + sizeof buffer; ++p) ASSERT_EQ(*p, kUntouched) << v;
        }
    }
}

}  // namespace
}  // namespace qel32
