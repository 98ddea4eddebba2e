#include "table/line_reading.hpp"

#include <algorithm>
#include <cstring>

#include "table/hex_fields.hpp"
#include "table/line_ends.hpp"

namespace qel32::table_text {
namespace {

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
// Without `Vector`, the scalar reading the tests compare that path with.
template <Kind K, bool Little, bool Vector>
const char* one_field_loop(const char* p, const char* end, unsigned char* bytes, std::size_t room,
                           std::size_t& filled) {
    constexpr Slot kSlot = slot_of(K, Little);
    constexpr DecimalLetter kLetter = decimal_letter(kSlot);
    constexpr bool kLanes = Vector && kSlot.hex_digits == 0 && lanes_take(kLetter);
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

template <Kind K, bool Little>
bool read_field(const char* s, const char* e, unsigned char* out) {
    constexpr Slot kSlot = slot_of(K, Little);
    std::uint32_t bits = 0;
    if (!read_exact(s, e, kSlot, bits)) return false;
    store(out, bits, kSlot);
    return true;
}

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

template <Kind K, bool Little, bool Vector>
const char* read_uniform_lines(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                               bool offsets, std::size_t& filled) {
    if (plan.slots.size() == 1 && !offsets) return one_field_loop<K, Little, Vector>(p, end, bytes, room, filled);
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
    LinesReader scalar_lines;  // without the vector paths
};

template <Kind K>
LetterCode code_for(bool little_endian) {
    if (little_endian)
        return {&read_field<K, true>, &read_uniform_lines<K, true, true>, &read_uniform_lines<K, true, false>};
    return {&read_field<K, false>, &read_uniform_lines<K, false, true>, &read_uniform_lines<K, false, false>};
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
    return {nullptr, nullptr, nullptr};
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

}  // namespace

Plan plan_of(const Program& program, bool vector_paths) {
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
    const bool lanes = vector_paths && plan.lane_fields.size() <= kMaxLaneFields &&
                       std::all_of(plan.lane_fields.begin(), plan.lane_fields.end(),
                                   [](const LaneField& field) { return lanes_take(field); });
    if (!lanes) plan.lane_fields.clear();
    plan.trailing_zeros = zeros;
    plan.pass_bytes = program.pass_bytes;
    const Step& first = program.steps.front();
    bool uniform = zeros == 0;
    for (const Step& step : program.steps)
        uniform = uniform && step.kind == first.kind && step.little_endian == first.little_endian;
    const LetterCode code = code_of(first.kind, first.little_endian);
    plan.lines = !uniform ? &read_mixed_lines : vector_paths ? code.lines : code.scalar_lines;
    plan.hex_table_path = vector_paths ? fastest_hex_table() : read_hex_table_portable;
    plan.hex_table = plan.slots.size() == 16 && zeros == 0;
    for (const Slot& slot : plan.slots)
        plan.hex_table = plan.hex_table && slot.hex_digits == 2 && slot.zeros_before == 0;
    return plan;
}

const char* read_lines(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                       bool offsets, Lines& lines) {
    const std::size_t values = plan.slots.size();
    while (p != end && lines.filled <= room) {
        if (plan.hex_table && !offsets && lines.pending == 0) {
            // As many lines as the bytes' room takes, the last one past it.
            unsigned char* out = bytes + lines.filled;
            const std::size_t count = plan.hex_table_path(p, end, out, (room - lines.filled) / 16 + 1);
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
        const char* const start = p;
        const int count = read_line(p, out, plan, offsets);
        if (count != 0) lines.any_values = true;
        if (count < 0 || (lines.pending != 0 && count > 0)) {
            if (lines.pending != 0) {
                lines.bad = lines.pending;
                lines.field = lines.pending_fields + 1;
            } else {
                lines.bad = lines.line;
                const auto* const line_end =
                    static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
                lines.field = field_at_fault(start, line_end, plan, offsets);
            }
            return p;
        }
        lines.filled = static_cast<std::size_t>(out - bytes);
        if (lines.pending != 0) continue;
        if (static_cast<std::size_t>(count) == values) {
            lines.committed = lines.filled;
        } else {
            lines.pending = lines.line;
            lines.pending_fields = field_at_fault(start, p - 1, plan, offsets) - 1;
        }
    }
    return p;
}

int read_one_line(const char*& line, unsigned char*& bytes, const Plan& plan) {
    return read_line(line, bytes, plan, false);
}

std::uint64_t field_at_fault(const char* line, const char* end, const Plan& plan, bool offsets) {
    // As read_line reads, with the end of the view as a line end.
    const auto at = [end](const char* p) { return p < end ? *p : '\n'; };
    const auto stray_cr = [&at](const char* p) { return at(p) == '\r' && at(p + 1) != '\n'; };
    const char* p = line;
    std::uint64_t field = 1;
    if (offsets) {
        while (!is_separator(at(p)) && !is_line_end(at(p))) ++p;
        // An offset alone: the values' first field is missing.
        if (!is_separator(at(p))) return (stray_cr(p) || p == line) ? 1 : 2;
        ++p;
        ++field;
    }
    const Slot* slot = plan.slots.data();
    const Slot* const last = slot + plan.slots.size();
    for (;; ++field) {
        while (at(p) == ' ') ++p;
        if (is_line_end(at(p)) || slot == last) return field;
        const char* e = p;
        while (at(e) != ' ' && !is_separator(at(e)) && !is_line_end(at(e))) ++e;
        std::uint32_t bits = 0;
        if (!read_exact(p, e, *slot, bits)) return field;
        ++slot;
        for (p = e; at(p) == ' ';) ++p;
        if (is_separator(at(p))) {
            ++p;
            continue;
        }
        return !is_line_end(at(p)) || stray_cr(p) ? field : field + 1;
    }
}

void stop_at_long_line(Lines& lines, const char* line, std::size_t max_line, const Plan& plan, bool offsets) {
    if (lines.pending != 0) {
        lines.bad = lines.pending;
        lines.field = lines.pending_fields + 1;
        return;
    }
    lines.bad = lines.line + 1;
    const char* const cut = line + max_line;
    const std::uint64_t at_cut = 1 + static_cast<std::uint64_t>(std::count_if(line, cut, is_separator));
    lines.field = std::min(field_at_fault(line, cut, plan, offsets), at_cut);
}

}  // namespace qel32::table_text
