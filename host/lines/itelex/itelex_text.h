// A caller without packets, a person typing with a plain TCP client such as nc or telnet: the
// UTF-8 text it sends becomes codes for the station through the telegraph code's tables
// (Cyrillic letters in the Cyrillic register, small letters sent as capitals, a line end as
// carriage return and line feed), and the station's codes go back as UTF-8, read as an ITA2
// teleprinter reads them (the call turns the station's Cyrillic into Latin letters first).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::itelex {

class TextToCodes {
public:
    // Appends the codes for `bytes` to `codes`. A character split between two chunks waits for
    // the rest; a character the line cannot carry is left out.
    void feed(const uint8_t* bytes, std::size_t size, std::vector<uint8_t>& codes);

private:
    std::string pending_;        // the start of a character split by the chunk's end
    uint8_t txRegister_ = 0;     // the first letter goes out with its shift
    bool afterReturn_ = false;   // a line feed right after a carriage return is the same line end
};

// What a text caller has sent and the line has not yet printed, read ahead of the line's pace:
// so the caller's leaving is seen at once, and what it may keep waiting is bounded. The limit
// is about 10 minutes of line time (six to seven codes a second).
inline constexpr std::size_t TEXT_WAITING_LIMIT = 3600;  // characters

class TextBacklog {
public:
    explicit TextBacklog(std::size_t limit = TEXT_WAITING_LIMIT) : limit_(limit) {}
    // How many bytes may be taken in now: one byte is at most one character.
    std::size_t room() const { return limit_ - std::min(limit_, characters_); }
    bool full() const { return room() == 0; }
    bool empty() const { return bytes_.empty(); }
    std::size_t characters() const { return characters_; }
    void add(const uint8_t* bytes, std::size_t size);
    // Up to `most` bytes from the front (a character may be split: TextToCodes waits for its rest).
    std::string take(std::size_t most);
    void clear();

private:
    const std::size_t limit_;
    std::string bytes_;
    std::size_t characters_ = 0;  // UTF-8 sequences begun in bytes_
};

class CodesToText {
public:
    // The text of one ITA2 code: empty for a shift, a blank, the who-are-you and the figure
    // codes ITA2 leaves unassigned.
    std::string feed(uint8_t code);

private:
    bool figures_ = false;  // an ITA2 teleprinter starts in letters
};

}  // namespace host::itelex
