/*
 * Checks the parts around a delivery that need no line: the status and words of each result, the
 * text of reports and received calls, the file names made for them, the reading of outbox
 * telegrams and the writing of new files. Nearly all of it compares fixed input with the exact
 * output, so a change of wording or layout fails here. Only the test of new files touches the
 * disk, in temporary folders.
 */
#include <gtest/gtest.h>

#include "host/calls/delivery_report.h"
#include "host/calls/delivery_result.h"
#include "host/calls/new_file.h"
#include "host/calls/outbox.h"
#include "host/calls/received_call.h"
#include "tests/host/calls/temp_folder.h"

namespace host::calls {
namespace {

using namespace std::chrono_literals;

// 2027-01-04 05:06:07 UTC. Month, day, hour, minute and second all differ, so two fields swapped
// in an output would show.
const std::chrono::system_clock::time_point START = std::chrono::sys_days{std::chrono::January / 4 / 2027} + 5h + 6min + 7s;

// Only Busy and Absent are worth another call. The other failures are final, among them
// WrongStation and NoAnswerback, where a station was reached.
TEST(DeliveryResult, EachHasItsStatusAndWords) {
    const struct {
        DeliveryResult result;
        int status;
        const char* words;
        bool retry;
    } cases[] = {
        {DeliveryResult::Delivered, 0, "delivered", false},       {DeliveryResult::Busy, 10, "busy", true},
        {DeliveryResult::Absent, 11, "absent or not found", true}, {DeliveryResult::WrongStation, 12, "wrong station", false},
        {DeliveryResult::NoAnswerback, 13, "no answerback", false}, {DeliveryResult::Failed, 14, "failed", false},
        {DeliveryResult::BadInput, 2, "bad input", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exitStatus(c.result), c.status) << c.words;
        EXPECT_EQ(resultWords(c.result), c.words);
        EXPECT_EQ(worthRetrying(c.result), c.retry) << c.words;
    }
}

// The order of the deliveries decides, not the size of the status: Busy before WrongStation gives
// 10, and Failed before Busy gives 14 although 10 is smaller. A run without deliveries ends with
// 0.
TEST(DeliveryResult, ARunEndsWithTheStatusOfTheFirstNotDelivered) {
    using R = DeliveryResult;
    EXPECT_EQ(runStatus({}), 0);
    EXPECT_EQ(runStatus({R::Delivered, R::Delivered}), 0);
    EXPECT_EQ(runStatus({R::Delivered, R::Busy, R::WrongStation}), 10);
    EXPECT_EQ(runStatus({R::Failed, R::Busy}), 14);
}

// A delivered telegram with all its fields known. Detail and proof are left as they are by
// default, which gives a report without a Detail line and with "Proof: yes". The end, 95 s after
// 05:06:07, reads 05:07:42.
DeliveryReport aReport() {
    DeliveryReport r;
    r.telegram = "greeting.txt";
    r.destination = "office (number 12345)";
    r.result = DeliveryResult::Delivered;
    r.software = "i-Telex 0027";
    r.answerbackBefore = "12345 OFFIC D";
    r.answerbackAfter = "12345 OFFIC D";
    r.start = START;
    r.end = START + 95s;
    r.codesSent = 512;
    r.steps = {{START, "dialled number 12345"}, {START + 2s, "connected (i-Telex 0027)"},
               {START + 3s, "asked who-are-you"}, {START + 6s, "answerback: 12345 OFFIC D"}};
    return r;
}

TEST(DeliveryReport, WritesEveryFieldOnALineOfItsOwn) {
    EXPECT_EQ(formatDeliveryReport(aReport()),
              "Telegram: greeting.txt\n"
              "Destination: office (number 12345)\n"
              "Result: delivered (0)\n"
              "Far end software: i-Telex 0027\n"
              "Answerback before: 12345 OFFIC D\n"
              "Answerback after: 12345 OFFIC D\n"
              "Proof: yes\n"
              "Start: 2027-01-04T05:06:07Z\n"
              "End: 2027-01-04T05:07:42Z\n"
              "Codes sent: 512\n"
              "Steps:\n"
              "  2027-01-04T05:06:07Z dialled number 12345\n"
              "  2027-01-04T05:06:09Z connected (i-Telex 0027)\n"
              "  2027-01-04T05:06:10Z asked who-are-you\n"
              "  2027-01-04T05:06:13Z answerback: 12345 OFFIC D\n");
    // The summary is a single line and has no line end of its own.
    EXPECT_EQ(deliverySummary(aReport()),
              "greeting.txt to office (number 12345): delivered (0); answerback before: 12345 OFFIC D, after: 12345 OFFIC D");
}

TEST(DeliveryReport, SaysWhatIsMissingAndKeepsEachFieldOnOneLine) {
    DeliveryReport r = aReport();
    r.result = DeliveryResult::WrongStation;
    // The line break inside the detail has to come out as a blank. Left in, it would split the
    // field and break the form of one field to a line.
    r.detail = "the answerback \"999 OTHER\"\ndoes not contain \"OFFIC\"";
    r.answerbackBefore = "999 OTHER";
    // An answerback that never came is still listed, as "(none)", so the reader sees that it is
    // missing.
    r.answerbackAfter.reset();
    r.proof = "no: nothing was sent";
    const std::string text = formatDeliveryReport(r);
    EXPECT_NE(text.find("Result: wrong station (12)\nDetail: the answerback \"999 OTHER\" does not contain \"OFFIC\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Answerback after: (none)\nProof: no: nothing was sent\n"), std::string::npos) << text;
    // The ending is added to the whole name, so the telegram's own ".txt" stays.
    EXPECT_EQ(reportFileName("greeting.txt"), "greeting.txt.report");
}

TEST(ReceivedCall, IsNamedByItsStartAndTheFarEnd) {
    ReceivedCall call;
    // The fraction is cut, not rounded: 7.9 s still gives 07 in the name.
    call.start = START + 900ms;
    call.number = 12345;
    call.address = "192.0.2.7:134";
    EXPECT_EQ(receivedFileName(call), "20270104T050607Z-12345.txt");
    call.number.reset();
    // Without a number the address names the caller, and its port is left off.
    EXPECT_EQ(receivedFileName(call), "20270104T050607Z-192.0.2.7.txt");
    call.address = "[::1]:4000";
    // Brackets and port go, and each colon of "::1" becomes an underscore, which gives "__1".
    EXPECT_EQ(receivedFileName(call), "20270104T050607Z-__1.txt");
    call.address = "../../x/y:1";
    // The slashes and the leading dot become underscores while the later dots stay, so an address
    // cannot lead out of the folder.
    EXPECT_EQ(receivedFileName(call), "20270104T050607Z-_._.._x_y.txt") << "no path in a name";
    call.address = "";
    EXPECT_EQ(receivedFileName(call), "20270104T050607Z-unknown.txt");
}

TEST(ReceivedCall, HasItsHeaderThenTheText) {
    ReceivedCall call;
    call.start = START;
    call.end = START + 130s;
    call.number = 12345;
    call.address = "192.0.2.7:134";
    call.software = "i-Telex 0027";
    call.answerback = "12345 OFFIC D";
    call.text = "ZCZC\r\nПРИВЕТ";
    // The number comes first, with the address in parentheses. The text keeps its own CR LF and
    // its Cyrillic letters, and gets a final line end because it had none.
    EXPECT_EQ(formatReceivedCall(call), "From: 12345 (192.0.2.7:134), software i-Telex 0027\n"
                                        "Answerback: 12345 OFFIC D\n"
                                        "Start: 2027-01-04T05:06:07Z\n"
                                        "End: 2027-01-04T05:08:17Z\n"
                                        "\n"
                                        "ZCZC\r\nПРИВЕТ\n");
    call.number.reset();
    call.software.clear();
    call.answerback.reset();
    call.text = "HI\n";
    // What is unknown is left out instead of shown empty, and the address takes the place of the
    // number. "HI\n" already ends its line, so nothing is added.
    EXPECT_EQ(formatReceivedCall(call), "From: 192.0.2.7:134\nStart: 2027-01-04T05:06:07Z\nEnd: 2027-01-04T05:08:17Z\n\nHI\n");
}

TEST(Outbox, TakesOnlyFinishedTelegrams) {
    // Hidden names, backups ending in "~" and names ending in ".tmp" in either case count as
    // unfinished. Only the last ending matters: "a.tmp.txt" is taken, and so is "tmp", which has
    // no ending at all.
    const std::pair<const char*, bool> names[] = {
        {"greeting.txt", true}, {"TELEGRAM", true}, {".greeting.txt", false}, {"greeting.txt~", false},
        {"greeting.tmp", false}, {"greeting.TMP", false}, {"tmp", true}, {".tmp", false}, {"", false}, {"a.tmp.txt", true}};
    for (const auto& [name, taken] : names) EXPECT_EQ(isOutboxTelegram(name), taken) << "'" << name << "'";
}

TEST(Outbox, TheFirstLineNamesTheDestination) {
    std::string error;
    // The byte order mark, the blanks and the CR around the destination are dropped, while the
    // text after the first line keeps its bytes, CR LF included.
    auto t = splitOutboxTelegram("\xEF\xBB\xBF office \r\nZCZC\r\nTEXT\n", error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(t->destination, "office");
    EXPECT_EQ(t->text, "ZCZC\r\nTEXT\n");
    // One line without a line end is a telegram with an empty text, not an error.
    t = splitOutboxTelegram("12345", error);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->destination, "12345");
    EXPECT_EQ(t->text, "");
    // An empty first line is refused even though text follows; the next line is not tried as a
    // destination.
    EXPECT_FALSE(splitOutboxTelegram("\nTEXT\n", error));
    EXPECT_NE(error.find("names no destination"), std::string::npos);
    EXPECT_FALSE(splitOutboxTelegram("", error));
}

TEST(NewFile, NeverReplacesAFileNorFollowsALink) {
    testing::TempFolder folder, elsewhere;
    std::string error;
    const auto first = writeNewFile(folder.path(), "a.txt", "one", error);
    ASSERT_TRUE(first) << error;
    // The name is taken now, so a number goes in before the ending, and the first file keeps its
    // contents.
    const auto second = writeNewFile(folder.path(), "a.txt", "two", error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->filename(), "a-2.txt");
    EXPECT_EQ(folder.read("a.txt"), "one");
    EXPECT_EQ(folder.read("a-2.txt"), "two");

    // The link points to a file that does not exist. A check that followed it would find the name
    // free, and writing would then create "b" in the other folder. The link itself has to count as
    // taken.
    std::filesystem::create_symlink(elsewhere.path() / "b", folder.path() / "b.txt");
    const auto linked = writeNewFile(folder.path(), "b.txt", "three", error);
    ASSERT_TRUE(linked) << error;
    EXPECT_EQ(linked->filename(), "b-2.txt");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "b"));

    const auto plain = writeNewFile(folder.path(), "report", "x", error);
    ASSERT_TRUE(plain);
    // Without an ending the number simply goes at the end.
    EXPECT_EQ(writeNewFile(folder.path(), "report", "y", error)->filename(), "report-2");

    // A name that holds a path is refused, and in the next case a missing folder is an error, not
    // something to create.
    EXPECT_FALSE(writeNewFile(folder.path(), "../escape", "x", error));
    EXPECT_FALSE(writeNewFile(folder.path() / "missing", "c.txt", "x", error));
    EXPECT_NE(error.find("cannot be created"), std::string::npos) << error;
}

}  // namespace
}  // namespace host::calls
