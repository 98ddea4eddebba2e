#include "convert/output.hpp"

namespace qel32 {

Output::Output(ByteSink& sink)
    : sink_(sink), buffers_{std::unique_ptr<char[]>(new char[kBlockSize + kReserve]),
                          std::unique_ptr<char[]>(new char[kBlockSize + kReserve])} {}

bool Output::flush() {
    if (!failed_ && used_ != 0) {
        if (!sink_.write(buffers_[current_].get(), used_)) failed_ = true;
        current_ ^= 1;
    }
    used_ = 0;
    return !failed_;
}

bool Output::finish() {
    flush();
    if (!sink_.finish()) failed_ = true;
    return !failed_;
}

}  // namespace qel32
