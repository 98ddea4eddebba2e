#include "format/expand.hpp"

#include <cstdint>

#include "convert/program.hpp"

namespace qel32 {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Expansion {
public:
    explicit Expansion(char* dest) : dest_(dest) {}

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
        // The count wraps at 16 bits digit by digit, like the original tool's
        // short; 32768 and up read as negative.
        std::uint16_t count = 0;
        while (is_digit(*text)) count = static_cast<std::uint16_t>(count * 10u + unsigned(*text++ - '0'));
        const int copies = count >= 2 && count <= 32767 ? count : 1;
        for (int i = 1; i < copies; ++i) out.append(letter);
    }
    return out.finish();
}

FormatArgument take_format_argument(int argc, const char* const* argv, char* dest) {
    dest[0] = '\0';
    if (argc < 3 || argv[2][0] == '/') return {FormatError::kNoInputName, 0};
    const std::size_t restarts = expand_format(dest, argv[1] + 1);
    // A format that reads nothing would write empty lines forever.
    if (dest[0] == '\0' || !format_reads_input(dest)) return {FormatError::kEmptyFormat, restarts};
    return {FormatError::kNone, restarts};
}

}  // namespace qel32
