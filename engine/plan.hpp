// How a run goes, in either direction, settled once before anything is
// written, so that a caller learns before it creates an output whether the
// run can go ahead, and what it takes.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/pipeline.hpp"

namespace qel32 {

struct NumberTables;

// What a direction makes of its program besides buffers and tables (the
// reading's fields and its blocks' states), kept by the plan for the run.
class ProgramPlan {
public:
    virtual ~ProgramPlan() = default;
};

enum class Direction : unsigned char { kForward, kReverse };

// Made by prepare_conversion (text/convert.hpp) or prepare_reverse
// (table/reverse.hpp) and run as it is by `convert` or `reverse`. Its size
// is bounded whatever the CPUs: the ring shares kRingSize among its slots.
struct RunPlan {
    Direction direction = Direction::kForward;
    // Whether the run can start at all: the tables and the calling thread's
    // buffers were had. Without the ring it runs on the calling thread.
    bool usable = false;
    // The passes it was made for: it runs only a program with these.
    std::size_t pass_bytes = 0;
    std::size_t pass_text = 0;  // pass_text_bound
    // The ring, with its threads and blocks; empty: the calling thread alone.
    PipelineMemory pipeline;
    std::size_t ring_block = 0;  // what a ring's block reads: whole passes forward, table bytes back
    // The calling thread's buffers: of the run on one thread, of what
    // follows the ring (the forward tail, the lines a ring's block cannot
    // hold). `bytes` is the binary side's (the forward input, the reverse
    // output), `text` the table's.
    std::size_t block_size = 0;  // what one read takes
    std::size_t bytes_size = 0;
    std::size_t text_size = 0;
    std::unique_ptr<unsigned char[]> bytes;
    std::unique_ptr<char[]> text;
    const NumberTables* tables = nullptr;  // the forward conversion's, kept for the process
    std::unique_ptr<ProgramPlan> program;  // the reading's
    // Bytes it took, the number tables included: a test shows the bound.
    std::size_t reserved = 0;
};

}  // namespace qel32
