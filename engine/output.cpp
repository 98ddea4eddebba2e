/*
 * Allocates the default buffer and drains it into the sink.
 */
#include "engine/output.hpp"

namespace qel32 {

Output::Output(ByteSink& sink) : sink_(sink), owned_(new char[buffer_size(kBlockSize)]), buffer_(owned_.get()) {}

bool Output::flush() {
    if (!failed_ && used_ != 0 && !sink_.write(buffer_, used_)) failed_ = true;
    // Emptied after a failure too, so text built at cursor() still has room.
    used_ = 0;
    return !failed_;
}

}  // namespace qel32
