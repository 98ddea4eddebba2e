/*
 * Works out from the input alone which bytes a read-back table should give, and runs the real
 * reader on a table held in memory so the two can be compared. The expected bytes are built pass
 * by pass, until the input runs out.
 */
#include "tests/support/round_trip.hpp"

#include <stdexcept>

#include "tests/support/memory_streams.hpp"

namespace qel32::test {
namespace {

// Any letter not named here counts as a word, '-' included; the switches must be filtered out
// before.
std::size_t size_of(char c) {
    return c == 'l' || c == 'L' ? 4 : c == 'b' || c == 'B' || c == 'h' || c == 'H' || c == '_' ? 1 : 2;
}

}  // namespace

std::string round_trip_bytes(std::string_view working, std::string_view input) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::string pass;
        std::size_t through_last_value = 0;
        bool little = false;
        for (std::size_t i = 0; i < working.size(); ++i) {
            const char c = working[i];
            if (c == 'e' || c == 'E') little = c == 'e';
            if (c == 'e' || c == 'E' || c == 's' || c == 'S') continue;
            if (at + size_of(c) > input.size()) {
                // A line that held all its values is a whole pass.
                if (working.find_first_not_of("_-eEsS", i) == std::string_view::npos) {
                    // With "w_" and two bytes of input, the missing skip byte is still added as
                    // zero, making three.
                    for (; i < working.size(); ++i)
                        pass.append(working[i] == '_' || working[i] == '-' ? size_of(working[i]) : 0, '\0');
                    return out + pass;
                }
                // With "w_b" and three bytes, the zero for '_' is dropped again and two bytes
                // remain.
                return out + pass.substr(0, through_last_value);
            }
            const std::size_t size = size_of(c);
            std::string value(input.substr(at, size));
            at += size;
            // The byte of a word in the file: the first is the upper one
            // big-endian.
            const std::size_t upper = little ? 1 : 0;
            if (c == '_' || c == '-') value.assign(size, '\0');
            // For bytes 12 34, u gives 12 00, and after an 'e' 00 34.
            if (c == 'u' || c == 'U') value[1 - upper] = '\0';
            if (c == 'd' || c == 'D') value[upper] = '\0';
            pass += value;
            if (c != '_' && c != '-') through_last_value = pass.size();
        }
        out += pass;
    }
}

Reversed reverse_text(std::string_view working, std::string_view table, std::size_t chunk,
                      const ReverseOptions& options) {
    // The explicit length puts the NUL in the set; c_str() below would end the format at one.
    if (working.find_first_of(std::string_view("0123456789\0", 11)) != std::string_view::npos)
        throw std::invalid_argument("expand the format text first");
    MemorySource source(table, chunk);
    StringSink sink;
    const std::string format(working);
    const Program program = compile_format(format.c_str());
    const ReverseResult result = reverse(source, sink, program, options);
    return {sink.text, result};
}

std::string as_csv(std::string_view table) {
    std::string csv;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // A CR without an LF after it is kept.
        if (table[i] == '\r' && i + 1 < table.size() && table[i + 1] == '\n') continue;
        csv += table[i] == '\t' ? ',' : table[i];
    }
    return csv;
}

}  // namespace qel32::test
