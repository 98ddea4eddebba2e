// A table as spreadsheets and Notepad save it: a UTF-8 byte order mark
// before its first line.
#pragma once

#include <cstddef>

#include "engine/stream.hpp"

namespace qel32 {

// `inner` without the UTF-8 byte order mark (EF BB BF) it starts with, if
// it starts with one; every other byte is handed on as it is, so a mark
// anywhere else stays in the text. Read in sequence only.
class WithoutByteOrderMark final : public ByteSource {
public:
    explicit WithoutByteOrderMark(ByteSource& inner) : inner_(inner) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;

private:
    static constexpr std::size_t kMarkSize = 3;

    ByteSource& inner_;
    bool looked_ = false;
    // The first bytes, read to look at them and still to hand on.
    unsigned char head_[kMarkSize] = {};
    std::size_t head_size_ = 0;
    std::size_t head_served_ = 0;
};

}  // namespace qel32
