/*
 * Cuts ranges out of test sources and checks what comes through: SliceSource, which leaves out
 * leading bytes and may stop after a length, and TailSource, which keeps the last bytes of a
 * stream in a ring lent by the caller. A slice is run through the whole conversion on the shared
 * engines, and both its text and its stop reason are compared with what the wanted bytes should
 * give. TailSource is driven directly: fill drains the source into the ring first, and read then
 * hands the kept bytes back in order.
 */
#include "engine/slice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "tests/support/engine.hpp"
#include "tests/support/helpers.hpp"
#include "tests/support/memory_streams.hpp"

namespace qel32 {
namespace {

using test::kEngines;
using test::Reading;

// A slice converts as its bytes would on their own: whatever the format, the
// chunks the source serves, where blocks fall, and how the source is read.
TEST(Slice, ConvertsAsItsBytesAlone) {
    std::mt19937 random(41);
    const std::string letters = "bBhHwWuUdDxXlL";
    const std::string others = "eEsS_-";
    for (int round = 0; round < 120; ++round) {
        // The first letter comes from the set that reads input, and the later ones are inserted
        // around it, so the format can't consist of order marks and separators alone.
        std::string format(1, letters[random() % letters.size()]);
        for (std::size_t n = random() % 6; n > 0; --n) {
            const std::string& from = random() % 3 == 0 ? others : letters;
            format.insert(format.begin() + static_cast<std::ptrdiff_t>(random() % (format.size() + 1)),
                          from[random() % from.size()]);
        }
        const std::string input = test::random_bytes(random() % 400, static_cast<std::uint64_t>(round));
        // Up to 19 bytes past the end, so slices that begin beyond the input come up too. The
        // added 20 also keeps the modulus from being 0 for an empty input.
        const std::uint64_t skip = random() % (input.size() + 20);
        const std::optional<std::uint64_t> length =
            random() % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>(random() % (input.size() + 10));
        const std::size_t chunk = 1 + random() % 70;
        // substr throws when it starts past the end, hence the test before it. It cuts a count
        // that is too large: of 10 bytes, skip 7 and length 5 leave 3.
        const std::string part = skip >= input.size() ? "" : input.substr(skip, length.value_or(input.size()));
        const Program program = compile_format(format.c_str());
        for (const test::Engine& engine : kEngines) {
            SCOPED_TRACE(format + ", " + std::to_string(input.size()) + " bytes, skip " + std::to_string(skip) +
                         ", length " + (length ? std::to_string(*length) : "all") + ", chunk " + std::to_string(chunk) +
                         ", " + engine.name());
            // The same engine and chunk size as for the slice below, so a difference can come from
            // the slicing alone.
            const test::Converted expected = test::convert_working(format, part, chunk, engine);
            test::MemorySource whole(input, chunk, engine.reading);
            SliceSource slice(whole, skip, length);
            test::StringSink sink;
            const test::Outcome got = test::run_convert(slice, sink, program, engine.options);
            EXPECT_EQ(sink.text, expected.output);
            EXPECT_EQ(got.reason, expected.reason);
            if (engine.reading == Reading::kAtOffsets) continue;
            // The caller moved the source to the skip itself.
            test::MemorySource moved(skip >= input.size() ? "" : std::string_view(input).substr(skip), chunk);
            // The last argument says that the skip is already behind the source: dropping those
            // bytes again would lose wanted ones. The source keeps a view, so it was given a piece
            // of `input` itself and not a temporary string.
            SliceSource from_there(moved, skip, length, true);
            test::StringSink sink_there;
            test::run_convert(from_there, sink_there, program, engine.options);
            EXPECT_EQ(sink_there.text, expected.output);
        }
    }
}

// A failed read among the skipped bytes fails the run; one past the length is
// never asked for.
TEST(Slice, ReadFailuresInsideAndBeyond) {
    // The data is six bytes long and the read after them fails. Skip 2 with length 4 ends on the
    // last byte and never meets the failure; length 5 needs one byte more, so it fails after four
    // values are written.
    const struct {
        std::uint64_t skip;
        std::optional<std::uint64_t> length;
        StopReason reason;
        const char* output;
    } cases[] = {
        {8, std::nullopt, StopReason::kReadFailed, ""},
        {5, std::nullopt, StopReason::kReadFailed, "05[LE]"},
        {5, 1, StopReason::kEndOfInput, "05[LE]"},
        {0, 6, StopReason::kEndOfInput, "00[LE]01[LE]02[LE]03[LE]04[LE]05[LE]"},
        {2, 4, StopReason::kEndOfInput, "02[LE]03[LE]04[LE]05[LE]"},
        {2, 5, StopReason::kReadFailed, "02[LE]03[LE]04[LE]05[LE]"},
        {6, 0, StopReason::kEndOfInput, ""},
    };
    const std::string data = test::bytes("00 01 02 03 04 05");
    for (const auto& c : cases) {
        for (const test::Engine& engine : kEngines) {
            SCOPED_TRACE("skip " + std::to_string(c.skip) + ", " + engine.name());
            test::FailingSource failing(data, engine.reading);
            SliceSource slice(failing, c.skip, c.length);
            test::StringSink sink;
            const test::Outcome got = test::run_convert(slice, sink, compile_format("h"), engine.options);
            // At offsets every read past the end fails, the skip's too.
            const bool skips_unread = engine.reading == Reading::kAtOffsets && c.skip >= data.size();
            // An empty optional compares unequal to 0, so a slice without a length counts as
            // wanting bytes. A length of 0 wants none and keeps the reason of its row.
            EXPECT_EQ(got.reason, skips_unread && c.length != 0 ? StopReason::kReadFailed : c.reason);
            EXPECT_EQ(sink.text, test::text(c.output));
        }
    }
}

// Serves byte (offset mod 256) from `first` to `end`, at offsets alone: a
// read in sequence or before `first` fails.
class FarSource final : public ByteSource {
public:
    FarSource(std::uint64_t first, std::uint64_t end) : first_(first), end_(end) {}
    std::ptrdiff_t read(unsigned char*, std::size_t) override { return -1; }
    bool reads_at_offsets() const override { return true; }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override {
        // Makes a skip done by reading visible: the run would stop with kReadFailed and not with
        // kEndOfInput.
        if (offset < first_) return -1;
        if (offset >= end_) return 0;
        // The offset is below end_ here, so the subtraction can't wrap, and the minimum is taken
        // in 64 bits before it is narrowed to a size.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - offset));
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(offset + i);
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::uint64_t first_;
    std::uint64_t end_;
};

// Read at offsets, nothing before the skip is touched, however far it is, and
// offsets past a signed 64-bit one hold nothing.
TEST(Slice, AtOffsetsStartsAtTheSkip) {
    constexpr std::uint64_t kFar = std::uint64_t{100} << 30;
    // The low byte of INT64_MAX is ff. Starting two below it gives fd and fe, and the byte at
    // INT64_MAX itself is not served although the source has it.
    constexpr std::uint64_t kLast = INT64_MAX;
    const struct {
        std::uint64_t skip;
        std::uint64_t end;
        const char* output;
    } cases[] = {
        {kFar + 254, kFar + 258, "fe[LE]ff[LE]00[LE]01[LE]"},
        {kLast - 2, kLast + 5, "fd[LE]fe[LE]"},
        {kLast, kLast + 5, ""},
    };
    for (const auto& c : cases) {
        for (const test::Engine& engine : kEngines) {
            // The other engines would call read, which fails at once here.
            if (engine.reading != Reading::kAtOffsets) continue;
            SCOPED_TRACE(std::to_string(c.skip) + ", " + engine.name());
            FarSource far(c.skip, c.end);
            SliceSource slice(far, c.skip, std::nullopt);
            test::StringSink sink;
            const test::Outcome got = test::run_convert(slice, sink, compile_format("h"), engine.options);
            EXPECT_EQ(got.reason, StopReason::kEndOfInput);
            EXPECT_EQ(sink.text, test::text(c.output));
        }
    }
}

// The last bytes of a source read in sequence: every size around the ring's,
// in chunks that wrap it anywhere, read back in pieces of any size; a
// failed read and a stop fail the fill.
TEST(Slice, KeepsTheLastBytes) {
    // The sizes lie just below, at and just above one and two turns of the ring of 7, with an
    // empty source and one that goes round many times.
    for (const std::size_t size : {0, 1, 6, 7, 8, 13, 14, 15, 300})
        for (const std::size_t ring : {1, 7})
            for (const std::size_t chunk : {1, 3, 100}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, the last " + std::to_string(ring) + ", chunks of " +
                             std::to_string(chunk));
                const std::string input = test::random_bytes(size, size);
                test::MemorySource source(input, chunk);
                std::string kept_bytes(ring, '\0');
                TailSource tail(source, reinterpret_cast<unsigned char*>(kept_bytes.data()), ring);
                std::uint64_t told = 0;
                ASSERT_TRUE(tail.fill([&told](std::uint64_t read) { told = read; }));
                EXPECT_EQ(tail.total(), size);
                EXPECT_EQ(told, size);
                // With 15 bytes and a ring of 7 the last bytes start at 8. A source no longer than
                // the ring is kept whole, and the comparison keeps the unsigned subtraction from
                // wrapping.
                const std::string want = input.substr(size > ring ? size - ring : 0);
                EXPECT_EQ(tail.kept(), want.size());
                std::string got;
                unsigned char piece[5];
                // Asks for 1 to 5 bytes, never more than `piece` holds. If each request is filled,
                // seven kept bytes come as 1, 2 and 4.
                for (std::ptrdiff_t n; (n = tail.read(piece, 1 + got.size() % sizeof piece)) > 0;)
                    got.append(reinterpret_cast<const char*>(piece), static_cast<std::size_t>(n));
                EXPECT_EQ(got, want);
            }
    unsigned char ring[4];
    test::FailingSource failing("123456");
    EXPECT_FALSE(TailSource(failing, ring, sizeof ring).fill({}));
    std::atomic<bool> interrupt{true};
    const Stop stop(interrupt);
    // This source would end normally after six bytes, so the false below comes from the stop,
    // which is set before the fill begins.
    test::MemorySource endless("123456");
    EXPECT_FALSE(TailSource(endless, ring, sizeof ring, &stop).fill({}));
}

}  // namespace
}  // namespace qel32
