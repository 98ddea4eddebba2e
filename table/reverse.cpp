#include "table/reverse.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "table/decimal_fields.hpp"
#include "table/hex_fields.hpp"
#include "table/line_ends.hpp"

namespace qel32 {
namespace {

constexpr std::size_t kDefaultBlock = std::size_t{1} << 20;
constexpr std::size_t kMinBytesBuffer = std::size_t{1} << 20;
// Table bytes a block of the reading on threads takes at a time.
constexpr std::size_t kRingBlock = std::size_t{512} << 10;
constexpr std::size_t kMaxBytesPerTextByte = 4;

// One value letter of the pass: how its field reads and where its bytes go.
struct Slot {
    std::int32_t low;            // decimal range
    std::uint32_t high;          //
    std::uint32_t zeros_before;  // skip-letter bytes since the previous value
    std::uint8_t width;          // bytes written
    std::uint8_t hex_digits;     // 0: decimal
    std::uint8_t shift;          // 8 for the upper byte of a word
    bool little_endian;
    std::uint32_t mask;  // the bits of the number the letter keeps
};

constexpr Slot slot_of(Kind kind, bool little_endian) {
    const Letter& letter = letter_of(kind);
    Slot slot{};
    slot.width = static_cast<std::uint8_t>(letter.width);
    slot.little_endian = little_endian;
    slot.shift = letter.part == Part::kHighByte ? 8 : 0;
    slot.mask = letter.part != Part::kWhole ? 0xFFU : letter.width == Width::kWord ? 0xFFFFU : 0xFFFFFFFFU;
    switch (letter.writer) {
    case Writer::kSigned32: slot.low = INT32_MIN, slot.high = INT32_MAX; break;
    case Writer::kUnsigned32: slot.low = 0, slot.high = UINT32_MAX; break;
    case Writer::kSigned16: slot.low = -32768, slot.high = 32767; break;
    case Writer::kUnsigned16: slot.low = 0, slot.high = 65535; break;
    case Writer::kSigned8: slot.low = -128, slot.high = 127; break;
    case Writer::kUnsigned8: slot.low = 0, slot.high = 255; break;
    case Writer::kHex16Lower:
    case Writer::kHex16Upper: slot.hex_digits = 4; break;
    case Writer::kHex8Lower:
    case Writer::kHex8Upper: slot.hex_digits = 2; break;
    case Writer::kNothing: break;
    }
    return slot;
}

inline bool is_separator(char c) { return c == '\t' || c == ','; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline const char* skip_blanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// Bytes readable past the last table byte: a field's first 8 bytes are
// loaded at once, and the 64 bytes where a line may end.
constexpr std::size_t kSlack = 64;
// And before the first, 0: the byte before an empty line is looked at, and
// the 16 bytes that end where a line's field ends.
constexpr std::size_t kFront = 16;

// Each block's text in the ring, with the bytes around it.
constexpr std::size_t ring_text_capacity(std::size_t block_text, std::size_t max_line) {
    return kFront + block_text + max_line + 1 + kSlack;
}

// The first byte lowest, whatever the processor's order; compilers make it
// one load where that is the order.
inline std::uint64_t load8(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
           std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
           std::uint64_t{b[7]} << 56;
}

// 10 to the number of digits in the second word of a field, 1 to 8.
constexpr std::uint64_t kPowersOf10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Eight digit values, the first in the lowest byte, as one number: pairs,
// fours and eights of digits joined.
inline std::uint64_t eight_digits(std::uint64_t y) {
    y = (y * 2561) >> 8 & 0x00FF00FF00FF00FFU;
    y = (y * 6553601) >> 16 & 0x0000FFFF0000FFFFU;
    return (y * 42949672960001U) >> 32;
}

// For eight bytes less '0' each: the top bit of every byte that was no
// digit. No borrow or carry reaches a byte from the digits below it.
inline std::uint64_t not_digits(std::uint64_t x) { return (x | (x + 0x7676767676767676U)) & 0x8080808080808080U; }

inline unsigned char* store(unsigned char* out, std::uint32_t bits, const Slot& slot) {
    switch (slot.width) {
    case 1: *out = static_cast<unsigned char>(bits); return out + 1;
    case 2: {
        // A byte letter of a word: its byte in its half, the other half 0.
        const std::uint32_t word = (bits & slot.mask) << slot.shift;
        out[slot.little_endian ? 0 : 1] = static_cast<unsigned char>(word);
        out[slot.little_endian ? 1 : 0] = static_cast<unsigned char>(word >> 8);
        return out + 2;
    }
    default:
        for (int i = 0; i < 4; ++i) out[slot.little_endian ? i : 3 - i] = static_cast<unsigned char>(bits >> (8 * i));
        return out + 4;
    }
}

// What the digit readers give for a text that is no number: more than any
// letter takes, so the range check refuses it.
constexpr std::uint64_t kNoNumber = ~std::uint64_t{0};

// Nine to sixteen digits in [s, s + n), two words of them.
[[gnu::always_inline]] inline std::uint64_t nine_to_sixteen_digits(const char* s, std::ptrdiff_t n) {
    const std::uint64_t x = load8(s) - 0x3030303030303030U;
    const std::uint64_t more = load8(s + 8) - 0x3030303030303030U;
    const std::uint64_t kept = ~std::uint64_t{0} >> (64 - 8 * (n - 8));
    if ((not_digits(x) | (not_digits(more) & kept)) != 0) return kNoNumber;
    return eight_digits(x) * kPowersOf10[n - 8] + eight_digits(more << (64 - 8 * (n - 8)));
}

// Nine digits or more (a long's, or leading zeros), or none, in
// [s, s + n). Out of line so that the code made for each letter stays
// small; its value in registers, so that calling it costs that code no
// stack.
[[gnu::noinline]] std::uint64_t long_digits(const char* s, std::ptrdiff_t n) {
    if (n <= 0) return kNoNumber;
    if (n <= 16) return nine_to_sixteen_digits(s, n);
    while (n > 0 && *s == '0') ++s, --n;
    if (n > 10) return kNoNumber;
    std::uint64_t v = 0;
    for (; n > 0; ++s, --n) {
        const unsigned d = static_cast<unsigned>(*s - '0');
        if (d >= 10) return kNoNumber;
        v = v * 10 + d;
    }
    return v;
}

// A field's text [s, e) that is its number and nothing else, its bits as
// the letter stores them; false for anything else. kSlack bytes follow the
// table's last one. Always made inside each letter's code, where the slot
// is a constant: left to itself the compiler made one shared copy for all
// letters once their loops grew.
[[gnu::always_inline]] inline bool read_exact(const char* s, const char* e, const Slot& slot, std::uint32_t& bits) {
    if (slot.hex_digits != 0) {
        const std::ptrdiff_t n = e - s;
        if (n < 1 || n > slot.hex_digits) return false;
        std::uint32_t v = 0;
        unsigned seen = 0;  // 16 in it once a byte is no hex digit
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const unsigned h = kHexDigitValues.value[static_cast<unsigned char>(s[i])];
            seen |= h;
            v = v << 4 | h;
        }
        bits = v;
        return seen < 16;
    }
    const bool negative = *s == '-';
    // '+' and '-' differ in one bit; no branch, as random signs would miss.
    s += static_cast<std::ptrdiff_t>(((static_cast<unsigned char>(*s) - unsigned{'+'}) & ~2U) == 0);
    const std::ptrdiff_t n = e - s;
    std::uint64_t v;
    if (static_cast<std::size_t>(n - 1) < 8) {
        // Each digit becomes its value; the bytes past the field are not
        // looked at.
        const std::uint64_t x = load8(s) - 0x3030303030303030U;
        const std::uint64_t kept = ~std::uint64_t{0} >> (64 - 8 * n);
        if ((not_digits(x) & kept) != 0) return false;
        // The digits at the top, zeros as leading digits below them.
        v = eight_digits(x << (64 - 8 * n));
    } else if (slot.width == 4 && static_cast<std::size_t>(n - 9) < 8) {
        // A long's nine or ten digits, its common length: in the letter's
        // own code.
        v = nine_to_sixteen_digits(s, n);
    } else {
        v = long_digits(s, n);
    }
    // The range as its high end, moved for a negative number, without a
    // branch: random data has random signs.
    const std::uint64_t limit =
        std::uint64_t{slot.high} +
        ((std::uint64_t{0} - negative) & (std::uint64_t(-std::int64_t{slot.low}) - std::uint64_t{slot.high}));
    const std::uint64_t minus = 0 - std::uint64_t{negative};
    bits = static_cast<std::uint32_t>((v ^ minus) - minus);
    return v <= limit;
}

// Lines the scalar loops read once a vector path stopped: the group it
// refused; where it took none, more, so that a table it never takes does
// not pay for a try every four lines.
constexpr std::size_t scalar_lines_after(std::size_t taken) { return taken == 0 ? 64 : 4; }

constexpr DecimalLetter decimal_letter(const Slot& slot) {
    return {slot.high,         static_cast<std::uint32_t>(-std::int64_t{slot.low}), slot.mask, slot.shift, slot.width,
            slot.little_endian};
}

// Lines of one field: each line's end comes from a mask of 64 bytes'
// line ends, so the next line is found without waiting for the field
// before it, and the processor reads lines side by side. Where the
// processor has a vector path for the letter, lines go to it several at a
// time, and only a group it refuses is read here, a line at a time.
template <Kind K, bool Little>
const char* one_field_loop(const char* p, const char* end, unsigned char* bytes, std::size_t room,
                           std::size_t& filled) {
    constexpr Slot kSlot = slot_of(K, Little);
    constexpr DecimalLetter kLetter = decimal_letter(kSlot);
    constexpr bool kLanes = kSlot.hex_digits == 0 && lanes_take(kLetter);
    unsigned char* out = bytes + filled;
    unsigned char* const last = bytes + room;
    while (p != end && out <= last) {
        std::size_t lines = ~std::size_t{0};
        if constexpr (kLanes) {
            const std::size_t taken =
                read_decimal_lines(p, end, out, static_cast<std::size_t>(last - out) / kSlot.width + 1, kLetter);
            if (p == end || out > last) break;
            lines = scalar_lines_after(taken);
        }
        const char* base = p;
        std::uint64_t ends = line_ends(base);
        for (; lines != 0 && p != end && out <= last; --lines) {
            // A '\n' ends [p, end), so no mask is looked for past it.
            while (ends == 0) {
                base += 64;
                ends = line_ends(base);
            }
            const char* const line_end = base + __builtin_ctzll(ends);
            ends &= ends - 1;
            // The field without the CR; a line with anything more goes to the
            // general reading. Before an empty first line stands a 0.
            const char* const e = line_end - static_cast<std::ptrdiff_t>(line_end[-1] == '\r');
            std::uint32_t bits = 0;
            if (!read_exact(p, e, kSlot, bits)) goto done;
            out = store(out, bits, kSlot);
            p = line_end + 1;
        }
    }
done:
    filled = static_cast<std::size_t>(out - bytes);
    return p;
}

// The field ends from `from` on, found 64 bytes at a time, the next one
// lowest: where each field stands is known before the one before it is
// read. Asked for no end past the last '\n' of the lines read, since each
// line's reading stops at its first; kSlack bytes follow that one.
struct FieldCursor {
    const char* base;
    std::uint64_t ends;

