// Arguments and file names as the system hands them over: bytes on Linux,
// UTF-16 on Windows, so every name the system can hold can be opened.
#pragma once

#include <string>

namespace qel32 {

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// The characters that end a directory part of a path: "/" on Linux; "\",
// "/" and a drive's ":" on Windows.
extern const NativeChar kPathSeparators[];

// The argument as the bytes a program with narrow arguments would get (the
// ANSI code page on Windows): the format is read from these.
std::string narrow_argument(const NativeChar* arg);

// A name for a message, in UTF-8 where it can be told (always on Windows);
// on Linux the name's own bytes, which the console then reads as it can.
std::string name_bytes(const NativeChar* name);

}  // namespace qel32
