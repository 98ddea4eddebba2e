#include "convert/decimal_lines.hpp"

#include "format/assert.hpp"

namespace qel32 {
namespace {

std::size_t no_lines(const char*&, const char*, unsigned char*&, std::size_t, const DecimalLetter&) { return 0; }

DecimalLinesFn fastest() {
    const DecimalLinesPath vector = vector_decimal_lines(0);
    return vector.fn != nullptr ? vector.fn : no_lines;
}

// Picked once, before main, as every vector path is: nothing reads before main.
const DecimalLinesFn kDecimalLines = fastest();

}  // namespace

std::size_t read_decimal_lines(const char*& p, const char* end, unsigned char*& out, std::size_t lines,
                               const DecimalLetter& letter) {
    QEL32_ASSERT(kDecimalLines != nullptr, "nothing reads before main");
    return kDecimalLines(p, end, out, lines, letter);
}

}  // namespace qel32
