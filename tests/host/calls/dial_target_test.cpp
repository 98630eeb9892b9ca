/*
 * Feeds parseDialTarget() the forms an operator can type: a phone book name, a number, or a host
 * with optional port and digits after a slash. A table runs through one parameterised test, which
 * compares either the description of the target read or a part of the error. A separate test
 * checks which answerback the target carries.
 */
#include "host/calls/dial_target.h"

#include <gtest/gtest.h>

#include "host/calls/phone_book.h"

namespace host::calls {
namespace {

struct Case {
    const char* typed;
    const char* read;  // describe(), or "" when refused
    const char* error;  // a part of the error when refused
};

// GoogleTest finds this through the namespace of Case and shows the typed text when a case fails,
// instead of the raw bytes of three pointers.
void PrintTo(const Case& c, std::ostream* out) { *out << "'" << c.typed << "'"; }

class DialTargets : public ::testing::TestWithParam<Case> {
protected:
    // The entry named 777 could also be read as a number; it is there to show that a name in the
    // book wins. Problems found while parsing are dropped.
    static PhoneBook book() {
        std::vector<std::string> problems;
        return PhoneBook::parse(
            "name,target,answerback,note\n"
            "office,12345,OFFIC,\n"
            "loop,[::1]:1340/07,,\n"
            "777,localhost/1,,a name of digits comes first\n",
            problems);
    }
};

TEST_P(DialTargets, ReadsWhatTheOperatorTyped) {
    const Case& c = GetParam();
    std::string error;
    // The book is a temporary that ends with this statement, so the target has to stand without it
    // when it is described below.
    const auto target = parseDialTarget(c.typed, book(), error);
    if (*c.read) {
        ASSERT_TRUE(target) << c.typed << ": " << error;
        EXPECT_EQ(target->describe(), c.read) << c.typed;
    } else {
        ASSERT_FALSE(target) << c.typed << " read as " << target->describe();
        EXPECT_NE(error.find(c.error), std::string::npos) << c.typed << ": " << error;
    }
}

// 4294967295 is the largest number that fits 32 bits, and one more is refused. A host without a
// port gets 134. A bare "::1" is refused because its colons could not be told from the one before
// a port. The digits after the slash keep their zeros, as "00" shows. Tests are named by index,
// since GoogleTest allows no punctuation in a name.
INSTANTIATE_TEST_SUITE_P(
    Forms, DialTargets,
    ::testing::Values(
        Case{"office", "office (number 12345)", ""}, Case{" OFFICE ", "office (number 12345)", ""},
        Case{"loop", "loop ([::1]:1340/07)", ""}, Case{"777", "777 (localhost:134/1)", ""},
        Case{"12345", "number 12345", ""}, Case{"4294967295", "number 4294967295", ""},
        Case{"telex.example.org", "telex.example.org:134", ""}, Case{"telex.example.org:1234", "telex.example.org:1234", ""},
        Case{"host/7", "host:134/7", ""}, Case{"host:99/00", "host:99/00", ""}, Case{"127.0.0.1", "127.0.0.1:134", ""},
        Case{"[::1]", "[::1]:134", ""}, Case{"[::1]:8134/12", "[::1]:8134/12", ""},
        Case{"", "", "nothing to dial"}, Case{"   ", "", "nothing to dial"},
        Case{"4294967296", "", "too large"}, Case{"host:0", "", "from 1 to 65535"}, Case{"host:65536", "", "from 1 to 65535"},
        Case{"host:", "", "from 1 to 65535"}, Case{"host:x", "", "from 1 to 65535"}, Case{":134", "", "names no host"},
        Case{"host/", "", "one or two digits"}, Case{"host/123", "", "one or two digits"}, Case{"host/a", "", "one or two digits"},
        Case{"::1", "", "in brackets"}, Case{"[::1", "", "does not close"}, Case{"[::1]x", "", "text after the bracket"},
        Case{"[host]:134", "", "IPv6 address"}, Case{"JOHN SMITH", "", "no host name"}, Case{"a/b/1", "", "one or two digits"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DialTarget, KeepsThePhoneBooksExpectedAnswerback) {
    std::vector<std::string> problems;
    const PhoneBook book = PhoneBook::parse("name,target,answerback,note\noffice,12345,OFFIC D,\n", problems);
    std::string error;
    const auto target = parseDialTarget("office", book, error);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, DialTarget::Kind::Number);
    EXPECT_EQ(target->number, 12345u);
    EXPECT_EQ(target->answerback, "OFFIC D");
    // The same number as the book's entry, yet without its answerback: the book is searched by
    // name, not by number.
    const auto typed = parseDialTarget("12345", book, error);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->answerback, "") << "a number typed directly expects nothing";
    EXPECT_EQ(typed->shortName, "");
}

}  // namespace
}  // namespace host::calls
