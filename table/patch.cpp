#include "table/patch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "table/field_reading.hpp"
#include "table/hex_fields.hpp"
#include "table/line_reading.hpp"

namespace qel32 {
namespace {

using table_text::is_line_end;
using table_text::is_separator;
using table_text::kFront;
using table_text::kSlack;
using table_text::Plan;
using table_text::skip_blanks;

constexpr std::size_t kDefaultBlock = std::size_t{1} << 20;
// Writes to neighbouring bytes, as a table of consecutive lines makes, go
// out together up to this size.
constexpr std::size_t kRunSize = std::size_t{64} << 10;
// The kept lines, in chunks: no copy of all of them as they grow.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;
// A kept line: its offset and its count of values, then its bytes.
constexpr std::size_t kKeptHead = 8 + 4;
constexpr std::uint64_t kMaxOffset = INT64_MAX;

// The offset field of the line at `p`: digits only, blanks around them,
// then a separator or the line's end; `p` is left past the separator.
// False when the line has no offset, or one too large for a file.
bool read_offset(const char*& p, bool hex, std::uint64_t& offset) {
    const char* s = skip_blanks(p);
    const char* const digits = s;
    std::uint64_t v = 0;
    for (;; ++s) {
        const unsigned d = hex ? kHexDigitValues.value[static_cast<unsigned char>(*s)]
                               : static_cast<unsigned>(static_cast<unsigned char>(*s) - unsigned{'0'});
        if (d >= (hex ? 16U : 10U)) break;
        if (v > (kMaxOffset - d) / (hex ? 16 : 10)) return false;
        v = v * (hex ? 16 : 10) + d;
    }
    if (s == digits) return false;
    s = skip_blanks(s);
    if (is_separator(*s)) ++s;
    else if (!is_line_end(*s)) return false;
    p = s;
    offset = v;
    return true;
}

// Whether the line at `p` holds nothing but blanks.
bool is_empty_line(const char* p) { return is_line_end(*skip_blanks(p)); }

}  // namespace

struct Patch::Parts {
    Plan plan;
    PatchOptions options;
    std::size_t block = 0;
    std::vector<char> text;            // kFront, a line and a read, kSlack
    std::vector<unsigned char> image;  // one line's pass
    // Where each value's bytes begin in the pass, and end.
    std::vector<std::uint32_t> value_at;
    std::vector<std::uint32_t> value_end;
    std::uint64_t end = 0;
    // The kept lines, when the table is read once.
    bool kept = false;
    std::vector<std::vector<unsigned char>> chunks;
    // The run of writes not yet made, and where it goes.
    std::vector<unsigned char> run;
    std::size_t run_size = 0;
    std::uint64_t run_at = 0;
    PatchTarget* target = nullptr;

    // Reads every line of `source`, calling `on_line(offset, values)` for each
    // that holds values, its bytes in `image`; the line rules of a table
    // read back hold. `on_line` returns false to stop with kWriteFailed.
    template <class Line>
    PatchResult each_line(ByteSource& source, Line on_line);

    void keep(std::uint64_t offset, std::uint32_t values);
    bool emit(std::uint64_t offset, const unsigned char* data, std::size_t size);
    bool flush();
    // The line's values from `bytes`, the pass, at `offset`: the skip bytes
    // between them are stepped over.
    bool write_line(std::uint64_t offset, std::uint32_t values, const unsigned char* bytes);
};

template <class Line>
PatchResult Patch::Parts::each_line(ByteSource& source, Line on_line) {
    char* const base = text.data() + kFront;
    const std::size_t max_line = options.max_line;
    const std::size_t values = plan.slots.size();
    std::size_t have = 0;  // table bytes at `base`, from a line's start
    std::uint64_t line = 0;
    std::uint64_t pending = 0;        // the first line that held less than a pass
    std::uint64_t pending_field = 0;  // its first missing field
    bool at_end = false;
    const auto bad = [&pending, &pending_field](std::uint64_t at, std::uint64_t field) {
        return PatchResult{StopReason::kBadLine, pending != 0 ? pending : at, pending != 0 ? pending_field : field};
    };
    // The field at fault of a line longer than any table's: the first bad
    // one before the limit, or the one that passes it.
    const auto overlong = [&](const char* from, std::uint64_t at) {
        const char* const cut = from + max_line;
        const std::uint64_t at_cut =
            1 + static_cast<std::uint64_t>(std::count_if(from, cut, [](char c) { return c == '\t' || c == ','; }));
        return bad(at, std::min(table_text::field_at_fault(from, cut, plan, true), at_cut));
    };
    while (!at_end) {
        const std::size_t scanned = have;
        const std::ptrdiff_t n =
            source.read(reinterpret_cast<unsigned char*>(base) + have, std::min(block, max_line + block - have));
        if (n < 0) return {StopReason::kReadFailed};
        have += static_cast<std::size_t>(n);
        at_end = n == 0;
        // What the loads past the end see: defined, and no digit.
        std::memset(base + have, 0, kSlack + 1);
        if (at_end && have != 0 && base[have - 1] != '\n') base[have++] = '\n';
        const char* last = nullptr;
        for (const char* q = base + have; q != base + scanned && last == nullptr;)
            if (*--q == '\n') last = q;
        if (last == nullptr) {
            if (have > max_line) return overlong(base, line + 1);
            continue;
        }
        for (const char* p = base; p != last + 1;) {
            ++line;
            const char* const line_end =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(last + 1 - p)));
            if (static_cast<std::size_t>(line_end - p) > max_line) return overlong(p, line);
            std::uint64_t offset = 0;
            const char* rest = p;
            const bool has_offset = read_offset(rest, options.hex_offsets, offset);
            if (!has_offset && !is_empty_line(p)) return bad(line, 1);
            unsigned char* out = image.data();
            const int count = table_text::read_one_line(rest, out, plan);
            if (count < 0 || (pending != 0 && count > 0))
                return bad(line, table_text::field_at_fault(p, line_end, plan, true));
            if (static_cast<std::size_t>(count) != values && pending == 0) {
                pending = line;
                // Its offset and its values stand before the first missing one; an
                // empty line misses its first.
                pending_field = has_offset ? static_cast<std::uint64_t>(count) + 2 : 1;
            }
            p = line_end + 1;
            if (count == 0) continue;
            const auto held = static_cast<std::uint32_t>(count);
            if (offset > kMaxOffset - value_end[held - 1]) return bad(line, 1);
            end = std::max(end, offset + value_end[held - 1]);
            if (!on_line(offset, held)) return {StopReason::kOutputFailed};
        }
        const std::size_t complete = static_cast<std::size_t>(last + 1 - base);
        have -= complete;
        std::memmove(base, last + 1, have);
    }
    return {};
}

