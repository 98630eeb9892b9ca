// A caller without packets, a person typing with a plain TCP client such as nc or telnet: the
// UTF-8 text it sends becomes codes for the station through the telegraph code's tables
// (Cyrillic letters in the Cyrillic register, small letters sent as capitals, a line end as
// carriage return and line feed), and the station's codes go back as UTF-8, read as an ITA2
// teleprinter reads them (the call turns the station's Cyrillic into Latin letters first).
#pragma once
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

class CodesToText {
public:
    // The text of one ITA2 code: empty for a shift, a blank, the who-are-you and the figure
    // codes ITA2 leaves unassigned.
    std::string feed(uint8_t code);

private:
    bool figures_ = false;  // an ITA2 teleprinter starts in letters
};

}  // namespace host::itelex
