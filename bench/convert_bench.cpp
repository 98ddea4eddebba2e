// Throughput of convert() on random data held in memory, output discarded:
// what the engine costs without the file system.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/engine.hpp"
#include "tests/support/helpers.hpp"
#include "tests/support/memory_streams.hpp"
#include "tests/support/round_trip.hpp"

namespace {

// Times both directions of the engine on the same fixed data: BM_Convert turns the bytes into a
// table, and BM_Reverse reads such a table back. The captures register the cases, a format with a
// layout or a thread count, and the library repeats each until its time is steady. Input, compiled
// format and, for the reverse, table and plan are made before the timed loop, so setup stays out
// of the figures. The input is built on first use and then shared by the cases.
const std::string& random_input() {
    static const std::string data = qel32::test::random_bytes(16 << 20, 42);
    return data;
}

void BM_Convert(benchmark::State& state, const char* format, qel32::Layout layout = {}) {
    const std::string& input = random_input();
    std::size_t out_bytes = 0;
    const qel32::Program program = qel32::compile_format(qel32::test::working_format(format).c_str(), layout);
    for (auto _ : state) {
        // Made anew in each iteration, so a run starts at the first byte and `written` counts that
        // run alone.
        qel32::test::MemorySource source(input);
        qel32::test::NullSink sink;
        benchmark::DoNotOptimize(qel32::test::run_convert(source, sink, program));
        out_bytes = sink.written;
    }
    // The rate counts input bytes, whatever the length of the text: 10 iterations make 10 *
    // 16,777,216 bytes. The text's size shows in out_per_in instead, taken from the last
    // iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["out_per_in"] = static_cast<double>(out_bytes) / static_cast<double>(input.size());
}

BENCHMARK_CAPTURE(BM_Convert, w, "w")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, h16, "h16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, l, "l")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, mixed_record, "seLw2W2x2b2B2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, W, "W")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, x8, "x8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, b16, "b16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, skip_and_bytes, "_BuU-h")->Unit(benchmark::kMillisecond);
// One byte in 4096 is printed, so out_per_in falls far below 1 and the cost is mostly that of
// passing over input.
BENCHMARK_CAPTURE(BM_Convert, one_byte_in_4096, "_4095B")->Unit(benchmark::kMillisecond);

// The line styles: their cost per output byte against the plain lines'.
constexpr qel32::Layout kLf{true, qel32::Offsets::kNone};
constexpr qel32::Layout kOffsets{false, qel32::Offsets::kDecimal};
constexpr qel32::Layout kHexOffsets{false, qel32::Offsets::kHex};
BENCHMARK_CAPTURE(BM_Convert, w_lf, "w", kLf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, w_offsets, "w", kOffsets)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, w_hex_offsets, "w", kHexOffsets)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, h16_lf, "h16", kLf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, h16_offsets, "h16", kOffsets)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, h16_hex_offsets, "h16", kHexOffsets)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, l_lf, "l", kLf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, l_offsets, "l", kOffsets)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, mixed_record_lf, "seLw2W2x2b2B2", kLf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, mixed_record_offsets, "seLw2W2x2b2B2", kOffsets)->Unit(benchmark::kMillisecond);

// The same workloads' tables read back, on one thread and on two: the table
// made once, in memory; the bytes per second are the table's.
void BM_Reverse(benchmark::State& state, const char* format, unsigned threads) {
    const std::string working = qel32::test::working_format(format);
    const std::string table = qel32::test::convert_working(working, random_input()).output;
    const qel32::Program program = qel32::compile_format(working.c_str());
    qel32::ReverseOptions options;
    // Set before the plan is prepared, since the plan is made from these options.
    options.threads = threads;
    qel32::RunPlan plan = qel32::prepare_reverse(program, options);
    // The options hold a pointer, so `plan` must outlive the loop; the iterations share it.
    options.plan = &plan;
    for (auto _ : state) {
        qel32::test::MemorySource source(table);
        qel32::test::NullSink sink;
        benchmark::DoNotOptimize(qel32::reverse(source, sink, program, options));
    }
    // Table bytes, not the data's, so these rates do not compare directly with BM_Convert's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table.size()));
}

// Wall time, because the calling thread's CPU time would leave out work done on other threads; the
// cases with 0 threads use it too, to compare with those with 2.
BENCHMARK_CAPTURE(BM_Reverse, w, "w", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reverse, h16, "h16", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reverse, l, "l", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reverse, mixed_record, "seLw2W2x2b2B2", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reverse, w_threads, "w", 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reverse, mixed_record_threads, "seLw2W2x2b2B2", 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Supplies `main`; --benchmark_filter=BM_Reverse, for one, runs the reverse cases alone.
BENCHMARK_MAIN();
