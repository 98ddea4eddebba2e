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

// A field's number, its bits as the letter stores them; null when the text
// is no number for the letter. Every line ends in '\n', which stops every
// loop here.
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
    const char* const digits = p;
    while (*p == '0') ++p;
    const char* const significant = p;
    std::uint64_t v = 0;
    for (unsigned d; (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p) v = v * 10 + d;
    if (p == digits || p - significant > 10) return nullptr;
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

class Reader {
public:
    Reader(ByteSource& table, ByteSink& sink, const Plan& plan, const ReverseOptions& options, ReverseMemory& memory)
        : table_(table), sink_(sink), plan_(plan), options_(options), memory_(memory) {}

    ReverseResult run();

private:
    // Writes the bytes of the lines known good; keeps the rest.
    bool flush_committed();
    // Reads the complete lines in [p, end), each ending in '\n'.
    bool read_lines(const char* p, const char* end);

    ByteSource& table_;
    ByteSink& sink_;
    const Plan& plan_;
    const ReverseOptions& options_;
    ReverseMemory& memory_;
    std::uint64_t line_ = 0;
    std::uint64_t pending_ = 0;  // the first line that held less than a pass
    std::uint64_t bad_ = 0;
    std::size_t filled_ = 0;     // bytes in memory_.bytes
    std::size_t committed_ = 0;  // of them, those of lines known good
};

bool Reader::flush_committed() {
    if (committed_ != 0) {
        if (!sink_.write(reinterpret_cast<const char*>(memory_.bytes.get()), committed_)) return false;
        std::memmove(memory_.bytes.get(), memory_.bytes.get() + committed_, filled_ - committed_);
        filled_ -= committed_;
        committed_ = 0;
    }
    return true;
}

bool Reader::read_lines(const char* p, const char* end) {
    const std::size_t values = plan_.slots.size();
    const std::size_t room = memory_.bytes_size - plan_.pass_bytes;
    unsigned char* const bytes = memory_.bytes.get();
    while (p != end) {
        if (filled_ > room && !flush_committed()) return false;
        unsigned char* out = bytes + filled_;
        ++line_;
        const int count = read_line(p, out, plan_, options_.offsets);
        if (count < 0 || (pending_ != 0 && count > 0)) {
            bad_ = pending_ != 0 ? pending_ : line_;
            return true;
        }
        filled_ = static_cast<std::size_t>(out - bytes);
        if (pending_ != 0) continue;
        if (static_cast<std::size_t>(count) == values) committed_ = filled_;
        else pending_ = line_;
    }
    return true;
}

ReverseResult Reader::run() {
    char* const text = memory_.table.get();
    const std::size_t block = memory_.table_size - kMaxTableLine - 1;
    std::size_t have = 0;  // table bytes in `text`, from a line's start
    bool at_end = false;
    const auto stop = [this](ReverseStop reason) {
        if (reason == ReverseStop::kBadLine || reason == ReverseStop::kReadFailed) {
            if (!flush_committed()) return ReverseResult{ReverseStop::kOutputLost, 0};
        }
        return ReverseResult{reason, bad_};
    };
    while (!at_end) {
        if (options_.cancel.requested()) return {ReverseStop::kCancelled, 0};
        const std::size_t scanned = have;
        const std::ptrdiff_t n =
            table_.read(reinterpret_cast<unsigned char*>(text) + have, std::min(block, memory_.table_size - 1 - have));
        if (n < 0) return stop(ReverseStop::kReadFailed);
        have += static_cast<std::size_t>(n);
        at_end = n == 0;
        const char* last = last_line_end(text + scanned, text + have);
        if (at_end && have != 0 && (last == nullptr || last != text + have - 1)) {
            // The last line without its line end.
            text[have++] = '\n';
            last = text + have - 1;
        }
        if (last == nullptr) {
            if (have > kMaxTableLine) {
                bad_ = pending_ != 0 ? pending_ : line_ + 1;
                return stop(ReverseStop::kBadLine);
            }
            continue;
        }
        // The line carried from the last read may have grown past the
        // longest; the others came whole within this read.
        if (scanned != 0 && std::find(static_cast<const char*>(text + scanned), last + 1, '\n') - text >
                                static_cast<std::ptrdiff_t>(kMaxTableLine)) {
            bad_ = pending_ != 0 ? pending_ : line_ + 1;
            return stop(ReverseStop::kBadLine);
        }
        if (!read_lines(text, last + 1)) return {ReverseStop::kOutputLost, 0};
        if (bad_ != 0) return stop(ReverseStop::kBadLine);
        have = static_cast<std::size_t>(text + have - (last + 1));
        std::memmove(text, last + 1, have);
    }
    // A short last line is a pass cut off by the end of the input.
    committed_ = filled_;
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
    memory.table.reset(new (std::nothrow) char[memory.table_size]);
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
