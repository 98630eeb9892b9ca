/*
 * Runs readCsv() over short texts and compares the records it gives. A record is either good, with
 * its fields and an empty fault, or faulty, with a fault and no fields. A fault does not end the
 * reading, so the records after it are checked too.
 */
#include "host/calls/csv_reader.h"

#include <gtest/gtest.h>

namespace host::calls {
namespace {

struct Expected {
    // Where the record begins, counted from 1; empty lines and line ends inside quotes count as
    // well.
    std::size_t line;
    std::vector<std::string> fields;
    std::string fault;  // a part of it; empty for a good record
};

struct Case {
    const char* what;
    std::string text;
    std::vector<Expected> records;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class CsvReading : public ::testing::TestWithParam<Case> {};

TEST_P(CsvReading, GivesEachRecordWithItsLine) {
    const Case& c = GetParam();
    const auto records = readCsv(c.text);
    // Has to stop the test on a difference, as the loop uses one index for both lists.
    ASSERT_EQ(records.size(), c.records.size()) << c.what;
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(std::string(c.what) + ", record " + std::to_string(i));
        EXPECT_EQ(records[i].line, c.records[i].line);
        if (c.records[i].fault.empty()) {
            EXPECT_EQ(records[i].fault, "");
            EXPECT_EQ(records[i].fields, c.records[i].fields);
        } else {
            EXPECT_NE(records[i].fault.find(c.records[i].fault), std::string::npos) << records[i].fault;
            EXPECT_TRUE(records[i].fields.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4180, CsvReading,
    ::testing::Values(
        Case{"plain fields", "a,b,c\n1,2,3\n", {{1, {"a", "b", "c"}, ""}, {2, {"1", "2", "3"}, ""}}},
        Case{"CR LF and no last line end", "a,b\r\nc,d", {{1, {"a", "b"}, ""}, {2, {"c", "d"}, ""}}},
        Case{"empty lines are no records", "\n\na\r\n\r\nb\n", {{3, {"a"}, ""}, {5, {"b"}, ""}}},
        Case{"empty fields, also the last", "a,,\n,b", {{1, {"a", "", ""}, ""}, {2, {"", "b"}, ""}}},
        Case{"a comma and a doubled quote in quotes", "\"x,y\",\"say \"\"hi\"\"\"\n",
             {{1, {"x,y", "say \"hi\""}, ""}}},
        Case{"a quoted line end: the next record's line counts it", "\"two\nlines\",b\nc\n",
             {{1, {"two\nlines", "b"}, ""}, {3, {"c"}, ""}}},
        Case{"a quoted empty field", "\"\",x\n", {{1, {"", "x"}, ""}}},
        Case{"a quote inside an unquoted field costs only its line", "a,b\"c,d\ne,f\n",
             {{1, {}, "does not begin with one"}, {2, {"e", "f"}, ""}}},
        Case{"text after a closing quote", "\"a\"b,c\nd\n", {{1, {}, "after the closing"}, {2, {"d"}, ""}}},
        Case{"a quote never closed: reading goes on at the next line", "a,\"open\nb,c\nd\n",
             {{1, {}, "not closed"}, {2, {"b", "c"}, ""}, {3, {"d"}, ""}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace host::calls