    explicit FieldCursor(const char* from) : base(from), ends(field_ends(from)) {}

    const char* next() {
        while (ends == 0) {
            base += 64;
            ends = field_ends(base);
        }
        const char* const e = base + __builtin_ctzll(ends);
        ends &= ends - 1;
        return e;
    }
};

// The end of a line's last field [s, e), `e` its field end: the field's text
// without a CR, and `next` past the line; null when the line goes on. A
// separator after the last field is the empty field it leaves.
[[gnu::always_inline]] inline const char* last_field_end(const char* e, FieldCursor& ends, const char*& next) {
    if (*e != '\n') {
        const char* const n = ends.next();
        if (*n != '\n' || n - e > 2 || (n - e == 2 && e[1] != '\r')) return nullptr;
        next = n + 1;
        return e;
    }
    next = e + 1;
    return e - static_cast<std::ptrdiff_t>(e[-1] == '\r');
}

// A line's first field, past its offset with `offsets`; null when the line
// has no field after it.
[[gnu::always_inline]] inline const char* first_field(const char* p, FieldCursor& ends, bool offsets) {
    if (!offsets) return p;
    const char* const e = ends.next();
    return *e == '\n' ? nullptr : e + 1;
}

struct Plan;

// Lines as the forward conversion writes them, each a whole pass: read from
// `p` up to `end`, until more than `room` bytes are filled from `bytes`, or
// up to the first line that is anything else, which the general reading
// then takes; returns where it stopped.
using LinesReader = const char* (*)(const char* p, const char* end, unsigned char* bytes, std::size_t room,
                                    const Plan& plan, bool offsets, std::size_t& filled);

// A field of one letter and byte order: its text [s, e) read and stored.
using FieldReader = bool (*)(const char* s, const char* e, unsigned char* out);

template <Kind K, bool Little>
bool read_field(const char* s, const char* e, unsigned char* out) {
    constexpr Slot kSlot = slot_of(K, Little);
    std::uint32_t bits = 0;
    if (!read_exact(s, e, kSlot, bits)) return false;
    store(out, bits, kSlot);
    return true;
}

struct Field {
    FieldReader read;
    std::uint32_t zeros_before;
    std::uint32_t width;
};

struct Plan {
    std::vector<Slot> slots;
    std::vector<Field> fields;  // the same values, for lines as written
    LinesReader lines = nullptr;
    bool hex_table = false;          // sixteen two-digit hex numbers
    std::size_t trailing_zeros = 0;  // skip-letter bytes after the last value
    std::size_t pass_bytes = 0;
    std::size_t value_bytes = 0;  // of them, the values'
    // The values, for the vector path of lines of several fields; empty
    // when one of them is none it takes.
    std::vector<LaneField> lane_fields;
};

// One letter and byte order, any number of values: the whole line loop
// made for them.
template <Kind K, bool Little>
const char* uniform_loop(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                         bool offsets, std::size_t& filled, std::size_t lines) {
    constexpr Slot kSlot = slot_of(K, Little);
    const std::size_t values = plan.slots.size();
    unsigned char* out = bytes + filled;
    unsigned char* const last = bytes + room;
    FieldCursor ends(p);
    for (; lines != 0 && p != end && out <= last; --lines) {
        const char* s = first_field(p, ends, offsets);
        if (s == nullptr) break;
        unsigned char* o = out;
        for (std::size_t i = 1; i < values; ++i) {
            const char* const e = ends.next();
            std::uint32_t bits = 0;
            if (*e == '\n' || !read_exact(s, e, kSlot, bits)) goto done;
            o = store(o, bits, kSlot);
            s = e + 1;
        }
        {
            const char* next = nullptr;
            const char* const e = last_field_end(ends.next(), ends, next);
            std::uint32_t bits = 0;
            if (e == nullptr || !read_exact(s, e, kSlot, bits)) break;
            store(o, bits, kSlot);
            p = next;
        }
        out += values * kSlot.width;
    }
done:
    filled = static_cast<std::size_t>(out - bytes);
    return p;
}

// Any format: a field at a time, each by its letter's code.
const char* mixed_loop(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                       bool offsets, std::size_t& filled, std::size_t lines) {
    unsigned char* out = bytes + filled;
    unsigned char* const last = bytes + room;
    const Field* const first = plan.fields.data();
    const Field* const final = first + plan.fields.size() - 1;
    FieldCursor ends(p);
    for (; lines != 0 && p != end && out <= last; --lines) {
        const char* s = first_field(p, ends, offsets);
        if (s == nullptr) break;
        unsigned char* o = out;
        const char* next = nullptr;
        for (const Field* field = first;; ++field) {
            if (field->zeros_before != 0) {
                std::memset(o, 0, field->zeros_before);
                o += field->zeros_before;
            }
            const char* e = ends.next();
            if (field == final) {
                e = last_field_end(e, ends, next);
                if (e == nullptr || !field->read(s, e, o)) goto done;
                o += field->width;
                break;
            }
            if (*e == '\n' || !field->read(s, e, o)) goto done;
            o += field->width;
            s = e + 1;
        }
        if (plan.trailing_zeros != 0) std::memset(o, 0, plan.trailing_zeros);
        p = next;
        out += plan.pass_bytes;
    }
done:
    filled = static_cast<std::size_t>(out - bytes);
    return p;
}

// A loop over lines of several fields, reading at most `lines` of them.
using LinesLoop = const char* (*)(const char* p, const char* end, unsigned char* bytes, std::size_t room,
                                  const Plan& plan, bool offsets, std::size_t& filled, std::size_t lines);

// Lines of several fields: four at a time to the vector path where the
// processor has one and the plan's letters allow; the lines of a group it
// refuses to `loop`, then the vector path again.
const char* read_records(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                         bool offsets, std::size_t& filled, LinesLoop loop) {
    constexpr std::size_t kAll = ~std::size_t{0};
    if (plan.lane_fields.empty()) return loop(p, end, bytes, room, plan, offsets, filled, kAll);
    const RecordLayout layout{plan.lane_fields.data(), plan.lane_fields.size(), plan.pass_bytes, offsets,
                              plan.pass_bytes != plan.value_bytes};
    unsigned char* const last = bytes + room;
    while (p != end && filled <= room) {
        unsigned char* out = bytes + filled;
        const std::size_t taken =
            read_record_lines(p, end, out, static_cast<std::size_t>(last - out) / plan.pass_bytes + 1, layout);
        filled = static_cast<std::size_t>(out - bytes);
        if (p == end || filled > room) break;
        const std::size_t lines = scalar_lines_after(taken);
        const std::size_t before = filled;
        p = loop(p, end, bytes, room, plan, offsets, filled, lines);
        if ((filled - before) / plan.pass_bytes < lines) break;
    }
    return p;
}

template <Kind K, bool Little>
const char* read_uniform_lines(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                               bool offsets, std::size_t& filled) {
    if (plan.slots.size() == 1 && !offsets) return one_field_loop<K, Little>(p, end, bytes, room, filled);
    return read_records(p, end, bytes, room, plan, offsets, filled, &uniform_loop<K, Little>);
}

const char* read_mixed_lines(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                             bool offsets, std::size_t& filled) {
    return read_records(p, end, bytes, room, plan, offsets, filled, &mixed_loop);
}

// The code made for one letter and byte order.
struct LetterCode {
    FieldReader field;
    LinesReader lines;
};

template <Kind K>
LetterCode code_for(bool little_endian) {
    if (little_endian) return {&read_field<K, true>, &read_uniform_lines<K, true>};
    return {&read_field<K, false>, &read_uniform_lines<K, false>};
}

LetterCode code_of(Kind kind, bool little_endian) {
    switch (kind) {
    case Kind::kLongSigned: return code_for<Kind::kLongSigned>(little_endian);
    case Kind::kLongUnsigned: return code_for<Kind::kLongUnsigned>(little_endian);
    case Kind::kWordSigned: return code_for<Kind::kWordSigned>(little_endian);
    case Kind::kWordUnsigned: return code_for<Kind::kWordUnsigned>(little_endian);
    case Kind::kHighByteSigned: return code_for<Kind::kHighByteSigned>(little_endian);
    case Kind::kHighByteUnsigned: return code_for<Kind::kHighByteUnsigned>(little_endian);
    case Kind::kLowByteSigned: return code_for<Kind::kLowByteSigned>(little_endian);
    case Kind::kLowByteUnsigned: return code_for<Kind::kLowByteUnsigned>(little_endian);
    case Kind::kHexWordLower: return code_for<Kind::kHexWordLower>(little_endian);
    case Kind::kHexWordUpper: return code_for<Kind::kHexWordUpper>(little_endian);
    case Kind::kByteSigned: return code_for<Kind::kByteSigned>(little_endian);
    case Kind::kByteUnsigned: return code_for<Kind::kByteUnsigned>(little_endian);
    case Kind::kHexByteLower: return code_for<Kind::kHexByteLower>(little_endian);
    case Kind::kHexByteUpper: return code_for<Kind::kHexByteUpper>(little_endian);
    case Kind::kSkipWord:
    case Kind::kSkipByte:
    case Kind::kNotALetter: break;
    }
    return {nullptr, nullptr};
}

Plan plan_of(const Program& program) {
    Plan plan;
    std::uint32_t zeros = 0;
    std::uint32_t at = 0;
    for (const Step& step : program.steps) {
        if (letter_of(step.kind).writer == Writer::kNothing) {
            zeros += size_of(step.kind);
            continue;
        }
        Slot slot = slot_of(step.kind, step.little_endian);
        slot.zeros_before = zeros;
        plan.slots.push_back(slot);
        plan.fields.push_back({code_of(step.kind, step.little_endian).field, zeros, slot.width});
        at += zeros;
        plan.lane_fields.push_back({decimal_letter(slot), slot.hex_digits, at});
        at += slot.width;
        plan.value_bytes += slot.width;
        zeros = 0;
    }
    const bool lanes = plan.lane_fields.size() <= kMaxLaneFields &&
                       std::all_of(plan.lane_fields.begin(), plan.lane_fields.end(),
                                   [](const LaneField& field) { return lanes_take(field); });
    if (!lanes) plan.lane_fields.clear();
    plan.trailing_zeros = zeros;
    plan.pass_bytes = program.pass_bytes;
    const Step& first = program.steps.front();
    bool uniform = zeros == 0;
    for (const Step& step : program.steps)
        uniform = uniform && step.kind == first.kind && step.little_endian == first.little_endian;
    plan.lines = uniform ? code_of(first.kind, first.little_endian).lines : &read_mixed_lines;
    plan.hex_table = plan.slots.size() == 16 && zeros == 0;
    for (const Slot& slot : plan.slots)
        plan.hex_table = plan.hex_table && slot.hex_digits == 2 && slot.zeros_before == 0;
    return plan;
}

// One line from `p`, which a '\n' ends: its values go to `out`. Returns how
// many values it held, with `p` past its end and `out` past its bytes, or -1
// when the line is no pass of the format.
inline int read_line(const char*& line, unsigned char*& bytes, const Plan& plan, bool offsets) {
    const char* p = line;
    unsigned char* out = bytes;
    if (offsets) {
        while (!is_separator(*p) && !is_line_end(*p)) ++p;
        if (is_separator(*p)) ++p;
    }
    const Slot* slot = plan.slots.data();
    const Slot* const end = slot + plan.slots.size();
    for (;;) {
        p = skip_blanks(p);
        // An empty line, or the empty field the last separator leaves.
        if (is_line_end(*p)) break;
        if (slot == end) return -1;
        // The field runs to the first blank, separator or line end.
        const char* e = p;
        while (*e != ' ' && !is_separator(*e) && !is_line_end(*e)) ++e;
        std::uint32_t bits = 0;
        if (!read_exact(p, e, *slot, bits)) return -1;
        p = e;
        if (slot->zeros_before != 0) {
            std::memset(out, 0, slot->zeros_before);
            out += slot->zeros_before;
        }
        out = store(out, bits, *slot);
        ++slot;
        p = skip_blanks(p);
        if (is_separator(*p)) {
            ++p;
            continue;
        }
        if (!is_line_end(*p)) return -1;
        break;
    }
    if (*p == '\r' && *++p != '\n') return -1;
    line = p + 1;
    if (slot == end && plan.trailing_zeros != 0) {
        std::memset(out, 0, plan.trailing_zeros);
        out += plan.trailing_zeros;
    }
    bytes = out;
    return static_cast<int>(slot - plan.slots.data());
}

bool stopped(const ReverseOptions& options) { return options.stop != nullptr && options.stop->requested(); }

// The last '\n' in [from, to), or null.
const char* last_line_end(const char* from, const char* to) {
    while (to != from)
        if (*--to == '\n') return to;
    return nullptr;
}

// Where the reading of a run of lines stands.
struct Lines {
    std::uint64_t line = 0;     // lines read
    std::uint64_t pending = 0;  // the first that held less than a pass
    std::uint64_t bad = 0;      // the first line in error, when one is
    std::size_t filled = 0;     // bytes written
    std::size_t committed = 0;  // of them, those of lines known good
    bool any_values = false;    // a line held a value or was bad
    std::uint64_t line_by_line = 0;
};

// Reads the complete lines in [p, end) into `bytes`, from lines.filled on:
// up to `end`, up to a bad line, or until more than `room` bytes are
// filled; returns where it stopped.
const char* read_lines(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                       bool offsets, Lines& lines) {
    const std::size_t values = plan.slots.size();
    while (p != end && lines.filled <= room) {
        if (plan.hex_table && !offsets && lines.pending == 0) {
            // As many lines as the bytes' room takes, the last one past it.
            unsigned char* out = bytes + lines.filled;
            const std::size_t count = read_hex_table(p, end, out, (room - lines.filled) / 16 + 1);
            if (count != 0) {
                lines.line += count;
                lines.committed = lines.filled = static_cast<std::size_t>(out - bytes);
                lines.any_values = true;
            }
            if (p == end || lines.filled > room) break;
        }
        if (lines.pending == 0) {
            // Counted by their bytes: each took a whole pass. After the hex
            // table's reading, one line, then that reading again.
            const bool after_hex = plan.hex_table && !offsets;
            const std::size_t before = lines.filled;
            p = plan.lines(p, end, bytes, after_hex ? lines.filled : room, plan, offsets, lines.filled);
            if (lines.filled != before) {
                const std::size_t count = (lines.filled - before) / plan.pass_bytes;
                lines.line += count;
                if (after_hex) lines.line_by_line += count;
                lines.committed = lines.filled;
                lines.any_values = true;
            }
            if (p == end || lines.filled > room) break;
        }
        unsigned char* out = bytes + lines.filled;
        ++lines.line;
        ++lines.line_by_line;
        const int count = read_line(p, out, plan, offsets);
        if (count != 0) lines.any_values = true;
        if (count < 0 || (lines.pending != 0 && count > 0)) {
            lines.bad = lines.pending != 0 ? lines.pending : lines.line;
            return p;
        }
        lines.filled = static_cast<std::size_t>(out - bytes);
        if (lines.pending != 0) continue;
        if (static_cast<std::size_t>(count) == values) lines.committed = lines.filled;
        else lines.pending = lines.line;
    }
    return p;
}

// Adds the table's bytes from `table` to `text` + `have`, at most `size`;
// false when the read failed.
bool read_more(ByteSource& table, char* text, std::size_t& have, std::size_t size, bool& at_end) {
    const std::ptrdiff_t n = table.read(reinterpret_cast<unsigned char*>(text) + have, size);
    if (n < 0) return false;
    have += static_cast<std::size_t>(n);
    at_end = n == 0;
    // What the loads past the end see: defined, and no digit.
    std::memset(text + have, 0, kSlack + 1);
    return true;
}

// Where the complete lines of `text` end, after the bytes read up to `have`
// of which `scanned` were known to hold no line end: past the last '\n',
// with one put after a last line that has none; `text` when no line is
// complete yet. `too_long` when the first line is longer than any table's.
std::size_t complete_lines(char* text, std::size_t scanned, std::size_t& have, bool at_end, std::size_t max_line,
                           bool& too_long) {
    const char* last = last_line_end(text + scanned, text + have);
    if (at_end && have != 0 && last != text + have - 1) {
        text[have++] = '\n';
        last = text + have - 1;
    }
    const char* const first_end =
        last == nullptr ? text + have : std::find(static_cast<const char*>(text + scanned), last + 1, '\n');
    too_long = first_end - text > static_cast<std::ptrdiff_t>(max_line);
    return last == nullptr ? 0 : static_cast<std::size_t>(last + 1 - text);
}

class Reader {
public:
    Reader(ByteSource& table, ByteSink& sink, const Plan& plan, const ReverseOptions& options, ReverseMemory& memory)
        : table_(table), sink_(sink), plan_(plan), options_(options), memory_(memory) {}

