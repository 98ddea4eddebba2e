// Blocks of a few MiB that the engine touches once each: the number tables
// and the pipeline's buffers.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace qel32 {

// Called on a block before its first use, to ask the system for large pages:
// every 4 KiB page costs a fault when first touched, about 15 µs on a
// virtual machine, which is most of a short run.
using MemoryAdvisor = void (*)(void* start, std::size_t size);

constexpr std::size_t kLargePage = std::size_t{2} << 20;

struct LargeBlockFree {
    bool aligned = true;
    void operator()(char* p) const {
        if (aligned) ::operator delete[](p, std::align_val_t{kLargePage});
        else ::operator delete[](p);
    }
};
using LargeBlock = std::unique_ptr<char[], LargeBlockFree>;

// `size` bytes rounded up to whole large pages, aligned to one and advised
// when there is an advisor. The alignment can cost as much address space
// again: short of it, the block is plain and unadvised.
inline LargeBlock allocate_large(std::size_t size, MemoryAdvisor advise) {
    const std::size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
    try {
        LargeBlock block(static_cast<char*>(::operator new[](rounded, std::align_val_t{kLargePage})));
        if (advise != nullptr) advise(block.get(), rounded);
        return block;
    } catch (const std::bad_alloc&) {
        return LargeBlock(static_cast<char*>(::operator new[](size)), LargeBlockFree{false});
    }
}

}  // namespace qel32
