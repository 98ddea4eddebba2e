// End to end: the built tool in a scratch directory, checked by its standard
// output bytes, exit status and the files it leaves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/helpers.hpp"

// Case tables keep one case a line.
// clang-format off
namespace {

// Console texts as the tool must write them (Shift_JIS), each with its line end.
const std::string kFormatError = "\x8f\x91\x8e\xae\x82\xc9\x8c\xeb\x82\xe8\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\r\n";
const std::string kCannotOpen = "\x82\xc6\x82\xa2\x82\xa4\xcc\xa7\xb2\xd9\x82\xf0\xb5\xb0\xcc\xdf\xdd\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\r\n";
const std::string kCannotCreate = "\x8fo\x97\xcd\xcc\xa7\xb2\xd9\x82\xaa\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\r\n";
const std::string kNoInputName = "\x93\xfc\x97\xcd\xcc\xa7\xb2\xd9\x96\xbc\x82\xaa\x8ew\x92\xe8\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\r\n";
const std::string kTooMany = "\xb5\xcc\xdf\xbc\xae\xdd\x82\xcc\x8ew\x92\xe8\x82\xaa\x91\xbd\x82\xb7\x82\xac\x82\xdc\x82\xb7\r\n";
const std::string kNotALetter = "\xb5\xcc\xdf\xbc\xae\xdd\x82\xcc\x8ew\x92\xe8\x82\xaa\x8a\xd4\x88\xe1\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7\r\n";
const std::string kCannotRead = "\x93\xfc\x97\xcd\xcc\xa7\xb2\xd9\x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\r\n";
const std::string kOutOfMemory = "\xd2\xd3\xd8\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\r\n";
const std::string kCannotWrite = "\x8fo\x97\xcd\xcc\xa7\xb2\xd9\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\r\n";

const std::string kSample = "\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01";
const std::string kSampleAsW = "4660\r\n22136\r\n-25924\r\n-8464\r\n";
const std::string kSampleAsUnsignedW = "4660\r\n22136\r\n39612\r\n57072\r\n";

using qel32::test::read_file;

std::optional<std::string> file_at(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return read_file(path);
}

// The temporary files of replaced outputs left in `dir`: never any.
std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(".qel32-", 0) == 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string usage() { return read_file(QEL32_TEST_DATA "/usage.txt"); }
// The usage text and a line for each option.
std::string help() { return read_file(QEL32_TEST_DATA "/help.txt"); }

struct Ran {
    std::string out;
    std::string err;
    int status;
};

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

// The command that runs the tool: QEL32_TOOL overrides the built binary, and
// QEL32_WRAPPER (blank-separated words) runs it under another program, such
// as valgrind.
std::vector<std::string> tool_command(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("QEL32_WRAPPER")) {
        std::istringstream in(wrapper);
        for (std::string w; in >> w;) words.push_back(w);
    }
    const char* tool = std::getenv("QEL32_TOOL");
    words.push_back(tool ? tool : QEL32_TOOL);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// The test build of the tool: QEL32_INTERRUPT_AT_TOOL overrides the built one,
// so that a test can be run against another build.
std::string interrupt_at_tool() {
    const char* tool = std::getenv("QEL32_INTERRUPT_AT_TOOL");
    return tool ? tool : QEL32_INTERRUPT_AT_TOOL;
}

// An exec argument vector over `words`, which must outlive it.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// Where a standard stream of the tool comes from or goes to: a file name
// (in the scratch directory unless absolute), or kClosed.
const std::string kClosed = "(closed)";

// Opens `name` (relative to `dir`) as descriptor `fd` of this process, or
// closes `fd`; the output is appended to, as ">>" does.
void redirect(int fd, const std::string& dir, const std::string& name, int flags) {
    if (name == kClosed) {
        ::close(fd);
        return;
    }
    const std::string path = name[0] == '/' ? name : dir + "/" + name;
    const int opened = ::open(path.c_str(), flags, 0644);
    if (opened < 0) ::_exit(125);
    ::dup2(opened, fd);
    ::close(opened);
}

// Runs the tool with `args` in directory `dir`; its standard input is
// `in` (/dev/null by default) and its standard output `out_to` when given.
Ran run_tool(const std::string& dir, const std::vector<std::string>& args, const std::string& in = "/dev/null",
             const std::string& out_to = "") {
    std::vector<std::string> words = tool_command(args);
    const std::vector<char*> argv = argv_of(words);

    // Files, not pipes: a helper that the tool leaves running (Wine starts
    // some) would hold a pipe open and never let it reach its end.
    char out_name[] = "/tmp/qel32-cli-out-XXXXXX";
    char err_name[] = "/tmp/qel32-cli-err-XXXXXX";
    const int out = ::mkstemp(out_name);
    const int err = ::mkstemp(err_name);
    if (out < 0 || err < 0) return {"", "no temporary file", -1};
    ::unlink(out_name);
    ::unlink(err_name);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        redirect(0, dir, in, O_RDONLY);
        if (!out_to.empty()) redirect(1, dir, out_to, O_WRONLY | O_CREAT | O_APPEND);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::lseek(out, 0, SEEK_SET);
    ::lseek(err, 0, SEEK_SET);
    Ran ran{drain(out), drain(err), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    ::close(out);
    ::close(err);
    return ran;
}

// Runs the tool with its standard output on a pseudo-terminal, as a person
// sees it, under the locale `locale`. The terminal is raw, so the bytes read
// are the bytes written.
Ran run_on_terminal(const std::string& dir, const std::vector<std::string>& args, const char* locale) {
    std::vector<std::string> words = tool_command(args);
    const std::vector<char*> argv = argv_of(words);

    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {"", "no pseudo-terminal", -1};
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    char err_name[] = "/tmp/qel32-cli-err-XXXXXX";
    const int err = ::mkstemp(err_name);
    ::unlink(err_name);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 1);
        ::dup2(err, 2);
        ::close(master);
        ::close(slave);
        ::setenv("LC_ALL", locale, 1);
        ::setenv("LANG", locale, 1);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    // Read until the tool has ended and the terminal has stayed quiet a
    // moment: a helper the tool leaves behind (Wine starts some) may hold
    // the terminal open, so its end is never seen.
    std::string out;
    int status = 0;
    bool ended = false;
    // Wine's console process draws the text and may lag behind the program.
    const int quiet_ms = std::getenv("QEL32_WRAPPER") != nullptr ? 1000 : 300;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, ended ? quiet_ms : 100) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
        } else if (ended) {
            break;
        }
        // Nothing more to read for now, or no writer left (EIO).
        if (ended) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    }
    ::close(master);
    ::lseek(err, 0, SEEK_SET);
    Ran ran{out, drain(err), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    ::close(err);
    return ran;
}

// An independent converter: the C library's.
std::string to_utf8(const std::string& sjis) {
    const iconv_t cd = ::iconv_open("UTF-8", "CP932");
    std::string in = sjis;
    std::string out(in.size() * 3 + 16, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    const std::size_t r = ::iconv(cd, &src, &in_left, &dst, &out_left);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return "(not CP932)";
    out.resize(out.size() - out_left);
    return out;
}

bool testing_windows() {
    const char* target = std::getenv("QEL32_TARGET_SYSTEM");
    return target != nullptr && std::string(target) == "Windows";
}

// What a Windows console shows of a text: Wine's console draws a screen, so
// it puts control sequences (ESC [ ... letter) around the text and turns TABs
// into blanks. Both are dropped, with all blanks, before comparing.
std::string as_console_shows(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            i += 2;
            while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
            continue;
        }
        if (s[i] != ' ' && s[i] != '\t') out += s[i];
    }
    return out;
}

class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/qel32-cli-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Case {
    const char* name;
    std::vector<std::string> args;   // "{dir}" stands for the scratch directory, here and in out and err
    Files before;                    // nullopt: a directory
    std::function<void(const std::string& dir)> setup;
    std::string out;
    int status;
    Files after;                     // nullopt: must not exist
    std::string err = "";            // standard error
    std::string in = "/dev/null";    // standard input, as in run_tool
    std::string out_to = "";         // standard output, appended to; "": captured as `out`
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const auto& [name, data] : c.before) {
        if (data) write_file(dir.path + "/" + name, *data);
        else ::mkdir((dir.path + "/" + name).c_str(), 0755);
    }
    if (c.setup) c.setup(dir.path);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
        for (std::size_t at; (at = a.find("{dir}")) != std::string::npos;) a.replace(at, 5, dir.path);
    const Ran ran = run_tool(dir.path, args, c.in, c.out_to);
    const auto with_dir = [&dir](std::string text) {
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.path);
        return text;
    };
    EXPECT_EQ(ran.out, with_dir(c.out));
    EXPECT_EQ(ran.err, with_dir(c.err));
    EXPECT_EQ(ran.status, c.status);
    for (const auto& [name, data] : c.after) EXPECT_EQ(file_at(dir.path + "/" + name), data) << name;
    EXPECT_EQ(temporaries(dir.path), std::vector<std::string>());
}

std::string repeat(std::size_t n, char c) { return std::string(n, c); }