    ReverseResult run();

private:
    // Writes the bytes of the lines known good; keeps the rest.
    bool flush_committed();

    ByteSource& table_;
    ByteSink& sink_;
    const Plan& plan_;
    const ReverseOptions& options_;
    ReverseMemory& memory_;
    Lines lines_;
};

bool Reader::flush_committed() {
    if (lines_.committed != 0) {
        unsigned char* const bytes = memory_.bytes.get();
        if (!sink_.write(reinterpret_cast<const char*>(bytes), lines_.committed)) return false;
        std::memmove(bytes, bytes + lines_.committed, lines_.filled - lines_.committed);
        lines_.filled -= lines_.committed;
        lines_.committed = 0;
    }
    return true;
}

ReverseResult Reader::run() {
    char* const text = memory_.table.get() + kFront;
    const std::size_t block = memory_.table_size - memory_.max_line - 1;
    const std::size_t room = memory_.bytes_size - plan_.pass_bytes;
    std::size_t have = 0;  // table bytes in `text`, from a line's start
    bool at_end = false;
    const auto stop = [this](ReverseStop reason) {
        if (!flush_committed()) return ReverseResult{ReverseStop::kOutputLost, 0};
        return ReverseResult{reason, lines_.bad};
    };
    while (!at_end) {
        if (stopped(options_)) return {ReverseStop::kStopped, 0};
        const std::size_t scanned = have;
        if (!read_more(table_, text, have, std::min(block, memory_.table_size - 1 - have), at_end))
            return stopped(options_) ? ReverseResult{ReverseStop::kStopped, 0} : stop(ReverseStop::kReadFailed);
        bool too_long = false;
        const std::size_t complete = complete_lines(text, scanned, have, at_end, memory_.max_line, too_long);
        if (too_long) {
            lines_.bad = lines_.pending != 0 ? lines_.pending : lines_.line + 1;
            return stop(ReverseStop::kBadLine);
        }
        for (const char* p = text; p != text + complete;) {
            p = read_lines(p, text + complete, memory_.bytes.get(), room, plan_, options_.offsets, lines_);
            if (lines_.bad != 0) return stop(ReverseStop::kBadLine);
            if (p != text + complete && !flush_committed()) return {ReverseStop::kOutputLost, 0};
        }
        have -= complete;
        std::memmove(text, text + complete, have);
    }
    // A short last line is a pass cut off by the end of the input.
    lines_.committed = lines_.filled;
    if (stopped(options_)) return {ReverseStop::kStopped, 0};
    if (!flush_committed()) return {ReverseStop::kOutputLost, 0};
    return {ReverseStop::kEndOfTable, 0, lines_.line_by_line};
}

// The most bytes a table text of `size` bytes can stand for: a line of k
// values takes 2k bytes at least (a digit and a separator or line end
// each), and the last line may lack its line end.
std::size_t most_bytes(const Plan& plan, std::size_t size) {
    std::size_t through = 0;
    double per_text_byte = 0;
    for (std::size_t k = 0; k < plan.slots.size(); ++k) {
        through += plan.slots[k].zeros_before + plan.slots[k].width;
        const std::size_t line = k + 1 == plan.slots.size() ? through + plan.trailing_zeros : through;
        per_text_byte = std::max(per_text_byte, static_cast<double>(line) / static_cast<double>(2 * (k + 1)));
    }
    return static_cast<std::size_t>(static_cast<double>(size) * per_text_byte) + 2 * plan.pass_bytes;
}

// The reading on threads, for tables that stand for about as many bytes as
// they hold: each thread in turn reads the next block of whole lines (one
// at a time, in order, since a line may cross reads), turns a block read
// into bytes, or writes the blocks turned, in order. Blocks know nothing of
// the lines before them; the writer carries the line count and a short
// line that must stay the last across them.
//
// Under `mutex_`: every block's state, next_read_, next_write_, reading_,
// writing_, at_end_, done_ and result_. The reader alone touches carry_ and
// a block it fills; the writer alone line_, pending_ and held_; a block's
// text and bytes belong to whoever set its state last.
class ParallelReader {
public:
    ParallelReader(ByteSource& table, ByteSink& sink, const Plan& plan, const ReverseOptions& options,
                   ReverseMemory& memory)
        : table_(table), sink_(sink), plan_(plan), options_(options), memory_(memory), ring_(memory.blocks) {
        const std::size_t text_capacity = ring_text_capacity(memory.block_text, memory.max_line);
        for (std::size_t i = 0; i < ring_.size(); ++i) {
            ring_[i].text = memory.ring_text.get() + i * text_capacity + kFront;
            ring_[i].bytes = memory.ring_bytes.get() + i * memory.block_bytes;
        }
        // The carry needs no room of its own: a partial line waits at the
        // end of the block just read, copied out before that block is
        // handed on.
    }

