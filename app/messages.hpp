// What the tool says to its user, kept once, as UTF-8 text; the console
// writes each in the form its device needs.
#pragma once

#include <string_view>

namespace qel32::messages {

constexpr std::string_view kProgramName = "qel32";
constexpr std::string_view kVersion = "qel32 ver" QEL32_VERSION;
// The usage text, line by line; its first line follows the program name.
constexpr int kUsageLines = 21;
extern const std::string_view kUsage[kUsageLines];
// What --help adds after the usage text: a line for each option.
constexpr int kOptionHelpLines = 10;
extern const std::string_view kOptionHelp[kOptionHelpLines];

constexpr std::string_view kFormatError = "書式に誤りがあります";
// Follows the input name.
constexpr std::string_view kCannotOpenSuffix = "というﾌｧｲﾙをｵｰﾌﾟﾝできません";
constexpr std::string_view kCannotCreateOutput = "出力ﾌｧｲﾙが作成できません";
constexpr std::string_view kNoInputName = "入力ﾌｧｲﾙ名が指定されていません";
constexpr std::string_view kNoOutputName = "出力ﾌｧｲﾙ名が指定されていません";
// Around the numbers of the table's line and of the field in it, from 1:
// "N行目M列目に誤りがあります".
constexpr std::string_view kBadFieldLine = "行目";
constexpr std::string_view kBadFieldSuffix = "列目に誤りがあります";
constexpr std::string_view kTooManyOptions = "ｵﾌﾟｼｮﾝの指定が多すぎます";
constexpr std::string_view kNotALetter = "ｵﾌﾟｼｮﾝの指定が間違っています";
constexpr std::string_view kCannotReadInput = "入力ﾌｧｲﾙが読み込めません";
constexpr std::string_view kCannotWriteOutput = "出力ﾌｧｲﾙに書き込めません";
constexpr std::string_view kOutOfMemory = "ﾒﾓﾘが足りません";

}  // namespace qel32::messages
