/*
 * Follows a call record to its line in CALLS.TSV: first as the text callLogLine() makes of it,
 * then through CallLog::append() into a real file. The file tests work in temporary folders and
 * compare the whole content, so a second header or a lost line would show. A failed append returns
 * false and puts its reason in `error`.
 */
#include "host/calls/call_log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/host/calls/temp_folder.h"

namespace host::calls {
namespace {

using namespace std::chrono_literals;

// Keeps empty fields, also at the end: n tabs give n + 1 fields, so a missing column cannot pass
// for an empty one.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const auto tab = line.find('\t', from);
        // For the last field `tab` is npos; the length is then larger than what is left, and
        // substr() stops at the end of the line.
        fields.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) return fields;
        from = tab + 1;
    }
}

CallRecord aCall() {
    CallRecord call;
    // The fraction is cut off in the log: 7.8 seconds are written as 07.
    call.start = std::chrono::sys_days{std::chrono::January / 4 / 2027} + 5h + 6min + 7s + 800ms;
    call.direction = CallDirection::Out;
    call.number = 12345;
    call.host = "telex.example.org";
    call.port = 134;
    call.extension = "07";
    call.software = "ZELTAR";
    call.answerbacks = {"12345 OFFIC D", "12345 OFFIC D"};
    // Unlike the start time this is not cut: 61.5 seconds are written as 62.
    call.duration = 61500ms;
    call.codesSent = 420;
    call.codesReceived = 38;
    call.ending = CallEnding::Here;
    return call;
}

TEST(CallLogLine, HasOneFieldPerColumnInTheHeadersOrder) {
    const std::string header = callLogHeader();
    EXPECT_EQ(header, "start_utc\tdirection\tnumber\thost\tport\textension\tsoftware\tanswerbacks\tduration_s\t"
                      "codes_sent\tcodes_received\tended\treason\n");
    // The empty reason still has its tab before the line end, so the number of columns stays the
    // same.
    EXPECT_EQ(callLogLine(aCall()), "2027-01-04T05:06:07Z\tout\t12345\ttelex.example.org\t134\t07\tZELTAR\t"
                                    "12345 OFFIC D | 12345 OFFIC D\t62\t420\t38\there\t\n");
}

TEST(CallLogLine, TabsAndLineEndsInsideAFieldBecomeBlanks) {
    CallRecord call = aCall();
    call.direction = CallDirection::In;
    // A number that is not known must give an empty field, not a 0.
    call.number.reset();
    // Each of these characters becomes a blank of its own, so CR LF leaves two blanks between
    // "soft" and "ware".
    call.software = "evil\tsoft\r\nware";
    call.answerbacks = {"A\nB"};
    call.ending = CallEnding::Rejected;
    call.reason = "the far station is busy\t(occ)\n";
    const std::string line = callLogLine(call);
    ASSERT_EQ(line.back(), '\n');
    // The first line end found is also the last character, so there is no other in the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per call";
    // The line end is taken off first, or it would stick to the last field, the reason.
    const auto fields = splitTabs(line.substr(0, line.size() - 1));
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(fields[1], "in");
    EXPECT_EQ(fields[2], "") << "no number known";
    EXPECT_EQ(fields[6], "evil soft  ware");
    EXPECT_EQ(fields[7], "A B");
    EXPECT_EQ(fields[11], "rejected");
    EXPECT_EQ(fields[12], "the far station is busy (occ) ");
}

// These words go into a file that is only added to, so changing one would make new lines disagree
// with those already written.
TEST(CallLogLine, NamesEveryEnding) {
    const std::pair<CallEnding, const char*> words[] = {
        {CallEnding::Here, "here"},         {CallEnding::FarEnd, "far-end"},  {CallEnding::Rejected, "rejected"},
        {CallEnding::TurnedAway, "turned-away"}, {CallEnding::Lost, "lost"}, {CallEnding::TimedOut, "timed-out"},
        {CallEnding::Unreachable, "unreachable"}, {CallEnding::Malformed, "malformed"}};
    for (const auto& [ending, word] : words) EXPECT_EQ(callEndingWord(ending), word);
}

TEST(CallLogFile, IsCreatedWithItsHeaderAndThenOnlyAppendedTo) {
    testing::TempFolder folder;
    const CallLog log(folder.path());
    std::string error;
    ASSERT_TRUE(log.append(aCall(), error)) << error;
    CallRecord second = aCall();
    second.direction = CallDirection::In;
    ASSERT_TRUE(log.append(second, error)) << error;
    EXPECT_EQ(folder.read("CALLS.TSV"), callLogHeader() + callLogLine(aCall()) + callLogLine(second));
}

TEST(CallLogFile, AnEmptyFileGetsTheHeaderAndAFileWithLinesKeepsThem) {
    testing::TempFolder folder;
    folder.write("CALLS.TSV", "");
    const CallLog log(folder.path());
    std::string error;
    ASSERT_TRUE(log.append(aCall(), error)) << error;
    EXPECT_EQ(folder.read("CALLS.TSV"), callLogHeader() + callLogLine(aCall()));

    // Only an empty or absent file gets the header: what is already there is kept as it is, even
    // if its first line is no header.
    folder.write("CALLS.TSV", "earlier lines\n");
    ASSERT_TRUE(log.append(aCall(), error)) << error;
    EXPECT_EQ(folder.read("CALLS.TSV"), "earlier lines\n" + callLogLine(aCall()));
}

TEST(CallLogFile, FollowsNoLinkOutOfTheFolderAndSaysWhy) {
    testing::TempFolder folder, elsewhere;
    elsewhere.write("target", "untouched\n");
    // The log's name now leads to a file in another folder. The append has to fail, and the target
    // must keep its bytes.
    std::filesystem::create_symlink(elsewhere.path() / "target", folder.path() / "CALLS.TSV");
    const CallLog log(folder.path());
    std::string error;
    EXPECT_FALSE(log.append(aCall(), error));
    EXPECT_NE(error.find("CALLS.TSV cannot be opened"), std::string::npos) << error;
    EXPECT_EQ(elsewhere.read("target"), "untouched\n");

    testing::TempFolder withFolder;
    // A folder under the log's name cannot be opened for writing either, and the error names it.
    std::filesystem::create_directory(withFolder.path() / "CALLS.TSV");
    EXPECT_FALSE(CallLog(withFolder.path()).append(aCall(), error));
    EXPECT_NE(error.find("CALLS.TSV"), std::string::npos) << error;
}

}  // namespace
}  // namespace host::calls
