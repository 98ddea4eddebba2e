// Reading tables back: what the tests, the fuzzer and the benchmark expect of
// it, and the one helper that drives it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "format/program.hpp"
#include "table/reverse.hpp"

namespace qel32::test {

// The bytes a table of `input` converted with `working` reads back as,
// worked out plainly from the input: each whole pass with the bytes of skip
// letters, and the halves u, U, d and D leave out, set to zero; of a pass
// the end cut short, the bytes up to its last whole value.
std::string round_trip_bytes(std::string_view working, std::string_view input);

struct Reversed {
    std::string bytes;
    ReverseResult result;
};

// Reads `table` back with a working format, served in chunks of at most
// `chunk` bytes.
Reversed reverse_text(std::string_view working, std::string_view table,
                      std::size_t chunk = static_cast<std::size_t>(-1), const ReverseOptions& options = {});

// The same table as a spreadsheet saves it again: commas for TABs, LF for
// CR LF.
std::string as_csv(std::string_view table);

}  // namespace qel32::test
