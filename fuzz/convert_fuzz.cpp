// convert on arbitrary (format text, input) pairs: the format expanded as the
// tool expands it, repeat counts included, and the output byte-identical to
// the plain reference, whatever the chunking of the input, on one thread and
// in pipelines of 1 to 3 converters with blocks of any size, reading in
// sequence or at offsets, with every line style.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/engine.hpp"
#include "tests/support/reference.hpp"

// Layout: [format length][chunk size][engine][format bytes][input bytes]; the
// length byte's top 2 bits pick the line style; the engine byte's low 2 bits
// are the threads, the next one whether the source is read at offsets, the
// rest the block size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 3;
    if (size < kHeader) return 0;
    const std::size_t format_size = data[0] % 64 + 1;
    const std::size_t chunk = data[1] == 0 ? static_cast<std::size_t>(-1) : data[1];
    const qel32::test::Style& style = qel32::test::kStyles[data[0] >> 6];
    const qel32::test::Engine engine = qel32::test::styled(
        {qel32::test::engine(data[2] & 3u, data[2] >> 3),
         (data[2] & 4u) != 0 ? qel32::test::Reading::kAtOffsets : qel32::test::Reading::kInSequence},
        style);
    if (size < kHeader + format_size) return 0;
    std::string format(reinterpret_cast<const char*>(data + kHeader), format_size);
    // A NUL would end the format argument.
    for (char& c : format)
        if (c == '\0') c = 'w';
    const std::string input(reinterpret_cast<const char*>(data + kHeader + format_size), size - kHeader - format_size);

    const std::string working = qel32::test::working_format(format);
    const qel32::test::Converted got = qel32::test::convert_working(working, input, chunk, engine);
    if (got.output_failed) std::abort();
    if (!qel32::compile_format(working.c_str()).reads_input()) {
        if (!got.output.empty() || got.reason != qel32::StopReason::kEndOfInput) std::abort();
        return 0;
    }
    const qel32::reference::Result want = qel32::reference::convert(working, input, style.layout, style.first_offset);
    if (got.output != want.output) std::abort();
    const auto expected = want.not_a_letter ? qel32::StopReason::kNotALetter : qel32::StopReason::kEndOfInput;
    if (got.reason != expected) std::abort();
    return 0;
}
