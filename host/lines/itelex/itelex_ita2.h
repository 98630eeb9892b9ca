// The codes at the edge of an i-Telex call. The station speaks MTK-2 (three registers, code 0
// the Cyrillic shift); nearly every far end on the network speaks ITA2, where code 0 is a blank
// and there are only letters and figures. With an ITA2 far end:
// - the station's Cyrillic goes out as the Latin letters that share its codes (ПРИВЕТ ->
//   PRIWET); Ч, Ш, Щ, Э and Ю, which MTK-2 keeps in the figures (where ITA2 has the digit 4,
//   the bell and unassigned codes), go out as the Latin letters of TRANSLITERATION. Figure
//   code 10 is both Ч and the digit 4: it is Ч inside a Cyrillic word or right before the
//   Cyrillic shift, else 4, so it waits for the station's next code (or flush()).
// - nothing the far end sends is read in the Cyrillic register: its blanks are dropped, and a
//   letters shift goes to the station before its letters whenever the station's receiver is in
//   another register (the echoes of the station's own Cyrillic move it there).
// With an MTK-2 far end (this software) the codes pass unchanged.
// Both ways the register of the line is kept: a character goes with its shift whenever the
// receiving side is in another register, so the first character of every call has its shift.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace host::itelex {

enum class FarCode { Mtk2, Ita2 };

// The Latin letters sent for the Cyrillic letters that MTK-2 keeps in the figure register.
struct Transliteration {
    uint8_t figureCode;
    std::string_view cyrillic;  // UTF-8, for the README and the tests
    std::string_view latin;
};
inline constexpr std::array<Transliteration, 5> TRANSLITERATION{{
    {10, "Ч", "CH"},
    {26, "Ш", "SH"},
    {20, "Щ", "SC"},
    {13, "Э", "E"},
    {11, "Ю", "JU"},
}};

inline constexpr uint8_t ITA2_FIGURES = 27, ITA2_LETTERS = 31, ITA2_BLANK = 0;
inline constexpr uint8_t ITA2_WHO_ARE_YOU = 9;  // in the figures
inline constexpr uint8_t ITA2_BELL = 11;        // in the figures
inline constexpr uint8_t MTK2_BELL = 9;         // in the figures

class CodeTranslator {
public:
    // A new call: the far end's registers are unknown again; the station's stay as they are.
    // `out`: how the station's codes go to the far end; `in`: how the far end's are read.
    void startCall(FarCode out, FarCode in);
    // The far end said which code it speaks: the call starts again in it.
    void setFarCode(FarCode code) { startCall(code, code); }
    FarCode farCode() const { return out_; }

    // A code the station put on the line: the codes for the far end, in line order.
    void fromStation(uint8_t code, std::vector<uint8_t>& toFar);
    // A figure code 10 that waits for the next code goes out as the digit 4.
    void flush(std::vector<uint8_t>& toFar);
    // A second has passed: a figure code 10 that has waited FIGURE_TEN_PATIENCE_S seconds for
    // the next code goes out as the digit 4. The station's codes come about a character time
    // apart, and no more than about a second apart while it waits for echoes, so a second's tick
    // that falls between a Ч and the letter after it does not turn the Ч into a 4.
    void secondPassed(std::vector<uint8_t>& toFar);
    static constexpr int FIGURE_TEN_PATIENCE_S = 3;
    // A code the line itself sends the far end as it is (a keep-alive shift, a who-are-you).
    void sentRaw(uint8_t code) { farRx_ = registerAfter(code, farRx_); }

    // A code from the far end: the codes for the station. True when it is a who-are-you, which
    // is answered, not handed on: ITA2's, and on an MTK-2 call the figure code 9 that another
    // station of ours asks with (no key of the station sends that code, its bell).
    bool fromFar(uint8_t code, std::vector<uint8_t>& toStation);
    // Every code that reaches the station's receiver (echoes and far-end codes), in order.
    void stationHeard(uint8_t code) { stationRx_ = registerAfter(code, stationRx_); }

private:
    static uint8_t registerAfter(uint8_t code, uint8_t reg);
    void toFarIn(uint8_t reg, uint8_t code, std::vector<uint8_t>& toFar);
    void toStationIn(uint8_t reg, uint8_t code, std::vector<uint8_t>& toStation);
    void resolveFigureTen(bool nextIsCyrillic, std::vector<uint8_t>& toFar);
    void letterText(std::string_view latin, std::vector<uint8_t>& toFar);

    FarCode out_ = FarCode::Ita2, in_ = FarCode::Ita2;
    uint8_t stationTx_ = 0;  // the register of the station's last shift sent
    uint8_t stationRx_ = 0;  // the register the station's receiver is in
    uint8_t farRx_ = 0;      // the register the far end prints in (0: unknown)
    uint8_t farTx_ = 0;      // the register of the far end's last shift
    bool inCyrillicWord_ = false;  // the station's last character was a Cyrillic letter
    bool figureTenWaits_ = false;
    int figureTenSeconds_ = 0;  // seconds passed while it waits
};

}  // namespace host::itelex
