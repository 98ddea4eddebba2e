// Reading, converting and writing at the same time: threads take blocks of
// whole passes in turn, convert them side by side and write their texts in
// input order. A fixed set of block buffers is reused for the whole run.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "convert/convert.hpp"
#include "convert/stream.hpp"

namespace qel32 {

// Converts `passes` whole passes from `in` to text at `out` and moves `out`
// past it; called on worker threads, so it must not change shared state.
using PassConverter = std::function<void(const unsigned char* in, char*& out, std::size_t passes)>;

struct PipelineEnd {
    bool cancelled = false;
    bool output_failed = false;
    bool read_failed = false;         // the source's last read failed
    std::vector<unsigned char> tail;  // bytes after the last whole pass, not converted
};

// Runs until the source ends, a read fails, a write fails or `options.cancel`
// is set. Every block before the tail has been written (or dropped after a
// failed write or a cancel) and every thread joined when it returns.
// `pass_text` bounds the text of one pass.
PipelineEnd run_pipeline(ByteSource& source, ByteSink& sink, std::size_t pass_bytes, std::size_t pass_text,
                         const PassConverter& convert_passes, const ConvertOptions& options);

}  // namespace qel32
