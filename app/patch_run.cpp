#include "app/patch_run.hpp"

#include <optional>

#include "app/checkpoint.hpp"
#include "app/run_files.hpp"
#include "platform/file.hpp"
#include "platform/patched_file.hpp"
#include "table/patch.hpp"

namespace qel32 {
namespace {

class FileTarget final : public PatchTarget {
public:
    explicit FileTarget(PatchedFile& file) : file_(file) {}
    std::uint64_t size() const override { return file_.size(); }
    bool reserve(std::uint64_t size) override { return file_.reserve(size); }
    bool write_at(std::uint64_t offset, const unsigned char* data, std::size_t size) override {
        return file_.write_at(offset, reinterpret_cast<const char*>(data), size);
    }

private:
    PatchedFile& file_;
};

// The table read a second time, from where it began.
class TableAgain final : public ByteSource {
public:
    TableAgain(FileSource& file, std::uint64_t from) : file_(file), at_(from) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override {
        const std::ptrdiff_t n = file_.read_at(buffer, size, at_);
        if (n > 0) at_ += static_cast<std::uint64_t>(n);
        return n;
    }

private:
    FileSource& file_;
    std::uint64_t at_;
};

// The table's lines written into an existing file at their offsets.
class Patching final : public RunDirection {
public:
    Patching(const CommandLine& command, Stop& stop) : command_(command), stop_(stop) {}

    // The patch takes its memory once the file is held.
    bool plan(InputFile&) override { return true; }

    Opened open_output(const InputFile& table) override {
        if (command_.standard_output) return Opened::kRefused;
        switch (file_.open(command_.output, table.identity())) {
        case PatchedFile::Opened::kOpen: return Opened::kOpen;
        case PatchedFile::Opened::kMissing: return Opened::kMissing;
        case PatchedFile::Opened::kRefused: return Opened::kRefused;
        }
        return Opened::kRefused;
    }

    std::optional<int> progress_fd() const override { return std::nullopt; }
    std::optional<std::uint64_t> progress_total() const override { return std::nullopt; }

    RunEnd transform(InputFile& table, const ProgressCallback&) override {
        // A table that cannot be read twice is kept in memory.
        const std::optional<std::uint64_t> again_from = rereadable_from(table.fd());
        FileSource source(table.fd(), &stop_);
        PatchOptions options;
        options.hex_offsets = command_.patch == Offsets::kHex;
        Patch patch(command_.program, options);
        PatchResult result = patch.check(source, !again_from);
        checkpoint("checked");
        // The last look before the first write: from here on the patch is
        // made whole, and an interrupt is acted on at the end.
        if (stop_.interrupted()) return {StopReason::kInterrupted};
        if (result.reason == StopReason::kEndOfInput) {
            checkpoint("writing");
            // Unstopped: a read an interrupt cut short would leave half a
            // patch.
            FileSource whole(table.fd());
            TableAgain table_again(whole, again_from.value_or(0));
            FileTarget target(file_);
            result = patch.write(target, again_from ? &table_again : nullptr);
            checkpoint("patched");
        }
        return {result.reason, result.line, result.field};
    }

    bool close() override { return file_.close(); }
    // Patched whole, or not at all: nothing to undo.
    bool settle(StopReason, bool written) override { return written; }
    void abandon() override { file_.abandon(); }
    bool abandons_at_end() const override { return true; }

private:
    const CommandLine& command_;
    Stop& stop_;
    PatchedFile file_;
};

}  // namespace

int patch_files(const CommandLine& command, Stop& stop, bool ends_process) {
    Patching patching(command, stop);
    return run_files(command, stop, ends_process, patching);
}

}  // namespace qel32
