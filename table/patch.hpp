// A table of offset lines written into a file in place: each line's values
// at its offset, every byte no line writes kept. The table is checked whole
// before the first byte is written, so an error leaves the file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/stop.hpp"
#include "engine/stream.hpp"
#include "format/program.hpp"
#include "table/reverse.hpp"

namespace qel32 {

// The file a patch goes into, written at offsets.
class PatchTarget {
public:
    virtual ~PatchTarget() = default;
    virtual std::uint64_t size() const = 0;
    // Grows the file to `size` bytes, larger than it is, before any byte is
    // written, so that a full disk fails here; false when there is no room,
    // with the file as it was.
    virtual bool reserve(std::uint64_t size) = 0;
    // All `size` bytes at `offset`, or failure; past the end the gap reads
    // as zeros.
    virtual bool write_at(std::uint64_t offset, const unsigned char* data, std::size_t size) = 0;
};

struct PatchResult {
    // kEndOfInput: every line checked, or written; kBadLine: `line` holds
    // no offset and pass of the format; kReadFailed: the table could not be
    // read; kOutputFailed: the file took no more.
    StopReason reason = StopReason::kEndOfInput;
    // With kBadLine: the line, from 1, and the field in error, the offset
    // being field 1.
    std::uint64_t line = 0;
    std::uint64_t field = 0;
};

struct PatchOptions {
    // Each line's first field is its offset: hex digits, or decimal ones.
    bool hex_offsets = false;
    // Table bytes read at a time; 0 takes the default. Tests shrink it so
    // that lines cross the reads everywhere.
    std::size_t block_size = 0;
    std::size_t max_line = kMaxTableLine;
};

class Patch {
public:
    // `program` must be reversible. Takes its buffers: throws bad_alloc when
    // they cannot be had.
    Patch(const Program& program, const PatchOptions& options);
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    // The first pass: reads `table` to its end and checks every line. With
    // `keep`, for a table that cannot be read again, each line's offset and
    // bytes are kept in memory (bad_alloc when they do not fit).
    PatchResult check(ByteSource& table, bool keep);
    // One past the last byte a line writes; 0 when none writes.
    std::uint64_t end() const;
    // The second pass, after a check that found no error: grows the target
    // to end() when that is larger, then writes the lines in table order,
    // each line's value bytes only. `table` is the same table again from
    // its start, or null when the check kept it. Allocates nothing.
    PatchResult write(PatchTarget& target, ByteSource* table);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace qel32
