/*
 * Turns whole passes of a compiled program into text, choosing per program the cheapest loop that
 * gives the same output. The constructor folds the steps into repeats, gives byte repeats a table
 * of finished texts, builds a chain of links with one per written value, and sorts the pass into a
 * shape. After that, convert_passes branches on the shape once per call and not per value: simple
 * shapes run the repeats, and the mixed one walks the chain. Each repeat points into the program's
 * steps, so the program has to outlive the object. The caller vouches for the input bytes and the
 * output room, since no loop here checks either.
 */
#include "text/fast_path.hpp"

#include <cstring>
#include <utility>

#include "engine/byte_order.hpp"
#include "format/assert.hpp"
#include "text/decimal_runs.hpp"
#include "text/hex_lines.hpp"
#include "text/offset_text.hpp"
#include "text/value_text.hpp"

namespace qel32 {
namespace {

// Gives the raw bits, never sign-extended: the kind's writer decides about the sign, so a byte
// 0x80 arrives as 128 even where its text is "-128". For a word, the bytes 01 02 load as 258
// big-endian and 513 little-endian. A single byte ignores Little.
template <Kind K, bool Little>
inline std::uint32_t load(const unsigned char* p) {
    constexpr Width width = letter_of(K).width;
    if constexpr (width == Width::kLong) {
        return long_at(p, Little);
    } else if constexpr (width == Width::kWord) {
        return word_at(p, Little);
    } else {
        static_assert(width == Width::kByte, "a new width needs its load here");
        return p[0];
    }
}

// `count` consecutive values of one kind, each followed by `step`'s trailer.
// The caller guarantees the bytes and the output room.
template <Kind K, bool Little>
const unsigned char* put_repeat(const NumberTables& t, const unsigned char* in, char*& out, std::size_t count,
                                const Step& step) {
    // The count is that of one call, not of a line. A line of 16 words has 15 alike and a last one
    // with the line end, so the 15 take the run and the last stays below. A line of 8 words leaves
    // 7, under the minimum of 8, and never gets there. The `if constexpr` has to stay:
    // put_decimal_run does not compile for a kind without a run.
    if constexpr (has_decimal_run(K))
        if (count >= kDecimalRunMin) return put_decimal_run<K, Little>(t, in, out, count, step);
    // Copied out of `step`: stores through char* could alias it, which would
    // force a reload on every value.
    const Trailer trailer = trailer_of(step);
    // A local end pointer for the same reason: a store through char* could change `out` itself,
    // which would then be reloaded for each value. It goes back into `out` only at the end, so the
    // early return for skip letters leaves `out` as it was.
    char* o = out;
    const auto put_one = [&] {
        o = put_trailer(put_value<K>(t, load<K, Little>(in), o), trailer);
        in += size_of(K);
    };
    // Unrolled: the loop's own counting is a tenth of a value's cost.
    if constexpr (letter_of(K).writer == Writer::kNothing)
        if (trailer.size == 0) return in + count * size_of(K);
    // For example, 11 values take two rounds of four and then three single ones; a count of 0
    // writes nothing.
    std::size_t left = count;
    for (; left >= 4; left -= 4) {
        put_one();
        put_one();
        put_one();
        put_one();
    }
    for (; left != 0; --left) put_one();
    out = o;
    return in;
}

// Lines of one value, each behind its offset.
template <Kind K, bool Little>
const unsigned char* put_offset_lines(const NumberTables& t, const unsigned char* in, char*& out, std::size_t lines,
                                      const Step& step, OffsetText& offsets) {
    // A local copy, as in put_repeat, so that the text stored through `o` cannot alias the
    // trailer.
    char trailer[sizeof step.trailer];
    std::memcpy(trailer, step.trailer, sizeof trailer);
    const std::size_t trailer_size = step.trailer_size;
    out = offsets.put_lines(out, lines, [&](char* o) {
        o = put_value<K>(t, load<K, Little>(in), o);
        in += size_of(K);
        // Copies the whole array, a size known at compile time, and then counts only the bytes in
        // use. The output needs room for the full array past the last value, however short the
        // trailer is.
        std::memcpy(o, trailer, sizeof trailer);
        return o + trailer_size;
    });
    return in;
}

// Builds one entry per kind and byte order at compile time. The kind's number is the index, so the
// kinds have to run from 0 to kKindCount - 1 without a gap.
template <int... I>
constexpr auto make_repeats(std::integer_sequence<int, I...>) {
    struct Repeats {
        RepeatFn fn[2][kKindCount];          // [little-endian][kind]
        OffsetLinesFn lines[2][kKindCount];  // the same, one a line behind offsets
        RepeatFn fn_for(const Step& step) const { return fn[step.little_endian][static_cast<int>(step.kind)]; }
        OffsetLinesFn lines_for(const Step& step) const {
            return lines[step.little_endian][static_cast<int>(step.kind)];
        }
    };
    // Big-endian first: `little_endian` is the index, and false is 0.
    return Repeats{
        {{&put_repeat<static_cast<Kind>(I), false>...}, {&put_repeat<static_cast<Kind>(I), true>...}},
        {{&put_offset_lines<static_cast<Kind>(I), false>...}, {&put_offset_lines<static_cast<Kind>(I), true>...}}};
}
constexpr auto kRepeats = make_repeats(std::make_integer_sequence<int, kKindCount>{});

// A byte and what follows it fit one 8-byte cell ("ff\t", "-128\r\n"), so a
// byte repeat is one lookup and one store per byte.
std::unique_ptr<TextCell[]> fuse_byte_texts(const NumberTables& t, const Step& step) {
    // One cell for each byte value, so the input byte itself is the index and needs no range
    // check.
    auto cells = std::make_unique<TextCell[]>(256);
    for (unsigned b = 0; b < 256; ++b) {
        // Roomier than a cell, as the writers and put_trailer may store more than they count; only
        // the counted bytes are copied into the cell.
        char text[32];
        char* end = kValueWriters[static_cast<std::size_t>(step.kind)](t, b, text);
        end = put_trailer(step, end);
        cells[b].size = static_cast<std::uint8_t>(end - text);
        std::memcpy(cells[b].text, text, cells[b].size);
    }
    return cells;
}

const unsigned char* put_fused(const TextCell* cells, const unsigned char* in, char*& out, std::size_t count) {
    out = put_cells(cells, in, count, out);
    return in + count;
}

// Writes one value and its trailer, then hands over to the link behind it in the array. The call
// comes last with nothing left to do after it, so it can be a plain jump. link[1] has to exist,
// which the closing end_of_pass link sees to.
template <Kind K, bool Little>
char* put_link(const NumberTables& t, const Link* link, const unsigned char* in, char* out) {
    out = put_value<K>(t, load<K, Little>(in), out);
    std::memcpy(out, link->trailer, sizeof link->trailer);
    out += link->trailer_size;
    return link[1].fn(t, link + 1, in + size_of(K), out);
}

// A byte is a link of its own too: records hold runs of a byte or two, where
// a loop's setup cost more than its bytes.
char* put_fused_link(const NumberTables& t, const Link* link, const unsigned char* in, char* out) {
    // The trailer is part of the cell, so the link's own trailer is not looked at.
    out = put_cell(link->fused[in[0]], out);
    return link[1].fn(t, link + 1, in + 1, out);
}

// A run of skip letters is one step over their bytes.
char* put_skip_link(const NumberTables& t, const Link* link, const unsigned char* in, char* out) {
    // Inside a pass the trailer is empty: the store is then overwritten by what follows, and only
    // the input moves.
    std::memcpy(out, link->trailer, sizeof link->trailer);
    out += link->trailer_size;
    return link[1].fn(t, link + 1, in + link->skip, out);
}

// Ends the chain and gives back the end of the text alone. The end of the input is not returned,
// so callers move on by pass_bytes_ themselves.
char* end_of_pass(const NumberTables&, const Link*, const unsigned char*, char* out) { return out; }

template <int... I>
constexpr auto make_links(std::integer_sequence<int, I...>) {
    // Only words and longs that write text keep these functions in a chain: the constructor puts
    // put_fused_link or put_skip_link in place of the others.
    struct Links {
        LinkFn fn[2][kKindCount];  // [little-endian][kind]
    };
    return Links{{{&put_link<static_cast<Kind>(I), false>...}, {&put_link<static_cast<Kind>(I), true>...}}};
}
constexpr auto kLinks = make_links(std::make_integer_sequence<int, kKindCount>{});

}  // namespace

FastPath::FastPath(const Program& program, const NumberTables& t)
    : pass_bytes_(program.pass_bytes), line_end_(program.line_end), offset_separator_(program.offset_separator) {
    QEL32_ASSERT(!program.ends_in_not_a_letter, "a non-letter stops inside a pass: the reader loop's");
    const auto& steps = program.steps;
    // A pass that only skips has no text to put an offset before, so offsets_ keeps its initial
    // value.
    for (const Step& s : steps)
        if (letter_of(s.kind).writer != Writer::kNothing) offsets_ = program.offsets;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        // Steps are alike only when their trailers are too. Sixteen bytes with tabs between them
        // and a line end after the last make two repeats, of 15 and of 1.
        if (!repeats_.empty() && *repeats_.back().step == s) ++repeats_.back().count;
        else repeats_.push_back({1, &s, kRepeats.fn_for(s)});
    }
    for (Repeat& r : repeats_) {
        const Letter& letter = letter_of(r.step->kind);
        if (letter.width == Width::kByte && letter.writer != Writer::kNothing) {
            fused_.push_back(fuse_byte_texts(t, *r.step));
            // Points at the heap array, which stays where it is when fused_ grows.
            r.fused = fused_.back().get();
        }
    }
    for (const Repeat& r : repeats_) {
        const Step& s = *r.step;
        Link link{kLinks.fn[s.little_endian][static_cast<int>(s.kind)], r.fused, s.trailer_size, {}, 0};
        // The link carries its own trailer, so walking the chain reads no Step.
        std::memcpy(link.trailer, s.trailer, sizeof link.trailer);
        if (r.fused != nullptr) link.fn = &put_fused_link;
        if (letter_of(s.kind).writer == Writer::kNothing) {
            // Only the last step of a pass has a trailer, so a run of skip
            // letters joins the one before it whole.
            const auto bytes = static_cast<std::uint16_t>(r.count * size_of(s.kind));
            // Skips of different kinds join as well: three bytes and then two words become one
            // link that moves 7 bytes.
            if (!chain_.empty() && chain_.back().fn == &put_skip_link && chain_.back().trailer_size == 0) {
                chain_.back().skip = static_cast<std::uint16_t>(chain_.back().skip + bytes);
                std::memcpy(chain_.back().trailer, s.trailer, sizeof link.trailer);
                chain_.back().trailer_size = s.trailer_size;
            } else {
                link.fn = &put_skip_link;
                link.skip = bytes;
                chain_.push_back(link);
            }
            continue;
        }
        // One link per value, side by side, because each link goes on to link[1] and keeps no
        // count.
        chain_.insert(chain_.end(), r.count, link);
    }
    chain_.push_back({&end_of_pass, nullptr, 0, {}, 0});
    shape_ = shape_of(repeats_, line_end_);
}

