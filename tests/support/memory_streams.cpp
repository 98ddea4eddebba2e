/*
 * Provides sources that serve memory in limited chunks, fail at the end of their data, or produce
 * a constant fill while counting it. Reads in sequence advance a source's state, while reads at
 * offsets find their place from the offset alone. A read returns the bytes served, 0 at the end or
 * -1 on failure.
 */
#include "tests/support/memory_streams.hpp"

#include <algorithm>
#include <cstring>

namespace qel32::test {
namespace {

// The bytes of `data` from `offset` on, at most `size` of them.
std::string_view from(std::string_view data, std::uint64_t offset, std::size_t size) {
    // substr throws for a start past the end, and comparing first also makes the narrowing below
    // lossless.
    if (offset >= data.size()) return {};
    return data.substr(static_cast<std::size_t>(offset), size);
}

// Copies the whole view, so callers must first clip it to the buffer's size.
std::ptrdiff_t serve(unsigned char* buffer, std::string_view bytes) {
    // An empty view may hold no pointer at all.
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<std::ptrdiff_t>(bytes.size());
}

}  // namespace

std::ptrdiff_t MemorySource::read(unsigned char* buffer, std::size_t size) {
    const std::ptrdiff_t n = serve(buffer, data_.substr(0, std::min(size, chunk_)));
    data_.remove_prefix(static_cast<std::size_t>(n));
    return n;
}

std::ptrdiff_t MemorySource::read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    return serve(buffer, from(data_, offset, std::min(size, chunk_)));
}

std::ptrdiff_t FailingSource::read(unsigned char* buffer, std::size_t size) {
    if (data_.empty()) return -1;
    const std::ptrdiff_t n = serve(buffer, data_.substr(0, size));
    data_.remove_prefix(static_cast<std::size_t>(n));
    return n;
}

std::ptrdiff_t FailingSource::read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    // whole_ is not shortened by reads, so offsets count from the original start. A read that
    // begins inside the data is merely cut short; the next one fails.
    if (offset >= whole_.size()) return -1;
    return serve(buffer, from(whole_, offset, size));
}

std::ptrdiff_t CountingSource::read(unsigned char* buffer, std::size_t size) {
    // The last read is not clipped, so total can end above kSize; read_at clips to kSize instead.
    if (total >= kSize) return 0;
    std::memset(buffer, 0x5A, size);
    total += size;
    return static_cast<std::ptrdiff_t>(size);
}

std::ptrdiff_t CountingSource::read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    if (offset >= kSize) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSize - offset));
    std::memset(buffer, 0x5A, n);
    total += n;
    return static_cast<std::ptrdiff_t>(n);
}

}  // namespace qel32::test
