// The conversion engine: reads an input front to back and writes one line of
// numbers per pass of a compiled format.
#pragma once

#include "convert/input.hpp"
#include "convert/output.hpp"
#include "convert/stream.hpp"
#include "format/program.hpp"

namespace qel32 {

// Why the conversion stopped reading. Whether output was lost is
// `Output::failed()`.
enum class StopReason {
    kEndOfInput,  // the input ran out, also inside a value
    kNotALetter,  // a character that is no conversion letter, after its two bytes
    kReadFailed,  // stopped as at the end, but the input could not be read
    kOutputLost,  // stopped early: the output took no more
};

// Runs the whole conversion and flushes `out`. A program that reads no input
// converts nothing and writes nothing.
StopReason convert(Input& in, Output& out, const Program& program);

// Whether `convert` turns the whole passes of `program` into hex lines with
// the vector code: false for any other shape, and where the processor lacks
// the instructions. Lets the tests see that the path they compare was taken.
bool converts_hex_lines(const Program& program);

}  // namespace qel32
