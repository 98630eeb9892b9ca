// The far end's answerback, as a delivery waits for it after asking who-are-you, and the check
// that it names the station the phone book expects.
//
// AnswerbackReader: the answerback has ended 2 s after its last code, or at 20 characters (the
// carriage return and line feed that open it do not count); when no code at all comes within
// the first wait, there is none. It is told each code heard and what time it is; it keeps no
// clock.
//
// answerbackContains: letters and digits only are compared, capitals and small letters alike,
// and Cyrillic in the Latin telegraph transliteration an ITA2 far end sends (ЧЕЛЯБИНСК is
// found in "CHELQBINSK"). The station shows an ITA2 far end's digit 4 as Ч, which shares its
// code, so a Ч received stands for either 4 or CH.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

class AnswerbackReader {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds QUIET_END{2};
    static constexpr std::size_t MAX_CHARACTERS = 20;
    static constexpr std::chrono::seconds FIRST_CODE_WAIT{10};

    enum class State { Waiting, Complete, Missing };

    // The who-are-you went out at `asked` (for a delivery: once its echo came back).
    explicit AnswerbackReader(Clock::time_point asked, Clock::duration firstCodeWait = FIRST_CODE_WAIT)
        : asked_(asked), firstCodeWait_(firstCodeWait) {}

    // A code heard at `now`, with the character it printed (0 for a shift and other codes
    // that print nothing). Codes after the answerback has ended are not taken.
    void heard(Clock::time_point now, char32_t ch);
    State state(Clock::time_point now) const;
    // When the state changes if no further code comes; none once it has ended.
    std::optional<Clock::time_point> deadline() const;
    // What came, UTF-8, without the line ends and the blanks around it.
    std::string text() const;

private:
    Clock::time_point asked_;
    Clock::duration firstCodeWait_;
    std::optional<Clock::time_point> lastCode_;
    std::u32string characters_;
    bool full_ = false;
};

// The letters and digits of `text` as compared: capitals, Cyrillic in Latin letters.
std::string answerbackKey(std::string_view text);
// Whether the received answerback contains the expected one (an empty expectation: always).
bool answerbackContains(std::string_view received, std::string_view expected);

}  // namespace host::calls
