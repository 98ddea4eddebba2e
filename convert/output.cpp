/*
 * A flush empties the buffer even after a failed write, so filling can go on.
 */
#include "convert/output.hpp"

namespace qel32 {

Output::Output(ByteSink& sink) : sink_(sink), buffer_(new char[kBlockSize + kReserve]) {}

bool Output::flush() {
    if (!failed_ && used_ != 0 && !sink_.write(buffer_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}

}  // namespace qel32
