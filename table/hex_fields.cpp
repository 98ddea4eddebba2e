#include "table/hex_fields.hpp"

#include "format/assert.hpp"

namespace qel32 {
namespace {

inline unsigned nibble(char c) { return kHexDigitValues.value[static_cast<unsigned char>(c)]; }

}  // namespace

std::size_t read_hex_table_portable(const char*& p, const char* end, unsigned char*& out, std::size_t lines) {
    const char* q = p;
    unsigned char* o = out;
    std::size_t n = 0;
    for (; n < lines && end - q >= static_cast<std::ptrdiff_t>(kHexTableLine - 1); ++n, o += 16) {
        // Every place looked at, one branch a line: the bytes of a bad line
        // are written, but not counted.
        unsigned bad = 0;
        for (std::ptrdiff_t i = 0; i < 16; ++i) {
            const unsigned high = nibble(q[3 * i]);
            const unsigned low = nibble(q[3 * i + 1]);
            bad |= high | low;
            o[i] = static_cast<unsigned char>(high << 4 | low);
        }
        for (int i = 0; i < 15; ++i) bad |= static_cast<unsigned>(q[3 * i + 2] != '\t' && q[3 * i + 2] != ',') << 4;
        if (bad >= 16) break;
        const char* const next = past_hex_line_end(q, end);
        if (next == nullptr) break;
        q = next;
    }
    p = q;
    out = o;
    return n;
}

namespace {

HexTableFn fastest() {
    const HexTablePath vector = vector_hex_table(0);
    return vector.fn != nullptr ? vector.fn : read_hex_table_portable;
}

// Picked once, before main, as every vector path is: nothing reads before main.
const HexTableFn kHexTable = fastest();

}  // namespace

HexTableFn fastest_hex_table() {
    QEL32_ASSERT(kHexTable != nullptr, "nothing reads before main");
    return kHexTable;
}

}  // namespace qel32
