/*
 * Translates teleprinter codes both ways between a station with Latin, Cyrillic and figure
 * registers and a far end in MTK-2 or ITA2, chosen for each direction by startCall. fromStation
 * and fromFar take one code at a time and append what results to the caller's vector. The class
 * tracks the register each side sends in and the one each side prints in, and adds a shift only
 * where these differ. Figure code 10 on its way to ITA2 is ambiguous and is held until the next
 * code, flush or secondPassed settles it.
 */
#include "host/lines/itelex/itelex_ita2.h"

#include "telecode/telecode.h"

namespace host::itelex {
namespace {

using telecode::REGISTER_CYRILLIC;
using telecode::REGISTER_FIGURES;
using telecode::REGISTER_LATIN;

constexpr uint8_t LINE_FEED = 2, SPACE = 4, CARRIAGE_RETURN = 8;
constexpr uint8_t FIGURE_TEN = 10;  // MTK-2's Ч and the digit 4, ITA2's 4

// Codes that mean the same in every register of both codes.
bool neutral(uint8_t code) { return code == LINE_FEED || code == SPACE || code == CARRIAGE_RETURN; }

const Transliteration* transliterationOf(uint8_t figureCode) {
    for (const auto& t : TRANSLITERATION)
        if (t.figureCode == figureCode) return &t;
    return nullptr;
}

// The Latin letter register's code of an ASCII capital.
uint8_t latinCode(char letter) {
    // Only the code bits are kept; toFarIn sees to the register itself.
    const uint8_t entry = telecode::encodeTable(telecode::Variant::Iso8859_5)[uint8_t(letter)];
    return entry & telecode::CODE_MASK;
}

}  // namespace

uint8_t CodeTranslator::registerAfter(uint8_t code, uint8_t reg) {
    // shiftRegister gives 0 for a code that is no shift, and the register then stays as it was.
    const uint8_t shifted = telecode::shiftRegister(code & telecode::CODE_MASK);
    return shifted ? shifted : reg;
}

void CodeTranslator::startCall(FarCode out, FarCode in) {
    out_ = out;
    in_ = in;
    // 0 means not known yet, so the first character sent in ITA2 brings its shift with it. The
    // station's own registers are left alone here, since they do not change with the call.
    farRx_ = 0;
    farTx_ = in == FarCode::Ita2 ? REGISTER_LATIN : 0;  // an ITA2 teleprinter starts in letters
    inCyrillicWord_ = false;
    figureTenWaits_ = false;
}

void CodeTranslator::fromStation(uint8_t code, std::vector<uint8_t>& toFar) {
    code &= telecode::CODE_MASK;
    // The held code is settled before the new one is handled, which keeps the order of the output.
    if (figureTenWaits_) {
        // A second code 10 is no proof of Cyrillic, being just as ambiguous: of two in a row after
        // a digit, the first goes out as 4 and the second is held in turn.
        const bool nextIsCyrillic = code == telecode::SHIFT_CODE[REGISTER_CYRILLIC] ||
                                    (stationTx_ == REGISTER_FIGURES && code != FIGURE_TEN && transliterationOf(code) != nullptr);
        resolveFigureTen(nextIsCyrillic, toFar);
    }
    const uint8_t shifted = telecode::shiftRegister(code);
    if (out_ == FarCode::Mtk2) {
        if (shifted) {
            stationTx_ = farRx_ = shifted;
            toFar.push_back(code);
            return;
        }
        // A shift sent by the far end may have moved its printer since the station last shifted,
        // so the station's register is restored before the character. Before the station's first
        // shift its register is unknown, and codes go as they are.
        if (!neutral(code) && stationTx_ != 0 && farRx_ != stationTx_) {
            toFar.push_back(telecode::SHIFT_CODE[stationTx_]);
            farRx_ = stationTx_;
        }
        toFar.push_back(code);
        return;
    }
    // ITA2: the station's shifts say what its next characters are; the far end gets the shift
    // its own register needs when a character comes.
    if (shifted) {
        // Nothing is sent yet: going from Latin to Cyrillic needs no shift in ITA2, where both
        // print as letters.
        stationTx_ = shifted;
        return;
    }
    if (neutral(code)) {
        toFar.push_back(code);
        inCyrillicWord_ = false;
        return;
    }
    if (stationTx_ == REGISTER_FIGURES) {
        if (code == FIGURE_TEN) {
            figureTenWaits_ = true;
            figureTenSeconds_ = 0;
            return;
        }
        if (const Transliteration* t = transliterationOf(code)) {
            letterText(t->latin, toFar);
            inCyrillicWord_ = true;
            return;
        }
        inCyrillicWord_ = false;
        if (code == MTK2_BELL) return;  // no key sends it; at the far end it would ask who we are
        toFarIn(REGISTER_FIGURES, code, toFar);
        return;
    }
    // A Cyrillic letter goes out under its own code and prints as the Latin letter that shares it.
    inCyrillicWord_ = stationTx_ == REGISTER_CYRILLIC;
    toFarIn(REGISTER_LATIN, code, toFar);
}

void CodeTranslator::flush(std::vector<uint8_t>& toFar) {
    // False says only that nothing Cyrillic follows; after a Cyrillic letter the held code still
    // becomes CH.
    if (figureTenWaits_) resolveFigureTen(false, toFar);
}

void CodeTranslator::secondPassed(std::vector<uint8_t>& toFar) {
    if (figureTenWaits_ && ++figureTenSeconds_ >= FIGURE_TEN_PATIENCE_S) resolveFigureTen(false, toFar);
}

void CodeTranslator::resolveFigureTen(bool nextIsCyrillic, std::vector<uint8_t>& toFar) {
    figureTenWaits_ = false;
    // Either neighbour decides: a Cyrillic letter before or after makes it CH, otherwise it is the
    // digit 4.
    if (inCyrillicWord_ || nextIsCyrillic) {
        letterText("CH", toFar);
        inCyrillicWord_ = true;
    } else {
        toFarIn(REGISTER_FIGURES, FIGURE_TEN, toFar);
        inCyrillicWord_ = false;
    }
}

void CodeTranslator::letterText(std::string_view latin, std::vector<uint8_t>& toFar) {
    for (char letter : latin) toFarIn(REGISTER_LATIN, latinCode(letter), toFar);
}

// ITA2 has two registers: letters (the station's Latin and Cyrillic) and figures.
void CodeTranslator::toFarIn(uint8_t reg, uint8_t code, std::vector<uint8_t>& toFar) {
    if (farRx_ != reg) {
        toFar.push_back(reg == REGISTER_FIGURES ? ITA2_FIGURES : ITA2_LETTERS);
        farRx_ = reg;
    }
    toFar.push_back(code);
}

// True means the far end asked who we are; nothing is appended then, and answering is left to the
// caller.
bool CodeTranslator::fromFar(uint8_t code, std::vector<uint8_t>& toStation) {
    code &= telecode::CODE_MASK;
    if (in_ == FarCode::Mtk2) {
        if (const uint8_t shifted = telecode::shiftRegister(code)) {
            farTx_ = farRx_ = shifted;
            toStation.push_back(code);
            stationRx_ = shifted;
            return false;
        }
        if (farTx_ == REGISTER_FIGURES && code == MTK2_BELL) return true;
        // Until the far end's first shift its register is unknown, so the code is passed on
        // without one.
        if (neutral(code) || farTx_ == 0) toStation.push_back(code);
        else toStationIn(farTx_, code, toStation);
        return false;
    }
    if (code == ITA2_BLANK) return false;
    if (code == ITA2_LETTERS || code == ITA2_FIGURES) {
        // The far end's shift moves its own printer too, so farRx_ follows: after its figures
        // shift, a digit from the station goes out with no shift added.
        farTx_ = farRx_ = code == ITA2_LETTERS ? REGISTER_LATIN : REGISTER_FIGURES;
        toStation.push_back(code);
        stationRx_ = farTx_;
        return false;
    }
    if (neutral(code)) {
        toStation.push_back(code);
        return false;
    }
    if (farTx_ == REGISTER_FIGURES) {
        if (code == ITA2_WHO_ARE_YOU) return true;
        if (code == ITA2_BELL) code = MTK2_BELL;  // the station's bell sits at another code
        toStationIn(REGISTER_FIGURES, code, toStation);
        return false;
    }
    toStationIn(REGISTER_LATIN, code, toStation);
    return false;
}

void CodeTranslator::toStationIn(uint8_t reg, uint8_t code, std::vector<uint8_t>& toStation) {
    // Text from the far end can thus go on without a new shift from it, even when the station last
    // printed in another register.
    if (stationRx_ != reg) {
        toStation.push_back(telecode::SHIFT_CODE[reg]);
        stationRx_ = reg;
    }
    toStation.push_back(code);
}

}  // namespace host::itelex
