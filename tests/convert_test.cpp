#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "engine/input.hpp"
#include "engine/output.hpp"
#include "format/assert.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/helpers.hpp"
#include "tests/support/memory_streams.hpp"
#include "tests/support/reference.hpp"

namespace qel32 {
namespace {

using test::bytes;
using test::convert_bytes;
using test::engine;
using test::kEngines;
using test::text;

struct Example {
    const char* format;
    const char* input;
    const char* output;
    StopReason reason;
};

// The documented worked conversions, and the edge cases of the line-end and
// separator rules.
TEST(Convert, WorkedConversions) {
    const StopReason end = StopReason::kEndOfInput;
    const Example cases[] = {
        {"w", "12 34 56 78 9A BC DE F0 01", "4660[LE]22136[LE]-25924[LE]-8464[LE]", end},
        {"ww", "12 34 56 78 9A BC DE F0 01", "4660[TAB]22136[LE]-25924[TAB]-8464[LE]", end},
        {"www", "12 34 56 78 9A BC DE F0 01", "4660[TAB]22136[TAB]-25924[LE]-8464[TAB][LE]", end},
        {"wew", "12 34 12 34 12 34 12 34", "4660[TAB]13330[LE]4660[TAB]13330[LE]", end},
        {"wsw", "00 01 00 02 00 03 00 04", "1[TAB]2[LE]3[TAB]4[LE]", end},
        {"sbBhH", "FF FF FF FF", "-1,255,ff,FF[LE][LE]", end},
        {"eww", "01 00 02 00", "1[TAB]2[LE][LE]", end},
        {"_w", "12 34 56 78 9A", "13398[LE][LE]", end},
        {"w_", "12 34 56 78", "4660[TAB][LE]", end},
        {"w-w", "12 34 56 78 01 02", "4660[TAB]258[LE]", end},
        {"wq", "00 01 00 02", "1[TAB][LE]", StopReason::kNotALetter},
        {"wq", "00 01 00", "1[TAB][LE]", end},
        // Empty input: nothing when the format starts by reading, one line end
        // when it starts with a mode letter.
        {"w", "", "", end},
        {"ew", "", "[LE]", end},
        {"_w", "", "", end},
        // Whole passes: nothing after the last line end, unless a mode letter
        // starts the format.
        {"ww", "00 01 00 02", "1[TAB]2[LE]", end},
        {"sww", "00 01 00 02", "1,2[LE][LE]", end},
        // The separator flag at the moment the separator is written.
        {"swsw", "00 01 00 02", "1,2[LE][LE]", end},
        {"wS", "00 01 00 02", "1[TAB][LE]2[TAB][LE]", end},
        {"swSw", "00 01 00 02", "1,2[LE][LE]", end},
        {"wsSw", "00 01 00 02", "1[TAB]2[LE]", end},
        // A mode letter last: the value before it still gets its separator.
        {"we", "00 01", "1[TAB][LE]", end},
        // Modes reset at every pass.
        {"ewsw", "01 00 01 00 01 00 01 00", "1[TAB]1[LE]1[TAB]1[LE][LE]", end},
        {"Ew", "01 00", "256[LE][LE]", end},
        // A non-letter first: the message and no output at all.
        {"qw", "00 01 00 02", "", StopReason::kNotALetter},
        {"eq", "00 01", "[LE]", StopReason::kNotALetter},
        {"q", "00", "", end},
        // A non-letter is found only when reached, in a later pass too.
        {"w?", "00 01 00 02 00 03", "1[TAB][LE]", StopReason::kNotALetter},
        // Skips take their bytes and write no separator.
        {"w--w", "00 01 FF FF FF FF 00 02", "1[TAB]2[LE]", end},
        {"__h", "01 02 03 01 02", "03[LE][LE]", end},
        // A 0x1A or CR LF in the input is data.
        {"h", "1A 0D 0A", "1a[LE]0d[LE]0a[LE]", end},
        {"w", "0D 0A", "3338[LE]", end},
        {"ew", "0D 0A", "2573[LE][LE]", end},
    };
    for (const Example& c : cases) {
        SCOPED_TRACE(std::string("format ") + c.format + ", input " + c.input);
        const auto got = convert_bytes(c.format, bytes(c.input));
        EXPECT_EQ(got.output, text(c.output));
        EXPECT_EQ(got.reason, c.reason);
        EXPECT_FALSE(got.output_failed);
    }
}

struct Value {
    const char* input;
    bool little;
    const char* letters;  // each letter converts the same input on its own
    const char* texts;    // the expected numbers, blank-separated
};

// Every letter on the documented values.
TEST(Convert, LetterValues) {
    const Value cases[] = {
        {"80 81", false, "wWuUdDxX", "-32639 32897 -128 128 -127 129 8081 8081"},
        {"80 81", true, "wWuUdDxX", "-32384 33152 -127 129 -128 128 8180 8180"},
        {"12 AB", false, "wWuUdDxX", "4779 4779 18 18 -85 171 12ab 12AB"},
        {"00 0A", false, "wWuUdDxX", "10 10 0 0 10 10 000a 000A"},
        {"9C", false, "bBhH", "-100 156 9c 9C"},
        {"05", false, "bBhH", "5 5 05 05"},
        {"00", false, "bBhH", "0 0 00 00"},
        {"FF", false, "bBhH", "-1 255 ff FF"},
        {"FF FF FF FE", false, "lL", "-2 4294967294"},
        {"80 00 00 00", false, "lL", "-2147483648 2147483648"},
        {"12 34 56 78", false, "lL", "305419896 305419896"},
        {"12 34 56 78", true, "lL", "2018915346 2018915346"},
        {"FF FF 00 01", true, "lL", "16842751 16842751"},
        {"7F FF FF FF", false, "lL", "2147483647 2147483647"},
        {"00 00 00 00", false, "lL", "0 0"},
        {"80 00", false, "wWxX", "-32768 32768 8000 8000"},
        {"FF FF", false, "wWuUdD", "-1 65535 -1 255 -1 255"},
    };
    for (const Value& c : cases) {
        std::string expected = c.texts;
        for (const char* letter = c.letters; *letter != '\0'; ++letter) {
            const std::string format = std::string(c.little ? "e" : "") + *letter;
            const std::size_t blank = expected.find(' ');
            const std::string want = expected.substr(0, blank);
            expected = blank == std::string::npos ? "" : expected.substr(blank + 1);
            SCOPED_TRACE("format " + format + ", input " + c.input);
            // A leading mode letter adds an empty last line.
            EXPECT_EQ(convert_bytes(format, bytes(c.input)).output, want + (c.little ? "\r\n\r\n" : "\r\n"));
        }
    }
}

// Powers of ten and their neighbours, where digit counts change.
TEST(Convert, DecimalWidthsMatchPrintf) {
    std::string input;
    for (std::uint64_t p = 1; p <= 10000000000ULL; p *= 10)
        for (std::uint64_t v : {p - 1, p, p + 1}) {
            const auto x = static_cast<std::uint32_t>(v);
            for (const std::uint32_t y : {x, 0u - x})
                for (int shift = 24; shift >= 0; shift -= 8) input += static_cast<char>(y >> shift);
        }
    for (const char* format : {"l", "L", "w", "W", "x", "ww", "b", "B"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(convert_bytes(format, input).output, reference::convert(format, input).output);
    }
}

// A digit left in a working format fails the test instead of converting
// something other than the format named.
TEST(Convert, HelperRefusesAWorkingFormatWithADigit) {
    EXPECT_THROW(test::convert_working("h16", "0123456789abcdef"), std::invalid_argument);
    EXPECT_EQ(test::convert_bytes("h2", "\x01\x02").output, "01\t02\r\n");
}

// A format of mode letters only reads nothing; it must not run forever.
TEST(Convert, FormatThatReadsNothingConvertsNothing) {
    for (const char* format : {"", "e", "sS", "EeSs"}) {
        EXPECT_FALSE(compile_format(format).reads_input()) << format;
        const auto got = convert_bytes(format, bytes("00 01"));
        EXPECT_EQ(got.output, "") << format;
    }
}

// A read failure ends the conversion as the end of the input would, and is
// reported as a failure, not as success.
TEST(Convert, ReadFailureStopsLikeTheEnd) {
    struct Case {
        const char* format;
        const char* before_failure;
        const char* output;
    } cases[] = {
        {"w", "", ""},
        {"w", "00 01 00", "1[LE]"},
        {"ww", "00 01 00 02 00 03", "1[TAB]2[LE]3[TAB][LE]"},
        {"ew", "", "[LE]"},
        {"w", "00 01 00 02 00 03 00 04 00 05", "1[LE]2[LE]3[LE]4[LE]5[LE]"},
        {"ww", "00 01 00 02 00 03 00 04 00 05 00", "1[TAB]2[LE]3[TAB]4[LE]5[TAB][LE]"},
    };
    for (const Case& c : cases) {
        for (const test::Engine& engine : kEngines) {
            const std::string data = bytes(c.before_failure);
            test::FailingSource source(data, engine.reading);
            test::StringSink sink;
            const auto got = test::run_convert(source, sink, compile_format(c.format), engine.options);
            SCOPED_TRACE(std::string(c.format) + ", " + engine.name());
            EXPECT_EQ(got.reason, StopReason::kReadFailed);
            EXPECT_EQ(sink.text, text(c.output));
        }
    }
}

// A lost write is reported, and the conversion stops instead of reading on.
TEST(Convert, WriteFailureIsReportedAndStops) {
    const struct {
        const char* format;
        StopReason reason;
    } cases[] = {{"w", StopReason::kOutputFailed}, {"wq", StopReason::kNotALetter}, {"h16", StopReason::kOutputFailed}};
    for (const auto& c : cases) {
        for (const test::Engine& engine : kEngines) {
            SCOPED_TRACE(std::string(c.format) + ", " + engine.name());
            test::CountingSource source(engine.reading);
            test::FullSink sink;
            const auto got =
                test::run_convert(source, sink, compile_format(test::working_format(c.format).c_str()), engine.options);
            EXPECT_EQ(got.reason, c.reason);
            EXPECT_TRUE(got.output_failed);
            EXPECT_LT(source.total, test::CountingSource::kSize);
            EXPECT_EQ(sink.writes, 1);
        }
    }
}

// A cancel from outside stops the reading within a block, and progress sees
// every byte read up to then, on the calling thread, which an interrupt
// reaches.
TEST(Convert, CancelStopsReadingAndProgressCountsBytes) {
    for (const char* format : {"w", "h16", "lwB"}) {
        for (const test::Engine& e : {test::Engine{engine(0)}, test::Engine{engine(1)}, test::Engine{engine(2)},
                                      test::Engine{engine(2), test::Reading::kAtOffsets}}) {
            SCOPED_TRACE(std::string(format) + ", " + e.name());
            test::CountingSource source(e.reading);
            test::StringSink sink;
            std::atomic<bool> cancel{false};
            Stop stop(cancel);
            std::uint64_t last = 0;
            int calls = 0;
            ConvertOptions options = e.options;
            options.stop = &stop;
            const std::thread::id caller = std::this_thread::get_id();
            options.progress = [&](std::uint64_t bytes) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_GE(bytes, last);
                last = bytes;
                if (++calls == 3) cancel = true;
            };
            const StopReason r = convert(source, sink, compile_format(test::working_format(format).c_str()), options);
            EXPECT_EQ(r, StopReason::kInterrupted);
            EXPECT_EQ(stop.reason(), StopReason::kInterrupted);
            EXPECT_EQ(last, source.total);
            EXPECT_LT(source.total, test::CountingSource::kSize);
        }
    }
}

// Through a whole run on several threads, every report comes on the calling
// thread, reports keep coming, and the last one holds every byte read. Two
// ways to keep the calling thread from reading: its writes are slow (a slow
// disk), so that once it holds the writer's role converted blocks queue
// behind it to the end; or the other threads' reads near the end are slow,
// so that the calling thread finds the end while they still read.
TEST(Convert, ProgressOnlyOnTheCallingThread) {
    using std::chrono::milliseconds;
    // Blocks of 1 MiB of input: "w" makes at most 8 bytes of text of 2.
    constexpr std::size_t kInput = std::size_t{1} << 20;
    constexpr std::size_t kBlock = kInput / 2 * (2 + 8);
    const std::thread::id caller = std::this_thread::get_id();
    class PacedSource final : public ByteSource {
    public:
        PacedSource(test::Reading reading, bool slow_end) : counted_(reading), slow_end_(slow_end) {}
        std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override { return counted_.read(buffer, size); }
        bool reads_at_offsets() const override { return counted_.reads_at_offsets(); }
        std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override {
            // The last few blocks, fewer than the ring holds, so that the
            // calling thread can read past them to the end.
            constexpr std::uint64_t kEnd = test::CountingSource::kSize;
            const bool near_end = offset >= kEnd - 4 * kInput && offset < kEnd;
            if (slow_end_ && near_end && std::this_thread::get_id() != caller_)
                std::this_thread::sleep_for(milliseconds(20));
            return counted_.read_at(buffer, size, offset);
        }

    private:
        test::CountingSource counted_;
        bool slow_end_;
        std::thread::id caller_ = std::this_thread::get_id();
    };
    class PacedSink final : public ByteSink {
    public:
        explicit PacedSink(bool slow_for_caller) : slow_for_caller_(slow_for_caller) {}
        bool write(const char*, std::size_t) override {
            if (slow_for_caller_ && std::this_thread::get_id() == caller_) std::this_thread::sleep_for(milliseconds(1));
            return true;
        }

    private:
        bool slow_for_caller_;
        std::thread::id caller_ = std::this_thread::get_id();
    };
    const struct {
        test::Engine engine;
        bool slow_writes_by_caller;
        bool slow_end_for_others;
    } cases[] = {
        {{engine(1, kBlock)}, true, false},
        {{engine(1, kBlock), test::Reading::kAtOffsets}, true, false},
        {{engine(3, kBlock), test::Reading::kAtOffsets}, true, false},
        {{engine(3, kBlock), test::Reading::kAtOffsets}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine.name() + (c.slow_writes_by_caller ? ", slow writes" : ", slow reads at the end"));
        PacedSource source(c.engine.reading, c.slow_end_for_others);
        PacedSink sink(c.slow_writes_by_caller);
        int elsewhere = 0;
        std::uint64_t last = 0;
        std::uint64_t longest_gap = 0;
        ConvertOptions options = c.engine.options;
        options.progress = [&](std::uint64_t bytes) {
            if (std::this_thread::get_id() != caller) ++elsewhere;
            longest_gap = std::max(longest_gap, bytes - last);
            last = bytes;
        };
        const StopReason r = convert(source, sink, compile_format("w"), options);
        EXPECT_EQ(r, StopReason::kEndOfInput);
        EXPECT_EQ(elsewhere, 0);
        EXPECT_EQ(last, test::CountingSource::kSize);
        EXPECT_LE(longest_gap, std::uint64_t{test::CountingSource::kSize} / 4);
    }
}

// A cancel that comes while the pipeline writes: nothing more is written, and
// the reading stops. (One thread writes what its buffer holds, as before.)
// The blocks that one write took go out together, as from a file's writev.
TEST(Convert, CancelDuringWritingWritesNothingMore) {
    class CancellingSink final : public ByteSink {
    public:
        explicit CancellingSink(std::atomic<bool>& cancel) : cancel_(cancel) {}
        bool write(const char*, std::size_t) override {
            // Long enough for the other threads to have blocks converted and
            // waiting when the cancel comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++writes;
            cancel_ = true;
            return true;
        }
        bool write_parts(const SinkPart*, std::size_t) override { return write(nullptr, 0); }
        int writes = 0;

    private:
        std::atomic<bool>& cancel_;
    };
    for (const test::Engine& e : {test::Engine{engine(1, 4096)}, test::Engine{engine(3, 4096)},
                                  test::Engine{engine(3, 4096), test::Reading::kAtOffsets}}) {
        SCOPED_TRACE(e.name());
        test::CountingSource source(e.reading);
        std::atomic<bool> cancel{false};
        CancellingSink sink(cancel);
        Stop stop(cancel);
        ConvertOptions options = e.options;
        options.stop = &stop;
        const StopReason r = convert(source, sink, compile_format("w"), options);
        EXPECT_EQ(r, StopReason::kInterrupted);
        EXPECT_EQ(sink.writes, 1);
        EXPECT_LT(source.total, test::CountingSource::kSize);
    }
}

// Blocks of one pass on more threads than CPUs: hundreds of thousands of
// hand-overs of the writing, each one a chance to leave a converted block
// behind. A lost block shows as a run that never ends, so the wait is bounded.
TEST(Convert, EveryBlockIsWrittenWhateverThreadConvertedIt) {
    std::string input;
    for (unsigned i = 0; i < (1U << 19); ++i) input += static_cast<char>(i * 2654435761U >> 24);
    const std::string want = convert_bytes("w", input).output;
    for (const test::Engine& e : {test::Engine{engine(2, 2)}, test::Engine{engine(4, 2)},
                                  test::Engine{engine(4, 2), test::Reading::kAtOffsets}}) {
        SCOPED_TRACE(e.name());
        auto run = std::async(std::launch::async, [&] { return convert_bytes("w", input, 4093, e); });
        if (run.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            std::fputs("the pipeline never finished: a block was not written\n", stderr);
            std::_Exit(EXIT_FAILURE);
        }
        const test::Converted got = run.get();
        EXPECT_EQ(got.reason, StopReason::kEndOfInput);
        EXPECT_TRUE(got.output == want);
    }
}

// An exception on any thread of the pipeline, while that thread holds the
// writer's role or a claimed block: every thread ends and convert returns.
// Memory short (the progress line's text, a sink's buffer) is told as
// kOutOfMemory, anything else as kFailed; nothing is thrown on. A run that
// hangs instead is ended by the guard.
TEST(Convert, AThrowOnAnyThreadEndsEveryThread) {
    struct Failure : std::runtime_error {
        Failure() : std::runtime_error("a sink's own failure") {}
    };
    enum class Thrower { kProgress, kSink, kSinkOther, kSourceOnHelper };
    // Throws on the first read of a thread that is not the caller's.
    class HelperThrowingSource final : public ByteSource {
    public:
        HelperThrowingSource(ByteSource& inner, std::thread::id caller) : inner_(inner), caller_(caller) {}
        std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override { return inner_.read(buffer, size); }
        bool reads_at_offsets() const override { return inner_.reads_at_offsets(); }
        std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override {
            if (std::this_thread::get_id() != caller_) throw Failure();
            return inner_.read_at(buffer, size, offset);
        }

    private:
        ByteSource& inner_;
        std::thread::id caller_;
    };
    class ThrowingSink final : public ByteSink {
    public:
        explicit ThrowingSink(Thrower thrower) : thrower_(thrower) {}
        bool write(const char*, std::size_t) override {
            if (thrower_ != Thrower::kProgress && ++writes_ == 5) {
                if (thrower_ == Thrower::kSink) throw std::bad_alloc();
                throw Failure();
            }
            return true;
        }
        bool write_parts(const SinkPart*, std::size_t) override { return write(nullptr, 0); }

    private:
        Thrower thrower_;
        std::atomic<int> writes_{0};
    };
    const struct {
        const char* what;
        Thrower thrower;
    } throwers[] = {
        {"progress callback, out of memory", Thrower::kProgress},
        {"sink, out of memory", Thrower::kSink},
        {"sink, another failure", Thrower::kSinkOther},
        {"source on a helper thread, another failure", Thrower::kSourceOnHelper},
    };
    for (const auto& t : throwers) {
        for (const test::Engine& e :
             {test::Engine{engine(2, 4096), test::Reading::kAtOffsets}, test::Engine{engine(3, 4096)}}) {
            // Only a source read at offsets is sure to be read on a helper.
            if (t.thrower == Thrower::kSourceOnHelper && e.reading != test::Reading::kAtOffsets) continue;
            SCOPED_TRACE(std::string(t.what) + ", " + e.name());
            test::CountingSource counting(e.reading);
            ThrowingSink sink(t.thrower);
            Stop stop;
            ConvertOptions options = e.options;
            options.stop = &stop;
            int calls = 0;
            options.progress = [&](std::uint64_t) {
                if (t.thrower == Thrower::kProgress && ++calls == 5) throw std::bad_alloc();
            };
            auto run = std::async(std::launch::async, [&] {
                HelperThrowingSource helper_throwing(counting, std::this_thread::get_id());
                ByteSource& source =
                    t.thrower == Thrower::kSourceOnHelper ? static_cast<ByteSource&>(helper_throwing) : counting;
                try {
                    return convert(source, sink, compile_format("w"), options);
                } catch (...) {
                    return StopReason::kEndOfInput;  // thrown on: what the engine must not
                }
            });
            if (run.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
                std::fputs("a thread's exception left the pipeline hanging\n", stderr);
                std::_Exit(EXIT_FAILURE);
            }
            const StopReason r = run.get();
            const bool other = t.thrower == Thrower::kSinkOther || t.thrower == Thrower::kSourceOnHelper;
            const StopReason want = other ? StopReason::kFailed : StopReason::kOutOfMemory;
            EXPECT_EQ(r, want);
            EXPECT_EQ(stop.reason(), want);
            EXPECT_LT(counting.total, test::CountingSource::kSize);
        }
    }
}

// Keeps every write apart: the parts of each gathered write, one block's
// text each, and what went out through plain writes. A delay holds the first
// gathered write, so that blocks queue up behind it.
class PartsSink final : public ByteSink {
public:
    explicit PartsSink(std::chrono::milliseconds first_delay = {}) : first_delay_(first_delay) {}
    bool write(const char* data, std::size_t size) override {
        rest.append(data, size);
        return true;
    }
    bool write_parts(const SinkPart* parts, std::size_t count) override {
        if (writes.empty()) std::this_thread::sleep_for(first_delay_);
        writes.emplace_back();
        for (std::size_t i = 0; i < count; ++i) writes.back().emplace_back(parts[i].data, parts[i].size);
        return true;
    }
    std::vector<std::vector<std::string>> writes;
    std::string rest;

private:
    std::chrono::milliseconds first_delay_;
};

// Blocks that are ready and next in line go out in one write, as many as
// fit kMaxWrite.
TEST(Convert, ReadyBlocksGoOutTogetherUpToTheCap) {
    // "x": 2 bytes in, "cdac\r\n" out, so a block of 400000 holds 300000
    // bytes of text: three fit the cap, four do not.
    constexpr std::size_t kBlock = 400000;
    static_assert(3 * (kBlock / 8 * 6) <= kMaxWrite && 4 * (kBlock / 8 * 6) > kMaxWrite);
    const std::string input = test::random_bytes(3000000, 5);
    const std::string working = test::working_format("x");
    test::MemorySource source(input);
    PartsSink sink(std::chrono::milliseconds(500));
    const auto got = test::run_convert(source, sink, compile_format(working.c_str()), engine(3, kBlock));
    EXPECT_EQ(got.reason, StopReason::kEndOfInput);
    EXPECT_EQ(sink.rest, "");
    std::string all;
    std::size_t most_parts = 0;
    for (const auto& parts : sink.writes) {
        std::size_t bytes = 0;
        for (const std::string& part : parts) {
            all += part;
            bytes += part.size();
        }
        EXPECT_LE(bytes, kMaxWrite) << parts.size() << " parts";
        most_parts = std::max(most_parts, parts.size());
    }
    EXPECT_TRUE(all == reference::convert(working, input).output);
    // Behind the first write, the ring's other 7 blocks were ready.
    EXPECT_EQ(most_parts, 3U);
}

// A block takes its input and the longest text that input can make in the
// ring: as many whole passes as fit the block size with their text, one when
// a pass alone is larger; without a block size the ring's blocks share
// kRingSize. Each block's text reaches the sink as one part, and these
// texts have one width, so its lines are its passes.
TEST(Convert, BlocksHoldTheWholePassesThatFitWithTheirText) {
    const struct {
        const char* format;
        unsigned threads;
        std::size_t block_size;
        std::size_t passes;  // in every block but the last
        std::size_t input;
    } cases[] = {
        {"x", 2, 1000, 125, 20000},              // 2 bytes, "cdac\r\n"
        {"h16", 2, 1000, 15, 20000},             // 16 bytes, 49 of text
        {"h_15", 2, 1000, 47, 20000},            // 16 bytes, "cd\t\r\n"
        {"h16", 3, 64, 1, 20000},                // a pass alone is larger
        {"x", 2, 0, kRingSize / 6 / 8, 600000},  // 6 blocks in the ring
        {"x", 3, 0, kRingSize / 8 / 8, 600000},  // 8 blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ", " + std::to_string(c.threads) + " threads, blocks of " +
                     std::to_string(c.block_size));
        const std::string input = test::random_bytes(c.input, 11);
        const std::string working = test::working_format(c.format);
        test::MemorySource source(input);
        PartsSink sink;
        const auto got =
            test::run_convert(source, sink, compile_format(working.c_str()), engine(c.threads, c.block_size));
        EXPECT_EQ(got.reason, StopReason::kEndOfInput);
        std::vector<std::string> blocks;
        for (const auto& parts : sink.writes) blocks.insert(blocks.end(), parts.begin(), parts.end());
        ASSERT_GE(blocks.size(), 2U);
        std::string all;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto lines = static_cast<std::size_t>(std::count(blocks[i].begin(), blocks[i].end(), '\n'));
            if (i + 1 < blocks.size()) EXPECT_EQ(lines, c.passes) << "block " << i;
            else EXPECT_LE(lines, c.passes) << "the last block";
            all += blocks[i];
        }
        EXPECT_EQ(sink.rest, "");
        EXPECT_TRUE(all == reference::convert(working, input).output);
    }
}

