#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/file_system.hpp"
#include "platform/replace_system.hpp"

namespace qel32::system {

void copy_mode(int from, int to) {
    struct stat st;
    if (::fstat(from, &st) != 0) return;
    // The owner first: a change of owner clears the set-user-ID bits that
    // the mode then puts back. Only root may give a file away; others keep
    // their own.
    const bool owned = ::fchown(to, st.st_uid, st.st_gid) == 0 || ::fchown(to, static_cast<uid_t>(-1), st.st_gid) == 0;
    static_cast<void>(owned);  // a file of one's own is as good
    ::fchmod(to, st.st_mode & 07777);
}

std::string final_path(const char* name) {
    std::string path = name;
    // As many links as the kernel follows; a longer chain is left for the
    // open to refuse (ELOOP).
    for (int links = 0; links < 40; ++links) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) break;
        const std::string to(target, static_cast<std::size_t>(n));
        const std::size_t folder = path.rfind('/');
        if (to[0] == '/' || folder == std::string::npos) {
            path = to;
        } else {
            path.resize(folder + 1);
            path += to;
        }
    }
    return path;
}

bool replace_file(int& /*from_held*/, const char* from, int& to_held, const char* to) {
    if (std::rename(from, to) != 0) return false;
    if (to_held >= 0) close_file(to_held);
    to_held = -1;
    return true;
}

}  // namespace qel32::system
