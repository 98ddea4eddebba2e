// Part of an input as if it were all of it: --skip, --skip=-N and --length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The last `size` bytes of `inner`, which has no size to count back from
// (a pipe, a terminal, a device): fill() reads it in sequence to its end
// into `ring`, `size` bytes that the caller took before anything was
// created, keeping the last ones; read() then serves them in order.
class TailSource final : public ByteSource {
public:
    TailSource(ByteSource& inner, unsigned char* ring, std::size_t size, const Stop* stop = nullptr)
        : inner_(inner), ring_(ring), size_(size), stop_(stop) {}
    // False when a read failed or the run was stopped; `progress`, when
    // there is one, is told the bytes read after each read.
    bool fill(const std::function<void(std::uint64_t)>& progress);
    // Read from `inner`, and of them kept, once filled.
    std::uint64_t total() const { return total_; }
    std::size_t kept() const { return kept_; }
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;

private:
    ByteSource& inner_;
    unsigned char* ring_;
    std::size_t size_;
    const Stop* stop_;
    std::uint64_t total_ = 0;
    std::size_t start_ = 0;  // the first kept byte's place in the ring
    std::size_t kept_ = 0;
    std::size_t served_ = 0;
};

}  // namespace qel32
