// The usage text and the messages, on standard output or, when the data
// goes there, on standard error. Texts are given in UTF-8 and written in the
// form the device needs: UTF-8 on a terminal (Shift_JIS bytes if its locale
// says so), UTF-16 through the console API on a Windows console, and
// Shift_JIS bytes to anything else (pipes, files), which scripts rely on.
#pragma once

#include <string_view>

#include "engine/stop.hpp"
#include "platform/native.hpp"

namespace qel32::console {

enum class Device {
    kShiftJisBytes,
    kUtf8Terminal,
    kWindowsConsole,
};

// Sends every text from now on to standard error; called before the first.
void use_standard_error();

// The run's stop, handed over once before the first text that an interrupt
// may end: from then on a write waits for room a moment at a time and gives
// up once an interrupt has come, also when a full pipe or a terminal stopped
// with Ctrl-S holds it. Once one has come nothing more is written at all:
// the runs never tell an interrupt, nor anything after it.
void use_stop(const Stop& stop);

// Decided once, from the stream the texts go to and the locale.
Device device();

// Writes the text as it is, or with one line end after it.
void write(std::string_view utf8);
void write_line(std::string_view utf8);
// Writes a file name in the same encoding as the text around it.
void write_name(const NativeChar* name);

}  // namespace qel32::console
