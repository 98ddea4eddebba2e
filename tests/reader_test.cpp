#include <gtest/gtest.h>

#include <vector>

#include "engine/input.hpp"
#include "tests/support/helpers.hpp"
#include "tests/support/memory_streams.hpp"

namespace qel32 {
namespace {

using test::bytes;

// One reader call: 'b', 'w' or 'l' in big-endian, 'W' or 'L' in little-endian.
struct Call {
    char reader;
    std::uint32_t value;
    // The flag's expected state after the call; it starts at 0 for each row and the test does not
    // reset it between calls.
    bool stop;
};

struct Case {
    const char* input;
    std::vector<Call> calls;
    std::size_t left;  // bytes still unread afterwards
};

TEST(Readers, ValuesOrderAndEnd) {
    // Only the flag tells the end: 0xFFFF and 0 are ordinary values too, and 0D 0A and 1A come
    // through as plain bytes.
    const Case cases[] = {
        {"12 34 56 78", {{'l', 0x12345678, false}}, 0},
        {"12 34 56 78", {{'L', 0x78563412, false}}, 0},
        {"12 34 56 78", {{'w', 0x1234, false}, {'w', 0x5678, false}}, 0},
        {"12 34 56 78", {{'W', 0x3412, false}, {'W', 0x7856, false}}, 0},
        {"12 34 56 78", {{'b', 0x12, false}, {'b', 0x34, false}, {'b', 0x56, false}, {'b', 0x78, false}}, 0},
        {"FF FE", {{'w', 0xFFFE, false}}, 0},
        {"FF FE", {{'W', 0xFEFF, false}}, 0},
        {"FF FF 00 01", {{'l', 0xFFFF0001, false}}, 0},
        {"FF FF 00 01", {{'L', 0x0100FFFF, false}}, 0},
        {"FF FF", {{'w', 0xFFFF, false}}, 0},
        {"FF", {{'b', 0xFF, false}}, 0},
        {"0D 0A", {{'w', 0x0D0A, false}}, 0},
        {"0D 0A", {{'W', 0x0A0D, false}}, 0},
        {"1A 00 1A", {{'b', 0x1A, false}, {'b', 0, false}, {'b', 0x1A, false}}, 0},
        // The byte order may change from call to call.
        {"01 02 01 02", {{'w', 0x0102, false}, {'W', 0x0201, false}}, 0},
        // The end: every reader gives 0 and sets the flag, having taken what
        // was left.
        {"", {{'b', 0, true}}, 0},
        {"", {{'w', 0, true}}, 0},
        {"", {{'l', 0, true}}, 0},
        {"AB", {{'w', 0, true}}, 0},
        {"01 02 03 04 05 06", {{'l', 0x01020304, false}, {'l', 0, true}}, 0},
        {"01 02 03 04 05 06 07", {{'l', 0x01020304, false}, {'l', 0, true}}, 0},
        {"01 02 03", {{'L', 0, true}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("input ") + c.input);
        const std::string data = bytes(c.input);
        test::MemorySource source(data, 1);
        Input in(source);
        std::int16_t stop = 0;
        for (const Call& call : c.calls) {
            std::uint32_t got = 0;
            // The last argument is the byte order, 0 for big-endian. The casts keep a word at 16
            // bits: a signed -2 would widen to 0xFFFFFFFE and not match 0xFFFE.
            switch (call.reader) {
            case 'b': got = read_byte(in, &stop); break;
            case 'w': got = static_cast<std::uint16_t>(read_word(in, &stop, 0)); break;
            case 'W': got = static_cast<std::uint16_t>(read_word(in, &stop, 1)); break;
            case 'l': got = read_long(in, &stop, 0); break;
            case 'L': got = read_long(in, &stop, 1); break;
            }
            EXPECT_EQ(got, call.value) << call.reader;
            EXPECT_EQ(stop, call.stop ? 1 : 0) << call.reader;
        }
        // A read cut short takes the rest: six bytes give one long, then the second call finds
        // two, returns 0 and leaves none.
        EXPECT_EQ(in.ensure(1), c.left);
    }
}

// Any non-zero flag means little-endian, and the readers never clear the stop.
TEST(Readers, FlagsAsPassed) {
    const std::string data = bytes("12 34");
    test::MemorySource source(data);
    Input in(source);
    std::int16_t stop = 0;
    EXPECT_EQ(read_word(in, &stop, 7), 0x3412);
    stop = 1;
    // The first call used both bytes, so this one meets the end and gives 0.
    EXPECT_EQ(read_word(in, &stop, 0), 0);
    EXPECT_EQ(stop, 1);
}

}  // namespace
}  // namespace qel32
