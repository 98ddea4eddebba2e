// Console texts and the writes that put them on standard output. Every text
// is kept as its Shift_JIS bytes, and every line end is CR LF.
#pragma once

#include <string_view>

namespace qel32::console {

// The usage text that follows the program name, every line ended.
extern const std::string_view kUsage;

extern const std::string_view kFormatError;        // 書式に誤りがあります
extern const std::string_view kCannotOpenSuffix;   // というﾌｧｲﾙをｵｰﾌﾟﾝできません
extern const std::string_view kCannotCreateOutput; // 出力ﾌｧｲﾙが作成できません
extern const std::string_view kNoInputName;        // 入力ﾌｧｲﾙ名が指定されていません
extern const std::string_view kTooManyOptions;     // ｵﾌﾟｼｮﾝの指定が多すぎます
extern const std::string_view kNotALetter;         // ｵﾌﾟｼｮﾝの指定が間違っています
extern const std::string_view kCannotReadInput;    // 入力ﾌｧｲﾙが読み込めません
extern const std::string_view kCannotWriteOutput;  // 出力ﾌｧｲﾙに書き込めません

constexpr std::string_view kLineEnd = "\r\n";

// Writes the bytes as they are.
void write(std::string_view text);
// Writes the bytes and one line end.
void write_line(std::string_view text);

}  // namespace qel32::console
