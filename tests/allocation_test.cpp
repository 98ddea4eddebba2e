// Every allocation of a conversion and of a reading back failed in turn: the
// global operator new of this program fails the Nth allocation it is asked
// for while a count is armed. Never a crash or an exception: the run ends
// whole, or with kOutOfMemory and no byte written past the good ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "table/reverse.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/helpers.hpp"
#include "tests/support/memory_streams.hpp"
#include "tests/support/round_trip.hpp"
#include "text/convert.hpp"

namespace {

std::atomic<bool> armed{false};
std::atomic<long> asked{0};
std::atomic<long> fail_at{0};

bool fails() {
    return armed.load(std::memory_order_relaxed) && asked.fetch_add(1, std::memory_order_relaxed) + 1 == fail_at;
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (fails()) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* p = allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace qel32 {
namespace {

// Runs `run` with the Nth allocation failing, for N = 1, 2, ... until a run
// asks for fewer than N; returns how many of them ended short of memory.
template <typename Run>
int sweep(const std::string& want, Run run) {
    int short_of_memory = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        test::StringSink sink;
        asked = 0;
        fail_at = n;
        armed = true;
        const StopReason reason = run(sink);
        armed = false;
        const bool failed_one = asked >= n;
        if (reason == StopReason::kOutOfMemory) {
            EXPECT_TRUE(failed_one);
            EXPECT_TRUE(want.compare(0, sink.text.size(), sink.text) == 0) << "bytes past the good ones";
            ++short_of_memory;
        } else {
            // Short of the ring or of a thread, the run goes on with less.
            EXPECT_EQ(reason, StopReason::kEndOfInput);
            EXPECT_TRUE(sink.text == want);
        }
        if (!failed_one || ::testing::Test::HasFailure()) return short_of_memory;
    }
}

TEST(Allocation, EveryFailureEndsTheRunCleanly) {
    const std::string input = test::random_bytes(300000, 3);
    for (const char* format : {"w", "seLw2W2x2b2B2"}) {
        const std::string working = test::working_format(format);
        const Program program = compile_format(working.c_str());
        const std::string table = test::convert_working(working, input).output;
        const std::string bytes = test::round_trip_bytes(working, input);
        for (const unsigned threads : {0U, 2U}) {
            SCOPED_TRACE(std::string(format) + ", " + std::to_string(threads) + " threads");
            const int forward = sweep(table, [&](test::StringSink& sink) {
                test::MemorySource source(input, static_cast<std::size_t>(-1), test::Reading::kAtOffsets);
                return convert(source, sink, program, test::engine(threads));
            });
            const int back = sweep(bytes, [&](test::StringSink& sink) {
                test::MemorySource source(table);
                ReverseOptions options;
                options.threads = threads;
                return reverse(source, sink, program, options).reason;
            });
            EXPECT_GT(forward, 0);
            EXPECT_GT(back, 0);
        }
    }
}

}  // namespace
}  // namespace qel32
