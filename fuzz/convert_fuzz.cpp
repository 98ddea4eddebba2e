// convert on arbitrary (working format, input) pairs: byte-identical to the
// plain reference, whatever the chunking of the input, on one thread and in
// pipelines of 1 to 3 workers with blocks of any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/convert.hpp"
#include "tests/reference.hpp"
#include "tests/support/memory_streams.hpp"

// Layout: [format length][chunk size][engine][format bytes][input bytes]; the
// engine byte's low 2 bits are the threads, the rest the block size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 3;
    if (size < kHeader) return 0;
    const std::size_t format_size = data[0] % 64 + 1;
    const std::size_t chunk = data[1] == 0 ? static_cast<std::size_t>(-1) : data[1];
    qel32::ConvertOptions options;
    options.threads = data[2] & 3u;
    options.block_size = data[2] >> 2;
    if (size < kHeader + format_size) return 0;
    std::string format(reinterpret_cast<const char*>(data + kHeader), format_size);
    // A working format never holds a NUL or a digit.
    for (char& c : format)
        if (c == '\0' || (c >= '0' && c <= '9')) c = 'w';
    const std::string input(reinterpret_cast<const char*>(data + kHeader + format_size), size - kHeader - format_size);

    qel32::test::MemorySource source(input, chunk);
    qel32::test::StringSink sink;
    const qel32::Program program = qel32::compile_format(format.c_str());
    const qel32::ConvertResult got = qel32::convert(source, sink, program, options);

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