TEST(Cli, UsageAndArguments) {
    const Case cases[] = {
        {"no argument", {}, {}, {}, usage(), 0, {}},
        {"help", {"/?"}, {{"a", "x"}}, {}, usage(), 0, {{"a.qel", std::nullopt}}},
        {"help ignores the rest", {"/?", "a", "b", "c"}, {{"a", "x"}}, {}, usage(), 0, {{"a.qel", std::nullopt}, {"b", std::nullopt}}},
        {"--help", {"--help", "a", "b", "c"}, {{"a", "x"}}, {}, help(), 0, {{"a.qel", std::nullopt}}},
        {"--help after options", {"--lf", "--help"}, {}, {}, help(), 0, {}},
        {"--help where the data would go", {"--help", "-"}, {}, {}, help(), 0, {}},
        {"--version", {"--version", "a"}, {{"a", "x"}}, {}, "qel32 ver0.07\r\n", 0, {{"a.qel", std::nullopt}}},
        {"-h is a file name", {"-h"}, {{"-h", kSample}}, {}, "", 0, {{"-h.qel", kSampleAsW}}},
        {"help is a file name", {"help"}, {}, {}, "help" + kCannotOpen, 1, {}},
        {"three plain arguments", {"a.bin", "b.txt", "c"}, {{"a.bin", kSample}, {"b.txt", "keep"}}, {}, kFormatError, 1,
         {{"b.txt", "keep"}, {"a.qel", std::nullopt}}},
        {"first argument starting with - is a name", {"-x.bin"}, {{"-x.bin", kSample}}, {}, "", 0, {{"-x.qel", kSampleAsW}}},
        {"plain second argument with / is an output name", {"data.bin", "{dir}/out"}, {{"data.bin", kSample}}, {}, "", 0,
         {{"out", kSampleAsW}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Cli, ConvertsAndNamesTheOutput) {
    const std::string n251 = repeat(251, 'n');
    const std::string long_dir = repeat(100, 'd');
    const std::string long_file = repeat(199, 'f');  // with the directory: a 300-byte name
    // 4000 bytes: fifteen 249-byte directories and a 265-byte tail.
    std::string deep_dirs;
    for (int i = 0; i < 15; ++i) deep_dirs += (deep_dirs.empty() ? "" : "/") + repeat(249, char('a' + i));
    const std::string deep_name = deep_dirs + "/" + repeat(250, 'z');
    // Three 120-byte directories, dots in each.
    const std::string dotted_dirs = repeat(60, 'p') + "." + repeat(59, 'p') + "/" + repeat(60, 'q') + "." + repeat(59, 'q') + "/" +
                                    repeat(60, 'r') + "." + repeat(59, 'r');
    std::vector<Case> cases = {
        {"default output name", {"data.bin"}, {{"data.bin", kSample}}, {}, "", 0, {{"data.qel", kSampleAsW}, {"data.bin", kSample}}},
        {"named output", {"data.bin", "out.txt"}, {{"data.bin", kSample}}, {}, "", 0, {{"out.txt", kSampleAsW}, {"data.qel", std::nullopt}}},
        {"a dot in a directory stays in the directory", {"dir.old/data.bin"}, {{"dir.old", std::nullopt}, {"dir.old/data.bin", kSample}},
         {}, "", 0, {{"dir.old/data.qel", kSampleAsW}, {"dir.qel", std::nullopt}}},
        {"output next to the input", {"work/data.bin"}, {{"work", std::nullopt}, {"work/data.bin", kSample}}, {}, "", 0,
         {{"work/data.qel", kSampleAsW}}},
        {"dot-slash name, as find hands it over", {"./data.bin"}, {{"data.bin", kSample}}, {}, "", 0,
         {{"data.qel", kSampleAsW}, {".qel", std::nullopt}, {"data.bin", kSample}}},
        {"dot-dot in the directory", {"sub/../in/data.bin"}, {{"sub", std::nullopt}, {"in", std::nullopt}, {"in/data.bin", kSample}}, {},
         "", 0, {{"in/data.qel", kSampleAsW}, {".qel", std::nullopt}}},
        {"no extension, dotted directory", {"a.b/c"}, {{"a.b", std::nullopt}, {"a.b/c", kSample}}, {}, "", 0,
         {{"a.b/c.qel", kSampleAsW}, {"a.qel", std::nullopt}}},
        {"hidden file in a directory", {"sub/.hidden"}, {{"sub", std::nullopt}, {"sub/.hidden", kSample}}, {}, "", 0,
         {{"sub/.qel", kSampleAsW}}},
        {"hidden file", {".hidden"}, {{".hidden", kSample}}, {}, "", 0, {{".qel", kSampleAsW}}},
        {"empty input empties an existing output", {"empty.bin", "out.txt"}, {{"empty.bin", ""}, {"out.txt", "old text"}}, {}, "", 0,
         {{"out.txt", ""}}},
        // Outputs of one and two bytes, emptied by conversions that write nothing.
        {"empty input empties a 1-byte output", {"empty.bin", "out.txt"}, {{"empty.bin", ""}, {"out.txt", "x"}}, {}, "", 0,
         {{"out.txt", ""}}},
        {"a byte short of a word empties a 2-byte default output", {"one.bin"}, {{"one.bin", "\x7f"}, {"one.qel", "xy"}}, {}, "", 0,
         {{"one.qel", ""}}},
        {"0x1A and CR LF are data", {"/h", "ctl.bin"}, {{"ctl.bin", "\x1a\r\n\x1a"}}, {}, "", 0, {{"ctl.qel", "1a\r\n0d\r\n0a\r\n1a\r\n"}}},
        {"255-byte input name", {n251 + ".bin"}, {{n251 + ".bin", kSample}}, {}, "", 0, {{n251 + ".qel", kSampleAsW}}},
        {"300-byte input name is held whole", {long_dir + "/" + long_file}, {{long_dir, std::nullopt}, {long_dir + "/" + long_file, kSample}},
         {}, "", 0, {{long_dir + "/" + long_file + ".qel", kSampleAsW}}},
        {"4000-byte input name", {deep_name}, {},
         [&](const std::string& d) {
             std::system(("mkdir -p '" + d + "/" + deep_dirs + "'").c_str());
             write_file(d + "/" + deep_name, kSample);
         },
         "", 0, {{deep_name + ".qel", kSampleAsW}}},
        {"253-byte file name in long directories", {dotted_dirs + "/" + repeat(253, 'y')}, {},
         [&](const std::string& d) {
             std::system(("mkdir -p '" + d + "/" + dotted_dirs + "'").c_str());
             write_file(d + "/" + dotted_dirs + "/" + repeat(253, 'y'), kSample);
         },
         "", 0, {{dotted_dirs + "/" + repeat(251, 'y') + ".qel", kSampleAsW}}},
    };
    // Windows: "\\" and a drive's ":" end the directory part too. Wine's
    // drive Z: is the Linux root, and its current directory there is ours.
    if (testing_windows()) {
        cases.push_back({"backslash, dotted directory", {"dir.old\\data.bin"}, {{"dir.old", std::nullopt}, {"dir.old/data.bin", kSample}},
                         {}, "", 0, {{"dir.old/data.qel", kSampleAsW}, {"dir.qel", std::nullopt}}});
        cases.push_back({"a person's folder", {"john.smith\\d.bin"}, {{"john.smith", std::nullopt}, {"john.smith/d.bin", kSample}},
                         {}, "", 0, {{"john.smith/d.qel", kSampleAsW}, {"john.qel", std::nullopt}}});
        cases.push_back({"dot-backslash", {".\\data.bin"}, {{"data.bin", kSample}}, {}, "", 0,
                         {{"data.qel", kSampleAsW}, {".qel", std::nullopt}}});
        cases.push_back({"drive-relative name", {"Z:data.bin"}, {{"data.bin", kSample}}, {}, "", 0,
                         {{"data.qel", kSampleAsW}, {"Z.qel", std::nullopt}}});
        cases.push_back({"whole Windows path", {"Z:{dir}/a.b\\x.y.z"}, {{"a.b", std::nullopt}, {"a.b/x.y.z", kSample}}, {}, "", 0,
                         {{"a.b/x.qel", kSampleAsW}}});
    }
    for (const Case& c : cases) check(c);
}

TEST(Cli, Failures) {
    const Case cases[] = {
        {"missing input", {"nope.bin", "out.txt"}, {{"out.txt", "keep"}}, {}, "nope.bin" + kCannotOpen, 1,
         {{"out.txt", "keep"}, {"nope.qel", std::nullopt}}},
        {"missing input, default output kept", {"nope.bin"}, {{"nope.qel", "keep"}}, {}, "nope.bin" + kCannotOpen, 1, {{"nope.qel", "keep"}}},
        {"empty input name", {""}, {}, {}, kCannotOpen, 1, {{".qel", std::nullopt}}},
        {"directory input", {"dir"}, {{"dir", std::nullopt}}, {}, "dir" + kCannotOpen, 1, {{"dir.qel", std::nullopt}}},
        {"output in a missing directory", {"data.bin", "none/out.txt"}, {{"data.bin", kSample}}, {}, kCannotCreate, 1, {{"data.bin", kSample}}},
        {"output is a directory", {"data.bin", "dir"}, {{"data.bin", kSample}, {"dir", std::nullopt}}, {}, kCannotCreate, 1, {}},
        {"same name twice", {"data.bin", "data.bin"}, {{"data.bin", kSample}}, {}, kCannotCreate, 1, {{"data.bin", kSample}}},
        {"default name is the input", {"data.qel"}, {{"data.qel", kSample}}, {}, kCannotCreate, 1, {{"data.qel", kSample}}},
        {"output is a hard link to the input", {"data.bin", "link"}, {{"data.bin", kSample}},
         [](const std::string& d) { ::link((d + "/data.bin").c_str(), (d + "/link").c_str()); }, kCannotCreate, 1, {{"data.bin", kSample}}},
        {"output is a symbolic link to the input", {"data.bin", "sym"}, {{"data.bin", kSample}},
         [](const std::string& d) { (void)::symlink("data.bin", (d + "/sym").c_str()); }, kCannotCreate, 1, {{"data.bin", kSample}}},
        {"output /dev/full", {"data.bin", "/dev/full"}, {{"data.bin", kSample}}, {}, kCannotWrite, 1, {}},
        // Reading a process's own memory from offset 0 fails with EIO.
        {"input that fails to read", {"mem", "out.txt"}, {},
         [](const std::string& d) { (void)::symlink("/proc/self/mem", (d + "/mem").c_str()); }, kCannotRead, 1, {{"out.txt", ""}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Cli, FormatArgument) {
    const Case cases[] = {
        {"format alone", {"/"}, {}, {}, kNoInputName, 1, {}},
        {"format without input", {"/h16"}, {}, {}, kNoInputName, 1, {}},
        {"empty format", {"/", "data.bin"}, {{"data.bin", kSample}}, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"input starting with /", {"/w", "/data.bin"}, {}, {}, kNoInputName, 1, {}},
        {"leading digit", {"/3w", "data.bin"}, {{"data.bin", kSample}}, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"h4 with a named output", {"/h4", "data.bin", "out.txt"}, {{"data.bin", kSample}}, {}, "", 0,
         {{"out.txt", "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n"}}},
        // A shell glob over a.bin b.bin c.bin must not overwrite b.bin.
        {"glob of three files", {"/WwL", "a.bin", "b.bin", "c.bin"}, {{"a.bin", kSample}, {"b.bin", "keep"}, {"c.bin", "keep c"}}, {},
         kFormatError, 1, {{"b.bin", "keep"}, {"c.bin", "keep c"}, {"a.qel", std::nullopt}}},
        {"glob after a restart", {"/w4098", "a.bin", "b.bin", "c.bin"}, {{"a.bin", kSample}, {"b.bin", "keep"}}, {},
         kTooMany + kFormatError, 1, {{"b.bin", "keep"}}},
        {"little-endian record with commas", {"/seLw", "data.bin"}, {{"data.bin", kSample}}, {}, "", 0,
         {{"data.qel", "2018915346,-17254\r\n\r\n"}}},
        {"/?? is a format", {"/??", "data.bin"}, {{"data.bin", kSample}}, {}, kNotALetter, 1, {{"data.qel", ""}}},
        {"non-letter after values", {"/wq", "data.bin"}, {{"data.bin", kSample}}, {}, kNotALetter, 1, {{"data.qel", "4660\t\r\n"}}},
        {"mode letters only", {"/sS2", "data.bin"}, {{"data.bin", kSample}, {"data.qel", "keep"}}, {}, kFormatError, 1,
         {{"data.qel", "keep"}}},
        {"4097 characters", {"/w4097", "data.bin"}, {{"data.bin", kSample}}, {}, kTooMany + kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"count past the limit still converts", {"/w4098", "data.bin"}, {{"data.bin", kSample}}, {}, kTooMany, 0, {{"data.qel", kSampleAsW}}},
        {"two restarts", {"/b8194h", "data.bin"}, {{"data.bin", kSample}}, {}, kTooMany + kTooMany, 0,
         {{"data.qel", "12\r\n34\r\n56\r\n78\r\n9a\r\nbc\r\nde\r\nf0\r\n01\r\n"}}},
        {"4096 letters on one byte", {"/h4096", "one.bin"}, {{"one.bin", "\x7f"}}, {}, "", 0, {{"one.qel", "7f\t\r\n"}}},
        // A format typed after the input is refused, not taken for a file at
        // the root; a name with any other character stays a name.
        {"format after the input", {"data.bin", "/h16"}, {{"data.bin", kSample}}, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"format in the output position", {"/w", "data.bin", "/seLw2"}, {{"data.bin", kSample}}, {}, kFormatError, 1,
         {{"data.qel", std::nullopt}}},
        {"/dev in the output position is a name", {"/w", "data.bin", "/dev"}, {{"data.bin", kSample}}, {}, kCannotCreate, 1,
         {{"data.qel", std::nullopt}}},
    };
    for (const Case& c : cases) check(c);
}

// Linux paths begin with "/" like a format; one with a second "/" is a path,
// found or not.
TEST(Cli, AbsolutePaths) {
    if (testing_windows()) GTEST_SKIP() << "no Windows path begins with /";
    const Case cases[] = {
        {"after a format", {"/h4", "{dir}/data.bin"}, {{"data.bin", kSample}}, {}, "", 0,
         {{"data.qel", "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n"}}},
        {"first, default format", {"{dir}/data.bin"}, {{"data.bin", kSample}}, {}, "", 0, {{"data.qel", kSampleAsW}}},
        {"first, named output", {"{dir}/data.bin", "out.txt"}, {{"data.bin", kSample}}, {}, "", 0,
         {{"out.txt", kSampleAsW}, {"data.qel", std::nullopt}}},
        {"first, then two more", {"{dir}/data.bin", "out.txt", "x"}, {{"data.bin", kSample}}, {}, kFormatError, 1,
         {{"out.txt", std::nullopt}, {"data.qel", std::nullopt}}},
        {"through a symbolic link", {"/W", "{dir}/link"}, {{"data.bin", kSample}},
         [](const std::string& d) { (void)::symlink("data.bin", (d + "/link").c_str()); }, "", 0, {{"link.qel", kSampleAsUnsignedW}}},
        {"a device", {"/h4", "/dev/null", "out.txt"}, {}, {}, "", 0, {{"out.txt", ""}}},
        // A path with a second "/" is a path whether it exists or not.
        {"missing, after a format", {"/h4", "{dir}/none.bin", "out.txt"}, {}, {}, "{dir}/none.bin" + kCannotOpen, 1,
         {{"out.txt", std::nullopt}, {"none.qel", std::nullopt}}},
        {"missing, first", {"{dir}/none.bin", "data.bin"}, {{"data.bin", kSample}}, {}, "{dir}/none.bin" + kCannotOpen, 1,
         {{"data.bin", kSample}, {"data.qel", std::nullopt}}},
        {"missing, first, existing output kept", {"{dir}/none.bin", "out.txt"}, {{"out.txt", "keep"}}, {}, "{dir}/none.bin" + kCannotOpen,
         1, {{"out.txt", "keep"}, {"out.qel", std::nullopt}}},
        {"directory, after a format", {"/h4", "{dir}/sub"}, {{"sub", std::nullopt}}, {}, "{dir}/sub" + kCannotOpen, 1,
         {{"sub.qel", std::nullopt}}},
        {"directory with a trailing slash, first", {"{dir}/sub/", "data.bin"}, {{"sub", std::nullopt}, {"data.bin", kSample}}, {},
         "{dir}/sub/" + kCannotOpen, 1, {{"data.bin", kSample}, {"data.qel", std::nullopt}, {"sub/.qel", std::nullopt}}},
        {"a format holding a slash is a path", {"/w/x", "data.bin"}, {{"data.bin", kSample}}, {}, "/w/x" + kCannotOpen, 1,
         {{"data.bin", kSample}, {"data.qel", std::nullopt}}},
        {"one slash only: no input name", {"/h4", "/x"}, {}, {}, kNoInputName, 1, {}},
        {"dotted directories keep the output", {"/h4", "{dir}/abs.d/x.y.z"}, {{"abs.d", std::nullopt}, {"abs.d/x.y.z", kSample}}, {}, "", 0,
         {{"abs.d/x.qel", "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n"}, {"abs.qel", std::nullopt}}},
        {"// stays a format", {"//w", "data.bin"}, {{"data.bin", kSample}}, {}, kNotALetter, 1, {{"data.qel", ""}}},
    };
    for (const Case& c : cases) check(c);
}

// "-" is standard input or output; messages then go to standard error.
TEST(Cli, StandardStreams) {
    std::vector<Case> cases = {
        {"- in, file out", {"/W", "-", "out.txt"}, {{"data.bin", kSample}}, {}, "", 0,
         {{"out.txt", kSampleAsUnsignedW}, {"-.qel", std::nullopt}, {".qel", std::nullopt}}, "", "data.bin"},
        {"- in, no output: standard output", {"-"}, {{"data.bin", kSample}}, {}, kSampleAsW, 0,
         {{"-.qel", std::nullopt}, {".qel", std::nullopt}}, "", "data.bin"},
        {"file in, - out", {"/W", "data.bin", "-"}, {{"data.bin", kSample}}, {}, kSampleAsUnsignedW, 0,
         {{"data.qel", std::nullopt}, {"-", std::nullopt}}},
        {"- -", {"/h4", "-", "-"}, {{"data.bin", kSample}}, {}, "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n", 0, {},
         "", "data.bin"},
        {"restart message on standard error", {"/w4098", "data.bin", "-"}, {{"data.bin", kSample}}, {}, kSampleAsW, 0, {}, kTooMany},
        {"non-letter after values", {"/wq", "-"}, {{"data.bin", kSample}}, {}, "4660\t\r\n", 1, {}, kNotALetter, "data.bin"},
        {"refused, - in the output position", {"a.bin", "-", "c"}, {}, {}, "", 1, {}, kFormatError},
        {"refused, no input name", {"/w", "/none", "-"}, {}, {}, "", 1, {}, kNoInputName},
        {"refused glob, - in the output position", {"/w", "a.bin", "-", "c"}, {}, {}, "", 1, {}, kFormatError},
        {"refused glob, - as its input", {"/w", "-", "b", "c"}, {}, {}, kFormatError, 1, {{"b", std::nullopt}}},
        {"-, with an output named: messages stay", {"/wq", "-", "out.txt"}, {{"data.bin", kSample}}, {}, kNotALetter, 1,
         {{"out.txt", "4660\t\r\n"}}, "", "data.bin"},
        {"missing input, - out", {"none.bin", "-"}, {}, {}, "", 1, {}, "none.bin" + kCannotOpen},
        {"standard output appends to the input", {"/h4", "data.bin", "-"}, {{"data.bin", kSample}}, {}, "", 1,
         {{"data.bin", kSample}}, kCannotCreate, "/dev/null", "data.bin"},
        {"named output that standard input reads", {"/h4", "-", "data.bin"}, {{"data.bin", kSample}}, {}, kCannotCreate, 1,
         {{"data.bin", kSample}}, "", "data.bin"},
        {"- - on one device", {"-", "-"}, {}, {}, "", 0, {}, "", "/dev/null", "/dev/null"},
        {"-w is a name", {"-w"}, {{"-w", kSample}}, {}, "", 0, {{"-w.qel", kSampleAsW}}},
        {"-- is a name", {"/W", "--", "-"}, {{"--", kSample}}, {}, kSampleAsUnsignedW, 0, {}},
        {"./- is a name", {"./-", "out.txt"}, {{"-", kSample}}, {}, "", 0, {{"out.txt", kSampleAsW}}},
    };
    // Linux only: Windows has no /dev/null to name, and Wine cannot hand a
    // Windows program a closed standard input or a directory.
    if (!testing_windows()) {
        cases.push_back({"/dev/null in and out", {"/h", "/dev/null", "/dev/null"}, {}, {}, "", 0, {}});
        cases.push_back({"standard input closed", {"-"}, {}, {}, "", 1, {}, "-" + kCannotOpen, kClosed});
        // The input then opens as descriptor 0, a file like any other.
        cases.push_back({"standard input closed, named input", {"/h4", "data.bin", "out.txt"}, {{"data.bin", kSample}}, {}, "", 0,
                         {{"out.txt", "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n"}}, "", kClosed});
        cases.push_back({"standard input a directory", {"/h", "-", "out.txt"}, {{"sub", std::nullopt}}, {}, "-" + kCannotOpen, 1,
                         {{"out.txt", std::nullopt}}, "", "sub"});
    }
    for (const Case& c : cases) check(c);
}

// Leading options: a slice of the input, and the rest of the command line
// read as if they were not there.
TEST(Cli, LeadingOptions) {
    const std::string digits = "0123456789";
    const Files data = {{"data.bin", digits}};
    std::vector<Case> cases = {
        {"skip and length of a named file", {"--skip=2", "--length=3", "/h", "data.bin", "-"}, data, {}, "32\r\n33\r\n34\r\n", 0, {}},
        {"hex and a multiplier, any order", {"--length=0x1K", "--skip=0x8", "/h", "data.bin", "-"}, data, {}, "38\r\n39\r\n", 0, {}},
        {"default output name after options", {"--skip=9", "/h", "data.bin"}, data, {}, "", 0, {{"data.qel", "39\r\n"}}},
        {"skip past the end: empty output", {"--skip=1G", "/h", "data.bin", "out.txt"}, data, {}, "", 0, {{"out.txt", ""}}},
        {"length 0", {"--length=0", "/h", "data.bin", "-"}, data, {}, "", 0, {}},
        {"standard input a file", {"--skip=7", "/h", "-", "-"}, data, {}, "37\r\n38\r\n39\r\n", 0, {}, "", "data.bin"},
        {"standard input, skip past the end", {"--skip=11", "-"}, data, {}, "", 0, {}, "", "data.bin"},
        {"options alone: usage", {"--lf", "--skip=1"}, {}, {}, usage(), 0, {}},
        {"options, then --version", {"--offsets", "--version"}, {}, {}, "qel32 ver0.07\r\n", 0, {}},
        {"a name after the input is the output", {"data.bin", "--skip=1"}, data, {}, "", 0,
         {{"--skip=1", "12337\r\n12851\r\n13365\r\n13879\r\n14393\r\n"}, {"data.qel", std::nullopt}}},
        {"a misspelt option is a file name", {"--skp=10"}, {}, {}, "--skp=10" + kCannotOpen, 1, {{"--skp=10.qel", std::nullopt}}},
        {"a fourth argument after the options", {"--lf", "/w", "data.bin", "b", "c"}, data, {}, kFormatError, 1,
         {{"b", std::nullopt}, {"data.qel", std::nullopt}}},
        // Malformed or repeated: refused before any file is touched.
        {"no value", {"--skip", "/h", "data.bin"}, data, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"from the end, none", {"--skip=-0", "data.bin", "out.txt"}, data, {}, kFormatError, 1, {{"out.txt", std::nullopt}}},
        {"from the end, no count", {"--skip=-", "data.bin", "out.txt"}, data, {}, kFormatError, 1, {{"out.txt", std::nullopt}}},
        {"from the end, twice negative", {"--skip=--1", "data.bin", "out.txt"}, data, {}, kFormatError, 1, {{"out.txt", std::nullopt}}},
        {"from the end, 0 with a multiplier", {"--skip=-0K", "data.bin", "out.txt"}, data, {}, kFormatError, 1, {{"out.txt", std::nullopt}}},
        {"from the end, past 2^63 - 1", {"--skip=-8G8", "data.bin", "out.txt"}, data, {}, kFormatError, 1, {{"out.txt", std::nullopt}}},
        {"unknown multiplier", {"--length=12Q", "data.bin"}, data, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"past 2^63 - 1", {"--skip=9223372036854775808", "data.bin"}, data, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"a value for --lf", {"--lf=1", "data.bin"}, data, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"an unknown offset base", {"--offsets=d", "data.bin"}, data, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"given twice", {"--skip=1", "--skip=1", "data.bin"}, data, {}, kFormatError, 1, {{"data.qel", std::nullopt}}},
        {"before --help", {"--skip=x", "--help"}, {}, {}, kFormatError, 1, {}},
        {"data to standard output: the message on standard error", {"--skip=", "data.bin", "-"}, data, {}, "", 1, {}, kFormatError},
    };
    // Windows has no /dev/zero to name.
    if (!testing_windows()) {
        std::string zeros;
        for (int i = 0; i < 15; ++i) zeros += "00\t";
        zeros += "00\r\n00\t00\t00\t00\t\r\n";
        cases.push_back({"length of an endless device", {"--length=20", "/h16", "/dev/zero", "-"}, {}, {}, zeros, 0, {}});
    }
    for (const Case& c : cases) check(c);
}

// A name in a message is written in the message's encoding: a line is never
// half Shift_JIS and half UTF-8.
TEST(Cli, NamesInMessagesPiped) {
    const std::string sjis_name = "\x83\x66\x81\x5b\x83\x5e.bin";  // データ.bin in Shift_JIS
    std::vector<Case> cases = {
        {"UTF-8 name", {"存在しない.bin"}, {}, {}, "\x91\xb6\x8d\xdd\x82\xb5\x82\xc8\x82\xa2.bin" + kCannotOpen, 1, {}},
        {"no Shift_JIS form", {"데이터.bin"}, {}, {}, "???.bin" + kCannotOpen, 1, {}},
        {"partly", {"naïve ☃.bin"}, {}, {}, "na?ve ?.bin" + kCannotOpen, 1, {}},
    };
    // Raw Shift_JIS argument bytes cannot reach a Windows program from here.
    if (!testing_windows()) cases.push_back({"Shift_JIS name as it is", {sjis_name}, {}, {}, sjis_name + kCannotOpen, 1, {}});
    for (const Case& c : cases) check(c);
}

// Names outside the ASCII range open, and the default name keeps them.
TEST(Cli, NamesBeyondAscii) {
    const Case cases[] = {
        {"Japanese, default output", {"データ.bin"}, {{"データ.bin", kSample}}, {}, "", 0, {{"データ.qel", kSampleAsW}}},
        {"Korean, default output", {"/W", "데이터.bin"}, {{"데이터.bin", kSample}}, {}, "", 0, {{"데이터.qel", kSampleAsUnsignedW}}},
        {"accents and a symbol, default output", {"naïve ☃.bin"}, {{"naïve ☃.bin", kSample}}, {}, "", 0, {{"naïve ☃.qel", kSampleAsW}}},
        {"Japanese, named output", {"データ.bin", "出力.txt"}, {{"データ.bin", kSample}}, {}, "", 0, {{"出力.txt", kSampleAsW}}},
        {"Korean, named output", {"데이터.bin", "결과.txt"}, {{"데이터.bin", kSample}}, {}, "", 0, {{"결과.txt", kSampleAsW}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Cli, TextOnATerminal) {
    const std::string utf8_usage = to_utf8(usage());
    ASSERT_NE(utf8_usage, "(not CP932)");
    ASSERT_NE(utf8_usage.find("変換形式"), std::string::npos);
    const std::string open_suffix = to_utf8(kCannotOpen);
    struct TerminalCase {
        const char* name;
        std::vector<std::string> args;
        const char* locale;
        std::string out;
        int status;
        bool on_windows;
    } cases[] = {
        {"usage in UTF-8", {}, "C.UTF-8", utf8_usage, 0, true},
        {"--help in UTF-8", {"--help"}, "C.UTF-8", to_utf8(help()), 0, true},
        {"missing UTF-8 name", {"存在しない.bin"}, "C.UTF-8", "存在しない.bin" + open_suffix, 1, true},
        {"Shift_JIS name shown in UTF-8", {"\x83\x66\x81\x5b\x83\x5e.bin"}, "C.UTF-8", "データ.bin" + open_suffix, 1, false},
        {"name that is neither, as its bytes", {"\xff.bin"}, "C.UTF-8", "\xff.bin" + open_suffix, 1, false},
        {"--version", {"--version"}, "C.UTF-8", "qel32 ver0.07\r\n", 0, true},
        // The C locale (containers, ssh sessions) reads right too.
        {"usage in the C locale", {}, "C", utf8_usage, 0, false},
        {"--help in the C locale", {"--help"}, "C", to_utf8(help()), 0, false},
        {"missing name in the POSIX locale", {"存在しない.bin"}, "POSIX", "存在しない.bin" + open_suffix, 1, false},
    };
    for (const TerminalCase& c : cases) {
        if (testing_windows() && !c.on_windows) continue;
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Ran ran = run_on_terminal(dir.path, c.args, c.locale);
        if (testing_windows()) {
            EXPECT_EQ(as_console_shows(ran.out), as_console_shows(c.out));
        } else {
            EXPECT_EQ(ran.out, c.out);
        }
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(ran.status, c.status);
    }
}

// A sparse file of `size` zero bytes: costs no disk, reads at memory speed.
bool make_sparse(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool made = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0) ::close(fd);
    return made;
}

// A pseudo-terminal of 24 rows and `columns` columns, whose master side the
// tool does not inherit.
bool open_terminal(unsigned short columns, int& master, int& slave) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    return ::ioctl(slave, TIOCSWINSZ, &size) == 0;
}

off_t size_of(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Starts the tool in `dir` with the given output and error descriptors and
// standard input `in` (-1: /dev/null); `terminal`, when not -1, becomes its
// controlling terminal. Signals take their default action whatever this
// process was started with, but for `ignored`, when given.
pid_t start_tool(const std::string& dir, const std::vector<std::string>& args, int out, int err, int terminal = -1,
                 int ignored = 0, int in = -1) {
    std::vector<std::string> words = tool_command(args);
    const std::vector<char*> argv = argv_of(words);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (terminal >= 0) {
            ::setsid();
            ::ioctl(terminal, TIOCSCTTY, 0);
        }
        if (in >= 0) ::dup2(in, 0);
        else redirect(0, dir, "/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, s == ignored ? SIG_IGN : SIG_DFL);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits at most `bound` for `pid` to end; kills it if it has not. A tool
// built with a sanitizer runs several times slower and takes signals late:
// QEL32_TEST_TIME_SCALE stretches the bound for it.
std::optional<int> wait_at_most(pid_t pid, std::chrono::milliseconds bound) {
    if (const char* scale = std::getenv("QEL32_TEST_TIME_SCALE")) bound *= std::max(1, std::atoi(scale));
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

// An interrupted run leaves no half-written file: a created output is
// removed, an emptied one is empty, standard output is left as it is, and
// the tool ends by the signal, soon.
TEST(CliLarge, Interrupts) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals";
    const struct {
        const char* name;
        int signal;
        const char* output;                  // "-": standard output, into stdout.txt
        std::optional<std::string> before;   // of the output file
        bool stalled = false;                // the input: a pipe that never delivers
        bool stalled_output = false;         // standard output: a pipe that is never read
    } cases[] = {
        {"SIGINT, created output", SIGINT, "out.txt", std::nullopt},
        {"SIGTERM, existing output", SIGTERM, "out.txt", "keep"},
        {"SIGHUP, created output", SIGHUP, "out.txt", std::nullopt},
        {"SIGINT, standard output", SIGINT, "-", std::nullopt},
        {"SIGINT, read blocked on a pipe", SIGINT, "out.txt", std::nullopt, true},
        {"SIGTERM, read blocked on a pipe, existing output", SIGTERM, "out.txt", "keep", true},
        {"SIGINT, write blocked on a full pipe", SIGINT, "-", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const off_t input_size = off_t{4} << 30;
        ASSERT_TRUE(make_sparse(dir.path + "/big.bin", input_size));
        const bool to_stdout = std::string(c.output) == "-";
        const std::string watched = dir.path + (to_stdout ? "/stdout.txt" : "/" + std::string(c.output));
        if (c.before) write_file(watched, *c.before);
        int full[2] = {-1, -1};
        if (c.stalled_output) {
            ASSERT_EQ(::pipe2(full, O_CLOEXEC), 0);
        }
        const int out = c.stalled_output ? full[1]
                                         : ::open((dir.path + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open((dir.path + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int stall[2] = {-1, -1};
        if (c.stalled) {
            ASSERT_EQ(::pipe2(stall, O_CLOEXEC), 0);
        }
        const pid_t pid = start_tool(dir.path, {"/h16", c.stalled ? "-" : "big.bin", c.output}, out, err, -1, 0, stall[0]);
        ::close(out);
        ::close(err);
        // Once the output has grown, the conversion is well under way; a
        // stalled one waits in its first read, or its first write past what
        // the pipe holds, soon after the start.
        const bool waits = c.stalled || c.stalled_output;
        const off_t enough = c.stalled_output ? -1 : c.stalled ? 0 : off_t{1} << 20;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (size_of(watched) < enough && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (waits) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const off_t grown = size_of(watched);
        ASSERT_GE(grown, enough);
        ::kill(pid, c.signal);
        const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(1));
        if (c.stalled) {
            ::close(stall[0]);
            ::close(stall[1]);
        }
        if (c.stalled_output) ::close(full[0]);
        ASSERT_TRUE(status) << "still running a second after the signal";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
        EXPECT_EQ(read_file(dir.path + "/stderr.txt"), "");
        EXPECT_EQ(size_of(dir.path + "/big.bin"), input_size);
        if (c.stalled_output) {
            // Nothing to look at: what the pipe held is gone with it.
        } else if (to_stdout) {
            EXPECT_GE(size_of(watched), grown);
        } else {
            EXPECT_EQ(file_at(watched), c.before ? std::optional<std::string>("") : std::nullopt);
        }
    }
}

// A message that a full pipe holds: an interrupt still ends the run by its
// signal, and an output the run created goes with it.
TEST(Cli, InterruptsAMessageThatAFullPipeHolds) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals";
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"input cannot be opened", {"/h16", "none.bin"}},
        {"not a letter, after the conversion", {"/q", "data.bin", "out.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.path + "/data.bin", kSample);
        int full[2];
        ASSERT_EQ(::pipe2(full, O_CLOEXEC), 0);
        // Filled to the brim, then made to block again for the tool.
        const int flags = ::fcntl(full[1], F_GETFL);
        ASSERT_EQ(::fcntl(full[1], F_SETFL, flags | O_NONBLOCK), 0);
        const std::string page(4096, 'x');
        while (::write(full[1], page.data(), page.size()) > 0) {
        }
        ASSERT_EQ(::fcntl(full[1], F_SETFL, flags), 0);
        const int err = ::open((dir.path + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = start_tool(dir.path, c.args, full[1], err);
        ::close(full[1]);
        ::close(err);
        // Long enough to be waiting in the message's write.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGINT);
        const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(1));
        ::close(full[0]);
        ASSERT_TRUE(status) << "still running a second after the signal";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
        EXPECT_EQ(file_at(dir.path + "/out.txt"), std::nullopt);
        EXPECT_EQ(read_file(dir.path + "/stderr.txt"), "");
    }
}

// Standard input is read in sequence from where it stands and left at its
// end, as a script that reads on after the tool expects:
// { qel32 /h16 - out.txt; cat; } < file.
TEST(Cli, StandardInputKeepsItsPlace) {
    if (testing_windows()) GTEST_SKIP() << "Wine hands a Windows program its own standard input";
    ScratchDir dir;
    std::string data;
    for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 7);
    write_file(dir.path + "/data.bin", data);
    const int in = ::open((dir.path + "/data.bin").c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::lseek(in, 3, SEEK_SET), 3);
    const int null = ::open("/dev/null", O_WRONLY);
    const pid_t pid = start_tool(dir.path, {"/H", "-", "out.txt"}, null, null, -1, 0, in);
    ::close(null);
    const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), static_cast<off_t>(data.size()));
    ::close(in);
    std::string expected;
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 3; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        expected += {kHex[b >> 4], kHex[b & 15], '\r', '\n'};
    }
    // Not EXPECT_EQ: a diff of two large texts takes minutes.
    const std::string out = read_file(dir.path + "/out.txt");
    EXPECT_TRUE(out == expected) << out.substr(0, 40);
}

// --skip on standard input: by reading through a pipe, by seeking a file,
// from where the input stood when the tool started.
TEST(Cli, SkipOnStandardInput) {
    if (testing_windows()) GTEST_SKIP() << "Wine hands a Windows program its own standard input";
    ScratchDir dir;
    std::string data;
    for (int i = 0; i < 60000; ++i) data += static_cast<char>(i * 7);
    write_file(dir.path + "/data.bin", data);
    const auto hex_of = [&data](std::size_t from, std::size_t to) {
        std::string text;
        static const char kHex[] = "0123456789ABCDEF";
        for (std::size_t i = from; i < to; ++i) {
            const auto b = static_cast<unsigned char>(data[i]);
            text += {kHex[b >> 4], kHex[b & 15], '\r', '\n'};
        }
        return text;
    };
    const auto run_with_input = [&dir](const std::vector<std::string>& args, int in) {
        const int null = ::open("/dev/null", O_WRONLY);
        const pid_t pid = start_tool(dir.path, args, null, null, -1, 0, in);
        ::close(null);
        ::close(in);
        return wait_at_most(pid, std::chrono::seconds(20));
    };

    // A pipe holds it all, so the writer is done before the tool starts.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::write(pipe_ends[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(pipe_ends[1]);
    std::optional<int> status = run_with_input({"--skip=59990", "/H", "-", "pipe.txt"}, pipe_ends[0]);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(read_file(dir.path + "/pipe.txt"), hex_of(59990, 60000));

    int in = ::open((dir.path + "/data.bin").c_str(), O_RDONLY);
    ASSERT_EQ(::lseek(in, 3, SEEK_SET), 3);
    status = run_with_input({"--skip=5", "--length=0x10", "/H", "-", "file.txt"}, in);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(read_file(dir.path + "/file.txt"), hex_of(8, 24));

    // A file that cannot be read at all: the skip passes its bytes unread.
    in = ::open((dir.path + "/data.bin").c_str(), O_WRONLY);
    status = run_with_input({"--skip=5", "--length=0", "/H", "-", "unread.txt"}, in);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(file_at(dir.path + "/unread.txt"), "");
}

// A sanitizer's runtime says so on standard error when it gives null for a
// huge request; the tool never writes a line that starts with "==".
std::string without_sanitizer_warnings(const std::string& said) {
    std::string kept;
    std::size_t from = 0;
    while (from < said.size()) {
        std::size_t end = said.find('\n', from);
        end = end == std::string::npos ? said.size() : end + 1;
        if (said.compare(from, 2, "==") != 0) kept.append(said, from, end - from);
        from = end;
    }
    return kept;
}

// --skip=-N reads as `tail -c N` and `xxd -s -N` do: the last N bytes, all
// of a shorter input. A file with a size is read from there; a pipe keeps
// them as it is read to its end. Offsets count from the input's start, the
// length from where the reading starts.
TEST(Cli, SkipFromTheEnd) {
    struct Tail {
        std::size_t size;
        const char* last;  // N, as typed
        std::size_t n;
        std::optional<std::size_t> length;
        bool offsets;
    };
    const std::size_t kBig = std::size_t{1} << 30;
    const Tail cases[] = {
        {0, "10", 10, {}, false},     {1, "10", 10, {}, false},  {9, "10", 10, {}, false},
        {10, "10", 10, {}, false},    {11, "10", 10, {}, false}, {5000, "10", 10, {}, true},
        {1, "1", 1, {}, true},        {11, "1", 1, {}, true},    {11, "1G", kBig, {}, true},
        {5000, "0x1K", 1024, {}, true}, {11, "10", 10, 3, true}, {11, "10", 10, 0, false},
        {11, "3", 3, 20, true},       {40000, "30000", 30000, 7, true},
    };
    const bool pipes = !testing_windows();  // pipes fed by a fork
    // The tool with `data` through a pipe on its standard input, more than
    // a pipe holds written while it reads; its messages to `said`.
    const auto run_piped = [](const std::string& dir, const std::vector<std::string>& words, const std::string& data,
                              const std::string& said) -> std::optional<int> {
        int ends[2];
        // The tool must not hold the writing end, or the pipe never ends.
        if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = start_tool(dir, words, out, out, -1, 0, ends[0]);
        ::close(out);
        ::close(ends[0]);
        ::signal(SIGPIPE, SIG_IGN);
        for (std::size_t at = 0; at < data.size();) {
            const ssize_t n = ::write(ends[1], data.data() + at, data.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
        return wait_at_most(pid, std::chrono::seconds(20));
    };
    for (const Tail& c : cases) {
        std::string data;
        for (std::size_t i = 0; i < c.size; ++i) data += static_cast<char>(i * 13 + 5);
        const std::size_t from = c.size > c.n ? c.size - c.n : 0;
        const std::size_t to = c.length ? std::min(c.size, from + *c.length) : c.size;
        std::string want;
        for (std::size_t i = from; i < to; ++i) {
            static const char kHex[] = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(data[i]);
            if (c.offsets) want += std::to_string(i) + "\t";
            want += {kHex[b >> 4], kHex[b & 15], '\r', '\n'};
        }
        std::vector<std::string> args = {std::string("--skip=-") + c.last};
        if (c.length) args.push_back("--length=" + std::to_string(*c.length));
        if (c.offsets) args.push_back("--offsets");
        args.push_back("/h");
        for (const char* input : {"data.bin", "standard input", "pipe"}) {
            SCOPED_TRACE(std::to_string(c.size) + " bytes, --skip=-" + c.last + ", " + input);
            ScratchDir dir;
            write_file(dir.path + "/data.bin", data);
            std::vector<std::string> words = args;
            words.push_back(input == std::string("data.bin") ? "data.bin" : "-");
            words.push_back("out.txt");
            if (input != std::string("pipe")) {
                const Ran ran = run_tool(dir.path, words, input == std::string("data.bin") ? "/dev/null" : "data.bin");
                EXPECT_EQ(ran.status, 0) << ran.out;
                EXPECT_EQ(file_at(dir.path + "/out.txt"), want);
                continue;
            }
            if (!pipes) continue;
            const std::optional<int> status = run_piped(dir.path, words, data, "/dev/null");
            ASSERT_TRUE(status);
            EXPECT_EQ(*status, 0);
            EXPECT_EQ(file_at(dir.path + "/out.txt"), want);
        }
    }
    if (!pipes) return;
    // The kept bytes' memory comes first: without it nothing is created.
    ScratchDir dir;
    const std::optional<int> status =
        run_piped(dir.path, {"--skip=-0x7fffffffffffffff", "/h", "-", "out.txt"}, "0123456789", dir.path + "/said.txt");
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(without_sanitizer_warnings(file_at(dir.path + "/said.txt").value_or("")), kOutOfMemory);
    EXPECT_EQ(file_at(dir.path + "/out.txt"), std::nullopt);
    // A file needs none: N past its size reads all of it.
    write_file(dir.path + "/data.bin", "0123456789");
    EXPECT_EQ(run_tool(dir.path, {"--skip=-0x7fffffffffffffff", "/h", "data.bin", "out.txt"}).status, 0);
    EXPECT_EQ(file_at(dir.path + "/out.txt"), std::optional<std::string>("30\r\n31\r\n32\r\n33\r\n34\r\n35\r\n36\r\n37\r\n38\r\n39\r\n"));
}

// An interrupt at any moment of a run ends it by that signal and leaves no
// output behind: the test build of the tool raises it at the moment named.
TEST(Cli, InterruptAtEveryMoment) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals; Wine delivers no console event to a program without a console";
    const char* const moments[] = {"opened", "created", "converted", "closing", "closed", "told", "ending"};
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const struct {
        const char* name;
        std::string format;
        const char* output;                 // "-": standard output
        std::optional<std::string> before;  // of out.txt
        const char* held = "";              // " held": pending when the run looks
        std::string input = kSample;        // data.bin
    } cases[] = {
        {"created output", "/h4", "out.txt", std::nullopt},
        {"emptied output", "/W", "out.txt", "keep"},
        {"created output, message", "/wq", "out.txt", std::nullopt},
        {"emptied output, message", "/wq", "out.txt", "keep"},
        {"standard output", "/h4", "-", std::nullopt},
        {"created output, pending", "/h4", "out.txt", std::nullopt, " held"},
        // Over at once: the run's last moments are most of it.
        {"empty input", "/h16", "out.txt", std::nullopt, "", ""},
    };
    int turn = 0;
    for (const auto& c : cases) {
        for (const char* moment : moments) {
            const int signal_number = signals[turn++ % 3];
            const std::string at = std::string(moment) + " " + std::to_string(signal_number) + c.held;
            SCOPED_TRACE(std::string(c.name) + ", " + at);
            ScratchDir dir;
            write_file(dir.path + "/data.bin", c.input);
            if (c.before) write_file(dir.path + "/out.txt", *c.before);
            // Without a wrapper: valgrind's own report at a death by signal
            // would read as the tool's message.
            std::vector<std::string> words = {interrupt_at_tool(), c.format, "data.bin", c.output};
            const std::vector<char*> argv = argv_of(words);
            const int out = ::open((dir.path + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
                for (const int s : signals) ::signal(s, SIG_DFL);
                ::setenv("QEL32_INTERRUPT_AT", at.c_str(), 1);
                if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
                ::execvp(argv[0], argv.data());
                ::_exit(127);
            }
            ::close(out);
            const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(10));
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
            if (std::string(c.output) == "-") continue;
            EXPECT_EQ(file_at(dir.path + "/out.txt"), c.before ? std::optional<std::string>("") : std::nullopt);
            EXPECT_EQ(file_at(dir.path + "/data.bin"), c.input);
            // Told before the signal came, or not at all.
            const std::string said = read_file(dir.path + "/stdout.txt");
            EXPECT_TRUE(said.empty() || (said == kNotALetter && (std::string(moment) == "told" || std::string(moment) == "ending")))
                << said;
        }
    }
}

// Two runs started together on one output: one holds it and converts, the
// other says it cannot create the output and neither empties nor removes
// it. Each input is a FIFO that gets its bytes only once a run has ended,
// so the holder is still at work when the other tries. On Windows the hold
// is the share mode, which Wine keeps between its programs too.
TEST(Cli, TwoRunsOnOneOutput) {
    const struct {
        std::string format;
        std::string input;
        std::string converted;
    } runs[] = {{"/W", kSample, kSampleAsUnsignedW}, {"/h4", kSample, "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n"}};
    // A run under Wine or valgrind takes a second or more to start.
    const int rounds = std::getenv("QEL32_WRAPPER") != nullptr ? 4 : 40;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        ScratchDir dir;
        // Every other round the output exists already.
        const bool existing = round % 2 == 1;
        if (existing) write_file(dir.path + "/out.txt", "an older text, longer than either conversion's");
        int feed[2];
        pid_t pid[2];
        for (int i = 0; i < 2; ++i) {
            const std::string fifo = dir.path + "/in" + std::to_string(i);
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
            // Read and write: the run's open does not wait, and its reads
            // wait until this end writes and closes.
            feed[i] = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(feed[i], 0);
        }
        for (int i = 0; i < 2; ++i) {
            const int out = ::open((dir.path + "/said" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            pid[i] = start_tool(dir.path, {runs[i].format, "in" + std::to_string(i), "out.txt"}, out, out);
            ::close(out);
        }
        // The one that refuses ends on its own.
        int loser = -1;
        int status = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (loser < 0 && std::chrono::steady_clock::now() < give_up) {
            for (int i = 0; i < 2 && loser < 0; ++i)
                if (::waitpid(pid[i], &status, WNOHANG) == pid[i]) loser = i;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (loser < 0) {
            for (const pid_t p : pid) ::kill(p, SIGKILL);
            for (const pid_t p : pid) ::waitpid(p, nullptr, 0);
            FAIL() << "neither run ended without its input";
        }
        const int holder = 1 - loser;
        EXPECT_EQ(status, 1 << 8);
        EXPECT_EQ(read_file(dir.path + "/said" + std::to_string(loser)), kCannotCreate);
        ::close(feed[loser]);
        ASSERT_EQ(::write(feed[holder], runs[holder].input.data(), runs[holder].input.size()),
                  static_cast<ssize_t>(runs[holder].input.size()));
        ::close(feed[holder]);
        const std::optional<int> held = wait_at_most(pid[holder], std::chrono::seconds(20));
        ASSERT_TRUE(held);
        EXPECT_EQ(*held, 0);
        EXPECT_EQ(read_file(dir.path + "/said" + std::to_string(holder)), "");
        EXPECT_EQ(file_at(dir.path + "/out.txt"), runs[holder].converted);
    }
}

// An output removed and made anew by another run while this one waits,
// then this one interrupted: the new file stays whole. The test build of
// the tool stops itself at the moment named, before the signal comes.
TEST(Cli, InterruptLeavesAFileMadeAnew) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals";
    const struct {
        const char* moment;
        std::optional<std::string> before;  // of out.txt
    } cases[] = {
        {"created", std::nullopt},
        {"created", "keep"},
        {"closed", std::nullopt},
        {"closed", "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.moment) + (c.before ? ", existing output" : ", new output"));
        ScratchDir dir;
        write_file(dir.path + "/data.bin", kSample);
        if (c.before) write_file(dir.path + "/out.txt", *c.before);
        std::vector<std::string> words = {interrupt_at_tool(), "/h4", "data.bin", "out.txt"};
        const std::vector<char*> argv = argv_of(words);
        const std::string at = std::string(c.moment) + " " + std::to_string(SIGSTOP);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
            ::setenv("QEL32_INTERRUPT_AT", at.c_str(), 1);
            if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << status;
        ASSERT_EQ(::unlink((dir.path + "/out.txt").c_str()), 0);
        const Ran anew = run_tool(dir.path, {"/W", "data.bin", "out.txt"});
        EXPECT_EQ(anew.status, 0);
        // Pending while it is stopped, taken as soon as it goes on.
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
        const std::optional<int> ended = wait_at_most(pid, std::chrono::seconds(10));
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM) << *ended;
        EXPECT_EQ(file_at(dir.path + "/out.txt"), kSampleAsUnsignedW);
    }
}

// A character device whose reads wait for ever: the kernel's log, once its
// records are read. Any thread of a run may be the one waiting, so several
// runs each.
TEST(CliLarge, InterruptsADeviceThatWaits) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals and /dev/kmsg";
    const int probe = ::open("/dev/kmsg", O_RDONLY);
    if (probe < 0) GTEST_SKIP() << "/dev/kmsg cannot be read here (only root may, where it exists)";
    ::close(probe);
    for (int run = 0; run < 8; ++run) {
        const int signal_number = run % 2 == 0 ? SIGINT : SIGTERM;
        SCOPED_TRACE(run);
        ScratchDir dir;
        const int null = ::open("/dev/null", O_WRONLY);
        const pid_t pid = start_tool(dir.path, {"/h16", "/dev/kmsg", "k.txt"}, null, null);
        ::close(null);
        // Past the records there are, into the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, signal_number);
        const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(1));
        ASSERT_TRUE(status) << "still running a second after the signal";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
        EXPECT_EQ(file_at(dir.path + "/k.txt"), std::nullopt);
    }
}

// Runs the tool in `dir` with at most `limit` bytes of address space.
Ran run_limited(const std::string& dir, const std::vector<std::string>& args, rlim_t limit, int resource = RLIMIT_AS) {
    std::vector<std::string> words = tool_command(args);
    const std::vector<char*> argv = argv_of(words);
    char out_name[] = "/tmp/qel32-cli-out-XXXXXX";
    const int out = ::mkstemp(out_name);
    ::unlink(out_name);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(out);
        const rlimit r{limit, limit};
        if (::chdir(dir.c_str()) != 0 || ::setrlimit(resource, &r) != 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::lseek(out, 0, SEEK_SET);
    Ran ran{drain(out), "", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    ::close(out);
    return ran;
}

// Short of memory at any size, a run converts or refuses before it touches
// the output; it never aborts, and never leaves a half file. The address
// space is cut from plenty down to what the program itself takes.
TEST(CliLarge, ShortOfMemory) {
    if (testing_windows()) GTEST_SKIP() << "address-space limits are Linux's";
    if (std::getenv("QEL32_WRAPPER") != nullptr) GTEST_SKIP() << "the wrapper takes the address space";
    ScratchDir dir;
    std::string data;
    for (std::uint32_t i = 0, x = 1; i < (1U << 20); ++i, x = x * 1103515245U + 12345U) data += static_cast<char>(x >> 24);
    write_file(dir.path + "/data.bin", data);
    constexpr rlim_t kKiB = 1024;
    constexpr rlim_t kMiB = kKiB * 1024;
    constexpr rlim_t kStep = kKiB * 128;
    if (run_limited(dir.path, {"--version"}, kMiB * 64).status != 0) GTEST_SKIP() << "a sanitizer build needs more address space";
    // What the program itself takes, libraries and all, to run and say a
    // file cannot be opened.
    rlim_t least = kMiB * 2;
    while (least < kMiB * 64 && run_limited(dir.path, {"none.bin"}, least).out != "none.bin" + kCannotOpen) least += kKiB * 64;
    for (const char* format : {"/seLw2W2x2b2B2", "/h16", "/l"}) {
        ASSERT_EQ(run_tool(dir.path, {format, "data.bin", "want.txt"}).status, 0);
        const std::string want = read_file(dir.path + "/want.txt");
        int refused = 0;
        std::vector<rlim_t> limits;
        for (rlim_t limit = least - 2 * kStep; limit <= least + kMiB * 6; limit += kStep) limits.push_back(limit);
        limits.push_back(kMiB * 64);  // the ring, on threads
        for (const rlim_t limit : limits) {
            const bool existing = limit / kStep % 2 == 0;
            SCOPED_TRACE(std::string(format) + ", " + std::to_string(limit / kKiB) + " KiB, " +
                         std::to_string((limit - least) / kKiB) + " beyond the program" + (existing ? ", existing output" : ""));
            if (existing) write_file(dir.path + "/out.txt", "keep");
            else ::unlink((dir.path + "/out.txt").c_str());
            const Ran ran = run_limited(dir.path, {format, "data.bin", "out.txt"}, limit);
            const std::optional<std::string> out = file_at(dir.path + "/out.txt");
            // The tables and the small blocks fit in 2 MiB beside the
            // program, whatever the alignment of large pages would cost.
            if (limit >= least + kKiB * 2304) {
                EXPECT_EQ(ran.status, 0) << ran.out;
            }
            if (ran.status == 0) {
                EXPECT_EQ(ran.out, "");
                EXPECT_TRUE(out == want) << (out ? out->size() : 0) << " bytes";
            } else if (ran.out == kOutOfMemory) {
                ++refused;
                EXPECT_EQ(ran.status, 1);
                EXPECT_EQ(out, existing ? std::optional<std::string>("keep") : std::nullopt);
            } else {
                // Too little for the program to start or to say anything.
                EXPECT_LT(limit, least) << ran.status << " " << ran.out;
                EXPECT_EQ(out, existing ? std::optional<std::string>("keep") : std::nullopt);
            }
        }
        EXPECT_GT(refused, 0);
    }
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The least multiple of `step` in [low, high] at which `holds` is true,
// taking it to be true from some limit on; `high` if it never turns.
rlim_t least_limit(rlim_t low, rlim_t high, rlim_t step, const std::function<bool(rlim_t)>& holds) {
    low = low / step * step;
    while (high - low > step) {
        const rlim_t middle = (low + (high - low) / 2) / step * step;
        (holds(middle) ? high : low) = middle;
    }
    return high;
}

// Every allocation on the way fails at some limit of the address space: from
// the least the program starts with up to where the run works, 4 KiB apart,
// a run ends with status 0, or 1 with the message that memory is short (or
// with nothing, when even that cannot be made), and leaves no file it made.
// Near the bottom the emergency pool for exceptions is not to be had either.
TEST(CliLarge, NoAbortAtAnyAddressSpaceLimit) {
    if (testing_windows()) GTEST_SKIP() << "address-space limits are Linux's";
    if (std::getenv("QEL32_WRAPPER") != nullptr) GTEST_SKIP() << "the wrapper takes the address space";
    ScratchDir dir;
    write_file(dir.path + "/data.bin", kSample);
    ASSERT_EQ(run_tool(dir.path, {"/h16", "data.bin", "table.txt"}).status, 0);
    constexpr rlim_t kKiB = 1024;
    constexpr rlim_t kStep = kKiB * 4;
    constexpr rlim_t kPlenty = kKiB * kKiB * 64;
    if (run_limited(dir.path, {"--version"}, kPlenty).status != 0) GTEST_SKIP() << "a sanitizer build needs more address space";
    std::string letters = "/";
    for (int i = 0; i < 512; ++i) letters += "bBwWlLhH";  // as many letters as a format holds, spelled out
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"/?"},
        {"/h4096", "data.bin", "out.txt"},
        {letters, "data.bin", "out.txt"},
        {"--reverse", "/h16", "table.txt", "out.txt"},
    };
    const std::string out_path = dir.path + "/out.txt";
    for (const std::vector<std::string>& args : commands) {
        const bool writes = args.size() > 2;
        const Ran want = run_limited(dir.path, args, kPlenty);
        ASSERT_EQ(want.status, 0) << args[0];
        const std::optional<std::string> want_file = file_at(out_path);
        ::unlink(out_path.c_str());
        // Too little for the loader is its own status; our runs never end so.
        const rlim_t started =
            least_limit(kStep, kPlenty, kStep, [&](rlim_t limit) { return run_limited(dir.path, args, limit).status != 127; });
        const rlim_t works =
            least_limit(started, kPlenty, kStep, [&](rlim_t limit) { return run_limited(dir.path, args, limit).status == 0; });
        ::unlink(out_path.c_str());
        int short_of_memory = 0;
        for (rlim_t limit = started; limit <= works; limit += kStep) {
            const bool existing = writes && limit / kStep % 2 == 0;
            SCOPED_TRACE(args[0].substr(0, 16) + " at " + std::to_string(limit / kKiB) + " KiB, " +
                         std::to_string((limit - started) / kKiB) + " past the start" + (existing ? ", existing output" : ""));
            if (existing) write_file(out_path, "keep");
            const Ran ran = run_limited(dir.path, args, limit);
            if (ran.status == 0) {
                EXPECT_EQ(ran.out, want.out);
                EXPECT_EQ(file_at(out_path), want_file);
            } else {
                EXPECT_EQ(ran.status, 1) << ran.out;
                EXPECT_TRUE(ran.out == kOutOfMemory || ran.out.empty()) << ran.out;
                if (ran.out == kOutOfMemory) ++short_of_memory;
                EXPECT_EQ(file_at(out_path), existing ? std::optional<std::string>("keep") : std::nullopt);
                // Nor a temporary file beside it.
                const std::vector<std::string> left =
                    existing ? std::vector<std::string>{"data.bin", "out.txt", "table.txt"} : std::vector<std::string>{"data.bin", "table.txt"};
                EXPECT_EQ(names_in(dir.path), left);
            }
            ::unlink(out_path.c_str());
        }
        if (writes) {
            EXPECT_GT(short_of_memory, 0) << args[0] << ": the sweep never ran short";
        }
    }
}

// A run started with hangups ignored (nohup) goes on through one.
TEST(CliLarge, IgnoredHangupStaysIgnored) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals";
    ScratchDir dir;
    ASSERT_TRUE(make_sparse(dir.path + "/big.bin", off_t{64} << 20));
    const int null = ::open("/dev/null", O_WRONLY);
    const pid_t pid = start_tool(dir.path, {"/h16", "big.bin", "out.txt"}, null, null, -1, SIGHUP);
    ::close(null);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (size_of(dir.path + "/out.txt") < (off_t{1} << 20) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGHUP);
    const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(size_of(dir.path + "/out.txt"), off_t{49} << 22);  // a 49-byte line for every 16 bytes
}

// A reader that goes away ends the tool as it ends any filter: by SIGPIPE
// (status 1 on Windows), without a word, even when it was started with
// SIGPIPE ignored.
TEST(CliLarge, BrokenPipe) {
    ScratchDir dir;
    ASSERT_TRUE(make_sparse(dir.path + "/big.bin", off_t{1} << 30));
    int data[2];
    ASSERT_EQ(::pipe2(data, O_CLOEXEC), 0);  // the tool holds only its own end
    const int err = ::open((dir.path + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = start_tool(dir.path, {"/h16", "big.bin", "-"}, data[1], err, -1, SIGPIPE);
    ::close(data[1]);
    ::close(err);
    char head[10];
    EXPECT_EQ(::read(data[0], head, sizeof head), static_cast<ssize_t>(sizeof head));
    ::close(data[0]);
    const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(5));
    ASSERT_TRUE(status);
    // Windows has no SIGPIPE: the tool ends itself with status 1.
    if (testing_windows()) EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    else EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << *status;
    EXPECT_EQ(read_file(dir.path + "/stderr.txt"), "");
}

// Starts the tool as start_tool does, with `terminal` as its controlling
// terminal, but as a job in the background: another process group holds the
// terminal's foreground. The pid is that of a session leader which ends as
// the tool did.
pid_t start_in_background(const std::string& dir, const std::vector<std::string>& args, int out, int err,
                          int terminal) {
    const pid_t leader = ::fork();
    if (leader != 0) return leader;
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
    const pid_t front = ::fork();
    if (front == 0) {
        ::setpgid(0, 0);
        for (;;) ::pause();
    }
    ::setpgid(front, front);
    if (::tcsetpgrp(terminal, front) != 0) ::_exit(124);
    const pid_t tool = start_tool(dir, args, out, err);
    int status = 0;
    ::waitpid(tool, &status, 0);
    ::kill(front, SIGKILL);
    ::waitpid(front, nullptr, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// With standard error on a terminal and the data going to a file, a run past
// one second draws its progress there, cut to the terminal's width, and
// erases it at the end; so does a table read back, its bytes counted of the
// table's size. A job in the background and a filter (output to standard
// output) draw nothing. The output goes into a FIFO or pipe left
// unread for a while, so the run lasts that long whatever the machine's
// speed.
TEST(CliLarge, ProgressOnATerminal) {
    if (testing_windows()) GTEST_SKIP() << "standard error on a pseudo-terminal";
    const struct {
        const char* name;
        unsigned short columns;
        unsigned short resized;              // the columns set before the first redraw; 0: none
        bool background;
        bool to_standard_output;
        std::vector<std::string> shown;      // empty: nothing is drawn
        std::vector<std::string> not_shown;
        std::vector<std::string> options = {};
        std::size_t converted = std::size_t{16} << 20;  // bytes
        bool reverse = false;  // a table of them read back: its bytes counted
    } cases[] = {
        {"80 columns", 80, 0, false, false, {" of 16.0 MiB  ", "% ", "/s  ", " left"}, {}},
        // The total counts only the slice.
        {"the bytes after a skip", 80, 0, false, false, {" of 6.0 MiB  "}, {}, {"--skip=10M"}, std::size_t{6} << 20},
        {"the bytes of a length", 80, 0, false, false, {" of 6.0 MiB  "}, {}, {"--skip=2M", "--length=6M"}, std::size_t{6} << 20},
        {"36 columns: no rate", 36, 0, false, false, {" of 16.0 MiB  "}, {"/s"}},
        {"0 columns: drawn as on 80", 0, 0, false, false, {" of 16.0 MiB  ", "% ", "/s  ", " left"}, {}},
        {"resized from 80 to 36 columns", 80, 36, false, false, {" of 16.0 MiB  "}, {"/s"}},
        {"a job in the background", 80, 0, true, false, {}, {}},
        {"a filter", 80, 0, false, true, {}, {}},
        {"a table read back", 80, 0, false, false, {" of 49.0 MiB  ", "% ", "/s  ", " left"}, {}, {}, std::size_t{16} << 20, true},
        {"a table read back by a filter", 80, 0, false, true, {}, {}, {}, std::size_t{16} << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.reverse) {
            // The /h16 table of 16 MiB of zeros: 49 MiB.
            std::string line;
            for (int i = 0; i < 16; ++i) line += i == 15 ? "00\r\n" : "00\t";
            std::string table;
            table.reserve(line.size() * (c.converted / 16));
            for (std::size_t i = 0; i < c.converted / 16; ++i) table += line;
            write_file(dir.path + "/table.txt", table);
        } else {
            ASSERT_TRUE(make_sparse(dir.path + "/big.bin", off_t{16} << 20));
        }
        int master = -1;
        int slave = -1;
        ASSERT_TRUE(open_terminal(c.columns, master, slave));
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        // A job in the background may write to the terminal, rather than be
        // stopped: whatever it draws shows here.
        raw.c_lflag &= ~static_cast<tcflag_t>(TOSTOP);
        ::tcsetattr(slave, TCSANOW, &raw);
        // The reader's end of the data, opened first so that the tool's
        // open of the FIFO does not wait.
        int data[2] = {-1, -1};
        if (c.to_standard_output) {
            ASSERT_EQ(::pipe2(data, O_CLOEXEC), 0);  // the tool holds only its own end
        } else {
            ASSERT_EQ(::mkfifo((dir.path + "/out.fifo").c_str(), 0644), 0);
            data[0] = ::open((dir.path + "/out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(data[0], 0);
            data[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        }
        std::vector<std::string> args = c.options;
        if (c.reverse) args.push_back("--reverse");
        args.insert(args.end(), {"/h16", c.reverse ? "table.txt" : "big.bin", c.to_standard_output ? "-" : "out.fifo"});
        const pid_t pid = c.background ? start_in_background(dir.path, args, data[1], slave, slave)
                                       : start_tool(dir.path, args, data[1], slave, slave);
        ::close(data[1]);
        ::close(slave);
        std::string terminal;
        std::size_t output = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto stall_until = start + std::chrono::milliseconds(1600);
        const auto give_up = start + std::chrono::seconds(60);
        bool output_open = true;
        bool terminal_open = true;
        bool resized = false;
        while ((output_open || terminal_open) && std::chrono::steady_clock::now() < give_up) {
            const bool stalled = std::chrono::steady_clock::now() < stall_until;
            if (c.resized != 0 && !resized && std::chrono::steady_clock::now() > start + std::chrono::milliseconds(800)) {
                winsize size{};
                size.ws_row = 24;
                size.ws_col = c.resized;
                resized = ::ioctl(master, TIOCSWINSZ, &size) == 0;
            }
            pollfd p[2] = {{master, static_cast<short>(terminal_open ? POLLIN : 0), 0},
                           {data[0], static_cast<short>(output_open && !stalled ? POLLIN : 0), 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            char buf[65536];
            if (p[0].revents != 0) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) terminal.append(buf, static_cast<std::size_t>(n));
                else terminal_open = false;  // EIO: the tool has ended
            }
            if (p[1].revents != 0) {
                const ssize_t n = ::read(data[0], buf, sizeof buf);
                if (n > 0) output += static_cast<std::size_t>(n);
                else if (n == 0 || errno != EAGAIN) output_open = false;
            }
        }
        ::close(master);
        ::close(data[0]);
        const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(5));
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(output, c.reverse ? c.converted : c.converted / 16 * 49);  // a 49-byte line for every 16 bytes
        if (c.shown.empty()) {
            EXPECT_EQ(terminal, "");
            continue;
        }
        // Lines drawn over each other with CR, then blanked: "\r" + blanks +
        // "\r". None reaches the last column, where it would wrap.
        for (const std::string& part : c.shown) EXPECT_NE(terminal.find(part), std::string::npos) << terminal;
        for (const std::string& part : c.not_shown) EXPECT_EQ(terminal.find(part), std::string::npos) << terminal;
        EXPECT_EQ(terminal.find('\n'), std::string::npos) << terminal;
        ASSERT_GE(terminal.size(), 2u);
        EXPECT_EQ(terminal.front(), '\r');
        EXPECT_EQ(terminal.back(), '\r');
        const std::size_t blank_from = terminal.rfind('\r', terminal.size() - 2) + 1;
        const std::string blank = terminal.substr(blank_from, terminal.size() - 1 - blank_from);
        EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << terminal;
        std::size_t longest = 0;
        for (std::size_t at = 0; (at = terminal.find('\r', at)) < blank_from - 1; ++at)
            longest = std::max(longest, terminal.find('\r', at + 1) - at - 1);
        EXPECT_GE(blank.size(), longest) << terminal;
        const std::size_t columns = c.resized != 0 ? c.resized : c.columns != 0 ? c.columns : 80;
        EXPECT_LT(longest, columns) << terminal;
        EXPECT_LT(blank.size(), columns) << terminal;
    }
}

// A terminal stopped with Ctrl-S holds the progress line's write; an
// interrupt still ends the run at once.
TEST(CliLarge, InterruptWhileTheTerminalIsStopped) {
    if (testing_windows()) GTEST_SKIP() << "standard error on a pseudo-terminal";
    ScratchDir dir;
    ASSERT_TRUE(make_sparse(dir.path + "/big.bin", off_t{1} << 40));
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(open_terminal(80, master, slave));
    ASSERT_EQ(::tcflow(slave, TCOOFF), 0);
    const int null = ::open("/dev/null", O_WRONLY);
    const pid_t pid = start_tool(dir.path, {"/h16", "big.bin", "out.txt"}, null, slave, slave);
    ::close(null);
    ::close(slave);
    // Past the first second, when the line is first drawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    ::kill(pid, SIGINT);
    const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(1));
    ::close(master);
    ASSERT_TRUE(status) << "still running a second after the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
    EXPECT_EQ(file_at(dir.path + "/out.txt"), std::nullopt);
}

// Sizes and offsets are 64-bit all the way: a sparse file past 4 GiB whose
// passes skip all but one byte, so the output stays small.
TEST(CliLarge, InputPast4GiB) {
    ScratchDir dir;
    const std::string path = dir.path + "/big.bin";
    const off_t passes = (off_t{4} << 30) / 4096 + 1024;  // 4 GiB and 4 MiB
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The last byte of the last whole pass, then three bytes of a pass cut short.
        const char tail[] = "\x7f\x01\x02\x03";
        ASSERT_EQ(::pwrite(fd, tail, 4, passes * 4096 - 1), 4);
        ::close(fd);
    }
    const Ran ran = run_tool(dir.path, {"/_4095B", "big.bin", "big.txt"});
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");  // long, but standard error is no terminal: no progress
    EXPECT_EQ(ran.status, 0);
    struct stat st{};
    ASSERT_EQ(::stat((dir.path + "/big.txt").c_str(), &st), 0);
    // "0" for every pass but the last, "127" for it, and an empty line where
    // the input ends inside the skips.
    EXPECT_EQ(st.st_size, (passes - 1) * 3 + 5 + 2);
    const int fd = ::open((dir.path + "/big.txt").c_str(), O_RDONLY);
    char end[16] = {};
    ASSERT_EQ(::pread(fd, end, 10, st.st_size - 10), 10);
    ::close(fd);
    EXPECT_EQ(std::string(end, 10), "0\r\n127\r\n\r\n");
}

// --skip past 4 GiB of a sparse file goes straight there, named or as
// standard input.
TEST(CliLarge, SkipPast4GiB) {
    const auto sparse = [](const std::string& dir) {
        const int fd = ::open((dir + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, off_t{5} << 30) != 0 || ::pwrite(fd, "\x11\x22\x33", 3, (off_t{4} << 30) + 1000) != 3)
            ADD_FAILURE() << "no sparse file";
        ::close(fd);
    };
    const Case cases[] = {
        {"named", {"--skip=4294968296", "--length=4", "/h", "big.bin", "-"}, {}, sparse, "11\r\n22\r\n33\r\n00\r\n", 0, {}},
        {"standard input", {"--skip=0x1000003e8", "--length=3", "/h", "-", "-"}, {}, sparse, "11\r\n22\r\n33\r\n", 0, {}, "",
         "big.bin"},
        {"to the end", {"--skip=5G", "/h", "big.bin", "-"}, {}, sparse, "", 0, {}},
    };
    for (const Case& c : cases) check(c);
}


// --reverse: the table read back into the bytes, the output replaced only
// by a table read whole.
const std::string kNoOutputName = "\x8fo\x97\xcd\xcc\xa7\xb2\xd9\x96\xbc\x82\xaa\x8ew\x92\xe8\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\r\n";
// "N行目M列目に誤りがあります"
std::string bad_field(int line, int field) {
    return std::to_string(line) + "\x8d\x73\x96\xda" + std::to_string(field) + "\x97\xf1\x96\xda\x82\xc9\x8c\xeb\x82\xe8\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\r\n";
}

TEST(Cli, Reverse) {
    const Files table = {{"t.txt", "12\r\nab\r\n"}};
    const Files old_output = {{"t.txt", "12\r\nab\r\n"}, {"out.bin", "old"}};
    const Files bad = {{"t.txt", "12\r\nab\r\nxyz\r\n"}, {"out.bin", "old"}};
    std::vector<Case> cases = {
        {"named output", {"--reverse", "/h", "t.txt", "out.bin"}, table, {}, "", 0, {{"out.bin", "\x12\xab"}}},
        {"default format", {"--reverse", "t.txt", "out.bin"}, {{"t.txt", "4660\n-2\n"}}, {}, "", 0, {{"out.bin", "\x12\x34\xff\xfe"}}},
        {"replaces an existing output", {"--reverse", "/h", "t.txt", "out.bin"}, old_output, {}, "", 0, {{"out.bin", "\x12\xab"}}},
        {"a bad line keeps the old output", {"--reverse", "/h", "t.txt", "out.bin"}, bad, {}, bad_field(3, 1), 1, {{"out.bin", "old"}}},
        {"a bad line creates nothing", {"--reverse", "/h", "t.txt", "new.bin"}, bad, {}, bad_field(3, 1), 1, {{"new.bin", std::nullopt}}},
        {"standard output gets the lines before it", {"--reverse", "/h", "t.txt", "-"}, bad, {}, "\x12\xab", 1, {}, bad_field(3, 1)},
        {"standard input and output", {"--reverse", "/w", "-", "-"}, table, {}, std::string("\x00\x0c", 2), 1, {}, bad_field(2, 1), "t.txt"},
        {"offsets skipped", {"--reverse", "--offsets=x", "/h2", "t.txt", "-"}, {{"t.txt", "00000000\t01\t02\r\n00000002\t03\t\r\n"}}, {}, "\x01\x02\x03", 0, {}},
        {"a byte order mark first", {"--reverse", "/h", "-", "-"}, {{"t.txt", "\xEF\xBB\xBF" "12\r\nab\r\n"}}, {}, "\x12\xab", 0, {}, "", "t.txt"},
        {"a byte order mark later", {"--reverse", "/h", "t.txt", "-"}, {{"t.txt", "12\r\n\xEF\xBB\xBF" "ab\r\n"}}, {}, "\x12", 1, {}, bad_field(2, 1)},
        {"a short line in the middle", {"--reverse", "/hh", "t.txt", "-"}, {{"t.txt", "1\t2\r\n3\r\n4\t5\r\n"}}, {}, "\x01\x02", 1, {}, bad_field(2, 2)},
        {"a bad field after an offset", {"--reverse", "--offsets", "/hh", "t.txt", "-"}, {{"t.txt", "0\t1\t2\r\n2\t3\tzz\r\n"}}, {}, "\x01\x02", 1, {}, bad_field(2, 3)},
        {"no output name", {"--reverse", "/h", "t.txt"}, table, {}, kNoOutputName, 1, {{"t.qel", std::nullopt}}},
        {"no output name, standard input", {"--reverse", "-"}, table, {}, kNoOutputName, 1, {}},
        {"no input name", {"--reverse", "/h"}, {}, {}, kNoInputName, 1, {}},
        {"a value for --reverse", {"--reverse=1", "/h", "t.txt", "out.bin"}, table, {}, kFormatError, 1, {{"out.bin", std::nullopt}}},
        {"--reverse twice", {"--reverse", "--reverse", "/h", "t.txt", "out.bin"}, table, {}, kFormatError, 1, {{"out.bin", std::nullopt}}},
        {"with --skip", {"--skip=0", "--reverse", "/h", "t.txt", "out.bin"}, table, {}, kFormatError, 1, {{"out.bin", std::nullopt}}},
        {"with --length", {"--reverse", "--length=1", "/h", "t.txt", "out.bin"}, table, {}, kFormatError, 1, {{"out.bin", std::nullopt}}},
        {"with --lf", {"--reverse", "--lf", "/h", "t.txt", "out.bin"}, table, {}, kFormatError, 1, {{"out.bin", std::nullopt}}},
        {"a non-letter", {"--reverse", "/hq", "t.txt", "out.bin"}, table, {}, kNotALetter, 1, {{"out.bin", std::nullopt}}},
        {"no value letter", {"--reverse", "/e_-", "t.txt", "out.bin"}, table, {}, kFormatError, 1, {{"out.bin", std::nullopt}}},
        {"the table as the output", {"--reverse", "/h", "t.txt", "t.txt"}, table, {}, kCannotCreate, 1, {{"t.txt", "12\r\nab\r\n"}}},
        {"no table", {"--reverse", "/h", "none.txt", "out.bin"}, {}, {}, "none.txt" + kCannotOpen, 1, {{"out.bin", std::nullopt}}},
        {"a directory as the output", {"--reverse", "/h", "t.txt", "d"}, {{"t.txt", "1"}, {"d", std::nullopt}}, {}, kCannotCreate, 1, {}},
    };
    if (!testing_windows())
        cases.push_back({"a device as the output", {"--reverse", "/h", "t.txt", "/dev/null"}, table, {}, "", 0, {{"t.txt", "12\r\nab\r\n"}}});
    for (const Case& c : cases) check(c);
}

// An interrupt before the new output is in place keeps the old one and
// leaves no temporary file; after, the new one stays.
TEST(Cli, ReverseInterrupted) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals";
    const char* const moments[] = {"opened", "created", "converted", "closing", "closed", "renaming", "told", "ending"};
    int turn = 0;
    for (const bool existed : {false, true}) {
        for (const char* moment : moments) {
            const int signal_number = turn++ % 2 ? SIGINT : SIGTERM;
            const std::string at = std::string(moment) + " " + std::to_string(signal_number);
            SCOPED_TRACE(at + (existed ? ", existing output" : ", new output"));
            ScratchDir dir;
            write_file(dir.path + "/t.txt", "12\r\nab\r\n");
            if (existed) write_file(dir.path + "/out.bin", "old");
            std::vector<std::string> words = {interrupt_at_tool(), "--reverse", "/h", "t.txt", "out.bin"};
            const std::vector<char*> argv = argv_of(words);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::signal(signal_number, SIG_DFL);
                ::setenv("QEL32_INTERRUPT_AT", at.c_str(), 1);
                if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
                ::execvp(argv[0], argv.data());
                ::_exit(127);
            }
            const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(10));
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
            // "closed" and "renaming": after the last close, before the
            // rename, an interrupt that came while the file was closing.
            const bool replaced = std::string(moment) == "told" || std::string(moment) == "ending";
            const std::optional<std::string> old = existed ? std::optional<std::string>("old") : std::nullopt;
            EXPECT_EQ(file_at(dir.path + "/out.bin"), replaced ? std::optional<std::string>("\x12\xab") : old);
            EXPECT_EQ(temporaries(dir.path), std::vector<std::string>());
        }
    }
}

// Starts the test build of the tool in `dir` with QEL32_INTERRUPT_AT=`at`,
// its messages into `said`; with a SIGSTOP among its moments it is returned
// once it has stopped there.
pid_t start_held(const std::string& dir, const std::vector<std::string>& args, const std::string& at,
                 const std::string& said) {
    std::vector<std::string> words = {interrupt_at_tool()};
    words.insert(words.end(), args.begin(), args.end());
    const std::vector<char*> argv = argv_of(words);
    const int out = ::open((dir + "/" + said).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        ::setenv("QEL32_INTERRUPT_AT", at.c_str(), 1);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (at.find(" 19") != std::string::npos) {
        int status = 0;
        if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return -1;
    }
    return pid;
}

// No two runs of either direction write one output, and no run reads an
// output that another still writes: a run held at a moment while it holds
// its output, another run started then refuses, and the first finishes
// whole. An interrupted run keeps its hold until its output is gone.
TEST(Cli, OneOutputOneRun) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals hold the first run";
    const std::string table = "12\r\nab\r\n";
    const std::string h4 = "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n";
    const std::string created = "created " + std::to_string(SIGSTOP);
    const std::string removing = "converted " + std::to_string(SIGTERM) + ";removing " + std::to_string(SIGSTOP);
    const struct {
        const char* name;
        std::vector<std::string> first;
        std::string at;
        std::vector<std::string> second;
        std::string said;   // by the second
        int ended;          // the first's status: its exit or 128 + its signal
        Files after;
    } cases[] = {
        {"forward, then forward", {"/h4", "data.bin", "out.txt"}, created, {"/W", "data.bin", "out.txt"}, kCannotCreate, 0, {{"out.txt", h4}}},
        {"forward, then reverse", {"/h4", "data.bin", "out.txt"}, created, {"--reverse", "/h", "t.txt", "out.txt"}, kCannotCreate, 0, {{"out.txt", h4}}},
        {"reverse, then reverse", {"--reverse", "/h", "t.txt", "out.bin"}, created, {"--reverse", "/w", "t.txt", "out.bin"}, kCannotCreate, 0, {{"out.bin", "\x12\xab"}}},
        {"reverse, then forward", {"--reverse", "/h", "t.txt", "out.bin"}, created, {"/W", "data.bin", "out.bin"}, kCannotCreate, 0, {{"out.bin", "\x12\xab"}}},
        {"reverse over an existing output, then reverse", {"--reverse", "/h", "t.txt", "old.bin"}, created, {"--reverse", "/w", "t.txt", "old.bin"}, kCannotCreate, 0, {{"old.bin", "\x12\xab"}}},
        {"a table still written is not read back", {"/h4", "data.bin", "table.txt"}, created, {"--reverse", "/h4", "table.txt", "back.bin"}, "table.txt" + kCannotOpen, 0, {{"table.txt", h4}, {"back.bin", std::nullopt}}},
        {"bytes still read back are not converted", {"--reverse", "/h", "t.txt", "data.bin"}, created, {"/h", "data.bin", "out.txt"}, "data.bin" + kCannotOpen, 0, {{"data.bin", "\x12\xab"}, {"out.txt", std::nullopt}}},
        {"interrupted: held until removed", {"/h4", "data.bin", "out.txt"}, removing, {"/W", "data.bin", "out.txt"}, kCannotCreate, 128 + SIGTERM, {{"out.txt", std::nullopt}}},
        {"interrupted: held until emptied", {"/h4", "data.bin", "old.bin"}, removing, {"/W", "data.bin", "old.bin"}, kCannotCreate, 128 + SIGTERM, {{"old.bin", ""}}},
        {"interrupted reverse: held until removed", {"--reverse", "/h", "t.txt", "out.bin"}, removing, {"/W", "data.bin", "out.bin"}, kCannotCreate, 128 + SIGTERM, {{"out.bin", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.path + "/data.bin", kSample);
        write_file(dir.path + "/t.txt", table);
        write_file(dir.path + "/old.bin", "old");
        const pid_t first = start_held(dir.path, c.first, c.at, "said");
        ASSERT_GT(first, 0);
        const Ran second = run_tool(dir.path, c.second);
        ::kill(first, SIGCONT);
        const std::optional<int> ended = wait_at_most(first, std::chrono::seconds(10));
        ASSERT_TRUE(ended);
        EXPECT_EQ(second.out, c.said);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(WIFEXITED(*ended) ? WEXITSTATUS(*ended) : 128 + WTERMSIG(*ended), c.ended);
        EXPECT_EQ(read_file(dir.path + "/said"), "");
        for (const auto& [name, data] : c.after) EXPECT_EQ(file_at(dir.path + "/" + name), data) << name;
        EXPECT_EQ(temporaries(dir.path), std::vector<std::string>());
    }
}

// A file-size limit (ulimit -f) is a failed write in either direction: the
// message, status 1, no half file and no temporary file left.
TEST(Cli, FileSizeLimit) {
    if (testing_windows()) GTEST_SKIP() << "ulimit -f is POSIX";
    ScratchDir dir;
    std::string data;
    for (std::uint32_t i = 0, x = 1; i < (1U << 16); ++i, x = x * 1103515245U + 12345U) data += static_cast<char>(x >> 24);
    write_file(dir.path + "/data.bin", data);
    ASSERT_EQ(run_tool(dir.path, {"/h16", "data.bin", "table.txt"}).status, 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        std::optional<std::string> before;
        std::optional<std::string> after;
    } cases[] = {
        {"created", {"/h16", "data.bin", "out.txt"}, "out.txt", std::nullopt, std::nullopt},
        {"emptied", {"/h16", "data.bin", "out.txt"}, "out.txt", "keep", ""},
        {"reverse, created", {"--reverse", "/h16", "table.txt", "out.bin"}, "out.bin", std::nullopt, std::nullopt},
        {"reverse, replaced", {"--reverse", "/h16", "table.txt", "out.bin"}, "out.bin", "old", "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir.path + "/" + c.output;
        ::unlink(output.c_str());
        if (c.before) write_file(output, *c.before);
        const Ran ran = run_limited(dir.path, c.args, 16384, RLIMIT_FSIZE);
        EXPECT_EQ(ran.out, kCannotWrite);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(file_at(output), c.after);
        EXPECT_EQ(temporaries(dir.path), std::vector<std::string>());
    }
}

// A replaced output keeps its place: a link stays and its target is
// replaced, the mode stays, a FIFO or a link to standard output is written
// in place, and a name of 250 bytes works as it does forward.
TEST(Cli, ReplacedOutputKeepsItsPlace) {
    if (testing_windows()) GTEST_SKIP() << "links, modes and FIFOs are POSIX";
    const std::string bytes = "\x12\xab";
    const std::string long_name(250, 'n');
    const struct {
        const char* name;
        std::function<void(const std::string&)> setup;
        std::string output;
        std::function<void(const std::string&)> check;
    } cases[] = {
        {"a link: the target replaced", [](const std::string& d) { write_file(d + "/target.bin", "old"); ASSERT_EQ(::symlink("target.bin", (d + "/link.bin").c_str()), 0); },
         "link.bin", [&](const std::string& d) {
             struct stat st;
             ASSERT_EQ(::lstat((d + "/link.bin").c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(file_at(d + "/target.bin"), bytes);
         }},
        {"a link into another folder, through a link", [](const std::string& d) {
             ::mkdir((d + "/sub").c_str(), 0755);
             write_file(d + "/sub/target.bin", "old");
             ASSERT_EQ(::symlink("sub/target.bin", (d + "/one").c_str()), 0);
             ASSERT_EQ(::symlink((d + "/one").c_str(), (d + "/two").c_str()), 0); },
         "two", [&](const std::string& d) {
             EXPECT_EQ(file_at(d + "/sub/target.bin"), bytes);
             EXPECT_EQ(temporaries(d + "/sub"), std::vector<std::string>());
             char target[64] = {};
             EXPECT_EQ(::readlink((d + "/one").c_str(), target, sizeof target - 1), 14);
         }},
        {"a link to nothing: the target made", [](const std::string& d) { ASSERT_EQ(::symlink("made.bin", (d + "/link.bin").c_str()), 0); },
         "link.bin", [&](const std::string& d) { EXPECT_EQ(file_at(d + "/made.bin"), bytes); }},
        {"mode 600 kept", [](const std::string& d) { write_file(d + "/out.bin", "old"); ::chmod((d + "/out.bin").c_str(), 0600); },
         "out.bin", [&](const std::string& d) {
             struct stat st;
             ASSERT_EQ(::stat((d + "/out.bin").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600U);
             EXPECT_EQ(file_at(d + "/out.bin"), bytes);
         }},
        {"mode 751 kept", [](const std::string& d) { write_file(d + "/out.bin", "old"); ::chmod((d + "/out.bin").c_str(), 0751); },
         "out.bin", [&](const std::string& d) {
             struct stat st;
             ASSERT_EQ(::stat((d + "/out.bin").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0751U);
         }},
        {"a name of 250 bytes", {}, long_name, [&](const std::string& d) { EXPECT_EQ(file_at(d + "/" + long_name), bytes); }},
        {"standard output through /proc/self/fd/1, a file", {}, "/proc/self/fd/1",
         [&](const std::string& d) { EXPECT_EQ(file_at(d + "/stdout.bin"), bytes); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.path + "/t.txt", "12\r\nab\r\n");
        write_file(dir.path + "/stdout.bin", "before");
        if (c.setup) c.setup(dir.path);
        const Ran ran = run_tool(dir.path, {"--reverse", "/h", "t.txt", c.output}, "/dev/null", "stdout.bin");
        EXPECT_EQ(ran.status, 0) << ran.err;
        c.check(dir.path);
        EXPECT_EQ(temporaries(dir.path), std::vector<std::string>());
    }
    // A FIFO: its reader gets the bytes; nothing is put in its place.
    ScratchDir dir;
    write_file(dir.path + "/t.txt", "12\r\nab\r\n");
    ASSERT_EQ(::mkfifo((dir.path + "/fifo").c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] {
        const int fd = ::open((dir.path + "/fifo").c_str(), O_RDONLY);
        got = drain(fd);
        ::close(fd);
    });
    const Ran ran = run_tool(dir.path, {"--reverse", "/h", "t.txt", "fifo"});
    reader.join();
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(got, bytes);
    struct stat st;
    ASSERT_EQ(::lstat((dir.path + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A file system without locks (the test build's holds fail as there): the
// run goes on without the hold, in either direction.
TEST(Cli, NoLocks) {
    if (testing_windows()) GTEST_SKIP() << "the holds are share modes";
    const std::string h4 = "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n";
    const struct {
        const char* name;
        const char* fails;
        std::vector<std::string> args;
        Files after;
    } cases[] = {
        {"forward, created", "ENOLCK", {"/h4", "data.bin", "out.txt"}, {{"out.txt", h4}}},
        {"forward, emptied", "EOPNOTSUPP", {"/h4", "data.bin", "old.bin"}, {{"old.bin", h4}}},
        {"reverse, created", "ENOLCK", {"--reverse", "/h", "t.txt", "out.bin"}, {{"out.bin", "\x12\xab"}}},
        {"reverse, replaced", "EOPNOTSUPP", {"--reverse", "/h", "t.txt", "old.bin"}, {{"old.bin", "\x12\xab"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.path + "/data.bin", kSample);
        write_file(dir.path + "/t.txt", "12\r\nab\r\n");
        write_file(dir.path + "/old.bin", "old");
        ::setenv("QEL32_LOCKS_FAIL", c.fails, 1);
        const pid_t pid = start_held(dir.path, c.args, "", "said");
        ::unsetenv("QEL32_LOCKS_FAIL");
        const std::optional<int> ended = wait_at_most(pid, std::chrono::seconds(10));
        ASSERT_TRUE(ended);
        EXPECT_EQ(*ended, 0);
        EXPECT_EQ(read_file(dir.path + "/said"), "");
        for (const auto& [name, data] : c.after) EXPECT_EQ(file_at(dir.path + "/" + name), data) << name;
        EXPECT_EQ(temporaries(dir.path), std::vector<std::string>());
    }
}

// A run that refuses leaves no file it created: with too few descriptors
// for the hold or the temporary file, each run either finishes whole or
// refuses, and a refusal leaves the folder as it was.
TEST(Cli, RefusalLeavesNothingItCreated) {
    if (testing_windows()) GTEST_SKIP() << "descriptor limits are POSIX";
    if (std::getenv("QEL32_WRAPPER") != nullptr) GTEST_SKIP() << "the wrapper takes descriptors";
    if (std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("TSAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "the sanitizers' runtime takes descriptors, and reports falsely without them";
    const std::string h4 = "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        std::optional<std::string> before;
        std::string whole;
    } cases[] = {
        {"forward, created", {"/h4", "data.bin", "out.txt"}, "out.txt", std::nullopt, h4},
        {"reverse, created", {"--reverse", "/h", "t.txt", "out.bin"}, "out.bin", std::nullopt, "\x12\xab"},
        {"reverse, replaced", {"--reverse", "/h", "t.txt", "out.bin"}, "out.bin", "old", "\x12\xab"},
    };
    for (const auto& c : cases) {
        int refused = 0;
        for (rlim_t limit = 3; limit <= 16; ++limit) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(limit) + " descriptors");
            ScratchDir dir;
            write_file(dir.path + "/data.bin", kSample);
            write_file(dir.path + "/t.txt", "12\r\nab\r\n");
            if (c.before) write_file(dir.path + "/" + c.output, *c.before);
            const Ran ran = run_limited(dir.path, c.args, limit, RLIMIT_NOFILE);
            const std::optional<std::string> out = file_at(dir.path + "/" + c.output);
            if (ran.status == 0) {
                EXPECT_EQ(out, c.whole);
            } else if (ran.status == 127) {
                // Too few for the program to start; the test's own
                // descriptors are inherited, so where that is varies.
                EXPECT_EQ(out, c.before);
            } else {
                ++refused;
                EXPECT_EQ(ran.status, 1);
                EXPECT_TRUE(ran.out == kCannotCreate || ran.out == std::string(c.args[c.args.size() - 2]) + kCannotOpen) << ran.out;
                EXPECT_EQ(out, c.before);
            }
            EXPECT_EQ(temporaries(dir.path), std::vector<std::string>());
        }
        EXPECT_GT(refused, 0) << c.name;
    }
}


// --patch: the table's lines written into the file at their offsets, the
// file unchanged unless the whole table is good.
TEST(Cli, Patch) {
    const std::string file = "ABCDEF";
    std::vector<Case> cases = {
        {"decimal offsets", {"--patch", "/h", "t.txt", "f.bin"}, {{"t.txt", "4\t31\r\n1\t32\r\n"}, {"f.bin", file}}, {}, "", 0, {{"f.bin", "A2CD1F"}}},
        {"hex offsets, past the end", {"--patch=x", "/h", "t.txt", "f.bin"}, {{"t.txt", "a\t1\n"}, {"f.bin", file}}, {}, "", 0, {{"f.bin", std::string("ABCDEF\0\0\0\0\x01", 11)}}},
        {"skip letters keep their bytes", {"--patch", "/eW_-h", "t.txt", "f.bin"}, {{"t.txt", "0\t258\t9\n"}, {"f.bin", file}}, {}, "", 0, {{"f.bin", "\x02\x01" "CDE\x09"}}},
        {"a table from a regular standard input", {"--patch", "/h", "-", "f.bin"}, {{"t.txt", "0\t30\n"}, {"f.bin", file}}, {}, "", 0, {{"f.bin", "0BCDEF"}}, "", "t.txt"},
        {"a bad line changes nothing", {"--patch", "/h", "t.txt", "f.bin"}, {{"t.txt", "9\t1\n0\t1\n0\tx\n"}, {"f.bin", file}}, {}, bad_field(3, 2), 1, {{"f.bin", file}}},
        {"a bad offset", {"--patch=x", "/h", "t.txt", "f.bin"}, {{"t.txt", "0\t1\ng\t1\n"}, {"f.bin", file}}, {}, bad_field(2, 1), 1, {{"f.bin", file}}},
        {"no file", {"--patch", "/h", "t.txt", "none.bin"}, {{"t.txt", "0\t1\n"}}, {}, "none.bin" + kCannotOpen, 1, {{"none.bin", std::nullopt}}},
        {"no table", {"--patch", "/h", "none.txt", "f.bin"}, {{"f.bin", file}}, {}, "none.txt" + kCannotOpen, 1, {{"f.bin", file}}},
        {"a directory", {"--patch", "/h", "t.txt", "d"}, {{"t.txt", "0\t1\n"}, {"d", std::nullopt}}, {}, kCannotCreate, 1, {}},
        {"the table itself", {"--patch", "/h", "t.txt", "t.txt"}, {{"t.txt", "0\t1\n"}}, {}, kCannotCreate, 1, {{"t.txt", "0\t1\n"}}},
        {"standard output", {"--patch", "/h", "t.txt", "-"}, {{"t.txt", "0\t1\n"}}, {}, "", 1, {}, kCannotCreate},
        {"no file named", {"--patch", "/h", "t.txt"}, {{"t.txt", "0\t1\n"}}, {}, kNoOutputName, 1, {{"t.qel", std::nullopt}}},
        {"a non-letter", {"--patch", "/hq", "t.txt", "f.bin"}, {{"t.txt", "0\t1\n"}, {"f.bin", file}}, {}, kNotALetter, 1, {{"f.bin", file}}},
        {"a value for --patch", {"--patch=d", "/h", "t.txt", "f.bin"}, {{"t.txt", "0\t1\n"}, {"f.bin", file}}, {}, kFormatError, 1, {{"f.bin", file}}},
        {"--patch twice", {"--patch", "--patch=x", "/h", "t.txt", "f.bin"}, {{"t.txt", "0\t1\n"}, {"f.bin", file}}, {}, kFormatError, 1, {{"f.bin", file}}},
    };
    // The README's WAV recipe: the sample rate and the byte rate, dumped and patched.
    const auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const auto wav = [&le32](std::uint32_t rate) {
        return "RIFF" + le32(44) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(rate) + le32(rate * 4) +
               std::string("\x04\x00\x10\x00", 4) + "data" + le32(8) + "12345678";
    };
    cases.push_back({"the WAV recipe's table", {"--length=32", "--offsets", "/_24eL2", "song.wav", "-"}, {{"song.wav", wav(44100)}}, {}, "0\t44100\t176400\r\n", 0, {}});
    cases.push_back({"the WAV recipe's patch", {"--patch", "/_24eL2", "rates.txt", "song.wav"}, {{"song.wav", wav(44100)}, {"rates.txt", "0\t48000\t192000\n"}}, {}, "", 0, {{"song.wav", wav(48000)}}});
    // Refused before anything is opened: the files need not exist.
    for (const char* other : {"--reverse", "--skip=1", "--length=1", "--offsets", "--offsets=x", "--lf"})
        cases.push_back({other, {"--patch", other, "/h", "none.txt", "none.bin"}, {}, {}, kFormatError, 1, {}});
    if (!testing_windows()) {
        cases.push_back({"a device", {"--patch", "/h", "t.txt", "/dev/null"}, {{"t.txt", "0\t1\n"}}, {}, kCannotCreate, 1, {}});
        cases.push_back({"a FIFO", {"--patch", "/h", "t.txt", "fifo"}, {{"t.txt", "0\t1\n"}},
                         [](const std::string& dir) { ::mkfifo((dir + "/fifo").c_str(), 0644); }, kCannotCreate, 1, {}});
        cases.push_back({"a link is patched through", {"--patch", "/h", "t.txt", "link"}, {{"t.txt", "0\t31\n"}, {"f.bin", file}},
                         [](const std::string& dir) { (void)::symlink("f.bin", (dir + "/link").c_str()); }, "", 0, {{"f.bin", "1BCDEF"}}});
    }
    for (const Case& c : cases) check(c);
}

// A table from a pipe is kept as it is checked, then written.
TEST(Cli, PatchFromAPipe) {
    if (testing_windows()) GTEST_SKIP() << "Wine hands a Windows program its own standard input";
    ScratchDir dir;
    write_file(dir.path + "/f.bin", "ABCDEF");
    for (const auto& [table, want, status] : {std::tuple<std::string, std::string, int>{"5\t33\n0\t32\n", "\x20" "BCDE\x21", 0},
                                             {"0\t1\n1\t256\n", "\x20" "BCDE\x21", 1}}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], table.data(), table.size()), static_cast<ssize_t>(table.size()));
        ::close(ends[1]);
        const int said = ::open((dir.path + "/said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = start_tool(dir.path, {"--patch", "/B", "-", "f.bin"}, said, said, -1, 0, ends[0]);
        ::close(said);
        ::close(ends[0]);
        const std::optional<int> ended = wait_at_most(pid, std::chrono::seconds(20));
        ASSERT_TRUE(ended);
        EXPECT_EQ(*ended, status << 8);
        EXPECT_EQ(read_file(dir.path + "/said"), status == 0 ? "" : bad_field(2, 2));
        EXPECT_EQ(read_file(dir.path + "/f.bin"), want);
    }
}

// An interrupt before the first write leaves the file as it was; once
// writing has begun, the patch is made whole before the run ends by it.
TEST(Cli, PatchInterrupted) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals";
    const char* const moments[] = {"opened", "created", "checked", "writing", "patched", "told", "ending"};
    const std::string before = "ABCDEF";
    const std::string patched = std::string("\x01" "BCDEF\0\0\0\x02", 10);
    int turn = 0;
    for (const bool piped : {false, true}) {
        for (const char* moment : moments) {
            const int signal_number = turn++ % 2 ? SIGINT : SIGTERM;
            const std::string at = std::string(moment) + " " + std::to_string(signal_number);
            SCOPED_TRACE(at + (piped ? ", table from a pipe" : ", table in a file"));
            ScratchDir dir;
            write_file(dir.path + "/t.txt", "9\t2\n0\t1\n");
            write_file(dir.path + "/f.bin", before);
            std::vector<std::string> words = {QEL32_INTERRUPT_AT_TOOL, "--patch", "/h", piped ? "-" : "t.txt", "f.bin"};
            const std::vector<char*> argv = argv_of(words);
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            ASSERT_EQ(::write(ends[1], "9\t2\n0\t1\n", 8), 8);
            ::close(ends[1]);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::dup2(ends[0], 0);
                ::signal(signal_number, SIG_DFL);
                ::setenv("QEL32_INTERRUPT_AT", at.c_str(), 1);
                if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
                ::execvp(argv[0], argv.data());
                ::_exit(127);
            }
            ::close(ends[0]);
            const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(10));
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
            const bool begun = std::string(moment) != "opened" && std::string(moment) != "created" && std::string(moment) != "checked";
            EXPECT_EQ(read_file(dir.path + "/f.bin"), begun ? patched : before);
        }
    }
}

// A file that another run holds is not patched, and a file being patched
// is no other run's output: each run stops itself at the moment named
// while the other tries.
TEST(Cli, PatchAndAnotherRunOnOneFile) {
    if (testing_windows()) GTEST_SKIP() << "POSIX signals";
    const struct {
        const char* name;
        std::vector<std::string> holder;  // stopped at `moment`
        const char* moment;
        std::vector<std::string> other;   // refused meanwhile
        std::string after;                // f.bin once the holder has finished
    } cases[] = {
        {"a forward run holds it", {"/h4", "data.bin", "f.bin"}, "created", {"--patch", "/h", "t.txt", "f.bin"}, "12\t34\t56\t78\r\n9a\tbc\tde\tf0\r\n01\t\r\n"},
        {"a patch holds it", {"--patch", "/h", "t.txt", "f.bin"}, "checked", {"/h4", "data.bin", "f.bin"}, "\x01" "BCDEF"},
        {"two patches", {"--patch", "/h", "t.txt", "f.bin"}, "checked", {"--patch", "/h", "t2.txt", "f.bin"}, "\x01" "BCDEF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.path + "/data.bin", kSample);
        write_file(dir.path + "/t.txt", "0\t1\n");
        write_file(dir.path + "/t2.txt", "1\t2\n");
        write_file(dir.path + "/f.bin", "ABCDEF");
        std::vector<std::string> words = {QEL32_INTERRUPT_AT_TOOL};
        words.insert(words.end(), c.holder.begin(), c.holder.end());
        const std::vector<char*> argv = argv_of(words);
        const std::string at = std::string(c.moment) + " " + std::to_string(SIGSTOP);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QEL32_INTERRUPT_AT", at.c_str(), 1);
            if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << status;
        const std::string held = read_file(dir.path + "/f.bin");
        const Ran refused = run_tool(dir.path, c.other);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, kCannotCreate);
        EXPECT_EQ(read_file(dir.path + "/f.bin"), held);
        ::kill(pid, SIGCONT);
        const std::optional<int> ended = wait_at_most(pid, std::chrono::seconds(10));
        ASSERT_TRUE(ended);
        EXPECT_EQ(*ended, 0);
        EXPECT_EQ(read_file(dir.path + "/f.bin"), c.after);
    }
}

// A file that may not grow as far as the patch reaches: the failure is
// told before a byte is written.
TEST(Cli, PatchPastAFileSizeLimit) {
    if (testing_windows()) GTEST_SKIP() << "file-size limits are POSIX's";
    ScratchDir dir;
    write_file(dir.path + "/t.txt", "0\t1\n5000\t2\n");
    write_file(dir.path + "/f.bin", "ABCDEF");
    std::vector<std::string> words = tool_command({"--patch", "/h", "t.txt", "f.bin"});
    const std::vector<char*> argv = argv_of(words);
    const int said = ::open((dir.path + "/said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(said, 1);
        ::dup2(said, 2);
        const rlimit r{4096, 4096};
        if (::chdir(dir.path.c_str()) != 0 || ::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(said);
    const std::optional<int> ended = wait_at_most(pid, std::chrono::seconds(20));
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, 1 << 8);
    EXPECT_EQ(read_file(dir.path + "/said"), kCannotWrite);
    EXPECT_EQ(read_file(dir.path + "/f.bin"), "ABCDEF");
}

// The round trip a user makes: --offsets, the table edited, --patch; the
// file must hold what Python's struct packs for the edited records, bytes
// under skip letters kept. A record past the end grows the file.
TEST(Cli, PatchMatchesPythonStruct) {
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    const char* const kScript = R"(import random, struct, sys
hex_offsets = sys.argv[1] == 'x'
data = bytearray(open('data.bin', 'rb').read())
lines = [line.split(',') for line in open('t.csv', newline='').read().split('\r\n') if line]
random.seed(5)
edited, want = [], bytearray(data)
records = [l for l in lines if len(l) == 6]
random.shuffle(records)
records = records[:len(records) // 2]
records.append(['%x' % 70 if hex_offsets else '70'] + ['0'] * 5)
for off, big, small, byte, hexbyte, word in records:
    at = int(off, 16 if hex_offsets else 10)
    values = (random.randrange(1 << 32), random.randrange(-32768, 32768), random.randrange(256),
              random.randrange(256), random.randrange(65536))
    edited.append(','.join([off, str(values[0]), str(values[1]), str(values[2]), '%02X' % values[3], str(values[4])]))
    if len(want) < at + 11:
        want.extend(bytes(at + 11 - len(want)))
    struct.pack_into('>LhBB', want, at, *values[:4])
    struct.pack_into('<H', want, at + 9, values[4])
open('edited.csv', 'w', newline='').write('\n'.join(edited) + '\n')
open('want.bin', 'wb').write(want)
)";
    for (const std::string style : {"", "=x"}) {
        SCOPED_TRACE("--offsets" + style);
        ScratchDir dir;
        std::string data;
        for (int i = 0; i < 64; ++i) data += static_cast<char>(i * 37 + 11);
        write_file(dir.path + "/data.bin", data);
        write_file(dir.path + "/edit.py", kScript);
        const Ran table = run_tool(dir.path, {"--offsets" + style, "/sLwBH_eW", "data.bin", "t.csv"});
        ASSERT_EQ(table.status, 0) << table.out;
        const std::string edit = "cd '" + dir.path + "' && python3 edit.py '" + (style.empty() ? "" : "x") + "'";
        ASSERT_EQ(std::system(edit.c_str()), 0);
        const Ran patched = run_tool(dir.path, {"--patch" + style, "/sLwBH_eW", "edited.csv", "data.bin"});
        EXPECT_EQ(patched.status, 0);
        EXPECT_EQ(patched.out, "");
        EXPECT_EQ(read_file(dir.path + "/data.bin"), read_file(dir.path + "/want.bin"));
    }
}

}  // namespace
// clang-format on