// `offset` is that of the first pass. `in` is the caller's copy, so the caller moves its own input
// on by passes * pass_bytes_; `out` is advanced here.
void FastPath::convert_passes(const NumberTables& t, const unsigned char* in, char*& out, std::size_t passes,
                              std::uint64_t offset) const {
    if (offsets_ == Offsets::kNone) {
        convert_shape(t, in, out, passes);
        return;
    }
    OffsetText text(offset, pass_bytes_, offsets_, offset_separator_);
    if (shape_ == Shape::kHexLines) {
        const Step& inner = *repeats_[0].step;
        put_hex_lines(in, out, passes, letter_of(inner.kind).writer == Writer::kHex8Upper, inner.trailer[0],
                      line_end_.size() == 1, &text);
        return;
    }
    switch (shape_) {
    case Shape::kOneStep: kRepeats.lines_for (*repeats_[0].step)(t, in, out, passes, *repeats_[0].step, text); return;
    case Shape::kOneLetterFused: {
        const Repeat& inner = repeats_[0];
        const Repeat& last = repeats_[1];
        out = text.put_lines(out, passes, [&](char* o) {
            in = put_fused(inner.fused, in, o, inner.count);
            in = put_fused(last.fused, in, o, 1);
            return o;
        });
        return;
    }
    case Shape::kOneLetter: {
        const Repeat& inner = repeats_[0];
        const Repeat& last = repeats_[1];
        // Both repeats have the same kind and byte order in this shape, so one function serves
        // both; only the step passed along, and with it the trailer, differs.
        const RepeatFn fn = inner.fn;
        out = text.put_lines(out, passes, [&](char* o) {
            in = fn(t, in, o, inner.count, *inner.step);
            in = fn(t, in, o, 1, *last.step);
            return o;
        });
        return;
    }
    // Hex lines have returned above; the case stands here to keep the switch complete.
    case Shape::kHexLines:
    case Shape::kMixed: break;
    }
    // The mixed shape, a pass at a time behind its offset.
    out = text.put_lines(out, passes, [&](char* o) {
        o = chain_[0].fn(t, chain_.data(), in, o);
        in += pass_bytes_;
        return o;
    });
}

