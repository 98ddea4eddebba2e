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

}  // namespace qel32::test
