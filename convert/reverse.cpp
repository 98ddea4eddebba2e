#include "convert/reverse.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace qel32 {
namespace {

constexpr std::size_t kDefaultBlock = std::size_t{1} << 20;
constexpr std::size_t kMinBytesBuffer = std::size_t{1} << 20;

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

struct Plan {
    std::vector<Slot> slots;
    std::size_t trailing_zeros = 0;  // skip-letter bytes after the last value
    std::size_t pass_bytes = 0;
};

void set_range(Slot& slot, std::int32_t low, std::uint32_t high) {
    slot.low = low;
    slot.high = high;
}

Plan plan_of(const Program& program) {
    Plan plan;
    std::uint32_t zeros = 0;
    for (const Step& step : program.steps) {
        const Letter& letter = letter_of(step.kind);
        if (letter.writer == Writer::kNothing) {
            zeros += size_of(step.kind);
            continue;
        }
        Slot slot{};
        slot.zeros_before = zeros;
        zeros = 0;
        slot.width = static_cast<std::uint8_t>(letter.width);
        slot.little_endian = step.little_endian;
        slot.shift = letter.part == Part::kHighByte ? 8 : 0;
        slot.mask = letter.part != Part::kWhole ? 0xFFu : letter.width == Width::kWord ? 0xFFFFu : 0xFFFFFFFFu;
        switch (letter.writer) {
        case Writer::kSigned32: set_range(slot, INT32_MIN, INT32_MAX); break;
        case Writer::kUnsigned32: set_range(slot, 0, UINT32_MAX); break;
        case Writer::kSigned16: set_range(slot, -32768, 32767); break;
        case Writer::kUnsigned16: set_range(slot, 0, 65535); break;
        case Writer::kSigned8: set_range(slot, -128, 127); break;
        case Writer::kUnsigned8: set_range(slot, 0, 255); break;
        case Writer::kHex16Lower:
        case Writer::kHex16Upper: slot.hex_digits = 4; break;
        case Writer::kHex8Lower:
        case Writer::kHex8Upper: slot.hex_digits = 2; break;
        case Writer::kNothing: break;
        }
        plan.slots.push_back(slot);
    }
    plan.trailing_zeros = zeros;
    plan.pass_bytes = program.pass_bytes;
    return plan;
}

struct HexTable {
    unsigned char value[256];
    constexpr HexTable() : value() {
        for (unsigned char& v : value) v = 16;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<unsigned char>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<unsigned char>(10 + i);
            value['A' + i] = static_cast<unsigned char>(10 + i);
        }
    }
};
constexpr HexTable kHex;

inline bool is_separator(char c) { return c == '\t' || c == ','; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline const char* skip_blanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// Bytes readable past the last table byte: a field's first 8 bytes are
// loaded at once.
constexpr std::size_t kSlack = 16;

// The first byte lowest, whatever the processor's order; compilers make it
// one load where that is the order.
inline std::uint64_t load8(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
           std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
           std::uint64_t{b[7]} << 56;
}

// The value of the decimal digits in [p, p + n): the loop a byte at a time
// for the long ones.
inline std::uint64_t digits_value(const char* p, std::ptrdiff_t n) {
    std::uint64_t v = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(p[i] - '0');
    return v;
}

// A field's number, its bits as the letter stores them; null when the text
// is no number for the letter. Every line ends in '\n', which stops every
// loop here, and kSlack bytes follow the table's last one.
inline const char* read_number(const char* p, const Slot& slot, std::uint32_t& bits) {
    if (slot.hex_digits != 0) {
        const char* const first = p;
        std::uint32_t v = 0;
        for (unsigned h; (h = kHex.value[static_cast<unsigned char>(*p)]) < 16; ++p) v = v << 4 | h;
        if (p == first || p - first > slot.hex_digits) return nullptr;
        bits = v;
        return p;
    }
    const bool negative = *p == '-';
    if (negative || *p == '+') ++p;
    // Eight bytes at once: each digit becomes its value; the first byte that
    // is no digit gets its top bit set, and no borrow or carry reaches it
    // from the digits before it.
    const std::uint64_t x = load8(p) - 0x3030303030303030U;
    const std::uint64_t not_digits = (x | (x + 0x7676767676767676U)) & 0x8080808080808080U;
    std::uint64_t v;
    if (not_digits != 0) {
        // The bytes below the lowest top bit, counted by one multiply.
        const std::uint64_t below = ((not_digits & (0 - not_digits)) >> 7) - 1;
        const unsigned n = static_cast<unsigned>(((below & 0x0101010101010101U) * 0x0101010101010101U) >> 56);
        if (n == 0) return nullptr;
        // The digits at the top, zeros as leading digits below them, then
        // pairs, fours and eights of digits joined.
        std::uint64_t y = x << (64 - 8 * n);
        y = (y * 2561) >> 8 & 0x00FF00FF00FF00FFU;
        y = (y * 6553601) >> 16 & 0x0000FFFF0000FFFFU;
        v = (y * 42949672960001U) >> 32;
        p += n;
    } else {
        while (*p == '0') ++p;
        const char* const significant = p;
        while (static_cast<unsigned>(*p - '0') < 10) ++p;
        if (p - significant > 10) return nullptr;
        v = digits_value(significant, p - significant);
    }
    if (negative ? v > std::uint64_t(-std::int64_t{slot.low}) : v > slot.high) return nullptr;
    bits = static_cast<std::uint32_t>(negative ? 0 - v : v);
    return p;
}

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
        std::uint32_t bits = 0;
        p = read_number(p, *slot, bits);
        if (p == nullptr) return -1;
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
};

