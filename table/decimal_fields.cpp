/*
 * Sends each read through one table of function pointers, so callers need no processor check of
 * their own. Both readers share that table and hand over their arguments unchanged.
 */
#include "table/decimal_fields.hpp"

#include "format/assert.hpp"

namespace qel32 {
namespace {

// Returning 0 with `p` and `out` untouched reads as a group refused at once, which leaves every
// line to the scalar reading.
std::size_t no_lines(const char*&, const char*, unsigned char*&, std::size_t, const DecimalLetter&) { return 0; }
std::size_t no_records(const char*&, const char*, unsigned char*&, std::size_t, const RecordLayout&) { return 0; }

DecimalLinesPath fastest() {
    const DecimalLinesPath vector = vector_decimal_lines(0);
    return vector.fn != nullptr ? vector : DecimalLinesPath{"none", no_lines, no_records};
}

// Picked once, before main, as every vector path is: nothing reads before main.
const DecimalLinesPath kDecimalLines = fastest();

}  // namespace

std::size_t read_decimal_lines(const char*& p, const char* end, unsigned char*& out, std::size_t lines,
                               const DecimalLetter& letter) {
    // Static storage is zeroed before its initializer runs, so a null here means a call came too
    // early; fastest() itself never yields one.
    QEL32_ASSERT(kDecimalLines.fn != nullptr, "nothing reads before main");
    return kDecimalLines.fn(p, end, out, lines, letter);
}

std::size_t read_record_lines(const char*& p, const char* end, unsigned char*& out, std::size_t lines,
                              const RecordLayout& layout) {
    QEL32_ASSERT(kDecimalLines.records != nullptr, "nothing reads before main");
    return kDecimalLines.records(p, end, out, lines, layout);
}

}  // namespace qel32
