// The one way the tests, the fuzzers and the benchmarks drive the engine, and
// the format expansion they share with the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/stream.hpp"
#include "format/program.hpp"
#include "tests/support/memory_streams.hpp"
#include "text/convert.hpp"

namespace qel32::test {

struct Outcome {
    StopReason reason;
    bool output_failed;  // the stop says a write failed, whatever was returned
};

// Converts `source` into `sink` with a compiled program; every other helper
// here comes through this one.
Outcome run_convert(ByteSource& source, ByteSink& sink, const Program& program, const ConvertOptions& options = {});

inline ConvertOptions engine(unsigned threads, std::size_t block_size = ConvertOptions{}.block_size) {
    ConvertOptions options;
    options.threads = threads;
    options.block_size = block_size;
    return options;
}

// The engine's options, and how its source serves the bytes.
struct Engine {
    ConvertOptions options;
    Reading reading = Reading::kInSequence;
    Layout layout = {};  // what lines hold besides their values
    std::string name() const;
};

// The engine on one thread, and pipelines of 1 to 3 converters with blocks of
// a pass or a few, so that block and thread boundaries fall everywhere; the
// pipelines read in sequence, as from standard input, and at offsets, as
// from a named file.
inline const Engine kEngines[] = {
    {engine(0)},
    {engine(1, 1)},
    {engine(2, 5)},
    {engine(3, 24)},
    {engine(1, 1), Reading::kAtOffsets},
    {engine(3, 24), Reading::kAtOffsets},
};

// What a line may hold besides its values, each with a first offset just
// below a power of the offsets' base, so that their digits carry and grow.
struct Style {
    Layout layout;
    std::uint64_t first_offset;
};
inline const Style kStyles[] = {
    {{}, 0},
    {{true, Offsets::kNone}, 0},
    {{false, Offsets::kDecimal}, 999'999'950},
    {{true, Offsets::kHex}, 0xFFFFFFD0},
    {{false, Offsets::kHex}, 5},
};

// The engines enough for a line style: one thread, and pipelines in
// sequence and at offsets whose blocks begin at odd offsets.
inline bool checks_styles(const Engine& engine) {
    return &engine == &kEngines[0] || &engine == &kEngines[2] || &engine == &kEngines[5];
}

// `engine` writing lines of `style`.
inline Engine styled(Engine engine, const Style& style) {
    engine.layout = style.layout;
    engine.options.first_offset = style.first_offset;
    return engine;
}

// The format text after the "/", expanded as the tool expands it ("h16" is
// sixteen h). Restarts past 4096 characters are dropped as the tool drops
// them.
std::string working_format(std::string_view format_text);

struct Converted {
    std::string output;
    StopReason reason;
    bool output_failed;
};

// Converts `input`, served in chunks of at most `chunk` bytes, with a working
// format as it reaches the engine. A digit or a NUL in it throws
// std::invalid_argument: such a format is no longer what its text says.
Converted convert_working(std::string_view working, std::string_view input,
                          std::size_t chunk = static_cast<std::size_t>(-1), const Engine& engine = {});

// The same with a format text, expanded first.
Converted convert_bytes(std::string_view format_text, std::string_view input,
                        std::size_t chunk = static_cast<std::size_t>(-1), const Engine& engine = {});

}  // namespace qel32::test
