#include "platform/patched_file.hpp"

#include <cerrno>

#include "platform/file_system.hpp"
#include "platform/patch_system.hpp"

namespace qel32 {

PatchedFile::Opened PatchedFile::open(const NativeChar* name, const FileIdentity& table) {
    close();
    const int fd = system::open_existing_for_writing(name);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Opened::kMissing : Opened::kRefused;
    system::FileType type;
    // The size is read once held: a run that held it before may have grown it.
    const bool usable = system::type_of(fd, type) && type.regular &&
                        system::hold_for_writing(fd) != system::Hold::kTaken && system::type_of(fd, type) &&
                        !system::identity_of(fd).same_as(table);
    if (!usable) {
        system::close_file(fd);
        return Opened::kRefused;
    }
    fd_ = fd;
    size_ = type.size;
    return Opened::kOpen;
}

bool PatchedFile::reserve(std::uint64_t size) {
    if (system::reserve_size(fd_, size_, size)) return true;
    // A reservation cut short may have grown the file part of the way.
    system::FileType type;
    if (system::type_of(fd_, type) && type.size != size_) system::set_size(fd_, size_);
    return false;
}

bool PatchedFile::write_at(std::uint64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const long n = system::write_at(fd_, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool PatchedFile::close() {
    if (fd_ < 0) return true;
    const int result = system::close_file(fd_);
    fd_ = -1;
    return result == 0;
}

std::optional<std::uint64_t> rereadable_from(int fd) {
    system::FileType type;
    if (!system::type_of(fd, type) || !type.regular) return std::nullopt;
    const long long at = system::position_of(fd);
    if (at < 0) return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

}  // namespace qel32
