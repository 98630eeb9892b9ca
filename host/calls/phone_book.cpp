/*
 * Turns CSV text into a list of entries plus an index from each capitalised name to its position
 * in that list. load() reads the file and hands its text to parse(), which insists on the header
 * record and then puts each later record through entryOf() and find() before storing it. A record
 * that fails adds one line to `problems` and leaves the book as it was. find() serves both the
 * duplicate check during parsing and later lookups, so both fold names the same way.
 */
#include "host/calls/phone_book.h"

#include "encoding/encoding.h"
#include "host/calls/capitals.h"
#include "host/calls/csv_reader.h"
#include "host/calls/dial_target.h"
#include "host/calls/field_text.h"
#include "host/calls/small_file.h"
#include "host/calls/text_table.h"

namespace host::calls {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool isHeader(const CsvRecord& record) {
    static constexpr std::string_view NAMES[] = {"name", "target", "answerback", "note"};
    // The header must have all four fields, though an entry may leave off the last two.
    if (!record.fault.empty() || record.fields.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        std::string field(withoutBlanksAround(record.fields[i]));
        // Only A to Z are folded, by adding 0x20: 'N' (0x4E) becomes 'n' (0x6E).
        for (char& c : field) c = char(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        if (field != NAMES[i]) return false;
    }
    return true;
}

// Why a record is no entry, or "" when it is one (filled into `entry`).
std::string entryOf(const CsvRecord& record, PhoneBookEntry& entry) {
    if (!record.fault.empty()) return record.fault;
    for (const auto& field : record.fields)
        if (encoding::firstMalformedUtf8(field)) return "the line is not UTF-8 text";
    if (record.fields.size() < 2 || record.fields.size() > 4)
        return std::to_string(record.fields.size()) + (record.fields.size() == 1 ? " field" : " fields") +
               ", where a line has " + std::string(PHONE_BOOK_HEADER);
    entry.name = std::string(withoutBlanksAround(record.fields[0]));
    entry.target = std::string(withoutBlanksAround(record.fields[1]));
    if (record.fields.size() > 2) entry.answerback = std::string(withoutBlanksAround(record.fields[2]));
    // A quoted field may hold a line end: the note is flattened here, while the name and the
    // answerback are refused for it below.
    if (record.fields.size() > 3) entry.note = onOneLine(record.fields[3]);
    entry.line = record.line;
    if (entry.name.empty()) return "no short name";
    if (entry.name.find_first_of("\r\n\t") != std::string::npos) return "the short name holds a line end or a tab";
    if (entry.answerback.find_first_of("\r\n\t") != std::string::npos)
        return "the answerback holds a line end or a tab";
    std::string error;
    // Only the verdict of parseAddress() counts here; the entry keeps its target as text.
    if (!parseAddress(entry.target, error)) return "the target of '" + entry.name + "': " + error;
    return {};
}

}  // namespace

PhoneBook PhoneBook::parse(std::string_view text, std::vector<std::string>& problems) {
    PhoneBook book;
    // Left in place, the mark would be part of the first field and the header would not match.
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) text.remove_prefix(BYTE_ORDER_MARK.size());
    const std::vector<CsvRecord> records = readCsv(text);
    if (records.empty() || !isHeader(records.front())) {
        problems.push_back("line " + std::to_string(records.empty() ? 1 : records.front().line) +
                           ": the first line must be the header " + std::string(PHONE_BOOK_HEADER) +
                           "; no entry was read");
        return book;
    }
    for (std::size_t i = 1; i < records.size(); ++i) {
        PhoneBookEntry entry;
        std::string why = entryOf(records[i], entry);
        if (why.empty())
            if (const PhoneBookEntry* earlier = book.find(entry.name))
                why = "the short name '" + entry.name + "' is already on line " + std::to_string(earlier->line);
        if (!why.empty()) {
            problems.push_back("line " + std::to_string(records[i].line) + ": " + why + "; skipped");
            continue;
        }
        // The size before push_back is the position the entry is about to take, and the name must
        // be read before the entry is moved from. Positions stay right when the vector grows,
        // where pointers would not.
        book.byName_.emplace(capitalsOf(entry.name), book.entries_.size());
        book.entries_.push_back(std::move(entry));
    }
    return book;
}

std::optional<PhoneBook> PhoneBook::load(const std::filesystem::path& file, std::vector<std::string>& problems,
                                         std::string& error) {
    const auto text = readSmallFile(file, PHONE_BOOK_MAX_BYTES, "the phone book", error);
    if (!text) return std::nullopt;
    return parse(*text, problems);
}

// The pointer reaches into entries_, so it must not outlive the book.
const PhoneBookEntry* PhoneBook::find(std::string_view name) const {
    const auto found = byName_.find(capitalsOf(withoutBlanksAround(name)));
    return found == byName_.end() ? nullptr : &entries_[found->second];
}

std::vector<std::string> phoneBookLines(const PhoneBook& book) {
    std::vector<std::vector<std::string>> rows{{"name", "target", "answerback", "note"}};
    for (const auto& e : book.entries()) rows.push_back({e.name, e.target, e.answerback, e.note});
    return alignedColumns(rows);
}

}  // namespace host::calls
