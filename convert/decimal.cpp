/*
 * Sends a run of decimal values to the processor's fastest vector loop, or to a portable one that
 * converts value by value.
 */
#include "convert/decimal.hpp"

namespace qel32 {
namespace {

// `run_for_step` picks the writer, byte order and trailer size once per run, so the loop tests
// none of them.
struct Portable {
    template <Writer W, bool Little, unsigned Size>
    static const unsigned char* run(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                    decimal::Trailer trailer) {
        return decimal::put_plain<W, Little, Size>(t, in, out, count, trailer);
    }
};

}  // namespace

const unsigned char* put_decimal_run_portable(const NumberTables& t, const unsigned char* in, char*& out,
                                              std::size_t count, const Step& step) {
    return decimal::run_for_step<Portable>(t, in, out, count, step);
}

const unsigned char* put_decimal_run(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                     const Step& step) {
    // Set on the first call and kept; a null `fn` at index 0 means no vector path runs here.
    static const DecimalRunFn chosen =
        vector_decimal_run(0).fn != nullptr ? vector_decimal_run(0).fn : put_decimal_run_portable;
    return chosen(t, in, out, count, step);
}

}  // namespace qel32
