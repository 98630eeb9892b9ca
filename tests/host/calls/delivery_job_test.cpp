/*
 * Hands prepareSendJobs() pairs of destination and file, together with a phone book of one entry.
 * The outcome is all or nothing: either a job for each pair, in the order given, or no jobs and a
 * list of problems.
 */
#include <gtest/gtest.h>

#include "host/calls/delivery_job.h"
#include "tests/host/calls/temp_folder.h"

namespace host::calls {
namespace {

PhoneBook aBook() {
    std::vector<std::string> ignored;
    return PhoneBook::parse("name,target,answerback,note\noffice,12345,OFFIC,\n", ignored);
}

TEST(SendJobs, PreparesEachTelegramInTheOrderGiven) {
    testing::TempFolder folder;
    folder.write("one.txt", "Good morning\n");
    // A UTF-8 byte order mark in front and CR LF at the end: neither the mark nor the CR may reach
    // the text to be sent.
    folder.write("two.txt", "\xEF\xBB\xBFsecond\r\n");
    std::vector<std::string> problems;
    const auto jobs = prepareSendJobs({{"office", folder.path() / "one.txt"}, {"[::1]:1134", folder.path() / "two.txt"}},
                                      aBook(), problems);
    // The message is evaluated only on failure, so front() is not called on an empty list when all
    // went well.
    ASSERT_TRUE(jobs) << problems.front();
    ASSERT_EQ(jobs->size(), 2u);
    EXPECT_EQ((*jobs)[0].telegram, "one.txt");
    EXPECT_EQ((*jobs)[0].target.describe(), "office (number 12345)");
    EXPECT_EQ((*jobs)[0].target.answerback, "OFFIC");
    EXPECT_EQ((*jobs)[0].text, "GOOD MORNING\n");
    // The brackets keep the colons of an IPv6 address apart from the port and are not part of the
    // host.
    EXPECT_EQ((*jobs)[1].target.host, "::1");
    EXPECT_EQ((*jobs)[1].text, "SECOND\n");
}

// Every fault is named before any call; one bad telegram stops the run.
TEST(SendJobs, NamesEveryFaultAndPreparesNothing) {
    testing::TempFolder folder;
    folder.write("good.txt", "FINE\n");
    folder.write("euro.txt", "OK\nPRICE: 5\xE2\x82\xAC\n");
    std::vector<std::string> problems;
    const auto jobs = prepareSendJobs({{"office", folder.path() / "good.txt"},
                                       {"office", folder.path() / "euro.txt"},
                                       {"office", folder.path() / "missing.txt"},
                                       {"no such:place", folder.path() / "good.txt"},
                                       {"office", folder.path()}},
                                      aBook(), problems);
    EXPECT_FALSE(jobs);
    // Five pairs, four faults: the good telegram adds none, and the others are listed in the order
    // given.
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_NE(problems[0].find("euro.txt: characters the station cannot type: line 2, column 9"), std::string::npos)
        << problems[0];
    EXPECT_NE(problems[1].find("missing.txt cannot be read"), std::string::npos) << problems[1];
    EXPECT_NE(problems[2].find("the destination 'no such:place' cannot be dialled"), std::string::npos) << problems[2];
    EXPECT_NE(problems[3].find("is not a regular file"), std::string::npos) << problems[3];
}

}  // namespace
}  // namespace host::calls