// Reads the complete lines in [p, end) into `bytes`, from lines.filled on:
// up to `end`, up to a bad line, or until more than `room` bytes are
// filled; returns where it stopped.
const char* read_lines(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                       bool offsets, Lines& lines) {
    const std::size_t values = plan.slots.size();
    while (p != end && lines.filled <= room) {
        unsigned char* out = bytes + lines.filled;
        ++lines.line;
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
    return true;
}

// Where the complete lines of `text` end, after the bytes read up to `have`
// of which `scanned` were known to hold no line end: past the last '\n',
// with one put after a last line that has none; `text` when no line is
// complete yet. `too_long` when the first line is longer than any table's.
std::size_t complete_lines(char* text, std::size_t scanned, std::size_t& have, bool at_end, bool& too_long) {
    const char* last = last_line_end(text + scanned, text + have);
    if (at_end && have != 0 && last != text + have - 1) {
        text[have++] = '\n';
        last = text + have - 1;
    }
    const char* const first_end =
        last == nullptr ? text + have : std::find(static_cast<const char*>(text + scanned), last + 1, '\n');
    too_long = first_end - text > static_cast<std::ptrdiff_t>(kMaxTableLine);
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
    char* const text = memory_.table.get();
    const std::size_t block = memory_.table_size - kMaxTableLine - 1;
    const std::size_t room = memory_.bytes_size - plan_.pass_bytes;
    std::size_t have = 0;  // table bytes in `text`, from a line's start
    bool at_end = false;
    const auto stop = [this](ReverseStop reason) {
        if (!flush_committed()) return ReverseResult{ReverseStop::kOutputLost, 0};
        return ReverseResult{reason, lines_.bad};
    };
    while (!at_end) {
        if (options_.cancel.requested()) return {ReverseStop::kCancelled, 0};
        const std::size_t scanned = have;
        if (!read_more(table_, text, have, std::min(block, memory_.table_size - 1 - have), at_end))
            return stop(ReverseStop::kReadFailed);
        bool too_long = false;
        const std::size_t complete = complete_lines(text, scanned, have, at_end, too_long);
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
    if (options_.cancel.requested()) return {ReverseStop::kCancelled, 0};
    if (!flush_committed()) return {ReverseStop::kOutputLost, 0};
    return {ReverseStop::kEndOfTable, 0};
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
    const std::size_t block = options.block_size != 0 ? options.block_size : kDefaultBlock;
    // A line as long as the longest, what a read adds, and the '\n' put
    // after a last line that has none.
    memory.table_size = kMaxTableLine + block + 1;
    memory.bytes_size = std::max(kMinBytesBuffer, 4 * program.pass_bytes);
    memory.table.reset(new (std::nothrow) char[memory.table_size + kSlack]);
    memory.bytes.reset(new (std::nothrow) unsigned char[memory.bytes_size]);
    memory.usable = memory.table != nullptr && memory.bytes != nullptr;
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
    Reader reader(table, sink, plan, options, *memory);
    return reader.run();
}

}  // namespace qel32
