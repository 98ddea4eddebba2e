// The conversion letters: one row each, in one table. Everything else (the
// compiler, the engine's writers and dispatch) reads a letter's facts from
// here, so a new letter is a new row, a new kind and, if it writes a new
// kind of text, a new writer.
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

// Which text a value becomes. The engine maps each to its writer in a
// switch without a default.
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

constexpr bool rows_follow_kinds() {
    int i = 0;
    for (const Letter& row : kLetters)
        if (static_cast<int>(row.kind) != i++) return false;
    return i == kKindCount;
}
static_assert(rows_follow_kinds(), "kLetters has one row per Kind, in the order of the enum");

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

}  // namespace qel32
