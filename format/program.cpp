#include "format/program.hpp"

namespace qel32 {
namespace {

constexpr unsigned kLittleEndian = 1;
constexpr unsigned kComma = 2;

void append(Step& step, char c) { step.trailer[step.trailer_size++] = c; }

}  // namespace

Program compile_format(const char* format, Layout layout) {
    Program program;
    if (layout.line_feed) program.line_end = kLineEnd.substr(1);
    program.offsets = layout.offsets;
    bool first_value = true;
    // A stop at the first character of a pass ends no line; a leading mode
    // letter is a character that cannot stop, so such a format leaves one
    // empty last line where the input runs out between two passes.
    program.begins_with_mode_letter = is_mode_letter(format[0]);
    unsigned modes = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        // clang-format off
        if (*p == 'e') { modes |= kLittleEndian; continue; }
        if (*p == 'E') { modes &= ~kLittleEndian; continue; }
        if (*p == 's') { modes |= kComma; continue; }
        if (*p == 'S') { modes &= ~kComma; continue; }
        // clang-format on
        Step step{kind_of(*p), (modes & kLittleEndian) != 0, 0, {}};
        if (first_value && letter_of(step.kind).writer != Writer::kNothing) {
            first_value = false;
            program.offset_separator = (modes & kComma) ? ',' : '\t';
        }
        // The separator follows the flag as it stands after this letter;
        // the last character of the format gets none.
        if (letter_of(step.kind).separated && p[1] != '\0') append(step, (modes & kComma) ? ',' : '\t');
        program.steps.push_back(step);
        program.pass_bytes += size_of(step.kind);
        if (step.kind == Kind::kNotALetter) {
            program.ends_in_not_a_letter = true;
            break;
        }
    }
    if (!program.steps.empty() && !program.ends_in_not_a_letter)
        for (const char c : program.line_end) append(program.steps.back(), c);
    program.max_pass_text = max_pass_text(program.steps.size());
    return program;
}

std::size_t pass_text_bound(const Program& program) {
    std::size_t size = 0;
    for (const Step& step : program.steps) {
        const WriterFacts& writer = facts_of(letter_of(step.kind).writer);
        size += writer.longest_text + step.trailer_size;
    }
    return program.offsets == Offsets::kNone ? size : size + kMaxOffsetText;
}

}  // namespace qel32
