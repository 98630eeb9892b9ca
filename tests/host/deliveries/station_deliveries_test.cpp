// Deliveries on a whole station: the station programs on the simulated line, the far end's
// side of the call played by a fake call key. The telegram is typed on the station's keyboard
// and goes out through the station program; its codes are what the far end receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "apps/programs/programs.h"
#include "host/calls/delivery_job.h"
#include "host/calls/phone_book.h"
#include "host/deliveries/station_deliveries.h"
#include "host/lines/line_text.h"
#include "host/lines/sim_line.h"
#include "machine/machine.h"
#include "tests/host/deliveries/fake_call_key.h"

namespace {

namespace fs = std::filesystem;
using host::CallEvent;
using host::calls::DeliveryResult;

// Runs StationDeliveries on a whole Machine and checks what the far end saw and which folder each
// report was filed in. A test describes a far end and some jobs and hands them to deliver(), which
// builds machine, line, fake key and deliveries anew, runs the programs until a stop is requested,
// and copies the outcome into the fixture. The test then looks at those fields and at the files
// under dir. Times are nanoseconds on the machine's clock, S being one second.
constexpr uint64_t S = 1'000'000'000;
const std::string TEXT = "QUICK BROWN FOX\nJUMPS OVER THE LAZY DOG\n";

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether `codes` hold the codes of `text` (without the shift it opens with) in a row.
bool carries(const std::vector<uint8_t>& codes, const std::string& text) {
    std::string error;
    auto wanted = host::lines::lineCodesForText(text, error);
    // With a single code, erasing the first would leave nothing to look for, and std::search finds
    // an empty sequence in any non-empty input; such a text counts as not carried.
    if (!wanted || wanted->size() < 2) return false;
    // In mid-telegram the line may already be in the right shift, so the opening one need not
    // appear right before the text.
    wanted->erase(wanted->begin());
    return std::search(codes.begin(), codes.end(), wanted->begin(), wanted->end()) != codes.end();
}

class StationDeliveriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests running in separate processes out of each other's
        // files. Anything left under the same name is removed first, so the file checks start from
        // an empty folder.
        dir = fs::temp_directory_path() / ("zeltar_deliveries." + std::to_string(::getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // An empty expectedAnswerback accepts whichever answerback the far end gives, but a far end
    // that gives none still ends in NoAnswerback, as the failure cases show.
    host::calls::DeliveryJob job(const std::string& expectedAnswerback = "") {
        host::calls::PhoneBook book;
        std::string error;
        auto prepared = host::calls::prepareDeliveryJob("greeting.txt", "far.example", TEXT, book, error);
        EXPECT_TRUE(prepared) << error;
        prepared->target.answerback = expectedAnswerback;
        return *prepared;
    }

    // Runs the station with `far` until every job is done (or `limitS` of virtual time pass).
    void deliver(test::FakeCallKey::FarEnd far, std::vector<host::calls::DeliveryJob> jobs,
                 std::function<void(test::FakeCallKey&)> before = {}, int retryCount = 3, uint64_t addAtNs = 3 * S,
                 std::size_t outboxReports = 0) {
        machine::Config config;
        // Both drives and settings.driveB name one folder, so the programs and the deliveries see
        // the same files.
        config.drives['B'] = dir;
        config.drives['C'] = dir;
        machine::Machine pc(config);
        programs::addPrograms(pc);
        const auto sim = host::lines::makeSimLine();
        pc.serial().attachLine(sim.line);
        machine::Edge& edge = pc.edge();
        test::FakeCallKey key(edge, std::move(far));
        // Called before any program runs, so a test can put events such as an incoming call on the
        // clock in advance.
        if (before) before(key);
        host::deliveries::StationDeliveries::Settings settings;
        settings.driveB = dir;
        settings.retry = {retryCount, std::chrono::minutes(1)};
        settings.watchOutbox = outboxReports > 0;
        settings.reported = [this, &edge, outboxReports](const host::calls::DeliveryReport& report, const fs::path& filed) {
            reports.push_back(report);
            filedAt.push_back(filed);
            // An outbox test adds no jobs of its own, so the number of reports tells when to stop.
            if (outboxReports > 0 && reports.size() == outboxReports) edge.requestStop();
        };
        settings.allDone = [&edge] { edge.requestStop(); };
        host::deliveries::StationDeliveries deliveries(key, edge, settings);
        // The station is up by then.
        edge.at(3 * S, [&deliveries] { deliveries.start(); });
        // The jobs are captured by reference and moved from, which works because this runs once,
        // inside pc.run, while deliver's parameter is still alive. With the default addAtNs it
        // falls at the same 3 s as start(), which is queued first.
        edge.at(addAtNs, [&deliveries, &jobs] {
            for (auto& j : jobs) deliveries.add(std::move(j));
        });
        // Ends a run whose deliveries never finish, after 30 minutes on the machine's clock; that
        // leaves ample room for retries one minute apart.
        edge.at(30 * 60 * S, [&edge] { edge.requestStop(); });
        for (const char* command : {"condrv x", "linerecv", "telstation"}) {
            // The stop can be requested while an earlier command runs; the commands after it are
            // then not started.
            if (edge.stopRequested()) break;
            pc.run(command);
        }
        // The deliveries and the key are locals of this function, so what the tests look at is
        // copied out before they are destroyed.
        results = deliveries.results();
        transcript = key.transcript;
        echoed = key.echoed;
        dials = key.dials;
        sim.line->detach();
    }

    fs::path dir;
    // deliver() appends to reports and filedAt but overwrites the fields below them, so a test
    // that calls it more than once has to clear these two itself.
    std::vector<host::calls::DeliveryReport> reports;
    std::vector<fs::path> filedAt;
    std::vector<std::optional<DeliveryResult>> results;
    std::string transcript;
    std::vector<uint8_t> echoed;
    int dials = 0;
};

TEST_F(StationDeliveriesTest, ATelegramGoesBetweenBothAnswerbacksAndItsReportIsFiledInSent) {
    // "FAR" is only a part of the answerback "12345 FAR D", and that is enough for a match.
    deliver({}, {job("FAR")});
    ASSERT_EQ(reports.size(), 1u);
    const auto& report = reports[0];
    EXPECT_EQ(report.result, DeliveryResult::Delivered) << report.detail;
    EXPECT_EQ(report.answerbackBefore, "12345 FAR D");
    EXPECT_EQ(report.answerbackAfter, "12345 FAR D");
    EXPECT_EQ(report.software, "FarSoft");
    EXPECT_EQ(report.proof, "yes");
    // The first <wru> fetches the answerback before the text, the second the one after it; both
    // must come before the hang-up.
    EXPECT_EQ(transcript, "<dial><wru><our answerback><wru><hang up>");
    // The text went out through the station program, whole, and the codes were counted.
    EXPECT_TRUE(carries(echoed, "QUICK BROWN FOX"));
    EXPECT_TRUE(carries(echoed, "JUMPS OVER THE LAZY DOG"));
    // The key records a code only while the call is up, so the report's count must equal what went
    // out during the call.
    EXPECT_EQ(report.codesSent, echoed.size());
    ASSERT_EQ(filedAt.size(), 1u);
    EXPECT_EQ(filedAt[0].parent_path(), dir / "SENT");
    const std::string written = readFile(filedAt[0]);
    EXPECT_NE(written.find("Answerback before: 12345 FAR D"), std::string::npos) << written;
    EXPECT_NE(written.find("Answerback after: 12345 FAR D"), std::string::npos) << written;
}

TEST_F(StationDeliveriesTest, ABusyDestinationIsDeliveredOnTheNextTry) {
    test::FakeCallKey::FarEnd far;
    // The first dial takes Busy off the queue; None is then the last entry and stays for later
    // dials.
    far.dials = {CallEvent::Failure::Busy, CallEvent::Failure::None};
    deliver(far, {job()});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, DeliveryResult::Delivered) << reports[0].detail;
    EXPECT_EQ(dials, 2);
    EXPECT_EQ(transcript, "<dial><dial><wru><our answerback><wru><hang up>");
    EXPECT_TRUE(carries(echoed, "JUMPS OVER THE LAZY DOG"));
}

// Each way a delivery does not go: nothing is typed where nothing may be sent, the report goes
// to FAILED.
TEST_F(StationDeliveriesTest, EachFailureEndsWithItsResultInFailed) {
    struct Case {
        const char* name;
        test::FakeCallKey::FarEnd far;
        std::string expected;
        DeliveryResult result;
        int status;
        bool textSent;
    };
    test::FakeCallKey::FarEnd wrong;
    test::FakeCallKey::FarEnd silent;
    silent.answerback.reset();
    test::FakeCallKey::FarEnd lost;
    // The key drops the call on the 12th echoed code, well inside the text, so our answerback has
    // already gone out.
    lost.loseAfterCodes = 12;
    test::FakeCallKey::FarEnd alwaysBusy;
    // A lone entry is never taken off the queue, so every dial meets Busy.
    alwaysBusy.dials = {CallEvent::Failure::Busy};
    test::FakeCallKey::FarEnd noDials;
    // Here dial() itself returns false and no call event follows, yet the job must still end with
    // a report, as Absent.
    noDials.refusesDials = true;
    const Case cases[] = {
        {"wrong station", wrong, "OTHER", DeliveryResult::WrongStation, 12, false},
        {"no answerback", silent, "", DeliveryResult::NoAnswerback, 13, false},
        {"lost mid-text", lost, "", DeliveryResult::Failed, 14, true},
        {"busy every time", alwaysBusy, "", DeliveryResult::Busy, 10, false},
        {"a line that does not dial", noDials, "", DeliveryResult::Absent, 11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        filedAt.clear();
        deliver(c.far, {job(c.expected)}, {}, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].result, c.result) << reports[0].detail;
        EXPECT_EQ(host::calls::exitStatus(reports[0].result), c.status);
        // Our answerback is sent only once the far end is accepted, so its presence in the
        // transcript shows whether the delivery got as far as the text.
        EXPECT_EQ(transcript.find("<our answerback>") != std::string::npos, c.textSent) << transcript;
        if (!c.textSent) {
            EXPECT_TRUE(echoed.empty());
        }
        ASSERT_EQ(filedAt.size(), 1u);
        EXPECT_EQ(filedAt[0].parent_path(), dir / "FAILED");
        // The cases share dir, so each one's report is cleared away before the next.
        fs::remove_all(dir / "FAILED");
    }
}

TEST_F(StationDeliveriesTest, ACallThatComesInIsFiledAndTheDeliveryWaitsForItsEnd) {
    // The call comes in at 3.2 s and ends 20 moments of 50 ms later, at 4.2 s. The job is added at
    // 3.25 s, in the middle of it, so its dial has to wait.
    deliver({}, {job()}, [](test::FakeCallKey& key) { key.callIn(3 * S + S / 5, "HELLO FROM THE CALLER\n"); }, 3,
            3 * S + S / 4);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, DeliveryResult::Delivered) << reports[0].detail;
    // rfind from position 0 matches only at the very start, so this asks whether the transcript
    // begins with the whole incoming call, followed by the dial.
    EXPECT_EQ(transcript.rfind("<incoming><incoming ended><dial>", 0), 0u) << transcript;
    ASSERT_TRUE(fs::is_directory(dir / "RECEIVED"));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "RECEIVED")) {
        ++files;
        const std::string text = readFile(entry.path());
        EXPECT_NE(text.find("HELLO FROM THE CALLER"), std::string::npos) << text;
        // 777 is the caller's number in the fake call, so the file name must show who called.
        EXPECT_NE(entry.path().filename().string().find("777"), std::string::npos);
    }
    EXPECT_EQ(files, 1);
}

