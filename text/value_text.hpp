// One value's text, as the fast paths (fast_path.cpp, specialised per kind)
// and the reader loop (convert.cpp, through a table) both write it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "format/letters.hpp"
#include "format/program.hpp"
#include "text/number_text.hpp"

namespace qel32 {

// The text of a value that has already been cut to its part.
inline char* put_text(Writer writer, const NumberTables& t, std::uint32_t v, char* out) {
    switch (writer) {
    case Writer::kSigned32: return put_s32(t, v, out);
    case Writer::kUnsigned32: return put_u32(t, v, out);
    case Writer::kSigned16: return put_s16(t, static_cast<std::uint16_t>(v), out);
    case Writer::kUnsigned16: return put_u16(t, static_cast<std::uint16_t>(v), out);
    case Writer::kSigned8: return put_cell(t.byte_signed[v & 0xFF], out);
    case Writer::kUnsigned8: return put_cell(t.byte_unsigned[v & 0xFF], out);
    case Writer::kHex16Lower: return put_hex16(t.hex_lower, static_cast<std::uint16_t>(v), out);
    case Writer::kHex16Upper: return put_hex16(t.hex_upper, static_cast<std::uint16_t>(v), out);
    case Writer::kHex8Lower: return put_hex8(t.hex_lower, static_cast<std::uint8_t>(v), out);
    case Writer::kHex8Upper: return put_hex8(t.hex_upper, static_cast<std::uint8_t>(v), out);
    case Writer::kNothing: return out;
    }
    return out;
}

inline std::uint32_t part_of(Part part, std::uint32_t v) {
    switch (part) {
    case Part::kWhole: return v;
    case Part::kHighByte: return (v >> 8) & 0xFF;
    case Part::kLowByte: return v & 0xFF;
    }
    return v;
}

// With K fixed both switches fold away: one writer, inlined.
template <Kind K>
inline char* put_value(const NumberTables& t, std::uint32_t v, char* out) {
    constexpr Letter letter = letter_of(K);
    return put_text(letter.writer, t, part_of(letter.part, v), out);
}

// What follows a step's value: its separator, line end or both.
struct Trailer {
    std::uint32_t text;  // the step's trailer bytes, stored whole
    std::size_t size;
};

inline Trailer trailer_of(const Step& step) {
    static_assert(sizeof Trailer::text == sizeof step.trailer, "a trailer is stored in one go");
    Trailer trailer{0, step.trailer_size};
    std::memcpy(&trailer.text, step.trailer, sizeof trailer.text);
    return trailer;
}

// Stores all of the trailer's bytes, its size past `out` apart. Sizes 1 (a
// separator) and 2 (the line end) can be compiled in, which saves an add per
// value in a loop; 0 takes the size from the trailer. The trailer goes by
// value everywhere: through a reference it would be read again after every
// store.
template <unsigned Size = 0>
inline char* put_trailer(char* out, Trailer trailer) {
    std::memcpy(out, &trailer.text, sizeof trailer.text);
    return out + (Size != 0 ? Size : trailer.size);
}

inline char* put_trailer(const Step& step, char* out) { return put_trailer(out, trailer_of(step)); }

using ValueFn = char* (*)(const NumberTables&, std::uint32_t, char*);

template <int... I>
constexpr std::array<ValueFn, kKindCount> make_value_writers(std::integer_sequence<int, I...>) {
    return {&put_value<static_cast<Kind>(I)>...};
}
// put_value for each kind, indexed by the kind.
inline constexpr std::array<ValueFn, kKindCount> kValueWriters =
    make_value_writers(std::make_integer_sequence<int, kKindCount>{});

}  // namespace qel32
