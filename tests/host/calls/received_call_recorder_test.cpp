/*
 * Checks the filing of incoming calls. started() opens a call, then software(), received() and
 * answerback() add to it in whatever pieces the line brings, and ended() writes one file under
 * RECEIVED and returns its path. A call that brought no text yields no path, no error and no
 * folder. The same recorder can take one call after another.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/calls/received_call_recorder.h"
#include "tests/host/calls/temp_folder.h"

namespace host::calls {
namespace {

using namespace std::chrono_literals;

const std::chrono::system_clock::time_point START = std::chrono::sys_days{std::chrono::January / 4 / 2027} + 5h + 6min + 7s;

TEST(ReceivedCallRecorder, FilesACallThatBroughtText) {
    testing::TempFolder drive;
    ReceivedCallRecorder recorder(drive.path());
    recorder.started(START, 12345, "192.0.2.7:134");
    recorder.software("i-Telex 0027");
    recorder.received("\r\n12345 OFF");
    recorder.received("IC D\r\n");
    recorder.answerback("12345 OFFIC D");
    // И is D0 98 in UTF-8 and its bytes come in separate calls. The pieces must be joined as
    // bytes, since neither half is a character by itself.
    recorder.received("ПРИВЕТ\xD0");  // a character cut in two pieces
    recorder.received("\x98\r\n");
    std::string error;
    const auto file = recorder.ended(START + 95s, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->parent_path().filename(), "RECEIVED");
    // The name is the start time in UTC and the caller's number. Without a number the address
    // stands in its place, less the port, as in the test of two calls in one second.
    EXPECT_EQ(file->filename(), "20270104T050607Z-12345.txt");
    EXPECT_EQ(drive.read("RECEIVED/20270104T050607Z-12345.txt"),
              "From: 12345 (192.0.2.7:134), software i-Telex 0027\n"
              "Answerback: 12345 OFFIC D\n"
              "Start: 2027-01-04T05:06:07Z\n"
              "End: 2027-01-04T05:07:42Z\n"
              "\n"
              "\r\n12345 OFFIC D\r\nПРИВЕТИ\r\n");
    EXPECT_FALSE(recorder.inCall());
}

TEST(ReceivedCallRecorder, FilesNothingForACallWithoutText) {
    // Text means something printable that is not just the caller's answerback. The last case has
    // printable characters, but they equal the answerback reported for the call, so nothing is
    // filed.
    const struct {
        const char* what;
        const char* received;
        const char* answerback;
    } cases[] = {
        {"nothing came", "", nullptr},
        {"blanks, line ends and a bell", " \r\n\r\n\a ", nullptr},
        {"only its answerback", "\r\n12345 OFFIC D\r\n", "12345 OFFIC D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempFolder drive;
        ReceivedCallRecorder recorder(drive.path());
        recorder.started(START, std::nullopt, "[::1]:4711");
        recorder.received(c.received);
        if (c.answerback) recorder.answerback(c.answerback);
        std::string error;
        EXPECT_FALSE(recorder.ended(START + 5s, error));
        EXPECT_EQ(error, "");
        EXPECT_FALSE(std::filesystem::exists(drive.path() / "RECEIVED"));
    }
}

TEST(ReceivedCallRecorder, TwoCallsInTheSameSecondKeepBothFiles) {
    testing::TempFolder drive;
    ReceivedCallRecorder recorder(drive.path());
    std::string error;
    // Both calls have the same start and the same caller, hence the same file name. The second
    // gets -2 before the ending and leaves the first untouched.
    for (const char* text : {"FIRST\r\n", "SECOND\r\n"}) {
        recorder.started(START, std::nullopt, "127.0.0.1:50000");
        recorder.received(text);
        ASSERT_TRUE(recorder.ended(START + 1s, error)) << error;
    }
    EXPECT_NE(drive.read("RECEIVED/20270104T050607Z-127.0.0.1.txt").find("FIRST"), std::string::npos);
    EXPECT_NE(drive.read("RECEIVED/20270104T050607Z-127.0.0.1-2.txt").find("SECOND"), std::string::npos);
}

TEST(ReceivedCallRecorder, KeepsAtMostItsLimitAndSaysHowMuchMoreCame) {
    testing::TempFolder drive;
    ReceivedCallRecorder recorder(drive.path());
    recorder.started(START, 7, "127.0.0.1:134");
    const std::string chunk(4096, 'R');
    // Three chunks beyond the limit: 3 * 4096 = 12288, the figure the note in the file must give.
    for (std::size_t sent = 0; sent < ReceivedCallRecorder::MAX_TEXT_BYTES + 3 * chunk.size(); sent += chunk.size())
        recorder.received(chunk);
    std::string error;
    const auto file = recorder.ended(START + 1h, error);
    ASSERT_TRUE(file) << error;
    const std::string content = drive.read("RECEIVED/" + file->filename().string());
    // The 400 bytes are room for the header lines and the note about what was left out.
    EXPECT_LT(content.size(), ReceivedCallRecorder::MAX_TEXT_BYTES + 400);
    EXPECT_NE(content.find("\n(12288 more bytes came; the station's log holds them)\n"), std::string::npos);
}

}  // namespace
}  // namespace host::calls
