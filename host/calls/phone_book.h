// The phone book: short names for the stations an operator calls often. A CSV file (RFC 4180
// quoting, UTF-8) whose first line is the header
//     name,target,answerback,note
// and then one station per line: the short name, its number or HOST[:PORT][/EXT], the
// answerback it is expected to give (may be empty) and a note. The answerback and the note
// may be left off. A line that cannot be used (bad quoting, not UTF-8, too many fields, no
// name, a target that is neither a number nor a host, a name already taken) is named with its
// line number and skipped; the rest of the book stays usable. Short names are found whatever
// the case of their letters (Latin and Cyrillic).
#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::calls {

struct PhoneBookEntry {
    std::string name;        // blanks around it dropped
    std::string target;      // a number or HOST[:PORT][/EXT], blanks around it dropped
    std::string answerback;  // the expected one, "" when none is named
    std::string note;        // line ends in it become blanks
    std::size_t line = 0;    // where it stands in the file
};

inline constexpr std::string_view PHONE_BOOK_HEADER = "name,target,answerback,note";
inline constexpr std::size_t PHONE_BOOK_MAX_BYTES = 1 << 20;

class PhoneBook {
public:
    // The book in `text`; each line that was skipped, and why, in `problems` ("line 4: ...").
    // A text without the header line gives an empty book and says so.
    static PhoneBook parse(std::string_view text, std::vector<std::string>& problems);
    // The book in `file` (a regular file of at most PHONE_BOOK_MAX_BYTES); none with `error`
    // in words when it cannot be read at all.
    static std::optional<PhoneBook> load(const std::filesystem::path& file, std::vector<std::string>& problems,
                                         std::string& error);

    const PhoneBookEntry* find(std::string_view name) const;
    const std::vector<PhoneBookEntry>& entries() const { return entries_; }

private:
    std::vector<PhoneBookEntry> entries_;
    std::map<std::string, std::size_t, std::less<>> byName_;  // the name in capitals: its entry
};

// The book as a table for the screen: one line per entry, the columns aligned.
std::vector<std::string> phoneBookLines(const PhoneBook& book);

}  // namespace host::calls
