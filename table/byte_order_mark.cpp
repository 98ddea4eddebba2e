#include "table/byte_order_mark.hpp"

#include <algorithm>
#include <cstring>

namespace qel32 {

std::ptrdiff_t WithoutByteOrderMark::read(unsigned char* buffer, std::size_t size) {
    if (!looked_) {
        // A pipe may hand the first bytes over one at a time.
        while (head_size_ < kMarkSize) {
            const std::ptrdiff_t n = inner_.read(head_ + head_size_, kMarkSize - head_size_);
            if (n < 0) return -1;
            if (n == 0) break;
            head_size_ += static_cast<std::size_t>(n);
        }
        looked_ = true;
        if (head_size_ == kMarkSize && std::memcmp(head_, "\xEF\xBB\xBF", kMarkSize) == 0) head_size_ = 0;
    }
    if (head_served_ < head_size_) {
        const std::size_t n = std::min(size, head_size_ - head_served_);
        std::memcpy(buffer, head_ + head_served_, n);
        head_served_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    return inner_.read(buffer, size);
}

}  // namespace qel32
