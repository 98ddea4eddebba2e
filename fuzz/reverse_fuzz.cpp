// Reading tables back on arbitrary (format text, data) pairs. With the low
// bit of the mode byte clear, the data is an input: converted with any line
// style, on one thread or a pipeline, the table (as written, or as a
// spreadsheet saves it again with commas and LF) must read back into the
// input as round_trip_bytes says, on the scalar reading and on the fastest.
// With it set, the data is a table as anything may write it: every reading
// (the scalar one and the fastest, one thread, threads with blocks of any
// size, chunks of any size) must agree on the bytes, the reason and the
// line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "table/reverse.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/round_trip.hpp"

namespace {

qel32::ReverseOptions reading(std::uint8_t mode, bool offsets,
                              qel32::TableReading path = qel32::TableReading::kFastest) {
    qel32::ReverseOptions options;
    options.reading = path;
    options.offsets = offsets;
    options.threads = (mode >> 1) & 3U;
    options.block_size = mode >> 3;
    // Still longer than any line a conversion writes; smaller buffers.
    options.max_line = std::size_t{64} << 10;
    return options;
}

bool same(const qel32::test::Reversed& a, const qel32::test::Reversed& b) {
    return a.bytes == b.bytes && a.result.reason == b.result.reason && a.result.line == b.result.line &&
           a.result.field == b.result.field;
}

}  // namespace

// Layout: [format length][chunk size][mode][format bytes][data]; the length
// byte's top 2 bits pick the line style.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 3;
    if (size < kHeader) return 0;
    const std::size_t format_size = data[0] % 32 + 1;
    if (size < kHeader + format_size) return 0;
    const std::size_t chunk = data[1] == 0 ? static_cast<std::size_t>(-1) : data[1];
    const std::uint8_t mode = data[2];
    std::string format(reinterpret_cast<const char*>(data + kHeader), format_size);
    for (char& c : format)
        if (c == '\0') c = 'w';
    const std::string working = qel32::test::working_format(format);
    const qel32::Program program = qel32::compile_format(working.c_str());
    if (!qel32::reversible(program)) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + kHeader + format_size), size - kHeader - format_size);
    const qel32::test::Style& style = qel32::test::kStyles[data[0] >> 6];
    const bool offsets = style.layout.offsets != qel32::Offsets::kNone;

    if ((mode & 1U) == 0) {
        const qel32::test::Engine engine =
            qel32::test::styled(qel32::test::kEngines[(mode >> 1) % std::size(qel32::test::kEngines)], style);
        const qel32::test::Converted table = qel32::test::convert_working(working, rest, chunk, engine);
        const std::string want = qel32::test::round_trip_bytes(working, rest);
        for (const std::string& edited : {table.output, qel32::test::as_csv(table.output)}) {
            for (const qel32::TableReading path : {qel32::TableReading::kFastest, qel32::TableReading::kScalar}) {
                const qel32::test::Reversed back =
                    qel32::test::reverse_text(working, edited, chunk, reading(mode, offsets, path));
                if (back.result.reason != qel32::StopReason::kEndOfInput || back.bytes != want) std::abort();
            }
        }
        return 0;
    }
    const std::size_t whole = static_cast<std::size_t>(-1);
    const qel32::test::Reversed plain =
        qel32::test::reverse_text(working, rest, whole, reading(0, offsets, qel32::TableReading::kScalar));
    const qel32::test::Reversed fastest = qel32::test::reverse_text(working, rest, whole, reading(0, offsets));
    // Read alike, the two paths read the same lines one at a time as well.
    if (!same(plain, fastest) || plain.result.line_by_line != fastest.result.line_by_line) std::abort();
    if (!same(plain, qel32::test::reverse_text(working, rest, chunk, reading(mode, offsets)))) std::abort();
    if (plain.result.reason == qel32::StopReason::kBadLine && (plain.result.line == 0 || plain.result.field == 0))
        std::abort();
    return 0;
}
