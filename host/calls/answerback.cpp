/*
 * Times a far end's answerback and matches it loosely against an expected text. heard() collects
 * the characters, and state(), deadline() and text() work from the same fields, so the times
 * passed in must not run backwards. For matching, readings() reduces both sides to capitals and
 * digits: the expected text becomes one key, the received text a set of positions that may have
 * been reached in that key.
 */
#include "host/calls/answerback.h"

#include <set>
#include <vector>

#include "encoding/encoding.h"
#include "host/calls/capitals.h"
#include "host/calls/latin_transliteration.h"

namespace host::calls {
namespace {

bool asciiLetterOrDigit(char32_t ch) { return (ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9'); }

// The ways one received character may read: none, one or (Ч) two.
std::vector<std::string> readings(char32_t ch) {
    ch = capitalOf(ch);
    // Must come before the Cyrillic lookup, which gives at most one reading. CH stands first
    // because answerbackKey() takes the first reading.
    if (ch == U'Ч') return {"CH", "4"};
    if (asciiLetterOrDigit(ch)) return {std::string(1, char(ch))};
    if (const auto latin = latinOfCyrillic(ch)) return {std::string(*latin)};
    return {};
}

}  // namespace

// A shift or a line end still restarts the quiet time, though it adds no character. Because
// state() is asked first, a code that comes after Complete or Missing changes nothing.
void AnswerbackReader::heard(Clock::time_point now, char32_t ch) {
    if (state(now) != State::Waiting) return;
    lastCode_ = now;
    if (ch == 0 || ch == U'\r' || ch == U'\n') return;
    characters_ += ch;
    full_ = characters_.size() >= MAX_CHARACTERS;
}

AnswerbackReader::State AnswerbackReader::state(Clock::time_point now) const {
    if (full_) return State::Complete;
    if (!lastCode_) return now - asked_ >= firstCodeWait_ ? State::Missing : State::Waiting;
    return now - *lastCode_ >= QUIET_END ? State::Complete : State::Waiting;
}

std::optional<AnswerbackReader::Clock::time_point> AnswerbackReader::deadline() const {
    if (full_) return std::nullopt;
    return lastCode_ ? *lastCode_ + QUIET_END : asked_ + firstCodeWait_;
}

std::string AnswerbackReader::text() const {
    std::string out;
    const auto first = characters_.find_first_not_of(U' ');
    if (first == std::u32string::npos) return out;
    const auto last = characters_.find_last_not_of(U' ');
    for (char32_t ch : characters_.substr(first, last - first + 1)) encoding::appendUtf8(out, ch);
    return out;
}

std::string answerbackKey(std::string_view text) {
    std::string key;
    for (char32_t ch : encoding::decodeUtf8(text)) {
        const auto ways = readings(ch);
        if (!ways.empty()) key += ways.front();
    }
    return key;
}

bool answerbackContains(std::string_view received, std::string_view expected) {
    const std::string want = answerbackKey(expected);
    if (want.empty()) return true;
    // How far into `want` each reading of the received text so far can have come, the match
    // starting anywhere (also inside a two-letter reading).
    std::set<std::size_t> reached{0};
    auto follow = [&](std::size_t at, std::string_view piece) -> std::optional<std::size_t> {
        for (char c : piece) {
            // The key may end inside a reading: an expected C is found in a received Ч.
            if (at == want.size()) return at;
            if (want[at] != c) return std::nullopt;
            ++at;
        }
        return at;
    };
    // Several positions are kept at once because Ч reads two ways. With HE expected and ЧЕ
    // received, Ч leaves {0, 1} (the H inside CH), then Е moves 1 to 2, the key's length, and the
    // text matches.
    for (char32_t ch : encoding::decodeUtf8(received)) {
        const auto ways = readings(ch);
        if (ways.empty()) continue;  // blanks and punctuation are not compared
        std::set<std::size_t> next{0};
        for (const std::string& way : ways) {
            for (std::size_t at : reached)
                if (const auto to = follow(at, way)) next.insert(*to);
            for (std::size_t from = 1; from < way.size(); ++from)
                if (const auto to = follow(0, std::string_view(way).substr(from))) next.insert(*to);
        }
        if (next.count(want.size())) return true;
        reached = std::move(next);
    }
    return false;
}

}  // namespace host::calls
