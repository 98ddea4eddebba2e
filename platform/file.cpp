#include "platform/file.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/file_system.hpp"

namespace qel32 {
namespace {

// How long a descriptor that would block is waited on between looks at
// the stop.
constexpr int kReadyPoll = 20;

bool stopped(const Stop* stop) { return stop != nullptr && stop->requested(); }

// After a call on `fd` failed: whether to call again. One that a signal
// interrupted is called again unless the run must stop; on a descriptor
// set not to block (by whoever handed it over), one that would have waited
// waits here, a moment at a time, for the descriptor to be ready.
bool call_again(int fd, bool writing, const Stop* stop) {
    if (errno == EINTR) return !stopped(stop);
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    system::wait_until_ready(fd, writing, kReadyPoll);
    return !stopped(stop);
}

template <class ReadOnce>
std::ptrdiff_t read_retrying(int fd, const Stop* stop, ReadOnce read_once) {
    for (;;) {
        const long n = read_once();
        if (n >= 0) return n;
        if (!call_again(fd, false, stop)) return -1;
    }
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t size, const Stop* stop) {
    while (size > 0) {
        const long n = system::write_some(fd, data, size);
        if (n < 0) {
            if (call_again(fd, true, stop)) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        // A signal that lands after part of a write cuts it short instead of
        // failing it.
        if (size > 0 && stopped(stop)) return false;
    }
    return true;
}

bool write_all_parts(int fd, const SinkPart* parts, std::size_t count, const Stop* stop) {
    std::size_t i = 0;
    std::size_t done = 0;  // bytes of parts[i] already written
    const auto skip_written = [&] {
        for (; i < count && done == parts[i].size; ++i) done = 0;
    };
    for (skip_written(); i < count;) {
        // The rest of a part that a write cut short goes on its own, so the
        // parts themselves never change.
        const long n = done > 0 ? system::write_some(fd, parts[i].data + done, parts[i].size - done)
                                : system::write_some_parts(fd, parts + i, count - i);
        if (n < 0) {
            if (call_again(fd, true, stop)) continue;
            return false;
        }
        for (std::size_t left = static_cast<std::size_t>(n); left > 0 && i < count; skip_written()) {
            const std::size_t taken = std::min(left, parts[i].size - done);
            done += taken;
            left -= taken;
        }
        // As with write_all: cut short rather than failed.
        if (i < count && stopped(stop)) return false;
    }
    return true;
}

std::ptrdiff_t FileSource::read(unsigned char* buffer, std::size_t size) {
    return read_retrying(fd_, stop_, [&] { return system::read_some(fd_, buffer, size); });
}

std::ptrdiff_t FileSource::read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    return read_retrying(fd_, stop_, [&] { return system::read_at(fd_, buffer, size, offset); });
}

bool InputFile::open(const NativeChar* name) {
    close();
    const int fd = system::open_for_reading(name);
    return fd >= 0 && adopt(fd, true);
}

bool InputFile::open_standard_input() {
    close();
    return adopt(system::binary_stream(kStandardInput), false);
}

bool InputFile::adopt(int fd, bool owned) {
    system::FileType type;
    if (!system::type_of(fd, type) || type.directory) {
        if (owned) system::close_file(fd);
        return false;
    }
    fd_ = fd;
    owned_ = owned;
    identity_ = system::identity_of(fd);
    return true;
}

void InputFile::close() {
    if (fd_ >= 0 && owned_) system::close_file(fd_);
    fd_ = -1;
}

std::optional<std::uint64_t> InputFile::bytes_left() const {
    system::FileType type;
    if (fd_ < 0 || !system::type_of(fd_, type) || !type.regular) return std::nullopt;
    const long long at = system::position_of(fd_);
    if (at < 0 || static_cast<unsigned long long>(at) > type.size) return std::nullopt;
    return type.size - static_cast<unsigned long long>(at);
}

std::optional<std::uint64_t> InputFile::bytes_to_end() const {
    if (const std::optional<std::uint64_t> left = bytes_left()) return left;
    if (fd_ < 0 || !system::seeks(fd_)) return std::nullopt;
    const long long at = system::position_of(fd_);
    const long long end = system::end_of(fd_);
    if (at < 0 || end < at) return std::nullopt;
    return static_cast<std::uint64_t>(end - at);
}

bool InputFile::reads_at_offsets() const {
    system::FileType type;
    return fd_ >= 0 && owned_ && system::type_of(fd_, type) && type.regular;
}

bool InputFile::skip(std::uint64_t bytes) { return fd_ >= 0 && system::seeks(fd_) && system::move_ahead(fd_, bytes); }

bool OutputFile::create(const NativeChar* name, const FileIdentity& input) {
    close();
    release();
    // Created exclusively when absent, so that an interrupt knows whether
    // the file is the run's own to remove. An existing one is opened
    // without truncation first, so the input is never emptied by mistake:
    // a repeated name, a link or a default name that equals it.
    bool created = true;
    int fd = system::create_new(name);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = system::open_for_writing(name);
    }
    if (fd < 0) return false;
    system::FileType type;
    // Held before anything is emptied. A run that loses the hold leaves the
    // file alone even when it has just created it: the winner writes it.
    // The size is read again once held, since a run that held it before may
    // have written it meanwhile.
    const bool holds = system::type_of(fd, type) && (!type.regular || system::hold_for_writing(fd));
    if (!holds || !system::type_of(fd, type)) {
        system::close_file(fd);
        return false;
    }
    const FileIdentity identity = system::identity_of(fd);
    // A file that is already empty is not truncated: on ext4 a truncation
    // makes the final close wait for the whole output to go to disk.
    // Devices and pipes hold nothing to lose, even when they are the input.
    const int held = type.regular ? system::duplicate(fd) : -1;
    if ((type.regular && (held < 0 || identity.same_as(input))) ||
        (type.regular && type.size != 0 && !system::empty_file(fd))) {
        if (held >= 0) system::close_file(held);
        system::close_file(fd);
        return false;
    }
    fd_ = fd;
    held_ = held;
    owned_ = true;
    created_ = created;
    regular_ = type.regular;
    identity_ = identity;
    name_ = name;
    return true;
}

int standard_output_apart_from(const FileIdentity& input) {
    const int fd = system::binary_stream(kStandardOutput);
    system::FileType type;
    if (!system::type_of(fd, type) || (type.regular && system::identity_of(fd).same_as(input))) return -1;
    return fd;
}

bool OutputFile::use_standard_output(const FileIdentity& input) {
    close();
    const int fd = standard_output_apart_from(input);
    if (fd < 0) return false;
    fd_ = fd;
    owned_ = false;
    created_ = false;
    regular_ = false;
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    const int result = owned_ ? system::close_file(fd_) : 0;
    fd_ = -1;
    return result == 0;
}

void OutputFile::release() {
    if (held_ >= 0) system::close_file(held_);
    held_ = -1;
}

void OutputFile::abandon() {
    if (!owned_) return;
    // The name may lead elsewhere by now: removed and made anew, or
    // replaced, by someone else. That file is not this run's to touch.
    const bool still_named = regular_ && system::identity_of_name(name_).surely_same_as(identity_);
    // The held descriptor reaches the file also after close().
    if (still_named && !created_) system::empty_file(held_);
    close();
    // Windows removes no file that is open.
    release();
    if (still_named && created_) system::remove_file(name_);
    owned_ = false;
}

}  // namespace qel32
