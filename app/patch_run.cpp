#include "app/patch_run.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "app/bad_line.hpp"
#include "app/checkpoint.hpp"
#include "app/finish.hpp"
#include "app/messages.hpp"
#include "app/run.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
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

}  // namespace

int patch_files(const CommandLine& command, Stop& stop, bool ends_process) {
    const auto interrupted = [&stop] { return stop.interrupted(); };
    // Up to the last look before the first write, an interrupt ends the run
    // with the file unchanged; after it, once the file is fully patched.
    const auto finish = [ends_process](int status, PatchedFile* file) {
        return finish_run(status, file, ends_process);
    };
    interrupt::catch_interrupts();
    InputFile table;
    if (!(command.standard_input ? table.open_standard_input() : table.open(command.input))) {
        if (!interrupted()) {
            console::write_name(command.input);
            console::write_line(messages::kCannotOpenSuffix);
        }
        return finish(kExitFailure, nullptr);
    }
    checkpoint("opened");
    PatchedFile file;
    const PatchedFile::Opened opened =
        command.standard_output ? PatchedFile::Opened::kRefused : file.open(command.output, table.identity());
    if (opened != PatchedFile::Opened::kOpen) {
        if (!interrupted()) {
            if (opened == PatchedFile::Opened::kMissing) console::write_name(command.output);
            console::write_line(opened == PatchedFile::Opened::kMissing ? messages::kCannotOpenSuffix
                                                                        : messages::kCannotCreateOutput);
        }
        return finish(kExitFailure, nullptr);
    }
    checkpoint("created");
    // A table that cannot be read twice is kept in memory.
    const std::optional<std::uint64_t> again_from = rereadable_from(table.fd());
    FileSource source(table.fd(), &stop);
    std::unique_ptr<Patch> patch;
    PatchResult result;
    try {
        PatchOptions options;
        options.hex_offsets = command.patch == Offsets::kHex;
        patch = std::make_unique<Patch>(command.program, options);
        result = patch->check(source, !again_from);
    } catch (const std::bad_alloc&) {
        patch.reset();
        if (!interrupted()) console::write_line(messages::kOutOfMemory);
        return finish(kExitFailure, nullptr);
    }
    checkpoint("checked");
    // The last look before the first write: from here on the patch is made
    // whole, and an interrupt is acted on at the end.
    if (interrupted()) return finish(kExitFailure, nullptr);
    if (result.reason == PatchStop::kDone) {
        checkpoint("writing");
        // Unstopped: a read an interrupt cut short would leave half a patch.
        FileSource whole(table.fd());
        TableAgain table_again(whole, again_from.value_or(0));
        FileTarget target(file);
        result = patch->write(target, again_from ? &table_again : nullptr);
        checkpoint("patched");
    }
    table.close();
    const bool closed = file.close();
    if (!interrupted()) {
        if (result.reason == PatchStop::kBadLine) tell_bad_line(result.line, result.field);
        if (result.reason == PatchStop::kReadFailed) console::write_line(messages::kCannotReadInput);
        if (result.reason == PatchStop::kWriteFailed || !closed) console::write_line(messages::kCannotWriteOutput);
    }
    checkpoint("told");
    return finish(result.reason == PatchStop::kDone && closed ? kExitSuccess : kExitFailure, nullptr);
}

}  // namespace qel32
