/*
 * Checks how an input's name becomes the output's: directories stay, the last component is cut at
 * its first dot and to a length limit, and the new extension is added. The first table runs with
 * "/" as the separator and, where the row allows it, again in wide characters with Windows
 * separators. The second holds wide names with drives, shares and mixed separators.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/output_name.hpp"

namespace qel32 {
namespace {

// The same rule on both systems; only the separators differ.
TEST(OutputName, NextToTheInput) {
    // With ".qel" 251 characters make 255, the longest last component expected here; a longer stem
    // loses its end.
    const std::string n251(251, 'n');
    // Over 255 characters of directories, to show that the limit counts the last component alone
    // and that a directory's own dot cuts nothing.
    const std::string deep =
        std::string(120, 'a') + "/" + std::string(120, 'b') + "." + "/" + std::string(120, 'c') + "/";
    struct Case {
        std::string name;
        const char* extension;
        std::string expected;
        bool on_windows;  // also with the Windows separators, "\" for "/"
    } cases[] = {
        {"data.bin", "qel", "data.qel", true},
        {"data", "qel", "data.qel", true},
        {"data.", "qel", "data.qel", true},
        {"DATA.BIN", "qel", "DATA.qel", true},
        {"archive.tar.gz", "qel", "archive.qel", true},
        {".hidden", "qel", ".qel", true},
        {"", "qel", ".qel", true},
        {"data.bin", "", "data", true},
        {"work/data.bin", "qel", "work/data.qel", true},
        {"dir.old/data.bin", "qel", "dir.old/data.qel", true},
        {"./data.bin", "qel", "./data.qel", true},
        {"../in/data.bin", "qel", "../in/data.qel", true},
        {"a.b/c", "qel", "a.b/c.qel", true},
        {"sub/.hidden", "qel", "sub/.qel", true},
        {"/abs.d/x.y.z", "qel", "/abs.d/x.qel", true},
        {"dir/", "qel", "dir/.qel", true},
        {n251, "qel", n251 + ".qel", true},
        {n251 + "x", "qel", n251 + ".qel", true},
        {n251 + "xyzw", "qel", n251 + ".qel", true},
        {n251.substr(1) + ".bin", "qel", n251.substr(1) + ".qel", true},
        {std::string(4000, 'm') + ".bin", "qel", std::string(251, 'm') + ".qel", true},
        {deep + std::string(253, 'z'), "qel", deep + std::string(251, 'z') + ".qel", true},
        {"C:d.bin", "qel", "C:d.qel", false},
        {"a\\b.c", "qel", "a\\b.qel", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make_output_name(c.name.c_str(), c.extension, "/"), c.expected) << c.name;
        // With "/" as the sole separator a colon or backslash is part of the name, so the rows
        // that hold one stop here.
        if (!c.on_windows) continue;
        // Widening char by char is right only because these names are ASCII.
        std::wstring name(c.name.begin(), c.name.end());
        std::wstring expected(c.expected.begin(), c.expected.end());
        for (wchar_t& ch : name) ch = ch == L'/' ? L'\\' : ch;
        for (wchar_t& ch : expected) ch = ch == L'/' ? L'\\' : ch;
        const std::wstring extension(c.extension, c.extension + std::char_traits<char>::length(c.extension));
        EXPECT_EQ(make_output_name(name.c_str(), extension.c_str(), L"\\/:"), expected) << c.name;
    }
}

// A colon also ends the directory part: in "C:.bin" the name is ".bin", whose leading dot leaves
// nothing before the extension, giving "C:.qel".
TEST(OutputName, WindowsSeparators) {
    const struct {
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Users\\john.smith\\d.bin", L"C:\\Users\\john.smith\\d.qel"},
        {L"C:d.bin", L"C:d.qel"},
        {L"C:.bin", L"C:.qel"},
        {L"dir.old/sub.x\\data.bin", L"dir.old/sub.x\\data.qel"},
        {L"\\\\server\\share.1\\a.b", L"\\\\server\\share.1\\a.qel"},
        // 表 is 0x95 0x5C in Shift_JIS; in the wide name it is one character.
        {L"\u8868.x\\\u8868.bin", L"\u8868.x\\\u8868.qel"},
    };
    for (const auto& c : cases) EXPECT_EQ(make_output_name(c.name, L"qel", L"\\/:"), c.expected);
}

}  // namespace
}  // namespace qel32