    ReverseResult run(unsigned threads);

private:
    enum class State { kFree, kRead, kTurning, kTurned };
    struct Block {
        char* text = nullptr;
        unsigned char* bytes = nullptr;
        std::size_t size = 0;  // its complete lines
        Lines lines;
        bool too_long = false;     // its first line is longer than any table's
        bool read_failed = false;  // the table could not be read
        bool last = false;
        State state = State::kFree;
    };

    void work();
    // Fills `block` from the carry and the table, up to its last complete line.
    void read_block(Block& block);
    // Writes a block turned into bytes; false once nothing more is to come.
    bool write_block(Block& block);

    ByteSource& table_;
    ByteSink& sink_;
    const Plan& plan_;
    const ReverseOptions& options_;
    ReverseMemory& memory_;
    std::vector<Block> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_read_ = 0;
    std::uint64_t next_write_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool at_end_ = false;
    bool done_ = false;
    ReverseResult result_{ReverseStop::kEndOfTable, 0};
    // The reader's: the partial line after the last block read.
    const char* carry_ = nullptr;
    std::size_t carry_size_ = 0;
    // The writer's.
    std::uint64_t line_ = 0;
    std::uint64_t pending_ = 0;
    std::uint64_t line_by_line_ = 0;
    std::vector<unsigned char> held_;  // the bytes of the pending line
};

void ParallelReader::read_block(Block& block) {
    const std::size_t capacity = memory_.block_text + memory_.max_line + 1;
    block.lines = Lines{};
    block.size = 0;
    block.too_long = block.read_failed = block.last = false;
    std::size_t have = carry_size_;
    if (have != 0) std::memcpy(block.text, carry_, have);
    for (bool at_end = false;;) {
        const std::size_t scanned = have;
        if (!read_more(table_, block.text, have, std::min(memory_.block_text, capacity - 1 - have), at_end)) {
            block.read_failed = block.last = true;
            return;
        }
        block.size = complete_lines(block.text, scanned, have, at_end, memory_.max_line, block.too_long);
        // The first line is the one too long: the block holds none.
        if (block.too_long) block.size = 0;
        block.last = at_end || block.too_long;
        if (block.size != 0 || block.last) break;
    }
    carry_ = block.text + block.size;
    carry_size_ = have - block.size;
}

bool ParallelReader::write_block(Block& block) {
    const auto stop = [this](ReverseStop reason, std::uint64_t line) {
        result_ = {reason, line};
        return false;
    };
    if (pending_ != 0) {
        if (block.lines.any_values || block.too_long) return stop(ReverseStop::kBadLine, pending_);
    } else {
        if (block.lines.committed != 0 &&
            !sink_.write(reinterpret_cast<const char*>(block.bytes), block.lines.committed))
            return stop(ReverseStop::kOutputLost, 0);
        if (block.lines.bad != 0) return stop(ReverseStop::kBadLine, line_ + block.lines.bad);
        if (block.lines.pending != 0) {
            pending_ = line_ + block.lines.pending;
            held_.assign(block.bytes + block.lines.committed, block.bytes + block.lines.filled);
        }
        if (block.too_long) return stop(ReverseStop::kBadLine, pending_ != 0 ? pending_ : line_ + block.lines.line + 1);
    }
    line_ += block.lines.line;
    line_by_line_ += block.lines.line_by_line;
    if (block.read_failed) return stop(ReverseStop::kReadFailed, 0);
    if (!block.last) return true;
    // A short last line is a pass cut off by the end of the input.
    if (!held_.empty() && !sink_.write(reinterpret_cast<const char*>(held_.data()), held_.size()))
        return stop(ReverseStop::kOutputLost, 0);
    stop(ReverseStop::kEndOfTable, 0);
    result_.line_by_line = line_by_line_;
    return false;
}

void ParallelReader::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t ring = ring_.size();
    while (!done_) {
        if (stopped(options_)) {
            result_ = {ReverseStop::kStopped, 0};
            done_ = true;
            break;
        }
        Block& next = ring_[next_write_ % ring];
        if (!writing_ && next_write_ < next_read_ && next.state == State::kTurned) {
            writing_ = true;
            lock.unlock();
            const bool more = write_block(next);
            lock.lock();
            writing_ = false;
            next.state = State::kFree;
            ++next_write_;
            if (!more) done_ = true;
            changed_.notify_all();
            continue;
        }
        Block* read = nullptr;
        for (std::uint64_t k = next_write_; k < next_read_ && read == nullptr; ++k)
            if (ring_[k % ring].state == State::kRead) read = &ring_[k % ring];
        if (read != nullptr) {
            read->state = State::kTurning;
            lock.unlock();
            if (!read->read_failed)
                read_lines(read->text, read->text + read->size, read->bytes, memory_.block_bytes, plan_,
                           options_.offsets, read->lines);
            lock.lock();
            read->state = State::kTurned;
            changed_.notify_all();
            continue;
        }
        if (!reading_ && !at_end_ && next_read_ - next_write_ < ring) {
            reading_ = true;
            Block& block = ring_[next_read_ % ring];
            lock.unlock();
            read_block(block);
            lock.lock();
            reading_ = false;
            block.state = State::kRead;
            at_end_ = block.last;
            ++next_read_;
            changed_.notify_all();
            continue;
        }
        changed_.wait(lock);
    }
    changed_.notify_all();
}

ReverseResult ParallelReader::run(unsigned threads) {
    held_.reserve(plan_.pass_bytes);
    std::vector<std::thread> helpers;
    try {
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads do the same work.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (stopped(options_)) return {ReverseStop::kStopped, 0};
    return result_;
}

}  // namespace

bool reversible(const Program& program) {
    if (program.ends_in_not_a_letter) return false;
    for (const Step& step : program.steps)
        if (letter_of(step.kind).writer != Writer::kNothing) return true;
    return false;
}

ReverseMemory prepare_reverse(const Program& program, const ReverseOptions& options) noexcept {
    ReverseMemory memory;
    const std::size_t max_line = options.max_line;
    memory.max_line = max_line;
    // Every line longer than max_line crosses a read, where it is seen.
    const std::size_t block = std::min(options.block_size != 0 ? options.block_size : kDefaultBlock, max_line);
    // A line as long as the longest, what a read adds, and the '\n' put
    // after a last line that has none.
    memory.table_size = max_line + block + 1;
    // Flushed when full: as large as a few reads' bytes at most.
    memory.bytes_size = std::max(std::min(kMinBytesBuffer, 4 * block), 4 * program.pass_bytes);
    memory.table.reset(new (std::nothrow) char[kFront + memory.table_size + kSlack]);
    memory.bytes.reset(new (std::nothrow) unsigned char[memory.bytes_size]);
    memory.usable = memory.table != nullptr && memory.bytes != nullptr;
    if (memory.table != nullptr) std::memset(memory.table.get(), 0, kFront);
    if (!memory.usable || options.threads == 0) return memory;
    try {
        const Plan plan = plan_of(program);
        const std::size_t block_text = std::min(options.block_size != 0 ? options.block_size : kRingBlock, max_line);
        const std::size_t text_capacity = ring_text_capacity(block_text, max_line);
        const std::size_t block_bytes = most_bytes(plan, text_capacity);
        // A table of many bytes a line (a few values among long runs of
        // skip letters) reads on one thread with the buffers above.
        if (block_bytes > kMaxBytesPerTextByte * text_capacity) return memory;
        const std::size_t blocks = 2 * std::size_t{std::max(options.threads, 2U)} + 2;
        memory.ring_text.reset(new (std::nothrow) char[blocks * text_capacity]);
        memory.ring_bytes.reset(new (std::nothrow) unsigned char[blocks * block_bytes]);
        if (memory.ring_text != nullptr && memory.ring_bytes != nullptr) {
            for (std::size_t i = 0; i < blocks; ++i) std::memset(memory.ring_text.get() + i * text_capacity, 0, kFront);
            memory.blocks = blocks;
            memory.block_text = block_text;
            memory.block_bytes = block_bytes;
        } else {
            memory.ring_text.reset();
            memory.ring_bytes.reset();
        }
    } catch (const std::bad_alloc&) {
        memory.ring_text.reset();
        memory.ring_bytes.reset();
    }
    return memory;
}

ReverseResult reverse(ByteSource& table, ByteSink& sink, const Program& program, const ReverseOptions& options) {
    ReverseMemory own;
    ReverseMemory* memory = options.memory;
    if (memory == nullptr || !memory->usable) {
        own = prepare_reverse(program, options);
        if (!own.usable) throw std::bad_alloc();
        memory = &own;
    }
    const Plan plan = plan_of(program);
    if (memory->blocks != 0) {
        ParallelReader reader(table, sink, plan, options, *memory);
        return reader.run(std::max(options.threads, 2U));
    }
    Reader reader(table, sink, plan, options, *memory);
    return reader.run();
}

}  // namespace qel32
