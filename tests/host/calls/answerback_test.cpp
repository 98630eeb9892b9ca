/*
 * Feeds an AnswerbackReader with made-up clock times, so no test has to sleep: codes go in through
 * heard() with the moment they came, and state() is asked at a chosen moment whether the
 * answerback is still awaited, complete or missing. What it has collected carries on from call to
 * call, so each test moves forward in time. The second half compares finished answerbacks with
 * expected ones, across Latin and Cyrillic, after reducing them to letters and digits.
 */
#include "host/calls/answerback.h"

#include <gtest/gtest.h>

namespace host::calls {
namespace {

using namespace std::chrono_literals;
using Clock = AnswerbackReader::Clock;
using State = AnswerbackReader::State;

class AnswerbackReading : public ::testing::Test {
protected:
    Clock::time_point asked = Clock::time_point{} + 1000h;
    // Must stay declared after `asked`: members are initialised in order of declaration, and the
    // reader is built from that time.
    AnswerbackReader reader{asked};

    // The characters of `text` one character time (150 ms) apart from `from`; the time after.
    Clock::time_point type(Clock::time_point from, std::u32string_view text) {
        for (char32_t ch : text) {
            reader.heard(from, ch);
            from += 150ms;
        }
        return from;
    }
};

TEST_F(AnswerbackReading, EndsTwoSecondsAfterItsLastCode) {
    const auto after = type(asked + 300ms, U"\r\n12345 OFFIC D");
    // type() returns one step past the last character. Here 15 characters start at 300 ms, so the
    // last comes at 300 + 14 * 150 = 2400 ms.
    const auto last = after - 150ms;
    EXPECT_EQ(reader.state(last + 1999ms), State::Waiting);
    EXPECT_EQ(reader.deadline(), last + 2s);
    EXPECT_EQ(reader.state(last + 2s), State::Complete);
    EXPECT_EQ(reader.text(), "12345 OFFIC D") << "the line ends that open it are not part of it";
    reader.heard(last + 3s, U'X');
    EXPECT_EQ(reader.text(), "12345 OFFIC D") << "nothing is taken once it has ended";
}

TEST_F(AnswerbackReading, CodesWithoutACharacterKeepItOpen) {
    type(asked, U"AB");
    // B came at 150 ms, so silence would end the reading at 2150 ms. This code moves the end to
    // 3900 ms, and the next one to 5800 ms.
    reader.heard(asked + 1900ms, 0);  // a shift
    reader.heard(asked + 3800ms, 0);
    EXPECT_EQ(reader.state(asked + 5700ms), State::Waiting);
    EXPECT_EQ(reader.state(asked + 5800ms), State::Complete);
    EXPECT_EQ(reader.text(), "AB");
}

TEST_F(AnswerbackReading, EndsAtTwentyCharacters) {
    type(asked, U"\r\n1234567890ABCDEFGHIJKLMN");
    // The last code came at 3750 ms, so two seconds of silence are not over yet: it is the count
    // that ended the reading. The opening line end does not count towards the twenty, and KLMN is
    // dropped.
    EXPECT_EQ(reader.state(asked + 4s), State::Complete);
    EXPECT_EQ(reader.text(), "1234567890ABCDEFGHIJ");
    EXPECT_EQ(reader.deadline(), std::nullopt);
}

TEST_F(AnswerbackReading, IsMissingWhenNoCodeComesInTheFirstWait) {
    EXPECT_EQ(reader.state(asked + 9s), State::Waiting);
    EXPECT_EQ(reader.deadline(), asked + AnswerbackReader::FIRST_CODE_WAIT);
    EXPECT_EQ(reader.state(asked + AnswerbackReader::FIRST_CODE_WAIT), State::Missing);
    // A code that comes after the wait has run out does not revive the reading.
    reader.heard(asked + 11s, U'A');
    EXPECT_EQ(reader.text(), "");

    AnswerbackReader quick(asked, 3s);
    EXPECT_EQ(quick.state(asked + 3s), State::Missing);
}

struct Comparison {
    const char* received;
    const char* expected;
    bool contains;
};

// GoogleTest finds this by the namespace of Comparison and uses it to show the parameter in its
// messages.
void PrintTo(const Comparison& c, std::ostream* out) { *out << "'" << c.received << "' / '" << c.expected << "'"; }

class AnswerbackComparison : public ::testing::TestWithParam<Comparison> {};

TEST_P(AnswerbackComparison, ComparesLettersAndDigitsOnly) {
    const Comparison& c = GetParam();
    EXPECT_EQ(answerbackContains(c.received, c.expected), c.contains) << "'" << c.received << "' / '" << c.expected << "'";
}

// Blanks and hyphens drop out on both sides, so "- -" becomes empty, and an empty text is
// contained in everything. A received Ч may be read as 4 or as CH, chosen anew for each letter,
// and a match may begin inside it, as "H" does. Latin CH is never read as 4, so "123CH5" does not
// hold "12345".
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerbackComparison,
    ::testing::Values(Comparison{"12345 OFFIC D", "OFFIC", true}, Comparison{"12345 OFFIC D", "offic", true},
                      Comparison{"12345 OFFIC D", "12345offic", true}, Comparison{"12345 OFFIC D", "12345-OFFIC D", true},
                      Comparison{"12345 OFFIC D", "OFFICE", false}, Comparison{"12345 OFFIC D", "54321", false},
                      Comparison{"anything", "", true}, Comparison{"", "A", false}, Comparison{"", "- -", true},
                      // Cyrillic expected, Latin received from an ITA2 far end.
                      Comparison{"77777 MOSKWA", "МОСКВА", true}, Comparison{"CHELQBINSK 1", "ЧЕЛЯБИНСК", true},
                      Comparison{"SHJUSC", "ШЮЩ", true}, Comparison{"77777 MOSKWA", "МИНСК", false},
                      // Cyrillic both ways, from a station of ours.
                      Comparison{"77777 МОСКВА", "москва", true},
                      // The station shows an ITA2 digit 4 as Ч.
                      Comparison{"123Ч5 OFFIC", "12345", true}, Comparison{"Ч", "CH", true}, Comparison{"Ч", "H", true},
                      Comparison{"ЧЕЛЯБИНСК", "CHELQ", true}, Comparison{"ЧЧ", "4CH", true}, Comparison{"123CH5", "12345", false},
                      Comparison{"ZELTAR ЧЧЧЧЧЧЧЧЧЧЧЧЧЧЧЧЧЧЧ", "ZELTAR CHCHCH4CH", true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(AnswerbackKey, IsTheLatinCapitalsAndDigits) {
    // Whatever is neither letter nor digit vanishes without leaving a gap. In the Cyrillic line
    // below, Ъ gives nothing and Ё gives E.
    EXPECT_EQ(answerbackKey("12345 zeltar-host (b)"), "12345ZELTARHOSTB");
    EXPECT_EQ(answerbackKey("ЗЦЗЦ ДЕ МОСКВА Ъ Ё"), "ZCZCDEMOSKWAE");
}

}  // namespace
}  // namespace host::calls
