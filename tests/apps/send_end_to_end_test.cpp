// `zeltar --send` end to end: the whole station on an i-Telex line that dials a far station of
// the tests on loopback. The far station answers (or turns the first call away busy), gives its
// answerback at each who-are-you (or none), acknowledges what it prints, keeps every code it
// received, and may drop the connection in the middle of the text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/programs/programs.h"
#include "apps/zeltar/runner.h"
#include "host/lines/line_text.h"
#include "tests/host/lines/itelex/itelex_test_peer.h"

namespace {

namespace fs = std::filesystem;

// Runs the whole station in the test's process against a scripted i-Telex far end on loopback,
// once for each outcome of a send. The far end serves on its own thread and records what it hears.
// The test body writes a text and a phone book with the far end's port, runs the station to its
// end, then joins the thread. Only after that join does it compare the exit status, the report and
// the recorded codes, since the far station's fields carry no lock.
constexpr uint8_t LTRS = 31, FIGS = 27, WRU = 9;
const std::string FAR_ANSWERBACK = "12315 FAR D";

// A text that cannot be coded fails the test without stopping it, and the caller goes on with an
// empty vector.
std::vector<uint8_t> codesOf(const std::string& text) {
    std::string error;
    auto codes = host::lines::lineCodesForText(text, error);
    EXPECT_TRUE(codes) << error;
    return codes ? *codes : std::vector<uint8_t>{};
}

struct FarBehaviour {
    bool busyFirst = false;                 // the first call is turned away "occ"
    bool answers = true;                    // gives its answerback at each who-are-you
    // Counts codes, shifts included, over the whole answered call rather than per packet.
    std::optional<std::size_t> dropAfter;   // drops the connection after that many codes received
};

// The thread starts last in the constructor, once the port is known, and both the destructor and
// the test join it. Joining waits for serve() to return, so if no call ever comes it lasts until
// accept() times out.
class FarStation {
public:
    explicit FarStation(FarBehaviour behaviour) : behaviour_(behaviour) {
        port = peer_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    ~FarStation() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    uint16_t port = 0;
    int calls = 0;
    int whoAreYous = 0;
    bool endedByStation = false;
    // A call turned away busy adds nothing here, as its one packet is read and thrown away.
    std::vector<uint8_t> codes;  // every code of the call that was answered, in order

private:
    // Takes calls until one has been answered or none comes in time. With busyFirst the first
    // caller gets "occ" and is cut off, and the loop accepts again, so a successful redial leaves
    // calls at 2.
    void serve() {
        while (peer_.accept(30000)) {
            ++calls;
            if (behaviour_.busyFirst && calls == 1) {
                (void)peer_.read(5000);  // the station's version
                peer_.sendPacket(0x04, {'o', 'c', 'c', 0});
                peer_.close();
                continue;
            }
            answer();
            return;
        }
    }
    // Handles one call packet by packet until the station ends it, the read fails or the drop
    // point is reached. Only an end packet from the station sets endedByStation.
    void answer() {
        // The shift state outlives a packet, because a shift may arrive in one packet and the code
        // it governs in the next.
        bool figures = false, versionSent = false;
        // A running total for the call, not a count per packet. It wraps as a byte: after 255 the
        // next code makes it 0.
        uint8_t printed = 0;
        for (;;) {
            auto packet = peer_.read(30000);
            if (!packet) return;
            if (packet->type == 0x07 && !versionSent) {
                versionSent = true;
                peer_.sendVersion("FARTEST");
            } else if (packet->type == 0x03) {
                endedByStation = true;
                return;
            } else if (packet->type == 0x02) {
                for (uint8_t wire : packet->data) {
                    // The low five bits hold the code in mirrored bit order; the table turns it
                    // back before it is compared or stored.
                    const uint8_t code = test::MIRRORED[wire & 31];
                    codes.push_back(code);
                    ++printed;
                    if (code == LTRS) figures = false;
                    else if (code == FIGS) figures = true;
                    else if (figures && code == WRU) {
                        // Code 9 asks for the answerback only in figures shift; in letters shift
                        // the same code is D.
                        ++whoAreYous;
                        if (behaviour_.answers) peer_.sendCodes(codesOf("\r\n" + FAR_ANSWERBACK));
                    }
                    if (behaviour_.dropAfter && codes.size() >= *behaviour_.dropAfter) {
                        // Leaves in the middle of a packet, so the codes of that packet are never
                        // acknowledged.
                        peer_.close();
                        return;
                    }
                }
                peer_.sendAcknowledge(printed);
            }
        }
    }

    FarBehaviour behaviour_;
    test::TestPeer peer_;
    std::thread thread_;
};

struct Case {
    const char* name;
    FarBehaviour far;
    std::string expectedAnswerback;  // the phone book's
    int status;
    // Judged by whether the station's own answerback arrived after the who-are-you, so it also
    // holds for a call lost before the text was complete.
    bool textSent;
};

// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SendEndToEnd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // Process id and case name together keep cases run in parallel processes out of each
        // other's folders.
        dir = fs::temp_directory_path() /
              ("zeltar_send_e2e." + std::to_string(::getpid()) + "." + std::to_string(std::hash<std::string>{}(GetParam().name)));
        fs::remove_all(dir);
        fs::create_directories(dir / "B");
        fs::create_directories(dir / "C");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Where `part` is among the far station's codes from `from` on (without its opening shift).
    std::size_t find(const FarStation& far, const std::string& part, std::size_t from = 0) {
        auto wanted = codesOf(part);
        // The line may already be in the right shift, in which case no shift precedes the text.
        // Shifts inside the text must still match.
        wanted.erase(wanted.begin());
        if (from > far.codes.size()) return std::string::npos;
        auto at = std::search(far.codes.begin() + long(from), far.codes.end(), wanted.begin(), wanted.end());
        // The index counts from the start of the call, not from `from`, so results of different
        // searches can be compared.
        return at == far.codes.end() ? std::string::npos : std::size_t(at - far.codes.begin());
    }

