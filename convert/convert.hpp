// The conversion engine: reads an input front to back and writes one line of
// numbers per pass of a compiled format.
#pragma once

#include "convert/stream.hpp"
#include "format/program.hpp"

namespace qel32 {

// Why the conversion stopped reading.
enum class StopReason {
    kEndOfInput,  // the input ran out, also inside a value
    kNotALetter,  // a character that is no conversion letter, after its two bytes
    kReadFailed,  // stopped as at the end, but the input could not be read
    kOutputLost,  // stopped early: the output took no more
};

struct ConvertResult {
    StopReason reason;
    bool output_failed;  // some output was lost, whatever the reason
};

// The one way into the engine: reads `source` in blocks, writes the table to
// `sink` and flushes it. A program that reads no input converts nothing and
// writes nothing.
ConvertResult convert(ByteSource& source, ByteSink& sink, const Program& program);

}  // namespace qel32
