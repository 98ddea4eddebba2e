// Preconditions the engine relies on, checked in the debug and sanitizer
// builds and compiled out of the optimised ones: a failed one names itself
// on standard error and aborts, since going on would corrupt memory or
// output.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qel32 {

[[noreturn]] inline void assertion_failed(const char* file, int line, const char* why) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, why);
    std::abort();
}

}  // namespace qel32

// The one switch of the core's own: NDEBUG (CMake's optimised builds) turns
// the checks off, QEL32_ASSERTS (the CMake option the sanitizer presets
// set) back on. Off, the condition is still compiled but never evaluated.
#if !defined(NDEBUG) || defined(QEL32_ASSERTS)
#define QEL32_ASSERT(condition, why) \
    ((condition) ? static_cast<void>(0) : ::qel32::assertion_failed(__FILE__, __LINE__, why))
namespace qel32 {
inline constexpr bool kAssertsChecked = true;
}
#else
#define QEL32_ASSERT(condition, why) static_cast<void>(sizeof(!(condition)))
namespace qel32 {
inline constexpr bool kAssertsChecked = false;  // lets the tests of a check skip
}
#endif
