/*
 * Applies text tables of offsets and values to a file held in memory and compares the bytes that
 * result. A helper compiles the format, has the table checked and, only if that succeeds, writes
 * it to a target, taking the lines from memory or from a second source. Two table-driven tests use
 * the helper for good and bad tables under several ways of cutting the input. The last test drives
 * the check and the write itself, to make the source, the reservation or a single write fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "format/program.hpp"
#include "table/patch.hpp"
#include "tests/support/memory_streams.hpp"

namespace qel32 {
namespace {

// A file in memory, with the failures a disk has.
class MemoryTarget final : public PatchTarget {
public:
    explicit MemoryTarget(std::string bytes) : bytes(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes.size(); }
    // Sets the size exactly, filling growth with zeros as a gap in a file reads. A refusal leaves
    // both the bytes and `reserved` as they were.
    bool reserve(std::uint64_t size) override {
        if (!room) return false;
        reserved = size;
        bytes.resize(size, '\0');
        return true;
    }
    bool write_at(std::uint64_t offset, const unsigned char* data, std::size_t size) override {
        // A refused write stores nothing, not even a part of its data.
        if (writes_left == 0) return false;
        --writes_left;
        // Only past what was reserved, as a file does without a reservation.
        if (offset + size > bytes.size()) bytes.resize(offset + size, '\0');
        bytes.replace(offset, size, reinterpret_cast<const char*>(data), size);
        return true;
    }
    std::string bytes;
    bool room = true;
    // The default is more writes than these tests make; a test lowers it to choose which write
    // fails.
    int writes_left = 1 << 30;
    // Stays 0 unless a reservation succeeded.
    std::uint64_t reserved = 0;
};

// When the check refuses the table, `written` keeps its initial value and `bytes` is the file as
// given.
struct Patched {
    PatchResult checked;
    PatchResult written;
    std::string bytes;
};

// Checks `table` and, when it is good, writes it into `file`: from memory
// with `keep`, else read again; served in chunks of `chunk` bytes, read in
// blocks of `block`.
Patched patch(const char* working, bool hex, const std::string& table, const std::string& file, bool keep,
              std::size_t chunk = static_cast<std::size_t>(-1), std::size_t block = 0) {
    const Program program = compile_format(working);
    PatchOptions options;
    options.hex_offsets = hex;
    options.block_size = block;
    // Small enough that a field of 300 zeros makes a line too long.
    options.max_line = 256;
    Patch p(program, options);
    test::MemorySource first(table, chunk);
    Patched out{p.check(first, keep), {}, file};
    if (out.checked.reason != StopReason::kEndOfInput) return out;
    MemoryTarget target(file);
    test::MemorySource again(table, chunk);
    // The check has already used up the first source, so without `keep` the write needs a fresh
    // one that starts at the table's beginning.
    out.written = p.write(target, keep ? nullptr : &again);
    out.bytes = target.bytes;
    return out;
}

// Offsets count bytes, and lines are applied in table order even where they overlap. In "the later
// line wins", 258 puts 01 02 at offset 0, then 772, which is 3 * 256 + 4, puts 03 04 at offset 1,
// leaving 01 03 04 before "DEF".
TEST(Patch, WritesEachLineAtItsOffset) {
    const std::string bytes = "ABCDEF";
    const struct {
        const char* name;
        const char* format;
        bool hex;
        std::string table;
        // Expected bytes with a zero inside need an explicit length, as a string made from a bare
        // literal ends at the first zero. Literals are split after a hex escape because the escape
        // would take in following letters such as C, D, E or F as further digits.
        std::string want;
    } cases[] = {
        {"in any order", "W", false, "4\t1\r\n0\t2\r\n",
         std::string("\x00\x02"
                     "CD\x00\x01",
                     6)},
        {"the later line wins", "W", false, "0\t258\n1\t772\n",
         "\x01\x03\x04"
         "DEF"},
        {"after neighbours joined into one write", "W", false, "0\t257\n2\t771\n1\t1285\n",
         "\x01\x05\x05\x03"
         "EF"},
        {"past the end, a gap of zeros", "h", false, "8\tff\n", std::string("ABCDEF\0\0\xff", 9)},
        {"skip letters step over their bytes", "h_h", false, "0\t1\t2\r\n",
         "\x01"
         "B\x02"
         "DEF"},
        {"a skip letter last writes nothing", "h--", false, "5\t1\n", "ABCDE\x01"},
        {"the short last line", "hh", false, "0\t1\t2\n4\t9\n\n\r\n",
         "\x01\x02"
         "CD\x09"
         "F"},
        {"byte orders", "eWEW", false, "0\t258\t258\n",
         "\x02\x01\x01\x02"
         "EF"},
        {"halves of a word", "uD", false, "0\t1\t2\n", std::string("\x01\x00\x00\x02", 4) + "EF"},
        {"blanks, commas and LF", "hh", false, " 2 , 1 ,2\n",
         "AB\x01\x02"
         "EF"},
        {"an offset alone writes nothing", "h", false, "3\n", "ABCDEF"},
        {"hex offsets", "h", true, "a\t1\n0000000B\t2\n", std::string("ABCDEF\0\0\0\0\x01\x02", 12)},
        {"hex offsets, any number of digits", "h", true, "000000000000000000001\t9\n",
         "A\x09"
         "CDEF"},
        {"leading zeros in a decimal offset", "h", false, "000009\t7\n", std::string("ABCDEF\0\0\0\x07", 10)},
        {"an empty table", "h", false, "", "ABCDEF"},
        {"a last line without its end", "W", false, "2\t65535",
         "AB\xff\xff"
         "EF"},
    };
    for (const auto& c : cases) {
        for (const bool keep : {false, true}) {
            // Chunks of one byte, with blocks of one byte, part every field and every CR LF
            // between reads; the largest size_t sets no limit that a table here could reach.
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, static_cast<std::size_t>(-1)}) {
                SCOPED_TRACE(std::string(c.name) + (keep ? ", kept" : ", read again") + ", chunks of " +
                             std::to_string(chunk));
                const Patched p = patch(c.format, c.hex, c.table, bytes, keep, chunk, chunk == 1 ? 1 : 0);
                // Stops at a refused table and prints the line blamed, since comparing bytes would
                // then say little.
                ASSERT_EQ(p.checked.reason, StopReason::kEndOfInput) << p.checked.line;
                EXPECT_EQ(p.written.reason, StopReason::kEndOfInput);
                EXPECT_EQ(p.bytes, c.want);
            }
        }
    }
}

// Every error is found before the first write: the file keeps its bytes.
TEST(Patch, RefusesABadTableWhole) {
    const struct {
        const char* name;
        const char* format;
        bool hex;
        std::string table;
        // Lines count from 1.
        std::uint64_t line;
        // Fields count from 1 and the offset is the first, so the first value is field 2. A line
        // that ends early is blamed at the field it lacks: with "hh", "0\t1" followed by another
        // line gives field 3.
        std::uint64_t field;
    } cases[] = {
        {"a value out of range", "b", false, "0\t1\n1\t128\n", 2, 2},
        {"no offset", "h", false, "0\t1\n\t1\n", 2, 1},
        {"a hex offset where decimal ones go", "h", false, "0\t1\na\t1\n", 2, 1},
        {"a signed offset", "h", false, "+1\t1\n", 1, 1},
        {"an offset past a file's reach", "h", false, "9223372036854775807\t1\n", 1, 1},
        {"a hex offset past a file's reach", "h", true, "8000000000000000\t1\n", 1, 1},
        {"a hex offset and its value past a file's reach", "hh", true, "7fffffffffffffff\t1\t2\n", 1, 1},
        {"too many fields", "h", false, "0\t1\t2\n", 1, 3},
        {"a short line in the middle", "hh", false, "0\t1\n2\t1\t2\n", 1, 3},
        {"an empty line in the middle", "h", false, "0\t1\n\n1\t2\n", 2, 1},
        {"an offset alone in the middle", "h", false, "0\t1\n3\n1\t2\n", 2, 2},
        {"a CR inside a line", "h", false, "0\t1\r2\n", 1, 2},
        {"a line longer than any table's", "h", false, "0\t1\n0\t" + std::string(300, '0') + "1\n", 2, 2},
    };
    for (const auto& c : cases) {
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", kept" : ", read again"));
            // Chunks and blocks of 7 bytes cut these tables at places unrelated to their lines.
            const Patched p = patch(c.format, c.hex, c.table, "ABCDEF", keep, 7, 7);
            EXPECT_EQ(p.checked.reason, StopReason::kBadLine);
            EXPECT_EQ(p.checked.line, c.line);
            EXPECT_EQ(p.checked.field, c.field);
            EXPECT_EQ(p.bytes, "ABCDEF");
        }
    }
}

// One Patch serves the whole test: a check that succeeds follows one that failed, and the table it
// kept is then written to three targets in turn.
TEST(Patch, FailuresOfTheTableAndTheFile) {
    const Program program = compile_format("h");
    Patch p(program, {});
    // A table that cannot be read: found by the check.
    test::FailingSource failing("0\t1\n");
    EXPECT_EQ(p.check(failing, true).reason, StopReason::kReadFailed);

    // No room for a file that grows: nothing is written.
    test::MemorySource table("1\t1\n9\t2\n");
    ASSERT_EQ(p.check(table, true).reason, StopReason::kEndOfInput);
    // One byte at offset 9 ends at 10, which is the size the file must have.
    EXPECT_EQ(p.end(), 10U);
    MemoryTarget full("AB");
    full.room = false;
    EXPECT_EQ(p.write(full, nullptr).reason, StopReason::kOutputFailed);
    EXPECT_EQ(full.bytes, "AB");
    // The reservation is the whole new size; the write that fails is told.
    MemoryTarget failing_write("AB");
    // Offsets 1 and 9 do not touch and so take two writes: the first succeeds and the second is
    // refused.
    failing_write.writes_left = 1;
    EXPECT_EQ(p.write(failing_write, nullptr).reason, StopReason::kOutputFailed);
    EXPECT_EQ(failing_write.reserved, 10U);
    // A file large enough needs no reservation.
    MemoryTarget large(std::string(12, 'x'));
    // With 12 bytes there and only 10 needed, the write must succeed although any reservation
    // would be refused. The file also keeps its length and the bytes between and after the two
    // written.
    large.room = false;
    EXPECT_EQ(p.write(large, nullptr).reason, StopReason::kEndOfInput);
    EXPECT_EQ(large.bytes, "x\x01xxxxxxx\x02xx");
}

}  // namespace
}  // namespace qel32
