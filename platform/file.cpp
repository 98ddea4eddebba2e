#include "platform/file.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/file_system.hpp"
#include "platform/replace_system.hpp"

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
    if (fd < 0 || !adopt(fd, true)) return false;
    // An output that another run still writes is no input: its reader
    // would take half a file for the whole.
    system::FileType type;
    if (system::type_of(fd_, type) && type.regular && system::hold_for_reading(fd_) == system::Hold::kTaken) {
        close();
        return false;
    }
    return true;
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

struct OutputFile::Held {
    int fd = -1;
    bool created = false;
    bool regular = false;
    unsigned long long size = 0;
    FileIdentity identity;
};

namespace {

// Turns at opening the output while other runs remove and make it anew;
// past them the run refuses.
constexpr int kOpenTurns = 8;
// Temporary names tried before giving up: left-overs of runs that were
// killed take some.
constexpr int kTemporaryNames = 100;
// ".qel32-" and six letters: shorter than any folder allows a name to be,
// so it fits wherever the output's name fits.
constexpr char kTemporaryPrefix[] = ".qel32-";
constexpr int kTemporaryLetters = 6;

void moment(const char* name) {
    if (system::moment_for_tests != nullptr) system::moment_for_tests(name);
}

bool still_named(const std::basic_string<NativeChar>& name, const FileIdentity& identity) {
    return system::identity_of_name(name.c_str()).surely_same_as(identity);
}

}  // namespace

// Created exclusively when absent, so that the run knows whether the file
// is its own to remove. An existing one is opened without truncation, so
// that the input is never emptied by mistake: a repeated name, a link or a
// default name that equals it.
bool OutputFile::take(const NativeChar* name, const FileIdentity& input, Held& held) {
    for (int turn = 0; turn < kOpenTurns; ++turn) {
        bool created = true;
        int fd = system::create_new(name);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = system::open_for_writing(name);
            // Removed between the two opens: made anew on the next turn.
            if (fd < 0 && errno == ENOENT) continue;
        }
        if (fd < 0) return false;
        system::FileType type;
        if (!system::type_of(fd, type) || type.directory) {
            system::close_file(fd);
            return false;
        }
        held = {fd, created, type.regular, 0, system::identity_of(fd)};
        // Devices and pipes hold nothing to lose, even when they are the
        // input.
        if (!type.regular) return true;
        // A run that loses the hold leaves the file alone even when it has
        // just created it: the winner writes it.
        if (system::hold_for_writing(fd) == system::Hold::kTaken) {
            system::close_file(fd);
            return false;
        }
        // Held. A run that held it before may have removed it meanwhile: the
        // file opened is then nobody's output, and the name is tried again.
        if (!still_named(name, held.identity)) {
            system::close_file(fd);
            continue;
        }
        // The size is read again once held, since a run that held it
        // before may have written it.
        if (!system::type_of(fd, type) || held.identity.same_as(input)) {
            if (created) system::remove_held(fd, name);
            system::close_file(fd);
            return false;
        }
        held.size = type.size;
        return true;
    }
    return false;
}

OutputFile::~OutputFile() {
    close();
    if (!temporary_.empty()) abandon();
    release();
}

bool OutputFile::create(const NativeChar* name, const FileIdentity& input) {
    release();
    name_ = name;
    Held held;
    if (!take(name, input, held)) return false;
    const int hold = held.regular ? system::duplicate(held.fd) : -1;
    // A file that is already empty is not truncated: on ext4 a truncation
    // makes the final close wait for the whole output to go to disk.
    if (held.regular && (hold < 0 || (held.size != 0 && !system::empty_file(held.fd)))) {
        if (held.created) system::remove_held(held.fd, name);
        if (hold >= 0) system::close_file(hold);
        system::close_file(held.fd);
        return false;
    }
    fd_ = held.fd;
    owned_ = true;
    held_ = hold;
    identity_ = held.identity;
    created_ = held.created;
    emptied_ = held.regular && !held.created;
    return true;
}

