// Part of an input as if it were all of it: --skip and --length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/stop.hpp"
#include "engine/stream.hpp"

namespace qel32 {

// The bytes of `inner` from `skip` on, at most `length` of them. A source
// read at offsets is read from there, with nothing before it touched; one
// read in sequence is read past `skip` first, unless the caller has moved
// it there already (`at_skip`). Nothing past the length is asked for, so
// an endless input ends there. A skip read in sequence looks at `stop`
// between its reads, and fails once it is requested.
class SliceSource final : public ByteSource {
public:
    SliceSource(ByteSource& inner, std::uint64_t skip, std::optional<std::uint64_t> length, bool at_skip = false,
                const Stop* stop = nullptr);
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;
    bool reads_at_offsets() const override { return inner_.reads_at_offsets(); }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override;

private:
    // Reads and drops what is left to skip; false when a read failed or the
    // run was stopped.
    bool pass_skipped(unsigned char* buffer, std::size_t size);
    // How much of a read of `size` at `offset` lies before the length.
    std::size_t within(std::size_t size, std::uint64_t offset) const;

    ByteSource& inner_;
    std::uint64_t skip_;
    std::uint64_t to_pass_;  // still to read and drop, in sequence
    std::uint64_t limit_;
    std::uint64_t served_ = 0;  // by read
    const Stop* stop_;
    unsigned char scratch_[4096];  // for reads of fewer bytes while passing
};

}  // namespace qel32
