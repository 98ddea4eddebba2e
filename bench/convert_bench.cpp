// Throughput of convert() on random data held in memory, output discarded:
// what the engine costs without the file system.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "convert/convert.hpp"
#include "tests/support/memory_streams.hpp"

namespace {

class NullSink final : public qel32::ByteSink {
public:
    bool write(const char*, std::size_t size) override {
        written += size;
        return true;
    }
    std::size_t written = 0;
};

const std::string& random_input() {
    static const std::string data = [] {
        std::string s(16 << 20, '\0');
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i < s.size(); i += 8) {
            const auto v = rng();
            for (int k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
        }
        return s;
    }();
    return data;
}

void BM_Convert(benchmark::State& state, const char* format) {
    const std::string& input = random_input();
    std::size_t out_bytes = 0;
    const qel32::Program program = qel32::compile_format(format);
    for (auto _ : state) {
        qel32::test::MemorySource source(input);
        NullSink sink;
        benchmark::DoNotOptimize(qel32::convert(source, sink, program));
        out_bytes = sink.written;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["out_per_in"] = static_cast<double>(out_bytes) / static_cast<double>(input.size());
}

BENCHMARK_CAPTURE(BM_Convert, w, "w")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, h16, "hhhhhhhhhhhhhhhh")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, l, "l")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, mixed_record, "seLwwWWxxbbBB")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, W, "W")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, x8, "xxxxxxxx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, b16, "bbbbbbbbbbbbbbbb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, skip_and_bytes, "_BuU-h")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
