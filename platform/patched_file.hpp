// A file patched in place: an existing regular file, never created,
// emptied or copied, held as any output is, and written at offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/file.hpp"
#include "platform/native.hpp"

namespace qel32 {

class PatchedFile {
public:
    enum class Opened {
        kOpen,
        kMissing,  // nothing by that name
        kRefused,  // no regular file, not writable, the table itself, or held by another run
    };

    PatchedFile() = default;
    PatchedFile(const PatchedFile&) = delete;
    PatchedFile& operator=(const PatchedFile&) = delete;
    ~PatchedFile() { close(); }

    // Opens and holds `name`, which must not be the file `table` is.
    Opened open(const NativeChar* name, const FileIdentity& table);
    // Its size once held.
    std::uint64_t size() const { return size_; }
    // Grows the file to `size` bytes, its space taken where the file system
    // can; false when there is no room, with the file's size as it was.
    bool reserve(std::uint64_t size);
    // Every byte or failure, whatever interrupts come: a patch begun is
    // finished.
    bool write_at(std::uint64_t offset, const char* data, std::size_t size);
    // False when the system reports that data was lost at closing.
    bool close();
    // After an interrupt: nothing to undo, since the file is patched whole
    // or not at all.
    void abandon() { close(); }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Where the table at `fd` begins when it can be read a second time from
// there: a regular file. A pipe or terminal cannot.
std::optional<std::uint64_t> rereadable_from(int fd);

}  // namespace qel32
