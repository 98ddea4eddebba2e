#include "app/messages.hpp"

namespace qel32::messages {

// Tabs and runs of blanks are part of the layout; 〃 repeats the line above.
const std::string_view kUsage[kUsageLines] = {
    ("  ver" QEL32_VERSION "   [/変換形式] 入力ﾌｧｲﾙ名 [出力ﾌｧｲﾙ名]"),
    "",
    "変換形式",
    "  32bit系",
    "    l: 符号あり\t\t\tL: 符号なし",
    "  16bit系",
    "    w: 符号あり\t\t\tW: 符号なし",
    "    u:   〃    (上位8bit)\tU:   〃    (上位8bit)",
    "    d:   〃    (下位8bit)\tD:   〃    (下位8bit)",
    "    x: Hex表示 (小文字)\t\tX: Hex表示 (大文字)",
    "    -: 出力しない",
    "  8bit系",
    "    b: 符号あり\t\t\tB: 符号なし",
    "    h: Hex表示 (小文字)\t\tH: Hex表示 (大文字)",
    "    _: 出力しない",
    "  その他",
    "    e: 以降Little endian\tE: 以降Big endian(ﾃﾞﾌｫﾙﾄ)",
    "    s: 以降','ｾﾊﾟﾚｰﾄ\t\tS: 以降TABｾﾊﾟﾚｰﾄ(ﾃﾞﾌｫﾙﾄ)",
    "    ?: Help",
    "",
    "  ﾃﾞﾌｫﾙﾄ: /w",
};

// Newer than the usage text, in its style; N is a byte count (decimal, or
// 0x and hex digits, then K, M or G at most).
const std::string_view kOptionHelp[kOptionHelpLines] = {
    "",
    "ｵﾌﾟｼｮﾝ (変換形式の前に)",
    "  --skip=N\t先頭からNﾊﾞｲﾄ飛ばす (-N: 末尾のNﾊﾞｲﾄだけ)",
    "  --length=N\t最大Nﾊﾞｲﾄだけ変換",
    "  --offsets[=x]\t行頭に入力のｵﾌｾｯﾄ (x: 16進)",
    "  --lf\t\t改行をLFだけにする",
    "  --reverse\t表をﾊﾞｲﾅﾘに戻す",
    "  --patch[=x]\t表の各行をｵﾌｾｯﾄの位置に書き込む (x: 16進)",
    "  --help\tこの説明",
    "  --version\tﾊﾞｰｼﾞｮﾝ",
};

}  // namespace qel32::messages
