// What the operator asks the station to dial, read as the dial prompt, a script's `dial` and a
// telegram's destination read it: a short name of the phone book first, then a number on the
// network when it is all digits (looked up in the directory), else HOST[:PORT][/EXT] (port 134
// unless given, an extension of one or two digits or none, an IPv6 address in brackets:
// [::1]:134/7).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

class PhoneBook;

inline constexpr uint16_t ITELEX_PORT = 134;  // a station's port unless the target names one

struct DialTarget {
    enum class Kind { Number, Host };
    Kind kind = Kind::Host;
    uint32_t number = 0;        // Kind::Number
    std::string host;           // Kind::Host: a name or an address (an IPv6 one without brackets)
    uint16_t port = ITELEX_PORT;
    std::string extension;      // "" none, else one or two digits
    std::string shortName;      // the phone book's name it came from, "" when typed directly
    std::string answerback;     // the answerback the phone book expects, "" when none

    // For the operator: "number 12345", "host.example:134/7", "[::1]:134", with the short name
    // before it when there is one ("OFFICE (number 12345)").
    std::string describe() const;
};

// A number or HOST[:PORT][/EXT] (the phone book is not asked); none with `error` in words.
std::optional<DialTarget> parseAddress(std::string_view text, std::string& error);
// A short name of `book`, else what parseAddress reads. Blanks around the text are dropped.
std::optional<DialTarget> parseDialTarget(std::string_view text, const PhoneBook& book, std::string& error);

}  // namespace host::calls
