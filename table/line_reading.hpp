// Lines of a table turned into the bytes they stand for: the plan made of
// a format's value letters, and the reading of a run of complete lines,
// fast where they are as the forward conversion writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/program.hpp"
#include "table/decimal_fields.hpp"
#include "table/field_reading.hpp"
#include "table/hex_fields.hpp"

namespace qel32::table_text {

struct Plan;

// Lines as the forward conversion writes them, each a whole pass: read from
// `p` up to `end`, until more than `room` bytes are filled from `bytes`, or
// up to the first line that is anything else, which the general reading
// then takes; returns where it stopped.
using LinesReader = const char* (*)(const char* p, const char* end, unsigned char* bytes, std::size_t room,
                                    const Plan& plan, bool offsets, std::size_t& filled);

// A field of one letter and byte order: its text [s, e) read and stored.
using FieldReader = bool (*)(const char* s, const char* e, unsigned char* out);

struct Field {
    FieldReader read;
    std::uint32_t zeros_before;
    std::uint32_t width;
};

struct Plan {
    std::vector<Slot> slots;
    std::vector<Field> fields;  // the same values, for lines as written
    LinesReader lines = nullptr;
    bool hex_table = false;               // sixteen two-digit hex numbers
    HexTableFn hex_table_path = nullptr;  // and the path that reads them
    std::size_t trailing_zeros = 0;       // skip-letter bytes after the last value
    std::size_t pass_bytes = 0;
    std::size_t value_bytes = 0;  // of them, the values'
    // The values, for the vector path of lines of several fields; empty
    // when one of them is none it takes.
    std::vector<LaneField> lane_fields;
};

// With `vector_paths` false, the plan reads with the scalar loops and the
// portable hex reading alone: what the tests compare the vector paths with.
Plan plan_of(const Program& program, bool vector_paths = true);

// Where the reading of a run of lines stands.
struct Lines {
    std::uint64_t line = 0;            // lines read
    std::uint64_t pending = 0;         // the first that held less than a pass
    std::uint64_t bad = 0;             // the first line in error, when one is
    std::uint64_t field = 0;           // in it, the field at fault, from 1
    std::uint64_t pending_fields = 0;  // those the pending line holds before its first missing one
    std::size_t filled = 0;            // bytes written
    std::size_t committed = 0;         // of them, those of lines known good
    bool any_values = false;           // a line held a value or was bad
    std::uint64_t line_by_line = 0;
};

// Reads the complete lines in [p, end) into `bytes`, from lines.filled on:
// up to `end`, up to a bad line, or until more than `room` bytes are
// filled; returns where it stopped. `end` is a line's end, and kSlack bytes
// follow it.
const char* read_lines(const char* p, const char* end, unsigned char* bytes, std::size_t room, const Plan& plan,
                       bool offsets, Lines& lines);

// One line by the general reading, with no offset field: its values to
// `bytes` (room for a pass), the skip bytes between them zero. Returns how
// many values it held, with `line` past its '\n', or -1 when it is no pass
// of the format. A '\n' ends the line, and kSlack bytes follow it.
int read_one_line(const char*& line, unsigned char*& bytes, const Plan& plan);

// The field at fault in the line [line, end), `end` its '\n' or where it is
// cut: counted from 1 as the line stands, its offset included. A bad field,
// the first one too many, or, in a line that holds too few, the first
// missing one. Slow, and only for the one line an error names; kSlack bytes
// follow `end`.
std::uint64_t field_at_fault(const char* line, const char* end, const Plan& plan, bool offsets);

// Marks bad the line after those read, which starts at `line` and is
// longer than `max_line`: the pending line when there is one, else this
// one, at the first bad field before the limit or the field that passes it.
void stop_at_long_line(Lines& lines, const char* line, std::size_t max_line, const Plan& plan, bool offsets);

}  // namespace qel32::table_text
