#include "convert/offset_text.hpp"

namespace qel32 {

OffsetText::OffsetText(std::uint64_t offset, std::uint64_t step, Offsets style, char separator)
    : base_(style == Offsets::kHex ? 16 : 10) {
    std::memset(text_, '0', sizeof text_);
    text_[kDigitsEnd] = separator;
    do {
        text_[--first_] = kDigits[offset % base_];
        offset /= base_;
    } while (offset != 0);
    // Hex offsets are 8 digits at least, as in the dumps users know.
    if (style == Offsets::kHex && first_ > kDigitsEnd - 8) first_ = kDigitsEnd - 8;
    for (; step != 0; step /= base_) step_[step_size_++] = static_cast<std::uint8_t>(step % base_);
}

}  // namespace qel32
