// The whole program on arbitrary argument vectors, in a scratch directory:
// it must not crash, write outside the directory, or empty its input.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "tests/support/helpers.hpp"

namespace {

const char* const kFiles[] = {"in.bin", "data.qel", "a", "w"};
const std::string kContent("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01", 9);

// Names cannot hold "/", so the program only ever makes files right here.
void reset_directory() {
    if (DIR* dir = ::opendir(".")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_type != DT_DIR) ::unlink(entry->d_name);
        ::closedir(dir);
    }
    for (const char* name : kFiles) std::ofstream(name, std::ios::binary) << kContent;
    ::mkdir("dir", 0755);
}

char scratch[] = "/tmp/qel32-run-fuzz-XXXXXX";

void remove_scratch() {
    reset_directory();
    ::rmdir("dir");
    for (const char* name : kFiles) ::unlink(name);
    ::rmdir(scratch);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::mkdtemp(scratch) == nullptr || ::chdir(scratch) != 0) std::abort();
    std::atexit(remove_scratch);
    // The program's messages would drown the fuzzer's own output.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    // Standard input is an empty regular file: a run on "-" must neither wait
    // on a terminal nor, with --skip=-N, take the N bytes a sizeless input needs.
    const int empty = ::open(".stdin", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (empty < 0 || ::dup2(empty, 0) < 0) std::abort();
    ::unlink(".stdin");
    return 0;
}

// Arguments are NUL-separated. Only the first may begin with "/" (a format);
// every other "/" becomes "_" so that no name leaves the directory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"qel32"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 6; ++i) {
        if (data[i] == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (args.size() < 6 && !current.empty()) args.push_back(current);
    for (std::size_t a = 1; a < args.size(); ++a)
        for (std::size_t i = (a == 1 ? 1 : 0); i < args[a].size(); ++i)
            if (args[a][i] == '/') args[a][i] = '_';

    reset_directory();
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int status = qel32::run(static_cast<int>(args.size()), argv.data());
    if (status != 0 && status != 1) std::abort();

    // The input named on the command line keeps its contents.
    const std::size_t input = args.size() > 1 && !args[1].empty() && args[1][0] == '/' ? 2 : 1;
    if (input < args.size())
        for (const char* name : kFiles)
            if (args[input] == name && qel32::test::read_file(name) != kContent) std::abort();
    return 0;
}
