/*
 * Checks the folders telegrams pass through, on a real temporary drive. scan() reads the outbox,
 * resolves each first line through the phone book and hands out jobs; file() later moves the
 * telegram to SENT or FAILED according to its result and writes a report beside it. A telegram
 * that cannot become a job goes to FAILED during the scan itself. Each file must be handed out
 * once, and nothing already in a target folder may be overwritten.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "host/calls/outbox.h"
#include "host/calls/outbox_folders.h"
#include "host/calls/phone_book.h"
#include "tests/host/calls/temp_folder.h"

namespace host::calls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::chrono::system_clock::time_point NOW = std::chrono::sys_days{std::chrono::January / 4 / 2027} + 5h;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // The order of a directory iterator is unspecified, hence the sort: the lists can then be
    // compared as they stand.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class OutboxFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders must exist before a test places a telegram or scans.
        std::string error;
        ASSERT_TRUE(folders.ensure(error)) << error;
    }
    void place(const std::string& name, const std::string& content) { drive.write(std::string(OUTBOX_FOLDER) + "/" + name, content); }
    DeliveryReport reportFor(const DeliveryJob& job, DeliveryResult result) {
        DeliveryReport r;
        r.telegram = job.telegram;
        r.destination = job.target.describe();
        r.result = result;
        // Start and end are the same moment, since the tests here look at the result and the file
        // names, not at the times.
        r.start = r.end = NOW;
        return r;
    }

    testing::TempFolder drive;
    // Declared after drive because members are built in order of declaration and this one needs
    // the drive's path.
    OutboxFolders folders{drive.path()};
    std::vector<std::string> problems;
    PhoneBook book = [] {
        std::vector<std::string> ignored;
        return PhoneBook::parse("name,target,answerback,note\noffice,12345,OFFIC,\n", ignored);
    }();
};

TEST_F(OutboxFoldersTest, TakesTelegramsAndLeavesWorkFilesAlone) {
    place("greeting.txt", "office\nGood morning\n");
    place("second", "127.0.0.1:1134/7\r\nHELLO\n");
    // Names an editor or a copy in progress would leave behind: a leading dot, a trailing tilde,
    // or the ending .tmp in either case. They stay in the outbox without a problem being noted, as
    // does the subfolder.
    for (const char* ignored : {".hidden", "draft~", "copy.TMP", "partial.tmp"}) place(ignored, "office\nnot yet\n");
    fs::create_directory(folders.outbox() / "archive");
    const auto jobs = folders.scan(book, NOW, problems);
    // front() is evaluated only when the check fails, that is when the list has an entry; on an
    // empty list it would be undefined.
    EXPECT_TRUE(problems.empty()) << problems.front();
    for (const auto& job : jobs) EXPECT_TRUE(job.inOutbox);
    std::vector<std::string> names;
    for (const auto& job : jobs) names.push_back(job.telegram);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"greeting.txt", "second"}));
    // One telegram goes through the phone book, which adds the expected answerback; the other
    // names host, port and extension itself. In both the first line is the destination and is no
    // part of the text.
    for (const auto& job : jobs) {
        if (job.telegram == "greeting.txt") {
            EXPECT_EQ(job.target.answerback, "OFFIC");
            EXPECT_EQ(job.text, "GOOD MORNING\n");
        } else {
            EXPECT_EQ(job.target.host, "127.0.0.1");
            EXPECT_EQ(job.target.extension, "7");
        }
    }
    // Handed out and not filed yet: not handed out again.
    EXPECT_TRUE(folders.scan(book, NOW, problems).empty());
}

TEST_F(OutboxFoldersTest, MovesEachToSentOrFailedWithItsReport) {
    place("a.txt", "office\nONE\n");
    place("b.txt", "office\nTWO\n");
    auto jobs = folders.scan(book, NOW, problems);
    ASSERT_EQ(jobs.size(), 2u);
    std::string error;
    for (const auto& job : jobs) {
        const auto result = job.telegram == "a.txt" ? DeliveryResult::Delivered : DeliveryResult::Busy;
        ASSERT_TRUE(folders.file(reportFor(job, result), error)) << error;
    }
    EXPECT_TRUE(namesIn(folders.outbox()).empty());
    EXPECT_EQ(namesIn(folders.sent()), (std::vector<std::string>{"a.txt", "a.txt.report"}));
    EXPECT_EQ(namesIn(folders.failed()), (std::vector<std::string>{"b.txt", "b.txt.report"}));
    // The file moves as it was written, with its destination line and small letters. The capitals
    // exist only in the job's text.
    EXPECT_EQ(drive.read("SENT/a.txt"), "office\nONE\n");
    EXPECT_NE(drive.read("SENT/a.txt.report").find("Result: delivered (0)\n"), std::string::npos);
    EXPECT_NE(drive.read("FAILED/b.txt.report").find("Result: busy (10)\n"), std::string::npos);
}

// A telegram sent from elsewhere stays where it is; only its report goes to SENT or FAILED.
TEST_F(OutboxFoldersTest, WritesTheReportOfATelegramFromElsewhere) {
    // Built by hand and never scanned, so there is no file to move, only a name for the report.
    DeliveryJob job;
    job.telegram = "greeting.txt";
    std::string error;
    ASSERT_TRUE(folders.writeReport(reportFor(job, DeliveryResult::Delivered), error)) << error;
    ASSERT_TRUE(folders.writeReport(reportFor(job, DeliveryResult::Delivered), error)) << error;
    ASSERT_TRUE(folders.writeReport(reportFor(job, DeliveryResult::WrongStation), error)) << error;
    // The number follows the whole telegram name, giving greeting.txt-2.report, and each folder
    // counts for itself, so FAILED starts without one. The numbered name is listed first because
    // '-' sorts before '.'.
    EXPECT_EQ(namesIn(folders.sent()), (std::vector<std::string>{"greeting.txt-2.report", "greeting.txt.report"}));
    EXPECT_EQ(namesIn(folders.failed()), (std::vector<std::string>{"greeting.txt.report"}));
}

TEST_F(OutboxFoldersTest, ATakenNameInSentGetsTheNextFreeOne) {
    drive.write("SENT/a.txt", "an older telegram");
    drive.write("SENT/a-2.txt", "another");
    place("a.txt", "office\nNEW\n");
    const auto jobs = folders.scan(book, NOW, problems);
    ASSERT_EQ(jobs.size(), 1u);
    std::string error;
    const auto moved = folders.file(reportFor(jobs[0], DeliveryResult::Delivered), error);
    ASSERT_TRUE(moved) << error;
    // Here the number goes before the ending: a.txt and a-2.txt are taken, so a-3.txt is used. The
    // report takes the new name too, which keeps the pair together.
    EXPECT_EQ(moved->filename(), "a-3.txt");
    EXPECT_EQ(drive.read("SENT/a.txt"), "an older telegram");
    EXPECT_EQ(drive.read("SENT/a-2.txt"), "another");
    EXPECT_EQ(drive.read("SENT/a-3.txt"), "office\nNEW\n");
    EXPECT_TRUE(fs::exists(folders.sent() / "a-3.txt.report"));
}

TEST_F(OutboxFoldersTest, WhatCannotBeSentGoesToFailedAtOnceSayingWhy) {
    const struct {
        const char* name;
        const char* content;
        const char* why;
    } cases[] = {
        {"empty.txt", "", "the first line names no destination"},
        {"nowhere.txt", "no such place:99999999\nTEXT\n", "cannot be dialled"},
        {"euro.txt", "office\nPRICE 5 \xE2\x82\xAC\n", "line 1, column 9"},
        {"blank.txt", "office\n\n  \n", "the telegram has no text"},
    };
    for (const auto& c : cases) place(c.name, c.content);
    ASSERT_EQ(::symlink("/etc/hostname", (folders.outbox() / "link.txt").c_str()), 0);
    EXPECT_TRUE(folders.scan(book, NOW, problems).empty());
    // One problem for each case and one for the symbolic link, which is refused whatever it points
    // to.
    EXPECT_EQ(problems.size(), std::size(cases) + 1);
    EXPECT_TRUE(namesIn(folders.outbox()).empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drive.read(std::string("FAILED/") + c.name), c.content);
        const std::string report = drive.read(std::string("FAILED/") + c.name + ".report");
        EXPECT_NE(report.find("Result: bad input (2)\n"), std::string::npos) << report;
        EXPECT_NE(report.find(c.why), std::string::npos) << report;
    }
    EXPECT_TRUE(fs::is_symlink(folders.failed() / "link.txt"));  // moved as the link it is, not followed
}

}  // namespace
}  // namespace host::calls