void FastPath::convert_shape(const NumberTables& t, const unsigned char* in, char*& out, std::size_t passes) const {
    switch (shape_) {
    case Shape::kOneStep: put(t, repeats_[0], in, out, passes); return;
    case Shape::kHexLines: {
        const Step& inner = *repeats_[0].step;
        put_hex_lines(in, out, passes, letter_of(inner.kind).writer == Writer::kHex8Upper, inner.trailer[0],
                      line_end_.size() == 1);
        return;
    }
    case Shape::kOneLetterFused: {
        const Repeat& inner = repeats_[0];
        const Repeat& last = repeats_[1];
        for (std::size_t p = 0; p < passes; ++p) {
            in = put_fused(inner.fused, in, out, inner.count);
            in = put_fused(last.fused, in, out, 1);
        }
        return;
    }
    case Shape::kOneLetter: {
        const Repeat& inner = repeats_[0];
        const Repeat& last = repeats_[1];
        const RepeatFn fn = inner.fn;
        for (std::size_t p = 0; p < passes; ++p) {
            in = fn(t, in, out, inner.count, *inner.step);
            in = fn(t, in, out, 1, *last.step);
        }
        return;
    }
    case Shape::kMixed: {
        // One link per value, each jumping to the next: no call per repeat.
        char* o = out;
        // The chain gives back only the output's end, so the input moves by a whole pass here.
        for (std::size_t p = 0; p < passes; ++p, in += pass_bytes_) o = chain_[0].fn(t, chain_.data(), in, o);
        out = o;
        return;
    }
    }
}

