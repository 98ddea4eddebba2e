#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "format/program.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "tests/support/engine.hpp"
#include "text/convert.hpp"

namespace qel32 {
namespace {

// Which inputs and outputs the threads may touch: only those that answer at
// once, since an interrupt reaches the main thread alone.
TEST(Files, WhichCanWaitForEver) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    char name[] = "/tmp/qel32-file-XXXXXX";
    const int regular = ::mkstemp(name);
    ASSERT_GE(regular, 0);
    ::unlink(name);
    const struct {
        const char* what;
        int fd;
        bool can_stall;
    } cases[] = {
        {"regular file", regular, false},
        {"pipe", pipe_ends[0], true},
        {"terminal", terminal, true},
        {"/dev/null", ::open("/dev/null", O_RDONLY), false},
        {"/dev/zero", ::open("/dev/zero", O_RDONLY), false},
        {"/dev/full", ::open("/dev/full", O_WRONLY), false},
        {"/dev/urandom", ::open("/dev/urandom", O_RDONLY), false},
        {"/dev/kmsg", ::open("/dev/kmsg", O_RDONLY), true},
        {"/dev/mem", ::open("/dev/mem", O_RDONLY), true},
    };
    for (const auto& c : cases) {
        if (c.fd < 0) continue;  // not on this machine, or not for this user
        EXPECT_EQ(can_stall(c.fd), c.can_stall) << c.what;
        ::close(c.fd);
    }
    ::close(pipe_ends[1]);
    ::close(master);
}

void ignore_signal(int) {}

// Signals that cut a blocked write short, delivered to one thread until
// stopped; no SA_RESTART, so a write returns what it had written.
class Interrupter {
public:
    explicit Interrupter(pthread_t target) : target_(target) {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &old_);
        thread_ = std::thread([this] {
            while (!done_) {
                ::pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    ~Interrupter() {
        done_ = true;
        thread_.join();
        ::sigaction(SIGUSR1, &old_, nullptr);
    }

private:
    pthread_t target_;
    struct sigaction old_ {};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Parts written into a pipe of one page that is read slowly, while signals
// cut the writes short anywhere, inside a part too: every byte arrives once,
// in order. Once the stop flag is set, a write cut short fails instead.
TEST(Files, PartsGoOutWholeAndInOrderThroughShortWrites) {
    std::vector<std::string> texts;
    for (const std::size_t size : {0, 1, 70001, 0, 3, 5000, 150000}) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + (i * 7 + size) % 26);
        texts.push_back(text);
    }
    std::vector<SinkPart> parts;
    std::string want;
    for (const std::string& text : texts) {
        parts.push_back({text.data(), text.size()});
        want += text;
    }
    const auto old_pipe_action = ::signal(SIGPIPE, SIG_IGN);
    for (const bool stop_set : {false, true}) {
        SCOPED_TRACE(stop_set ? "stop set" : "no stop");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        std::string got;
        // Past the bytes it wants the reader hangs up, so that a writer
        // that repeats bytes fails rather than writes for ever.
        const auto read_all = [&] {
            char buffer[1000];
            for (long n; got.size() <= want.size() && (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
                got.append(buffer, static_cast<std::size_t>(n));
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            ::close(ends[0]);
        };
        // With the stop set nothing is read until the write gave up, so a
        // signal finds it blocked on a full pipe.
        std::thread reader;
        if (!stop_set) reader = std::thread(read_all);
        std::atomic<bool> interrupted{stop_set};
        const Stop stop(interrupted);
        bool written = false;
        {
            const Interrupter interrupter(::pthread_self());
            written = write_all_parts(ends[1], parts.data(), parts.size(), &stop);
        }
        ::close(ends[1]);
        if (stop_set) read_all();
        else reader.join();
        if (stop_set) {
            EXPECT_FALSE(written);
            EXPECT_LT(got.size(), want.size());
            EXPECT_EQ(got, want.substr(0, got.size()));
        } else {
            EXPECT_TRUE(written);
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
    }
    ::signal(SIGPIPE, old_pipe_action);
}

// A pipe set not to block, as a program that starts qel32 may leave its
// standard streams: a read or write that would wait answers EAGAIN, which
// is waited out, never taken for a failure or the end. Once the run is
// stopped, the wait gives up.
TEST(Files, NonBlockingPipesAreWaitedOn) {
    std::string data;
    for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 23);
    const auto old_pipe_action = ::signal(SIGPIPE, SIG_IGN);
    enum class Way { kRead, kWrite, kWriteParts, kWriteStopped };
    const struct {
        const char* what;
        Way way;
    } cases[] = {
        {"read", Way::kRead},
        {"write", Way::kWrite},
        {"gathered write", Way::kWriteParts},
        {"write to a full pipe, stopped", Way::kWriteStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        const bool reading = c.way == Way::kRead;
        const int tested = reading ? ends[0] : ends[1];
        ASSERT_EQ(::fcntl(tested, F_SETFL, ::fcntl(tested, F_GETFL) | O_NONBLOCK), 0);
        std::atomic<bool> interrupted{c.way == Way::kWriteStopped};
        const Stop stop(interrupted);
        std::string got;
        bool ok = false;
        // The other end, slow: the tested end finds the pipe empty (or
        // full) again and again.
        std::thread other;
        if (reading) {
            other = std::thread([&] {
                for (std::size_t at = 0; at < data.size(); at += 1000) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (::write(ends[1], data.data() + at, std::min<std::size_t>(1000, data.size() - at)) < 0) break;
                }
                ::close(ends[1]);
            });
            FileSource source(ends[0], &stop);
            unsigned char buffer[4096];
            std::ptrdiff_t n = 0;
            while ((n = source.read(buffer, sizeof buffer)) > 0) got.append(reinterpret_cast<char*>(buffer), n);
            ok = n == 0;
            // First, so that a writer left with a full pipe fails rather
            // than waits.
            ::close(ends[0]);
            other.join();
        } else {
            if (c.way != Way::kWriteStopped) {
                other = std::thread([&] {
                    char buffer[1000];
                    for (long n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
                        got.append(buffer, static_cast<std::size_t>(n));
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                });
            }
            const SinkPart parts[] = {{data.data(), 1}, {data.data() + 1, data.size() - 1}};
            ok = c.way == Way::kWriteParts ? write_all_parts(ends[1], parts, 2, &stop)
                                           : write_all(ends[1], data.data(), data.size(), &stop);
            ::close(ends[1]);
            if (other.joinable()) other.join();
            ::close(ends[0]);
        }
        if (c.way == Way::kWriteStopped) {
            EXPECT_FALSE(ok);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(got == data) << got.size() << " bytes";
        }
    }
    ::signal(SIGPIPE, old_pipe_action);
}

}  // namespace
}  // namespace qel32

namespace qel32 {
namespace {

// An input of zeros read at offsets by every thread of the ring, which
// notes whether SIGINT and SIGTERM were blocked on each thread but the
// caller. The caller's reads wait for a helper's first, so that one reads.
class MaskWatchingSource final : public ByteSource {
public:
    explicit MaskWatchingSource(std::uint64_t size) : size_(size) {}
    std::ptrdiff_t read(unsigned char*, std::size_t) override { return -1; }
    bool reads_at_offsets() const override { return true; }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override {
        if (std::this_thread::get_id() == caller_) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (helper_reads_.load() == 0 && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            sigset_t mask;
            ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if (sigismember(&mask, SIGINT) != 1 || sigismember(&mask, SIGTERM) != 1) ++unshielded_;
            ++helper_reads_;
        }
        if (offset >= size_) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        std::fill(buffer, buffer + n, 0);
        return static_cast<std::ptrdiff_t>(n);
    }
    int helper_reads() const { return helper_reads_.load(); }
    int unshielded() const { return unshielded_.load(); }

private:
    const std::uint64_t size_;
    const std::thread::id caller_ = std::this_thread::get_id();
    std::atomic<int> helper_reads_{0};
    std::atomic<int> unshielded_{0};
};

class NullSink final : public ByteSink {
public:
    bool write(const char*, std::size_t) override { return true; }
};

// CONTRIBUTING's rule: an interrupt reaches only the thread that runs the
// files, since the ring's helpers start with the interrupts blocked; and
// that thread's mask is as it was once they have started.
TEST(Interrupts, RingHelpersRunWithThemBlocked) {
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &before);
    ASSERT_EQ(sigismember(&before, SIGINT), 0);
    Stop stop(interrupt::flag(), &interrupt::shield_helpers);
    MaskWatchingSource source(std::uint64_t{1} << 20);
    NullSink sink;
    ConvertOptions options;
    options.stop = &stop;
    options.threads = 4;
    options.block_size = 4096;
    const Program program = compile_format(test::working_format("h16").c_str());
    ASSERT_EQ(convert(source, sink, program, options), StopReason::kEndOfInput);
    EXPECT_GT(source.helper_reads(), 0) << "no helper thread read a block";
    EXPECT_EQ(source.unshielded(), 0);
    sigset_t after;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), 0);
    EXPECT_EQ(sigismember(&after, SIGTERM), 0);
}

// After an interrupt the run tells the user nothing more: the console
// stays silent, whatever its callers ask. On POSIX the watching write gives
// up as well, so this fails only when both forget; on Windows the console's
// own look is the only one.
TEST(Console, SaysNothingOnceInterrupted) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::fflush(stdout);
    const int saved = ::dup(kStandardOutput);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(ends[1], kStandardOutput), kStandardOutput);
    ::close(ends[1]);
    static std::atomic<bool> flag{false};
    static const Stop stop(flag);
    console::use_stop(stop);
    console::write_line("before");
    flag = true;
    console::write_line("after");
    console::write("after");
    console::write_name("name");
    ASSERT_EQ(::dup2(saved, kStandardOutput), kStandardOutput);
    ::close(saved);
    std::string said;
    char buffer[64];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    EXPECT_EQ(said, "before\r\n");
}

}  // namespace
}  // namespace qel32
