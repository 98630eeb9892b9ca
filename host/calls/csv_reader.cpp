#include "host/calls/csv_reader.h"

namespace host::calls {
namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::vector<CsvRecord> all() {
        std::vector<CsvRecord> records;
        while (at_ < text_.size()) {
            if (atLineEnd()) {  // an empty line
                skipLineEnd();
                continue;
            }
            records.push_back(record());
        }
        return records;
    }

private:
    bool atLineEnd() const { return text_[at_] == '\n' || text_[at_] == '\r'; }

    void skipLineEnd() {
        if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++at_;
        ++at_;
        ++line_;
    }

    // Past the end of the physical line that starts at `from` (whose number is `lineOfFrom`).
    void resumeAfterLine(std::size_t from, std::size_t lineOfFrom) {
        at_ = from;
        line_ = lineOfFrom;
        while (at_ < text_.size() && !atLineEnd()) ++at_;
        if (at_ < text_.size()) skipLineEnd();
    }

    CsvRecord record() {
        const std::size_t start = at_, startLine = line_;
        CsvRecord r;
        r.line = startLine;
        while (true) {
            std::string field;
            std::string fault = text_[at_] == '"' ? quoted(field) : unquoted(field);
            if (!fault.empty()) {
                // A bad record costs only the line it began on: what a quote took in after it is
                // read again as lines of their own.
                resumeAfterLine(start, startLine);
                r.fields.clear();
                r.fault = fault;
                return r;
            }
            r.fields.push_back(std::move(field));
            if (at_ >= text_.size()) return r;
            if (text_[at_] == ',') {
                ++at_;
                if (at_ >= text_.size() || atLineEnd()) {  // a last, empty field
                    r.fields.emplace_back();
                    if (at_ < text_.size()) skipLineEnd();
                    return r;
                }
                continue;
            }
            skipLineEnd();
            return r;
        }
    }

    std::string unquoted(std::string& field) {
        while (at_ < text_.size() && text_[at_] != ',' && !atLineEnd()) {
            if (text_[at_] == '"') return "a double quote inside a field that does not begin with one";
            field += text_[at_++];
        }
        return {};
    }

    std::string quoted(std::string& field) {
        ++at_;
        const std::size_t firstLine = line_;
        while (true) {
            // A quote not closed soon is taken as never closed: each bad line then costs a
            // bounded look ahead, however many there are.
            if (at_ >= text_.size() || field.size() > MAX_QUOTED_BYTES || line_ - firstLine > MAX_QUOTED_LINE_ENDS)
                return std::string(UNCLOSED);
            const char c = text_[at_];
            if (c == '"') {
                if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
                    field += '"';
                    at_ += 2;
                    continue;
                }
                ++at_;
                if (at_ < text_.size() && text_[at_] != ',' && !atLineEnd())
                    return "text after the closing double quote of a field";
                return {};
            }
            if (c == '\n' || (c == '\r' && !(at_ + 1 < text_.size() && text_[at_ + 1] == '\n'))) ++line_;
            field += c;
            ++at_;
        }
    }

    static constexpr std::string_view UNCLOSED = "a double quote that is not closed";
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

}  // namespace

std::vector<CsvRecord> readCsv(std::string_view text) { return Reader(text).all(); }

}  // namespace host::calls