// Threads that read at offsets read ahead of the end: the first block that
// comes back short or failed ends the run as the end of the input would,
// with its own tail, even where later blocks read whole again (a file that
// shrank and grew, a bad sector) and end later.
TEST(Convert, AtOffsetsTheFirstShortBlockEndsTheRun) {
    // One byte missing at `gap`; reads past it are slow, so that the blocks
    // after the gap, read ahead, come back after the block with the gap.
    class GapSource final : public ByteSource {
    public:
        GapSource(std::string_view data, std::size_t gap, bool fails) : data_(data), gap_(gap), fails_(fails) {}
        std::ptrdiff_t read(unsigned char*, std::size_t) override { return -1; }
        bool reads_at_offsets() const override { return true; }
        std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override {
            if (offset == gap_) return fails_ ? -1 : 0;
            if (offset > gap_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::uint64_t end = offset < gap_ ? gap_ : data_.size();
            if (offset >= end) return 0;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
            std::memcpy(buffer, data_.data() + offset, n);
            return static_cast<std::ptrdiff_t>(n);
        }

    private:
        std::string_view data_;
        std::size_t gap_;
        bool fails_;
    };
    for (const char* format : {"w", "lwB", "h16"}) {
        const std::string working = test::working_format(format);
        const Program program = compile_format(working.c_str());
        for (const std::size_t gap : {std::size_t(0), std::size_t(1), std::size_t(3001), std::size_t(4096)}) {
            // The data goes on for a few blocks after the gap, then ends.
            const std::string input = test::random_bytes(gap + 300, gap);
            const std::string want = reference::convert(working, std::string_view(input).substr(0, gap)).output;
            for (const bool fails : {false, true}) {
                for (const unsigned threads : {2u, 4u}) {
                    SCOPED_TRACE(std::string(format) + ", gap at " + std::to_string(gap) +
                                 (fails ? ", failing" : ", empty") + ", threads " + std::to_string(threads));
                    GapSource source(input, gap, fails);
                    test::StringSink sink;
                    const auto got = test::run_convert(source, sink, program, engine(threads, 256));
                    EXPECT_EQ(got.reason, fails ? StopReason::kReadFailed : StopReason::kEndOfInput);
                    EXPECT_EQ(sink.text.size(), want.size());
                    EXPECT_TRUE(sink.text == want);
                }
            }
        }
    }
}

// The plan made before the run is run as it is: the run takes no memory of
// its own, and the ring keeps the threads and blocks it was planned with,
// whatever the run's options say. Where no ring can be had the conversion
// goes on one thread; the output is the same either way.
TEST(Convert, PlanRunAsItIs) {
    static std::atomic<int> advised{0};
    const MemoryAdvisor count_advised = [](void*, std::size_t) { ++advised; };
    const auto options = [&](unsigned threads, std::size_t block_size) {
        ConvertOptions o = engine(threads, block_size);
        o.advise_memory = count_advised;
        return o;
    };
    const struct {
        const char* what;
        ConvertOptions planned_with;
        ConvertOptions converted_with;
        unsigned threads;  // of the plan's ring; 0 without one
    } cases[] = {
        {"the same run", options(2, 256), options(2, 256), 2},
        {"more threads asked of the run", options(3, 256), options(2, 256), 3},
        {"other blocks asked of the run", options(2, 256), options(2, 512), 2},
        {"no threads asked of the run", options(2, 256), options(0, 256), 2},
        {"one thread", options(0, 256), options(0, 256), 0},
        {"one thread planned, more asked", options(0, 256), options(3, 256), 0},
        {"a ring larger than memory", options(2, SIZE_MAX), options(2, SIZE_MAX), 0},
    };
    const std::string input = test::random_bytes(3001, 5);
    const std::string want = reference::convert("w", input).output;
    const Program program = compile_format("w");
    // The number tables are taken once per process, by the first run.
    test::convert_bytes("w", input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunPlan plan = prepare_conversion(program, c.planned_with);
        EXPECT_TRUE(plan.usable);
        EXPECT_EQ(plan.pipeline.threads(), c.threads);
        ConvertOptions run = c.converted_with;
        run.plan = &plan;
        test::MemorySource source(input);
        test::StringSink sink;
        advised = 0;
        const StopReason r = convert(source, sink, program, run);
        EXPECT_EQ(advised, 0);
        EXPECT_EQ(r, StopReason::kEndOfInput);
        EXPECT_TRUE(sink.text == want);
    }
}

// A plan sized for another program's passes would let texts overrun their
// buffers: where the checks are compiled in, the run stops at once.
TEST(ConvertDeathTest, PlanForAnotherProgramStops) {
    if (!kAssertsChecked) GTEST_SKIP() << "the checks are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes of as many bytes but shorter texts, on one thread and on two.
    for (const unsigned threads : {0U, 2U}) {
        RunPlan plan = prepare_conversion(compile_format("x"), engine(threads, 256));
        ConvertOptions run = engine(threads, 256);
        run.plan = &plan;
        test::MemorySource source(test::random_bytes(3001, 5));
        test::StringSink sink;
        EXPECT_DEATH(convert(source, sink, compile_format("w"), run), "the plan was made for this program");
    }
}

// Short of memory the run goes on in small blocks: any size of block
// buffer converts the same, its tails and non-letters included.
TEST(Convert, SmallBlockBuffersConvertTheSame) {
    const std::string input = test::random_bytes(20011, 9);
    for (const char* format : {"w", "h16", "seLw2W2x2b2B2", "l3_", "Lwq"}) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5001}, input.size()}) {
                SCOPED_TRACE(std::string(format) + ", blocks of " + std::to_string(block) + ", " +
                             std::to_string(size) + " bytes");
                const std::string_view bytes = std::string_view(input).substr(0, size);
                const Program program = compile_format(format);
                ConvertOptions options;
                RunPlan plan = prepare_conversion(program, options);
                plan.block_size = block;
                plan.bytes.reset(new unsigned char[Input::buffer_size(block)]);
                plan.text.reset(new char[Output::buffer_size(block)]);
                options.plan = &plan;
                test::MemorySource source(bytes);
                test::StringSink sink;
                const StopReason r = convert(source, sink, program, options);
                const reference::Result want = reference::convert(format, bytes);
                EXPECT_TRUE(sink.text == want.output);
                EXPECT_EQ(r == StopReason::kNotALetter, want.not_a_letter);
            }
        }
    }
}

}  // namespace
}  // namespace qel32
