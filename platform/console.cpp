/*
 * Turns UTF-8 text and file names into the form their device takes and writes them to one stream,
 * shared with the run's stop by the calls here. A write first looks for an interrupt, then
 * branches on the device. The stream has to be chosen before any text goes out, because the device
 * is detected once, for the stream set at that moment.
 */
#include "platform/console.hpp"

#include <cctype>
#include <initializer_list>
#include <string>

#include "format/program.hpp"
#include "platform/console_device.hpp"
#include "platform/encoding.hpp"
#include "platform/file.hpp"

namespace qel32::console {
namespace {

int stream = kStandardOutput;
const Stop* run_stop = nullptr;

void write_bytes(std::string_view bytes) { write_watching(stream, bytes.data(), bytes.size(), run_stop); }

// Nothing more is said once an interrupt has come: a message due then is
// left out, whichever run was to tell it.
bool silenced() { return run_stop != nullptr && run_stop->interrupted(); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

bool is_shift_jis_codeset(std::string_view codeset) {
    // A name must match whole apart from case: "sjis" passes, "Shift-JIS" fails on its hyphen.
    for (const std::string_view name : {"SHIFT_JIS", "SJIS", "CP932", "WINDOWS-31J"})
        if (equals_ignoring_case(codeset, name)) return true;
    return false;
}

void use_standard_error() { stream = kStandardError; }

// Only the address is kept, so the stop must outlive every later write.
void use_stop(const Stop& stop) { run_stop = &stop; }

Device device() {
    static const Device detected = system::detect_device(stream);
    return detected;
}

void write(std::string_view utf8) {
    if (silenced()) return;
    switch (device()) {
    case Device::kUtf8Terminal: write_bytes(utf8); break;
    case Device::kWindowsConsole: system::write_to_console(stream, utf8); break;
    case Device::kShiftJisBytes: {
        // On the stack: no text needs memory, the one that says it is short
        // included.
        char piece[512];
        // Each turn takes at least one byte off the front of `rest`, so the loop ends even on
        // malformed text.
        for (std::string_view rest = utf8; !rest.empty();)
            write_bytes({piece, encoding::utf8_to_shift_jis(rest, piece, sizeof piece)});
        break;
    }
    }
}

// An interrupt that comes between the two writes leaves the text without its line end.
void write_line(std::string_view utf8) {
    write(utf8);
    write(kLineEnd);
}

void write_name(const NativeChar* name) {
    if (silenced()) return;
    const std::string bytes = name_bytes(name);
    switch (device()) {
    case Device::kUtf8Terminal: write_bytes(encoding::name_in_utf8(bytes)); break;
    case Device::kWindowsConsole: system::write_to_console(stream, bytes); break;
    case Device::kShiftJisBytes: write_bytes(encoding::name_in_shift_jis(bytes)); break;
    }
}

}  // namespace qel32::console
