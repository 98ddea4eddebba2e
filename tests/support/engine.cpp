/*
 * Runs conversions for the tests and gathers their output and stop state. Format text passes
 * through working_format to convert_working, which compiles it with the engine's layout and calls
 * run_convert on an in-memory source and sink. A caller with its own streams or compiled program
 * can enter at run_convert directly.
 */
#include "tests/support/engine.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include "format/expand.hpp"
#include "tests/support/memory_streams.hpp"

namespace qel32::test {

Outcome run_convert(ByteSource& source, ByteSink& sink, const Program& program, const ConvertOptions& options) {
    // The outcome reads the stop after the run, so one must exist even when the caller supplied
    // none. A caller's own stop is kept, and options is copied because it is const.
    Stop own;
    ConvertOptions with_stop = options;
    if (with_stop.stop == nullptr) with_stop.stop = &own;
    const StopReason reason = convert(source, sink, program, with_stop);
    return {reason, with_stop.stop->reason() == StopReason::kOutputFailed};
}

std::string working_format(std::string_view format_text) {
    // The copy supplies the terminating NUL that a string_view need not have.
    const std::string text(format_text);
    const std::unique_ptr<char[]> buffer(new char[kFormatBufferSize]);
    expand_format(buffer.get(), text.c_str());
    return buffer.get();
}

// Labels an engine in test traces: engine(2, 5) gives "2 threads, blocks of 5 bytes, read in
// sequence". With zero threads, block size and reading are left out.
std::string Engine::name() const {
    const std::string blocks =
        options.block_size == 0 ? "the tool's blocks" : "blocks of " + std::to_string(options.block_size) + " bytes";
    std::string style;
    if (layout.line_feed) style += ", LF";
    if (layout.offsets != Offsets::kNone) style += layout.offsets == Offsets::kHex ? ", hex offsets" : ", offsets";
    if (options.threads == 0) return "one thread" + style;
    return std::to_string(options.threads) + " threads, " + blocks +
           (reading == Reading::kAtOffsets ? ", read at offsets" : ", read in sequence") + style;
}

// The check's explicit length of 11 keeps the NUL among the rejected characters; taken as a plain
// C string, the literal would end before it.
Converted convert_working(std::string_view working, std::string_view input, std::size_t chunk, const Engine& engine) {
    // Compiled as it stands, "h16" would be an h and two non-letters, and
    // a test meant for sixteen h would quietly check something else.
    if (working.find_first_of(std::string_view("0123456789\0", 11)) != std::string_view::npos)
        throw std::invalid_argument("a working format holds no digit or NUL: \"" + std::string(working) +
                                    "\"; expand the format text first");
    MemorySource source(input, chunk, engine.reading);
    StringSink sink;
    const std::string format(working);
    const Outcome outcome = run_convert(source, sink, compile_format(format.c_str(), engine.layout), engine.options);
    return {sink.text, outcome.reason, outcome.output_failed};
}

Converted convert_bytes(std::string_view format_text, std::string_view input, std::size_t chunk, const Engine& engine) {
    return convert_working(working_format(format_text), input, chunk, engine);
}

}  // namespace qel32::test
