// expand_format on arbitrary text: stays inside its 4097 bytes, leaves no
// digit, and keeps exactly the tail of the unbounded expansion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "format/expand.hpp"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The unbounded expansion's length, counted without a buffer.
std::uint64_t unbounded_length(const std::string& text) {
    if (text.empty() || is_digit(text[0])) return 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < text.size();) {
        ++i;
        long long count = 0;
        bool any = false;
        while (i < text.size() && is_digit(text[i])) {
            count = (count * 10 + (text[i] - '0')) % 65536;
            any = true;
            ++i;
        }
        const long long value = count >= 32768 ? count - 65536 : count;
        total += any && value >= 2 ? static_cast<std::uint64_t>(value) : 1;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    // Exactly the buffer's size on the heap, so one byte more is an ASan report.
    const std::unique_ptr<char[]> dest(new char[qel32::kFormatBufferSize]);
    const std::size_t restarts = qel32::expand_format(dest.get(), text.c_str());
    const std::size_t length = std::strlen(dest.get());
    const std::uint64_t total = unbounded_length(text);
    if (length != total % qel32::kFormatBufferSize || restarts != total / qel32::kFormatBufferSize) std::abort();
    for (std::size_t i = 0; i < length; ++i)
        if (is_digit(dest[i])) std::abort();
    return 0;
}
