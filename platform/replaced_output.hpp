// An output that appears whole or not at all: a regular file is written
// under a temporary name in its folder and renamed over it only once
// everything is written; standard output and devices take the bytes as they
// come.
#pragma once

#include <string>

#include "platform/file.hpp"
#include "platform/native.hpp"

namespace qel32 {

class ReplacedOutput {
public:
    ReplacedOutput() = default;
    ReplacedOutput(const ReplacedOutput&) = delete;
    ReplacedOutput& operator=(const ReplacedOutput&) = delete;
    ~ReplacedOutput() { abandon(); }

    // The temporary file beside `name`, or the device `name` is. False when
    // neither can be had, and when `name` is the input itself; an existing
    // file is never touched here.
    bool open(const NativeChar* name, const FileIdentity& input);
    // Standard output, binary. False when it is closed or is the input.
    bool use_standard_output(const FileIdentity& input);
    int fd() const { return fd_; }
    // Closes the output and, for a regular file, puts the temporary file in
    // its place. False when data was lost or the rename failed; the
    // temporary file is then gone and the output as it was.
    bool commit();
    // Closes the output; a temporary file is removed, so a regular output
    // keeps its old bytes. Standard output and devices keep what they got.
    void abandon();

private:
    int fd_ = -1;
    bool owned_ = false;
    std::basic_string<NativeChar> name_;
    std::basic_string<NativeChar> temporary_;  // empty: written directly
};

}  // namespace qel32
