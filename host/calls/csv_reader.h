// Comma-separated values as RFC 4180 writes them: fields separated by commas, records by line
// ends (CR LF or LF), a field in double quotes may hold commas, line ends and doubled quotes
// (up to MAX_QUOTED_LINE_ENDS line ends and MAX_QUOTED_BYTES bytes: a quote left open longer
// is taken as never closed).
// Each record carries the line it starts on; a record that breaks the rules carries the fault
// in words instead of its fields, and reading goes on with the line after the one it began on,
// so one bad line costs only itself. Empty lines are no records.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host::calls {

inline constexpr std::size_t MAX_QUOTED_LINE_ENDS = 8, MAX_QUOTED_BYTES = 4096;

struct CsvRecord {
    std::size_t line = 0;             // where it starts, from 1
    std::vector<std::string> fields;  // as written, quotes taken off
    std::string fault;                // empty for a good record
};

std::vector<CsvRecord> readCsv(std::string_view text);

}  // namespace host::calls
