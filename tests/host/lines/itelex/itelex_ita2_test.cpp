#include "host/lines/itelex/itelex_ita2.h"

#include <gtest/gtest.h>

#include <vector>

namespace host::itelex {
namespace {

// MTK-2 codes as the station's adapter has them: 0 Cyrillic, 27 figures, 31 Latin.
std::vector<uint8_t> toFar(CodeTranslator& codes, const std::vector<uint8_t>& station, bool flush = true) {
    std::vector<uint8_t> far;
    for (uint8_t code : station) codes.fromStation(code, far);
    if (flush) codes.flush(far);
    return far;
}

TEST(ItelexIta2, TheStationsCyrillicGoesOutAsLatinTelegraphLetters) {
    const struct {
        const char* what;
        std::vector<uint8_t> station, far;
    } cases[] = {
        {"ПРИВЕТ", {0, 22, 10, 6, 19, 1, 16}, {31, 22, 10, 6, 19, 1, 16}},
        {"ЗЦЗЦ ДЕ МОСКВА: Д is D, no who-are-you", {0, 17, 14, 17, 14, 4, 9, 1, 4, 28, 24, 5, 15, 19, 3},
         {31, 17, 14, 17, 14, 4, 9, 1, 4, 28, 24, 5, 15, 19, 3}},
        {"ЧАС: Ч before the Cyrillic shift", {27, 10, 0, 3, 5}, {31, 14, 20, 3, 5}},
        {"МЯЧ and a space: Ч inside a word", {0, 28, 23, 27, 10, 4}, {31, 28, 23, 14, 20, 4}},
        {"ДОМ 4: the digit", {0, 9, 24, 28, 4, 27, 10}, {31, 9, 24, 28, 4, 27, 10}},
        {"44", {27, 10, 10}, {27, 10, 10}},
        {"ШЭЮЩ", {27, 26, 13, 11, 20}, {31, 5, 20, 1, 11, 7, 5, 14}},
        {"1-2", {27, 23, 3, 19}, {27, 23, 3, 19}},
        {"А then Latin B: one letters register", {0, 3, 31, 25}, {31, 3, 25}},
        {"1 then А", {27, 23, 0, 3}, {27, 23, 31, 3}},
        {"a shift alone sends nothing", {27}, {}},
    };
    for (const auto& c : cases) {
        CodeTranslator codes;
        codes.startCall(FarCode::Ita2, FarCode::Ita2);
        EXPECT_EQ(toFar(codes, c.station), c.far) << c.what;
    }
}

TEST(ItelexIta2, AFigureTenWaitsForTheNextCodeOrTheFlush) {
    CodeTranslator codes;
    codes.startCall(FarCode::Ita2, FarCode::Ita2);
    EXPECT_EQ(toFar(codes, {27, 10}, false), (std::vector<uint8_t>{}));
    EXPECT_EQ(toFar(codes, {}, true), (std::vector<uint8_t>{27, 10}));
}

// The call's second-long tick may fall between a Ч and the letter after it: the Ч still goes out
// as CH. Only a figure code 10 that waited some seconds for its next code is the digit 4.
TEST(ItelexIta2, ASecondPassingDoesNotDecideAFigureTen) {
    CodeTranslator codes;
    codes.startCall(FarCode::Ita2, FarCode::Ita2);
    std::vector<uint8_t> far;
    for (uint8_t code : {27, 10}) codes.fromStation(code, far);  // Ч of ЧАС
    codes.secondPassed(far);
    for (uint8_t code : {0, 3}) codes.fromStation(code, far);  // А
    EXPECT_EQ(far, (std::vector<uint8_t>{31, 14, 20, 3})) << "CH A";

    codes.fromStation(4, far);  // a blank ends the word
    far.clear();
    for (uint8_t code : {27, 10}) codes.fromStation(code, far);  // a 4 and nothing after it
    for (int s = 1; s < CodeTranslator::FIGURE_TEN_PATIENCE_S; ++s) codes.secondPassed(far);
    EXPECT_TRUE(far.empty());
    codes.secondPassed(far);
    EXPECT_EQ(far, (std::vector<uint8_t>{27, 10}));
}

TEST(ItelexIta2, TheFarEndKeepsItsRegisterEvenWhenTheStationSendsNoShift) {
    // A, the far end's 1, then D without a shift of its own: the far end gets D in the letters.
    CodeTranslator codes;
    codes.startCall(FarCode::Ita2, FarCode::Ita2);
    EXPECT_EQ(toFar(codes, {31, 3}), (std::vector<uint8_t>{31, 3}));
    std::vector<uint8_t> station;
    EXPECT_FALSE(codes.fromFar(27, station));
    EXPECT_FALSE(codes.fromFar(23, station));
    EXPECT_EQ(toFar(codes, {9}), (std::vector<uint8_t>{31, 9}));
}

TEST(ItelexIta2, NothingTheFarEndSendsIsReadInTheCyrillicRegister) {
    CodeTranslator codes;
    codes.startCall(FarCode::Ita2, FarCode::Ita2);
    codes.stationHeard(0);  // the echo of the station's own Cyrillic
    std::vector<uint8_t> station;
    for (uint8_t code : {0, 20, 1, 18, 18, 24, 0}) EXPECT_FALSE(codes.fromFar(code, station));  // HELLO, blanks
    EXPECT_EQ(station, (std::vector<uint8_t>{31, 20, 1, 18, 18, 24}));
    for (uint8_t code : {0, 22}) codes.stationHeard(code);  // the station sent П meanwhile
    station.clear();
    codes.fromFar(24, station);
    EXPECT_EQ(station, (std::vector<uint8_t>{31, 24}));
    station.clear();
    codes.fromFar(27, station);
    EXPECT_TRUE(codes.fromFar(9, station)) << "figures 9 is who-are-you";
    codes.fromFar(11, station);  // ITA2's bell is the station's figure code 9
    EXPECT_EQ(station, (std::vector<uint8_t>{27, 9}));
}

TEST(ItelexIta2, Mtk2PassesAsItIsWithTheFirstCharacterOfACallShifted) {
    CodeTranslator codes;
    codes.startCall(FarCode::Mtk2, FarCode::Mtk2);
    EXPECT_EQ(toFar(codes, {0, 22, 27, 10, 9}), (std::vector<uint8_t>{0, 22, 27, 10, 9}));
    codes.startCall(FarCode::Mtk2, FarCode::Mtk2);  // the next call: the far end's register is unknown
    EXPECT_EQ(toFar(codes, {23}), (std::vector<uint8_t>{27, 23}));
    std::vector<uint8_t> station;
    codes.fromFar(31, station);
    codes.fromFar(3, station);
    codes.stationHeard(0);  // the station's Cyrillic echo came in between
    codes.fromFar(25, station);
    EXPECT_EQ(station, (std::vector<uint8_t>{31, 3, 31, 25}));
}

}  // namespace
}  // namespace host::itelex
