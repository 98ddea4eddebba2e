// The conversion letters and the texts they write: one row each, in two
// tables. Everything else (the compiler, the engine's writers, dispatch and
// text bounds) reads a letter's or a writer's facts from here, so a new
// letter is a new row, a new kind and, if it writes a new kind of text, a
// new writer and its row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel32 {

// One per row of kLetters, in the same order. High and low name the halves
// of a word; lower and upper name the case of hex digits.
enum class Kind : std::uint8_t {
    kLongSigned,
    kLongUnsigned,
    kWordSigned,
    kWordUnsigned,
    kHighByteSigned,
    kHighByteUnsigned,
    kLowByteSigned,
    kLowByteUnsigned,
    kHexWordLower,
    kHexWordUpper,
    kSkipWord,
    kByteSigned,
    kByteUnsigned,
    kHexByteLower,
    kHexByteUpper,
    kSkipByte,
    kNotALetter,  // anything else: takes a word, then stops the conversion
};
constexpr int kKindCount = static_cast<int>(Kind::kNotALetter) + 1;

// Which text a value becomes: one per row of kWriters, in the same order.
// The engine maps each to its writer in a switch without a default.
enum class Writer : std::uint8_t {
    kSigned32,
    kUnsigned32,
    kSigned16,
    kUnsigned16,
    kSigned8,
    kUnsigned8,
    kHex16Lower,
    kHex16Upper,
    kHex8Lower,
    kHex8Upper,
    kNothing,
};
constexpr int kWriterCount = static_cast<int>(Writer::kNothing) + 1;

// The bytes a letter reads, in the current byte order.
enum class Width : std::uint8_t {
    kByte = 1,
    kWord = 2,
    kLong = 4,
};

// The part of the value read that is written.
enum class Part : std::uint8_t {
    kWhole,
    kHighByte,  // bits 8-15 of a word
    kLowByte,   // bits 0-7
};

struct Letter {
    char code;  // '\0' for the non-letter row
    Kind kind;
    Width width;
    Part part;
    Writer writer;
    bool separated;  // a separator follows its text unless it ends the format
};

// clang-format off
constexpr Letter kLetters[] = {
    // code  kind                      width         part             writer                separated
    {'l',  Kind::kLongSigned,        Width::kLong, Part::kWhole,    Writer::kSigned32,    true},
    {'L',  Kind::kLongUnsigned,      Width::kLong, Part::kWhole,    Writer::kUnsigned32,  true},
    {'w',  Kind::kWordSigned,        Width::kWord, Part::kWhole,    Writer::kSigned16,    true},
    {'W',  Kind::kWordUnsigned,      Width::kWord, Part::kWhole,    Writer::kUnsigned16,  true},
    {'u',  Kind::kHighByteSigned,    Width::kWord, Part::kHighByte, Writer::kSigned8,     true},
    {'U',  Kind::kHighByteUnsigned,  Width::kWord, Part::kHighByte, Writer::kUnsigned8,   true},
    {'d',  Kind::kLowByteSigned,     Width::kWord, Part::kLowByte,  Writer::kSigned8,     true},
    {'D',  Kind::kLowByteUnsigned,   Width::kWord, Part::kLowByte,  Writer::kUnsigned8,   true},
    {'x',  Kind::kHexWordLower,      Width::kWord, Part::kWhole,    Writer::kHex16Lower,  true},
    {'X',  Kind::kHexWordUpper,      Width::kWord, Part::kWhole,    Writer::kHex16Upper,  true},
    {'-',  Kind::kSkipWord,          Width::kWord, Part::kWhole,    Writer::kNothing,     false},
    {'b',  Kind::kByteSigned,        Width::kByte, Part::kWhole,    Writer::kSigned8,     true},
    {'B',  Kind::kByteUnsigned,      Width::kByte, Part::kWhole,    Writer::kUnsigned8,   true},
    {'h',  Kind::kHexByteLower,      Width::kByte, Part::kWhole,    Writer::kHex8Lower,   true},
    {'H',  Kind::kHexByteUpper,      Width::kByte, Part::kWhole,    Writer::kHex8Upper,   true},
    {'_',  Kind::kSkipByte,          Width::kByte, Part::kWhole,    Writer::kNothing,     false},
    {'\0', Kind::kNotALetter,        Width::kWord, Part::kWhole,    Writer::kNothing,     false},
};
// clang-format on

// Whether a table has one row per value of its enum, in the enum's order.
template <class Row, std::size_t N, class Enum>
constexpr bool rows_follow_enum(const Row (&rows)[N], Enum Row::*key, int count) {
    int i = 0;
    for (const Row& row : rows)
        if (static_cast<int>(row.*key) != i++) return false;
    return i == count;
}
static_assert(rows_follow_enum(kLetters, &Letter::kind, kKindCount),
              "kLetters has one row per Kind, in the order of the enum");

