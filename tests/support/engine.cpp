#include "tests/support/engine.hpp"

#include <memory>
#include <stdexcept>

#include "format/expand.hpp"
#include "tests/support/memory_streams.hpp"

namespace qel32::test {

Outcome run_convert(ByteSource& source, ByteSink& sink, const Program& program, const ConvertOptions& options) {
    const ConvertResult result = convert(source, sink, program, options);
    return {result.reason, result.output_failed};
}

std::string working_format(std::string_view format_text) {
    const std::string text(format_text);
    const std::unique_ptr<char[]> buffer(new char[kFormatBufferSize]);
    expand_format(buffer.get(), text.c_str());
    return buffer.get();
}

Converted convert_working(std::string_view working, std::string_view input, std::size_t chunk,
                          const ConvertOptions& options) {
    // Compiled as it stands, "h16" would be an h and two non-letters, and
    // a test meant for sixteen h would quietly check something else.
    if (working.find_first_of(std::string_view("0123456789\0", 11)) != std::string_view::npos)
        throw std::invalid_argument("a working format holds no digit or NUL: \"" + std::string(working) +
                                    "\"; expand the format text first");
    MemorySource source(input, chunk);
    StringSink sink;
    const std::string format(working);
    const Outcome outcome = run_convert(source, sink, compile_format(format.c_str()), options);
    return {sink.text, outcome.reason, outcome.output_failed};
}

Converted convert_bytes(std::string_view format_text, std::string_view input, std::size_t chunk,
                        const ConvertOptions& options) {
    return convert_working(working_format(format_text), input, chunk, options);
}

}  // namespace qel32::test
