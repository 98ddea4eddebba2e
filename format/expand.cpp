#include "format/expand.hpp"

#include <cstdint>

namespace qel32 {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Expansion {
public:
    explicit Expansion(char* dest) : dest_(dest) {}

    // A full buffer starts over from the top and the user is told each time;
    // formats written for earlier versions rely on what is left, so the
    // count of restarts is part of the result.
    void append(char c) {
        dest_[used_++] = c;
        if (used_ == kFormatBufferSize) {
            used_ = 0;
            ++restarts_;
        }
    }
    std::size_t finish() {
        dest_[used_] = '\0';
        return restarts_;
    }

private:
    char* dest_;
    std::size_t used_ = 0;
    std::size_t restarts_ = 0;
};

}  // namespace

std::size_t expand_format(char* dest, const char* text) {
    Expansion out(dest);
    if (is_digit(*text)) return out.finish();
    while (*text != '\0') {
        const char letter = *text++;
        out.append(letter);
        if (!is_digit(*text)) continue;
        // The count is a signed 16-bit number that wraps digit by digit, as
        // it always has: 32768 and up read as negative and mean one copy.
        std::uint16_t count = 0;
        while (is_digit(*text)) count = static_cast<std::uint16_t>(count * 10u + unsigned(*text++ - '0'));
        const int copies = count >= 2 && count <= 32767 ? count : 1;
        for (int i = 1; i < copies; ++i) out.append(letter);
    }
    return out.finish();
}

}  // namespace qel32