void Patch::Parts::keep(std::uint64_t offset, std::uint32_t values) {
    const std::size_t bytes = value_end[values - 1];
    const std::size_t size = kKeptHead + bytes;
    if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < size) {
        chunks.emplace_back();
        chunks.back().reserve(std::max(kChunkSize, size));
    }
    std::vector<unsigned char>& chunk = chunks.back();
    unsigned char head[kKeptHead];
    std::memcpy(head, &offset, 8);
    std::memcpy(head + 8, &values, 4);
    chunk.insert(chunk.end(), head, head + kKeptHead);
    chunk.insert(chunk.end(), image.data(), image.data() + bytes);
}

bool Patch::Parts::flush() {
    if (run_size == 0) return true;
    const std::size_t size = run_size;
    run_size = 0;
    return target->write_at(run_at, run.data(), size);
}

bool Patch::Parts::emit(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    if (run_size != 0 && offset == run_at + run_size && run_size + size <= run.size()) {
        std::memcpy(run.data() + run_size, data, size);
        run_size += size;
        return true;
    }
    if (!flush()) return false;
    if (size > run.size()) return target->write_at(offset, data, size);
    std::memcpy(run.data(), data, size);
    run_at = offset;
    run_size = size;
    return true;
}

bool Patch::Parts::write_line(std::uint64_t offset, std::uint32_t values, const unsigned char* bytes) {
    std::uint32_t from = value_at[0];
    std::uint32_t to = value_end[0];
    for (std::uint32_t i = 1; i < values; ++i) {
        if (value_at[i] != to) {
            if (!emit(offset + from, bytes + from, to - from)) return false;
            from = value_at[i];
        }
        to = value_end[i];
    }
    return emit(offset + from, bytes + from, to - from);
}

Patch::Patch(const Program& program, const PatchOptions& options) : parts_(new Parts) {
    Parts& parts = *parts_;
    parts.plan = table_text::plan_of(program);
    parts.options = options;
    // Every line longer than max_line crosses a read, where it is seen.
    parts.block = std::min(options.block_size != 0 ? options.block_size : kDefaultBlock, options.max_line);
    parts.text.assign(kFront + options.max_line + parts.block + 1 + kSlack, 0);
    parts.image.assign(program.pass_bytes, 0);
    std::uint32_t at = 0;
    for (const table_text::Slot& slot : parts.plan.slots) {
        at += slot.zeros_before;
        parts.value_at.push_back(at);
        at += slot.width;
        parts.value_end.push_back(at);
    }
    parts.run.assign(kRunSize, 0);
}

Patch::~Patch() = default;

PatchResult Patch::check(ByteSource& table, bool keep) {
    Parts& parts = *parts_;
    parts.kept = keep;
    parts.end = 0;
    parts.chunks.clear();
    return parts.each_line(table, [&parts, keep](std::uint64_t offset, std::uint32_t values) {
        if (keep) parts.keep(offset, values);
        return true;
    });
}

std::uint64_t Patch::end() const { return parts_->end; }

PatchResult Patch::write(PatchTarget& target, ByteSource* table) {
    Parts& parts = *parts_;
    parts.target = &target;
    parts.run_size = 0;
    if (parts.end > target.size() && !target.reserve(parts.end)) return {StopReason::kOutputFailed};
    PatchResult result;
    if (!parts.kept) {
        result = parts.each_line(*table, [&parts](std::uint64_t offset, std::uint32_t values) {
            return parts.write_line(offset, values, parts.image.data());
        });
    } else {
        for (const std::vector<unsigned char>& chunk : parts.chunks) {
            for (const unsigned char* p = chunk.data(); p != chunk.data() + chunk.size();) {
                std::uint64_t offset = 0;
                std::uint32_t values = 0;
                std::memcpy(&offset, p, 8);
                std::memcpy(&values, p + 8, 4);
                if (!parts.write_line(offset, values, p + kKeptHead)) return {StopReason::kOutputFailed};
                p += kKeptHead + parts.value_end[values - 1];
            }
        }
    }
    if (result.reason == StopReason::kEndOfInput && !parts.flush()) return {StopReason::kOutputFailed};
    return result;
}

}  // namespace qel32
