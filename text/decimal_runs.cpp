#include "text/decimal_runs.hpp"

namespace qel32 {
namespace {

struct Portable {
    template <Writer W, bool Little, unsigned Size>
    static const unsigned char* run(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                    Trailer trailer) {
        return decimal::put_plain<W, Little, Size>(t, in, out, count, trailer);
    }
};

constexpr decimal::Loops kPortable = decimal::loops_of<Portable>();

const decimal::Loops* fastest() {
    const DecimalRunPath vector = vector_decimal_run(0);
    return vector.loops != nullptr ? vector.loops : &kPortable;
}

}  // namespace

const decimal::Loops& portable_decimal_loops() { return kPortable; }

// Picked once, before main, as every vector path is (CONTRIBUTING.md):
// nothing converts before main.
const decimal::Loops* const kDecimalLoops = fastest();

}  // namespace qel32
