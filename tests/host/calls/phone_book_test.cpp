/*
 * Checks reading the phone book from CSV, looking names up and showing the table. parse() skips a
 * bad line, adds a problem that names its line number, and carries on, so one mistake does not
 * cost the rest of the book; a wrong header is the exception and leaves the book empty. load()
 * puts checks on the file in front of that and reports through a separate error string. find()
 * returns null for an unknown name.
 */
#include "host/calls/phone_book.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/host/calls/temp_folder.h"

namespace host::calls {
namespace {

// Looks for a part of a problem, so the tests depend on the line number and the reason but not on
// the full wording.
bool mentions(const std::vector<std::string>& problems, const std::string& text) {
    for (const auto& p : problems)
        if (p.find(text) != std::string::npos) return true;
    return false;
}

TEST(PhoneBook, ReadsEntriesAndNamesEachBadLineByItsNumber) {
    const std::string text =
        "\xEF\xBB\xBFName,Target,Answerback,Note\r\n"
        "office,12345,12345 OFFIC D,\"main office, second floor\"\r\n"
        "club, club.example.org:1234/7 ,,\r\n"
        "bad\"quote,1,,\r\n"
        "nohost,\"a b\",,\r\n"
        ",11,,\r\n"
        "Office,222,,\r\n"
        "too,many,fields,in,here\r\n"
        "multi,[::1],,\"one\ntwo\"\r\n"
        "\xFF\xFE,1,,\r\n"
        "short,99\r\n"
        "Москва,77777,МОСКВА,\r\n";
    std::vector<std::string> problems;
    const PhoneBook book = PhoneBook::parse(text, problems);

    ASSERT_EQ(book.entries().size(), 5u);
    const PhoneBookEntry* office = book.find("OFFICE");
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->target, "12345");
    EXPECT_EQ(office->answerback, "12345 OFFIC D");
    EXPECT_EQ(office->note, "main office, second floor");
    EXPECT_EQ(office->line, 2u);
    ASSERT_NE(book.find(" club "), nullptr);
    EXPECT_EQ(book.find("club")->target, "club.example.org:1234/7");
    ASSERT_NE(book.find("multi"), nullptr);
    EXPECT_EQ(book.find("multi")->note, "one two") << "a note's line ends become blanks";
    EXPECT_EQ(book.find("short")->answerback, "");
    ASSERT_NE(book.find("москва"), nullptr) << "Cyrillic names are found whatever their case";
    EXPECT_EQ(book.find("nosuch"), nullptr);

    EXPECT_TRUE(mentions(problems, "line 4: a double quote inside a field")) << ::testing::PrintToString(problems);
    EXPECT_TRUE(mentions(problems, "line 5: the target of 'nohost'"));
    EXPECT_TRUE(mentions(problems, "line 6: no short name"));
    EXPECT_TRUE(mentions(problems, "line 7: the short name 'Office' is already on line 2"));
    EXPECT_TRUE(mentions(problems, "line 8: 5 fields"));
    EXPECT_TRUE(mentions(problems, "line 11: the line is not UTF-8"));
    EXPECT_EQ(problems.size(), 6u) << ::testing::PrintToString(problems);
}

TEST(PhoneBook, NameWithALineEndIsSkippedButItsNoteKeepsOneLine) {
    std::vector<std::string> problems;
    // A record is named by the line it starts on, here 2. In the note CR and LF each become a
    // blank, so "x", CR, LF, "y" is kept with two blanks between.
    const PhoneBook book = PhoneBook::parse("name,target,answerback,note\n\"a\nb\",1,,\nc,2,,\"x\r\ny\"\n", problems);
    ASSERT_EQ(book.entries().size(), 1u);
    EXPECT_EQ(book.entries()[0].note, "x  y");
    EXPECT_TRUE(mentions(problems, "line 2: the short name holds a line end"));
}

TEST(PhoneBook, WithoutTheHeaderNothingIsRead) {
    // An empty text, a book without its header and a header that lacks a column all end with the
    // same single problem.
    for (const char* text : {"", "office,12345,,\n", "name,target,note\nx,1,\n"}) {
        std::vector<std::string> problems;
        const PhoneBook book = PhoneBook::parse(text, problems);
        EXPECT_TRUE(book.entries().empty()) << text;
        ASSERT_EQ(problems.size(), 1u) << text;
        EXPECT_NE(problems[0].find("line 1: the first line must be the header name,target,answerback,note"),
                  std::string::npos)
            << problems[0];
    }
}

TEST(PhoneBook, ManyBadQuotesCostOnlyTheirLines) {
    std::string text = "name,target,answerback,note\n";
    for (int i = 0; i < 20000; ++i) text += "\"x" + std::to_string(i) + ",1,,\n";
    text += "last,2,,\n";
    std::vector<std::string> problems;
    const PhoneBook book = PhoneBook::parse(text, problems);
    EXPECT_EQ(problems.size(), 20000u);
    ASSERT_EQ(book.entries().size(), 1u);
    EXPECT_EQ(book.entries()[0].line, 20002u);
}

TEST(PhoneBookFile, LoadsARegularFileAndRefusesWhatIsNone) {
    testing::TempFolder folder;
    folder.write("book.csv", "name,target,answerback,note\nhome,127.0.0.1:1340,,\n");
    std::vector<std::string> problems;
    std::string error;
    const auto book = PhoneBook::load(folder.path() / "book.csv", problems, error);
    ASSERT_TRUE(book) << error;
    EXPECT_NE(book->find("home"), nullptr);

    EXPECT_FALSE(PhoneBook::load(folder.path() / "missing.csv", problems, error));
    EXPECT_NE(error.find("missing.csv cannot be read: No such file"), std::string::npos) << error;

    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // a load that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(PhoneBook::load(folder.path() / "fifo", problems, error)) << "a FIFO is refused, not waited on";
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;

    // One byte over the limit, the smallest size that must be refused.
    folder.write("big.csv", std::string(PHONE_BOOK_MAX_BYTES + 1, '\n'));
    EXPECT_FALSE(PhoneBook::load(folder.path() / "big.csv", problems, error));
    EXPECT_NE(error.find("is larger than"), std::string::npos) << error;
}

TEST(PhoneBook, ShowsAsAlignedTable) {
    std::vector<std::string> problems;
    const PhoneBook book = PhoneBook::parse("name,target,answerback,note\nдом,1,,first\nclub,host:2,CLUB D,\n", problems);
    // Widths count characters, not bytes: "дом" has three letters in six bytes and is padded like
    // a three-letter Latin word. Rows keep the order of the book, and blanks at a row's end are
    // dropped.
    EXPECT_EQ(phoneBookLines(book), (std::vector<std::string>{
                                        "name  target  answerback  note",
                                        "дом   1                   first",
                                        "club  host:2  CLUB D",
                                    }));
}

}  // namespace
}  // namespace host::calls
