#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file.hpp"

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

}  // namespace
}  // namespace qel32