// The engine's large number tables, one bit each. Each is built only when a
// format needs it: most runs need one or two, and every page of a table
// costs a page fault before the first value. The byte and hex tables are
// small and always built.
enum TableParts : unsigned {
    kWordUnsignedTable = 1U,
    kWordSignedTable = 2U,
    kFiveDigitsTable = 4U,
    kAllTables = 7U,
};

// How a text writes its value: in decimal digits or in a fixed number of hex
// digits; kNone writes nothing.
enum class Radix : std::uint8_t {
    kNone = 0,
    kDecimal = 10,
    kHex = 16,
};

struct WriterFacts {
    Writer writer;
    Radix radix;
    unsigned bits;          // the value it shows: its low 8, 16 or 32 bits
    bool is_signed;         // two's complement, with a minus sign
    unsigned longest_text;  // characters, sign included
    unsigned tables;        // the TableParts its texts are looked up in
};

// Runs of signed longs take their leading digits, sign included, from the
// signed words (text/decimal_runs.hpp).
// clang-format off
constexpr WriterFacts kWriters[] = {
    // writer             radix            bits  signed  longest  tables
    {Writer::kSigned32,   Radix::kDecimal, 32,   true,   11,      kWordUnsignedTable | kWordSignedTable | kFiveDigitsTable},  // "-2147483648"
    {Writer::kUnsigned32, Radix::kDecimal, 32,   false,  10,      kWordUnsignedTable | kFiveDigitsTable},  // "4294967295"
    {Writer::kSigned16,   Radix::kDecimal, 16,   true,   6,       kWordSignedTable},                       // "-32768"
    {Writer::kUnsigned16, Radix::kDecimal, 16,   false,  5,       kWordUnsignedTable},                     // "65535"
    {Writer::kSigned8,    Radix::kDecimal, 8,    true,   4,       0},                                      // "-128"
    {Writer::kUnsigned8,  Radix::kDecimal, 8,    false,  3,       0},                                      // "255"
    {Writer::kHex16Lower, Radix::kHex,     16,   false,  4,       0},                                      // "ffff"
    {Writer::kHex16Upper, Radix::kHex,     16,   false,  4,       0},                                      // "FFFF"
    {Writer::kHex8Lower,  Radix::kHex,     8,    false,  2,       0},                                      // "ff"
    {Writer::kHex8Upper,  Radix::kHex,     8,    false,  2,       0},                                      // "FF"
    {Writer::kNothing,    Radix::kNone,    0,    false,  0,       0},
};
// clang-format on

// The longest text its radix, width and signedness make: the text buffers
// are sized by the column, so it may not fall short.
constexpr unsigned longest_text_of(const WriterFacts& w) {
    if (w.radix == Radix::kNone) return 0;
    if (w.radix == Radix::kHex) return w.bits / 4;
    const std::uint64_t largest = w.is_signed ? std::uint64_t{1} << (w.bits - 1) : (std::uint64_t{1} << w.bits) - 1;
    unsigned digits = 1;
    for (std::uint64_t v = largest; v >= 10; v /= 10) ++digits;
    return digits + (w.is_signed ? 1 : 0);
}
constexpr bool longest_texts_hold() {
    for (const WriterFacts& row : kWriters)
        if (row.longest_text != longest_text_of(row)) return false;
    return true;
}
static_assert(longest_texts_hold(), "each writer's longest text follows from its radix, width and sign");

static_assert(rows_follow_enum(kWriters, &WriterFacts::writer, kWriterCount),
              "kWriters has one row per Writer, in the order of the enum");

constexpr const WriterFacts& facts_of(Writer writer) { return kWriters[static_cast<std::size_t>(writer)]; }

constexpr unsigned longest_of_writers() {
    unsigned size = 0;
    for (const WriterFacts& row : kWriters)
        if (row.longest_text > size) size = row.longest_text;
    return size;
}
constexpr unsigned kLongestText = longest_of_writers();

constexpr const Letter& letter_of(Kind kind) { return kLetters[static_cast<std::size_t>(kind)]; }
constexpr unsigned size_of(Kind kind) { return static_cast<unsigned>(letter_of(kind).width); }

constexpr unsigned max_value_size() {
    unsigned size = 0;
    for (const Letter& row : kLetters)
        if (static_cast<unsigned>(row.width) > size) size = static_cast<unsigned>(row.width);
    return size;
}
constexpr unsigned kMaxValueSize = max_value_size();

// The row for a format character; the non-letter row for any other.
constexpr Kind kind_of(char c) {
    for (const Letter& row : kLetters)
        if (row.code == c && row.code != '\0') return row.kind;
    return Kind::kNotALetter;
}

// The letters that switch the byte order or the separator: they have no
// row, since they read nothing and write nothing.
constexpr bool is_mode_letter(char c) { return c == 'e' || c == 'E' || c == 's' || c == 'S'; }

// Any conversion letter a format may hold.
constexpr bool is_conversion_letter(char c) { return kind_of(c) != Kind::kNotALetter || is_mode_letter(c); }

}  // namespace qel32
