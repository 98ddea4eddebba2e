#include "app/output_name.hpp"

#include <cstddef>

namespace qel32 {

const char* make_output_name(const char* name, const char* extension) {
    static char buffer[256];
    constexpr std::size_t kMaxStem = 251;
    std::size_t n = 0;
    while (n < kMaxStem && name[n] != '\0' && name[n] != '.') {
        buffer[n] = name[n];
        ++n;
    }
    if (extension[0] != '\0') buffer[n++] = '.';
    for (const char* e = extension; *e != '\0' && n < sizeof buffer - 1; ++e) buffer[n++] = *e;
    buffer[n] = '\0';
    return buffer;
}

}  // namespace qel32
