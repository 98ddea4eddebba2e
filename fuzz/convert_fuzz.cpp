// convert on arbitrary (working format, input) pairs: byte-identical to the
// plain reference, whatever the chunking of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/convert.hpp"
#include "tests/reference.hpp"
#include "tests/support/memory_streams.hpp"

// Layout: [format length][chunk size][format bytes][input bytes].
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t format_size = data[0] % 64 + 1;
    const std::size_t chunk = data[1] == 0 ? static_cast<std::size_t>(-1) : data[1];
    if (size < 2 + format_size) return 0;
    std::string format(reinterpret_cast<const char*>(data + 2), format_size);
    // A working format never holds a NUL or a digit.
    for (char& c : format)
        if (c == '\0' || (c >= '0' && c <= '9')) c = 'w';
    const std::string input(reinterpret_cast<const char*>(data + 2 + format_size), size - 2 - format_size);

    qel32::test::MemorySource source(input, chunk);
    qel32::test::StringSink sink;
    const qel32::Program program = qel32::compile_format(format.c_str());
    const qel32::ConvertResult got = qel32::convert(source, sink, program);

    if (!program.reads_input()) {
        if (!sink.text.empty()) std::abort();
        return 0;
    }
    const qel32::reference::Result want = qel32::reference::convert(format, input);
    if (sink.text != want.output || got.output_failed) std::abort();
    const auto expected = want.not_a_letter ? qel32::StopReason::kNotALetter : qel32::StopReason::kEndOfInput;
    if (got.reason != expected) std::abort();
    return 0;
}
