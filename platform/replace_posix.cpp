/*
 * Replaces the target by one rename, which fails across file systems.
 */
#include <cstdio>

#include "platform/replace_system.hpp"

namespace qel32::system {

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

}  // namespace qel32::system
