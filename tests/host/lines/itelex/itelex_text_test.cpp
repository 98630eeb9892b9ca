#include "host/lines/itelex/itelex_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host::itelex {
namespace {

std::vector<uint8_t> codesOf(const std::vector<std::string>& chunks) {
    TextToCodes text;
    std::vector<uint8_t> codes;
    for (const auto& chunk : chunks) text.feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), codes);
    return codes;
}

TEST(ItelexText, TextBecomesCodesInAllThreeRegisters) {
    // п р и в е т , space W o r space 4 2 line end
    const std::vector<uint8_t> expected = {0, 22, 10, 6, 19, 1, 16, 27, 12, 4, 31, 19, 24, 10, 4, 27, 10, 19, 8, 2};
    EXPECT_EQ(codesOf({"привет, Wor 42\n"}), expected);
    EXPECT_EQ(codesOf({"ПРИВЕТ, WOR 42\r\n"}), expected);
    // A character split between two reads waits for its second half.
    EXPECT_EQ(codesOf({"прив\xD0", "\xB5т, Wor 42\r", "\n"}), expected);
}

TEST(ItelexText, LineEndsAndWhatTheLineCannotCarry) {
    const struct {
        const char* text;
        std::vector<uint8_t> codes;
    } cases[] = {
        {"A\r\nB", {31, 3, 8, 2, 25}},
        {"A\rB", {31, 3, 8, 2, 25}},
        {"A\n\nB", {31, 3, 8, 2, 8, 2, 25}},
        {"A\r\r\nB", {31, 3, 8, 2, 8, 2, 25}},
        {"a@b\t#c", {31, 3, 25, 14}},
        {"\xFF\xFE" "a", {31, 3}},
        {"Ёж", {0, 1, 30}},
    };
    for (const auto& c : cases) EXPECT_EQ(codesOf({c.text}), c.codes) << c.text;
}

// The codes a text caller gets are ITA2's (the call has made the station's Cyrillic Latin).
TEST(ItelexText, Ita2CodesBecomeText) {
    CodesToText text;
    std::string out;
    for (uint8_t code : {30, 27, 10, 3, 5, 11, 9, 13, 31, 0, 3, 4, 8, 2}) out += text.feed(uint8_t(code));
    EXPECT_EQ(out, "V4-'\aA \r\n");
}

}  // namespace
}  // namespace host::itelex