// Picks the narrowest shape that fits; whatever matches none is kMixed, which handles any sequence
// of steps, even an empty one.
FastPath::Shape FastPath::shape_of(const std::vector<Repeat>& repeats, std::string_view line_end) {
    if (repeats.size() == 1) return Shape::kOneStep;
    if (repeats.size() != 2 || repeats[1].count != 1) return Shape::kMixed;
    const Step& inner = *repeats[0].step;
    const Step& last = *repeats[1].step;
    if (inner.kind != last.kind || inner.little_endian != last.little_endian) return Shape::kMixed;
    const Writer writer = letter_of(inner.kind).writer;
    // 15 and the last make the 16 bytes of a hex line. put_hex_lines is told just one separator
    // character and the line end's length, so the trailers must be exactly those; 8 hex bytes a
    // line, or a longer separator, go to the fused shape.
    if (repeats[0].count == 15 && (writer == Writer::kHex8Lower || writer == Writer::kHex8Upper) &&
        inner.trailer_size == 1 && std::string_view(last.trailer, last.trailer_size) == line_end)
        return Shape::kHexLines;
    // The last step has the same kind, so its repeat is fused whenever the first one is.
    return repeats[0].fused != nullptr ? Shape::kOneLetterFused : Shape::kOneLetter;
}

// With a single repeat nothing changes from pass to pass, so all passes go as one run: 100 passes
// of one word are 100 values in one call, enough for a decimal run that a single pass would never
// reach.
const unsigned char* FastPath::put(const NumberTables& t, const Repeat& r, const unsigned char* in, char*& out,
                                   std::size_t times) {
    if (r.fused != nullptr) return put_fused(r.fused, in, out, r.count * times);
    return r.fn(t, in, out, r.count * times, *r.step);
}

}  // namespace qel32