bool OutputFile::replace(const NativeChar* name, const FileIdentity& input) {
    release();
    // A device or a FIFO, or a link to one (/proc/self/fd/1), is written in
    // place, as create() writes it; /proc's links name no path to follow.
    const int existing = system::open_for_writing(name);
    system::FileType type{};
    const bool known = existing >= 0 && system::type_of(existing, type);
    if (known && !type.regular && !type.directory) {
        fd_ = existing;
        owned_ = true;
        return true;
    }
    const FileIdentity named = known ? system::identity_of(existing) : FileIdentity{};
    if (existing >= 0) system::close_file(existing);
    name_ = system::final_path(name);
    // Such a link to a regular file (standard output redirected to one)
    // names no path to put a file at: it is written in place.
    const FileIdentity final = system::identity_of_name(name_.c_str());
    if (known && type.regular && named.known && final.known && !final.surely_same_as(named)) return create(name, input);
    Held held;
    if (!take(name_.c_str(), input, held)) return false;
    if (!held.regular) {
        fd_ = held.fd;
        owned_ = true;
        return true;
    }
    held_ = held.fd;
    identity_ = held.identity;
    created_ = held.created;
    if (!open_temporary()) {
        abandon();
        return false;
    }
    system::copy_mode(held_, fd_);
    return true;
}

// In the output's folder, held as the output is.
bool OutputFile::open_temporary() {
    const std::size_t separator = name_.find_last_of(kPathSeparators);
    const std::basic_string<NativeChar> folder = name_.substr(0, separator == name_.npos ? 0 : separator + 1);
    // Names no other run picks at the same moment.
    unsigned long long pick =
        identity_.inode ^ static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int n = 0; n < kTemporaryNames; ++n) {
        std::basic_string<NativeChar> temporary = folder;
        for (const char* c = kTemporaryPrefix; *c != '\0'; ++c) temporary += NativeChar(*c);
        for (int i = 0; i < kTemporaryLetters; ++i) {
            pick = pick * 6364136223846793005ULL + 1442695040888963407ULL;
            temporary += NativeChar("abcdefghijklmnopqrstuvwxyz012345"[pick >> 59]);
        }
        const int fd = system::create_new(temporary.c_str());
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        const int hold = system::hold_for_writing(fd) != system::Hold::kTaken ? system::duplicate(fd) : -1;
        if (hold < 0) {
            system::remove_held(fd, temporary.c_str());
            system::close_file(fd);
            return false;
        }
        fd_ = fd;
        owned_ = true;
        temporary_ = std::move(temporary);
        temporary_held_ = hold;
        temporary_identity_ = system::identity_of(fd);
        return true;
    }
    return false;
}

int standard_output_apart_from(const FileIdentity& input) {
    const int fd = system::binary_stream(kStandardOutput);
    system::FileType type;
    if (!system::type_of(fd, type) || (type.regular && system::identity_of(fd).same_as(input))) return -1;
    return fd;
}

bool OutputFile::use_standard_output(const FileIdentity& input) {
    release();
    const int fd = standard_output_apart_from(input);
    if (fd < 0) return false;
    fd_ = fd;
    owned_ = false;
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    const int result = owned_ ? system::close_file(fd_) : 0;
    fd_ = -1;
    owned_ = false;
    return result == 0;
}

bool OutputFile::commit(const Stop& stop) {
    if (temporary_.empty()) return close();
    const bool closed = close();
    moment("renaming");
    // The name must still lead to the file held, or someone else's file
    // would be replaced.
    if (!closed || stop.interrupted() || !still_named(name_, identity_) ||
        !still_named(temporary_, temporary_identity_) ||
        !system::replace_file(temporary_held_, temporary_.c_str(), held_, name_.c_str())) {
        abandon();
        return false;
    }
    // The new file is the output now, held until the object goes.
    held_ = temporary_held_;
    temporary_held_ = -1;
    identity_ = temporary_identity_;
    temporary_.clear();
    created_ = false;
    return true;
}

void OutputFile::abandon() {
    close();
    if (held_ >= 0 || !temporary_.empty()) moment("removing");
    // The name may lead elsewhere by now: removed and made anew, or
    // replaced, by someone else. That file is not this run's to touch.
    // A temporary file without its hold is one that Windows failed to
    // rename: it goes all the same.
    if (!temporary_.empty() && still_named(temporary_, temporary_identity_))
        system::remove_held(temporary_held_, temporary_.c_str());
    if (held_ >= 0 && still_named(name_, identity_)) {
        if (created_) system::remove_held(held_, name_.c_str());
        else if (emptied_) system::empty_file(held_);
    }
    // Only now: no other run has had the file meanwhile.
    release();
}

void OutputFile::release() {
    close();
    for (int* fd : {&held_, &temporary_held_}) {
        if (*fd >= 0) system::close_file(*fd);
        *fd = -1;
    }
    temporary_.clear();
    created_ = false;
    emptied_ = false;
}

}  // namespace qel32