    fs::path dir;
};

TEST_P(SendEndToEnd, EndsWithItsResultAndReport) {
    const Case& c = GetParam();
    std::ofstream(dir / "greeting.txt") << "quick brown fox\njumps over the lazy dog\n";
    // Must come before the phone book, which needs the port the far station listens on.
    FarStation far(c.far);
    std::ofstream(dir / "book.csv") << "name,target,answerback,note\nFAR,127.0.0.1:" << far.port << ","
                                    << c.expectedAnswerback << ",the test's far station\n";
    std::string error;
    auto options = zeltar::parseOptions({"--drive", "B=" + (dir / "B").string(), "--drive", "C=" + (dir / "C").string(),
                                         "--line", "itelex", "--answerback", "99999 ZELTAR", "--phonebook",
                                         (dir / "book.csv").string(), "--send-retry", "1,0", "--send", "FAR",
                                         (dir / "greeting.txt").string()},
                                        error);
    ASSERT_TRUE(options) << error;
    std::ostringstream err, out;
    const int status = zeltar::run(*options, programs::addPrograms, nullptr, err, out);
    far.join();

    EXPECT_EQ(status, c.status) << err.str() << out.str();
    const fs::path report = dir / "B" / (c.status == 0 ? "SENT" : "FAILED") / "greeting.txt.report";
    std::ifstream in(report);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_NE(written.str().find("Destination: FAR"), std::string::npos) << written.str();
    EXPECT_NE(out.str().find("greeting.txt to FAR"), std::string::npos) << out.str();
    EXPECT_EQ(far.calls, c.far.busyFirst ? 2 : 1);
    // Later searches start here, so an answerback or text sent before the station asked who is
    // there would not count.
    const std::size_t firstWru = std::find(far.codes.begin(), far.codes.end(), WRU) - far.codes.begin();
    EXPECT_LT(firstWru, far.codes.size()) << "no who-are-you";
    const std::size_t answerback = find(far, "99999 ZELTAR", firstWru);
    const std::size_t fox = find(far, "QUICK BROWN FOX", firstWru);
    EXPECT_EQ(answerback != std::string::npos, c.textSent);
    if (!c.textSent) {
        EXPECT_EQ(fox, std::string::npos);
        return;
    }
    if (c.status != 0) return;
    // Both answerbacks in the report, the text between the far station's two who-are-yous.
    EXPECT_NE(written.str().find("Answerback before: " + FAR_ANSWERBACK), std::string::npos) << written.str();
    EXPECT_NE(written.str().find("Answerback after: " + FAR_ANSWERBACK), std::string::npos) << written.str();
    EXPECT_NE(written.str().find("Far end software: FARTEST"), std::string::npos) << written.str();
    const std::size_t dog = find(far, "JUMPS OVER THE LAZY DOG", firstWru);
    // These must stop the test: npos is the largest size_t, so a missing text would pass the order
    // checks below.
    ASSERT_NE(fox, std::string::npos);
    ASSERT_NE(dog, std::string::npos);
    EXPECT_LT(answerback, fox);
    EXPECT_LT(fox, dog);
    EXPECT_NE(std::find(far.codes.begin() + long(dog), far.codes.end(), WRU), far.codes.end());
    // One who-are-you before the text and one after it.
    EXPECT_EQ(far.whoAreYous, 2);
    EXPECT_TRUE(far.endedByStation);
}

// For "wrong_station" the book expects OTHER but the far end answers "12315 FAR D", giving status
// 12 and no text. "lost_mid_text" closes at the 40th code, after the station's answerback, giving
// 14. An empty expected answerback still allows delivery, as "busy_then_delivered" shows.
INSTANTIATE_TEST_SUITE_P(EachResult, SendEndToEnd,
                         ::testing::Values(Case{"delivered", {}, "FAR", 0, true},
                                           Case{"busy_then_delivered", {.busyFirst = true}, "", 0, true},
                                           Case{"wrong_station", {}, "OTHER", 12, false},
                                           Case{"no_answerback", {.answers = false}, "", 13, false},
                                           Case{"lost_mid_text", {.dropAfter = 40}, "", 14, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