// A telegram renamed into OUTBOX is delivered and moved to SENT with its report; work files
// are left alone, and one that cannot be typed goes to FAILED at once without a call.
TEST_F(StationDeliveriesTest, TheOutboxIsDeliveredAndFiled) {
    fs::create_directories(dir / "OUTBOX");
    // The first line of an outbox file names the destination and the rest is the telegram.
    std::ofstream(dir / "OUTBOX" / "greeting.txt") << "far.example\n" << TEXT;
    std::ofstream(dir / "OUTBOX" / ".draft") << "far.example\nNOT YET\n";
    // The three bytes are the euro sign in UTF-8, which cannot be typed on the line.
    std::ofstream(dir / "OUTBOX" / "euro.txt") << "far.example\nPRICE 5 \xE2\x82\xAC\n";
    // One report is enough to stop: euro.txt is filed in FAILED with a report file but does not
    // reach the reported callback, so only greeting.txt counts.
    deliver({}, {}, {}, 3, 3 * S, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, DeliveryResult::Delivered) << reports[0].detail;
    EXPECT_EQ(dials, 1);
    EXPECT_TRUE(fs::exists(dir / "SENT" / "greeting.txt"));
    EXPECT_TRUE(fs::exists(dir / "SENT" / "greeting.txt.report"));
    EXPECT_TRUE(fs::exists(dir / "FAILED" / "euro.txt"));
    EXPECT_TRUE(fs::exists(dir / "FAILED" / "euro.txt.report"));
    EXPECT_FALSE(fs::exists(dir / "OUTBOX" / "greeting.txt"));
    EXPECT_TRUE(fs::exists(dir / "OUTBOX" / ".draft"));
    EXPECT_TRUE(carries(echoed, "JUMPS OVER THE LAZY DOG"));
}

}  // namespace
