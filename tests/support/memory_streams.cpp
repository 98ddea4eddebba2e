#include "tests/support/memory_streams.hpp"

#include <algorithm>
#include <cstring>

namespace qel32::test {

std::ptrdiff_t MemorySource::read(unsigned char* buffer, std::size_t size) {
    const std::size_t n = std::min({size, chunk_, data_.size()});
    std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t FailingSource::read(unsigned char* buffer, std::size_t size) {
    if (data_.empty()) return -1;
    const std::size_t n = std::min(size, data_.size());
    std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t CountingSource::read(unsigned char* buffer, std::size_t size) {
    if (total >= kSize) return 0;
    std::memset(buffer, 0x5A, size);
    total += size;
    return static_cast<std::ptrdiff_t>(size);
}

}  // namespace qel32::test
