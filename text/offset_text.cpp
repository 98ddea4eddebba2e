#include "text/offset_text.hpp"

#include <cstdint>

namespace qel32 {
namespace {

template <unsigned Radix, char Separator>
struct LastDigits {
    static constexpr unsigned kCount = Radix * Radix * Radix;
    char cell[kCount][4] = {};
    constexpr LastDigits() {
        constexpr char kDigits[] = "0123456789abcdef";
        for (unsigned v = 0; v < kCount; ++v) {
            cell[v][0] = kDigits[v / (Radix * Radix)];
            cell[v][1] = kDigits[v / Radix % Radix];
            cell[v][2] = kDigits[v % Radix];
            cell[v][3] = Separator;
        }
    }
};

// The separator is a TAB, or a comma in comma-separated lines.
constexpr LastDigits<10, '\t'> kDecimalTab;
constexpr LastDigits<10, ','> kDecimalComma;
constexpr LastDigits<16, '\t'> kHexTab;
constexpr LastDigits<16, ','> kHexComma;

}  // namespace

OffsetText::OffsetText(std::uint64_t offset, std::uint64_t step, Offsets style, char separator)
    : cells_(style == Offsets::kHex ? (separator == ',' ? kHexComma.cell : kHexTab.cell)
                                    : (separator == ',' ? kDecimalComma.cell : kDecimalTab.cell)),
      step_(step),
      radix_(style == Offsets::kHex ? 16 : 10),
      // Hex offsets are 8 digits at least, as in the dumps users know.
      min_digits_(style == Offsets::kHex ? 8 : 1),
      separator_(separator) {
    set(offset);
}

void OffsetText::set(std::uint64_t value) {
    char digit[24] = {};  // least significant first
    std::size_t n = 0;
    for (std::uint64_t v = value; v != 0 || n < min_digits_; v /= radix_) digit[n++] = "0123456789abcdef"[v % radix_];
    char text[sizeof lead_] = {};
    for (std::size_t i = 0; i < n; ++i) text[i] = digit[n - 1 - i];
    size_ = n + 1;
    const std::uint64_t cells = std::uint64_t{radix_} * radix_ * radix_;
    if (n >= 3) {
        lead_size_ = n - 3;
        last_ = value % cells;
        last_limit_ = cells;
    } else {
        // Fewer digits than a cell holds: the text is whole in the lead,
        // and every line makes it anew until it has three.
        text[n] = separator_;
        lead_size_ = size_;
        last_ = 0;
        last_limit_ = 0;
    }
    base_ = value - last_;
    std::memcpy(lead_, text, sizeof lead_);
}

void OffsetText::wrap() {
    if (last_limit_ == 0) {
        set(base_ + last_);
        return;
    }
    // Adding to the lead's last digits is a digit or two, where making the
    // whole text anew is a division per digit.
    std::uint64_t carry = last_ / last_limit_;
    base_ += carry * last_limit_;
    last_ %= last_limit_;
    for (std::size_t i = lead_size_; carry != 0 && i-- > 0;) {
        const char c = lead_[i];
        const std::uint64_t d = static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10) + carry;
        lead_[i] = "0123456789abcdef"[d % radix_];
        carry = d / radix_;
    }
    if (carry != 0) set(base_ + last_);  // one digit more
}

}  // namespace qel32
