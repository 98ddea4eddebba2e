/*
 * Takes one output from open or use_standard_output, through the caller's writes to fd(), to
 * commit or abandon. An empty temporary_ marks direct writing, where commit has nothing to rename;
 * otherwise commit moves temporary_ onto name_. Both opening calls abandon the previous output
 * first, so one object can serve several in turn.
 */
#include "platform/replaced_output.hpp"

#include <cerrno>

#include "platform/file_system.hpp"
#include "platform/replace_system.hpp"

namespace qel32 {
namespace {

// Temporary names tried before giving up: left-overs of runs that were
// killed take the first ones.
constexpr int kTemporaryNames = 100;

std::basic_string<NativeChar> temporary_name(const std::basic_string<NativeChar>& name, int n) {
    std::basic_string<NativeChar> temporary = name;
    // For out.txt and n = 0 this gives out.txt.~qel32-0; a suffix keeps it in the same folder, as
    // the rename needs.
    for (const char c : std::string(".~qel32-") + std::to_string(n)) temporary += NativeChar(c);
    return temporary;
}

}  // namespace

bool ReplacedOutput::open(const NativeChar* name, const FileIdentity& input) {
    abandon();
    // An existing file is looked at without truncation: a device is
    // written directly, a regular file only replaced at the end.
    const int existing = system::open_for_writing(name);
    // ENOENT means a new file; any other failure, such as a denied write, ends here before a
    // temporary file exists.
    if (existing < 0 && errno != ENOENT) return false;
    if (existing >= 0) {
        system::FileType type;
        const bool known = system::type_of(existing, type);
        if (known && !type.regular && !type.directory) {
            fd_ = existing;
            owned_ = true;
            return true;
        }
        const bool is_input = system::identity_of(existing).same_as(input);
        system::close_file(existing);
        if (!known || type.directory || is_input) return false;
    }
    name_ = name;
    for (int n = 0; n < kTemporaryNames; ++n) {
        std::basic_string<NativeChar> temporary = temporary_name(name_, n);
        const int fd = system::create_new(temporary.c_str());
        if (fd >= 0) {
            fd_ = fd;
            owned_ = true;
            temporary_ = std::move(temporary);
            return true;
        }
        // Only a taken name is worth another try: a missing folder would fail for every n.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacedOutput::use_standard_output(const FileIdentity& input) {
    abandon();
    const int fd = standard_output_apart_from(input);
    if (fd < 0) return false;
    fd_ = fd;
    owned_ = false;
    return true;
}

bool ReplacedOutput::commit() {
    if (fd_ < 0) return false;
    // A close can report a late write error, so its failure prevents the rename.
    const bool closed = !owned_ || system::close_file(fd_) == 0;
    fd_ = -1;
    owned_ = false;
    if (temporary_.empty()) return closed;
    const bool replaced = closed && system::replace_file(temporary_.c_str(), name_.c_str());
    if (!replaced) system::remove_file(temporary_.c_str());
    temporary_.clear();
    return replaced;
}

void ReplacedOutput::abandon() {
    if (fd_ >= 0 && owned_) system::close_file(fd_);
    fd_ = -1;
    owned_ = false;
    // After a commit fd_ is -1 and temporary_ empty, so the destructor's call removes nothing.
    if (!temporary_.empty()) system::remove_file(temporary_.c_str());
    temporary_.clear();
}

}  // namespace qel32
