/*
 * Hands names and arguments on as their own bytes, unconverted.
 */
#include "platform/native.hpp"

namespace qel32 {

const char kPathSeparators[] = "/";

std::string narrow_argument(const char* arg) { return arg; }
std::string name_bytes(const char* name) { return name; }

}  // namespace qel32
