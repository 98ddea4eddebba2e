#include <gtest/gtest.h>

#include <string>

#include "app/output_name.hpp"

namespace qel32 {
namespace {

TEST(OutputName, FromInputName) {
    const std::string n251(251, 'n');
    struct Case {
        std::string name;
        const char* extension;
        std::string expected;
    } cases[] = {
        {"data.bin", "qel", "data.qel"},
        {"data", "qel", "data.qel"},
        {"data.", "qel", "data.qel"},
        {"DATA.BIN", "qel", "DATA.qel"},
        {"archive.tar.gz", "qel", "archive.qel"},
        {"work/data.bin", "qel", "work/data.qel"},
        {"dir.old/data.bin", "qel", "dir.qel"},
        {"./data.bin", "qel", ".qel"},
        {"../in/data.bin", "qel", ".qel"},
        {"", "qel", ".qel"},
        {"data.bin", "", "data"},
        {n251, "qel", n251 + ".qel"},
        {n251 + "x", "qel", n251 + ".qel"},
        {n251 + "xyzw", "qel", n251 + ".qel"},
        {std::string(4000, 'm') + ".bin", "qel", std::string(251, 'm') + ".qel"},
        {n251.substr(1) + ".bin", "qel", n251.substr(1) + ".qel"},
    };
    for (const Case& c : cases) EXPECT_EQ(make_output_name(c.name.c_str(), c.extension), c.expected) << c.name;
}

}  // namespace
}  // namespace qel32
