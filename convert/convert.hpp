// The conversion engine: reads an input front to back and writes one line of
// numbers per pass of the working format.
#pragma once

#include "convert/input.hpp"
#include "convert/output.hpp"
#include "convert/program.hpp"
#include "convert/stream.hpp"

namespace qel32 {

enum class StopReason {
    kEndOfInput,      // the input ran out, also inside a value
    kNotALetter,      // a character that is no conversion letter, after its two bytes
    kReadFailed,      // stopped as at the end, but the input could not be read
    kWriteFailed,     // stopped early: the output took no more
    kNothingToRead,   // the format reads no input; nothing was converted
};

struct ConvertResult {
    StopReason reason;
    bool output_failed;  // some output was lost, whatever the reason
};

// Runs the whole conversion and flushes `out`. `format` is a non-empty
// working format (no digits).
ConvertResult convert(Input& in, Output& out, const char* format);

}  // namespace qel32
