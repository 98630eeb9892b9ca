// The console driver in a headless machine: installation, the both-Shift toggle, the keyboard
// and printer filters, a second run and a plain adapter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "condrv/alt_font.h"
#include "condrv/condrv.h"
#include "condrv/printer_table.h"
#include "condrv/resident_layout.h"
#include "machine/keyboard_layout.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;
using platform::FarPtr;

// A test program whose body is a lambda.
class Probe : public platform::Program {
public:
    using Body = std::function<int(platform::Machine&)>;
    // The program owns its own copy of the body. What the body captures by reference stays with
    // the test, which must keep it alive until the run is over.
    explicit Probe(Body body) : body_(std::move(body)) {}
    int main(platform::Machine& pc, const platform::Args&) override { return body_(pc); }

private:
    Body body_;
};

// Scan codes as the keyboard sends them. A release is the press code with the top bit set, so
// LEFT_SHIFT | BREAK is 2Ah | 80h = AAh.
constexpr uint8_t LEFT_SHIFT = 0x2A, RIGHT_SHIFT = 0x36, BREAK = 0x80;

// Holds one machine at a time, with drive C in a folder of the test's own. The helpers read the
// driver's state straight out of the machine's memory and records, so a test sees what the driver
// left there without asking the driver itself.
class CondrvScenario : public testing::Test {
protected:
    void SetUp() override { start(true); }
    // The machine goes first, because its drive C is the folder removed next.
    void TearDown() override {
        pc.reset();
        fs::remove_all(dir);
    }

    // Replaces the machine with a fresh one, which drops the installed driver, the probes added so
    // far and the port and printer records. Segments, vectors and marks taken earlier mean nothing
    // afterwards. The folder of drive C is kept.
    void start(bool zeltarVideo) {
        pc.reset();
        // True at the first start of a test and false at later ones. The process id and the test's
        // name keep runs that go on side by side out of each other's folder.
        if (dir.empty()) {
            dir = fs::temp_directory_path() / ("condrv_scenario_" + std::to_string(::getpid()) + "_" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::create_directories(dir);
        }
        machine::Config config;
        config.drives['C'] = dir;
        config.zeltarVideo = zeltarVideo;
        config.keepRecords = true;  // the scenarios read the port writes and the printed bytes
        pc = std::make_unique<machine::Machine>(config);
        pc->addProgram("condrv", [] { return condrv::makeProgram(); });
    }

    // Makes a lambda runnable by name through pc->run(name). The registration belongs to the
    // present machine, so call this after start(), and run it while the locals the body refers to
    // still exist.
    void probe(std::string name, Probe::Body body) {
        pc->addProgram(name, [body] { return std::make_unique<Probe>(body); });
    }

    platform::Memory& mem() { return pc->memory(); }
    FarPtr vector(uint8_t n) { return mem().readFar(platform::vectorSlot(n)); }
    // Finds the driver through the keyboard vector, so the result is the driver's segment only
    // once it is installed. altMode() and altFontAddress() rest on the same condition.
    uint16_t driverSegment() { return vector(0x09).segment; }
    uint8_t altMode() { return mem().readByte(FarPtr(driverSegment(), condrv::ALT_MODE_AT)); }
    FarPtr altFontAddress() { return FarPtr(driverSegment(), condrv::ALT_FONT_AT); }

    // Scan codes arriving 20 ms apart, with the DOS prompt idle in between.
    void keys(const std::vector<uint8_t>& codes, const std::function<void()>& after = nullptr) {
        for (uint8_t code : codes) {
            pc->keyboard().scan(code);
            pc->idleUntil(pc->edge().nowNs() + machine::seconds(0.02));
            if (after) after();
        }
    }

    // The encoding switches among the port writes since `from`, in order, each as the port's low
    // byte: 3DBh gives DBh (alternative), 3DCh gives DCh (main). Take `from` from
    // portWrites().size() before the action under test. The values written are not looked at.
    std::vector<uint8_t> switchWrites(std::size_t from) {
        std::vector<uint8_t> ports;
        const auto& writes = pc->portWrites();
        for (std::size_t i = from; i < writes.size(); ++i)
            if (writes[i].port == 0x3DB || writes[i].port == 0x3DC) ports.push_back(uint8_t(writes[i].port & 0xFF));
        return ports;
    }

    // Rows end in a newline, so a search finds only text that stands within one row. The
    // characters are the screen's own codes, not UTF-8, which is why the tests spell some of them
    // as \x escapes.
    std::string screenText() {
        machine::ScreenSnapshot s = pc->edge().screen();
        std::string text;
        for (int r = 0; r < machine::SCREEN_ROWS; ++r) {
            for (int c = 0; c < machine::SCREEN_COLUMNS; ++c) text.push_back(char(s.character(r, c)));
            text.push_back('\n');
        }
        return text;
    }

    fs::path dir;
    std::unique_ptr<machine::Machine> pc;
};

TEST_F(CondrvScenario, InstallsItsResidentPartAndLeavesTheMainEncoding) {
    FarPtr oldFont = vector(0x1F);
    std::size_t mark = pc->portWrites().size();
    machine::RunResult r = pc->run("condrv");
    EXPECT_TRUE(r.resident);
    EXPECT_EQ(r.exitCode, 0);

    uint16_t seg = driverSegment();
    EXPECT_EQ(vector(0x09), FarPtr(seg, condrv::KEYBOARD_ENTRY_AT));
    EXPECT_EQ(mem().readWord(FarPtr(seg, condrv::KEYBOARD_ENTRY_AT - 2)), 0x5555);
    EXPECT_EQ(vector(0x16).segment, seg);
    EXPECT_EQ(vector(0x17).segment, seg);
    // Int 1Fh points to the glyphs of the upper 128 characters in graphics modes. Installing in
    // the main encoding leaves it alone; it moves to the driver's font when the alternative
    // encoding comes on.
    EXPECT_EQ(vector(0x1F), oldFont);
    EXPECT_EQ(altMode(), 0);
    // 1024 bytes are 128 glyphs of 8 bytes each.
    EXPECT_TRUE(std::equal(condrv::altFont().begin(), condrv::altFont().end(), mem().span(altFontAddress(), 1024)));
    EXPECT_TRUE(std::equal(condrv::PRINTER_TABLE.begin(), condrv::PRINTER_TABLE.end(),
                           mem().span(FarPtr(seg, condrv::PRINTER_TABLE_AT), 128)));

    EXPECT_EQ(switchWrites(mark), (std::vector<uint8_t>{0xDB, 0xDC}));  // the adapter test
    EXPECT_FALSE(pc->video().altEncoding());
    std::string screen = screenText();
    EXPECT_NE(screen.find("VELMO is loaded ! Ver 5.1 Press  [ \xF9 + \xF9 ]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Driver for Keyboard  & Screen  & Printer."), std::string::npos);
}

TEST_F(CondrvScenario, BothShiftsToggleOnTheSecondPressAndOnEveryRepeat) {
    FarPtr oldFont = vector(0x1F);
    pc->run("condrv");
    struct Step {
        uint8_t code;
        int altMode;
    };
    // Each row is a scan code and the mode expected after it. A Shift press toggles while the
    // other Shift is down, and a repeat counts as a press: left gives 0, right 1, right again 0,
    // right again 1. Releases leave the mode as it is.
    const Step steps[] = {
        {LEFT_SHIFT, 0},          {RIGHT_SHIFT, 1},        {RIGHT_SHIFT, 0},  // the press, then a repeat
        {RIGHT_SHIFT, 1},         {RIGHT_SHIFT | BREAK, 1}, {LEFT_SHIFT, 1},   // released: no more toggling
        {LEFT_SHIFT | BREAK, 1},  {RIGHT_SHIFT, 1},        {LEFT_SHIFT, 0},   // the other order
        {LEFT_SHIFT | BREAK, 0},  {RIGHT_SHIFT | BREAK, 0},
    };
    int previous = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "scan code " << std::hex << int(step.code));
        std::size_t mark = pc->portWrites().size();
        keys({step.code});
        EXPECT_EQ(altMode(), step.altMode);
        EXPECT_EQ(pc->video().altEncoding(), step.altMode == 1);
        EXPECT_EQ(vector(0x1F), step.altMode ? altFontAddress() : oldFont);
        std::vector<uint8_t> expected;
        // A port write is due just when the mode changes. A lone press or a release must write
        // nothing, not even the present encoding again.
        if (step.altMode != previous) expected.push_back(step.altMode ? 0xDB : 0xDC);
        EXPECT_EQ(switchWrites(mark), expected);
        previous = step.altMode;
    }
}

TEST_F(CondrvScenario, BothShiftsDoNothingInAGraphicsMode) {
    pc->run("condrv");
    // Just the BIOS data byte is changed, not the adapter, so the driver has to take the mode from
    // there.
    mem().writeByte(platform::BDA_VIDEO_MODE, 4);
    std::size_t mark = pc->portWrites().size();
    keys({LEFT_SHIFT, RIGHT_SHIFT, RIGHT_SHIFT, RIGHT_SHIFT | BREAK, LEFT_SHIFT | BREAK});
    EXPECT_EQ(altMode(), 0);
    // The mode alone would prove little: in a text mode these keys toggle twice and also end at 0.
    // The two switches would show up here as DBh, DCh.
    EXPECT_TRUE(switchWrites(mark).empty());
}

TEST_F(CondrvScenario, ACommandTailStartsInTheAlternativeEncoding) {
    std::size_t mark = pc->portWrites().size();
    EXPECT_TRUE(pc->run("condrv x").resident);
    EXPECT_EQ(altMode(), 1);
    EXPECT_TRUE(pc->video().altEncoding());
    EXPECT_EQ(vector(0x1F), altFontAddress());
    // The first two writes are the adapter test, as in a plain installation; the last one is the
    // switch that the command tail asks for.
    EXPECT_EQ(switchWrites(mark), (std::vector<uint8_t>{0xDB, 0xDC, 0xDB}));
}

// Keys as a program reads them through int 16h, with the driver in either encoding.
TEST_F(CondrvScenario, KeyServiceHandsMainEncodingLettersOnAsCp866) {
    // One key seen twice: the character as function 1 shows it while it waits, then character and
    // scan code as function 0 takes it.
    struct Read {
        uint8_t peeked, ch, scan;
    };
    for (const char* command : {"condrv x", "condrv"}) {
        SCOPED_TRACE(command);
        start(true);
        pc->run(command);
        bool alt = std::string(command) == "condrv x";
        bool cyrillic = false;
        std::vector<uint8_t> codes = machine::scanCodesForByte(0xB0, cyrillic);     // А
        std::vector<uint8_t> ha = machine::scanCodesForByte(0xE5, cyrillic);        // х
        std::vector<uint8_t> pe = machine::scanCodesForByte(0xDF, cyrillic);        // п
        ASSERT_FALSE(codes.empty());
        ASSERT_FALSE(ha.empty());
        codes.insert(codes.end(), ha.begin(), ha.end());
        codes.insert(codes.end(), pe.begin(), pe.end());
        // Alt + keypad 1 7 6: the byte B0h with scan code 0.
        for (uint8_t c : {0x38, 0x4F, 0xCF, 0x47, 0xC7, 0x4D, 0xCD, 0xB8}) codes.push_back(c);
        // The keys are typed before the reader runs, so they already wait in the key buffer when
        // it asks for them.
        keys(codes);
        std::vector<Read> got;
        probe("reader", [&](platform::Machine& m) {
            platform::Bios bios = m.bios();
            for (int i = 0; i < 4; ++i) {
                // Peeking leaves the key in the buffer, so the read after it must return the same
                // one. No key waiting is recorded as 0, which matches none of the expected bytes.
                std::optional<platform::Key> waiting = bios.peekKey();
                platform::Key k = bios.readKey();
                got.push_back({waiting ? waiting->ch : uint8_t(0), k.ch, k.scan});
            }
            return 0;
        });
        pc->run("reader");
        ASSERT_EQ(got.size(), 4u);
        // With the alternative encoding on, B0h becomes 80h and DFh becomes AFh, both 30h lower,
        // while E5h is the same in both encodings. The last key is B0h again but stays as typed,
        // being entered by number on the keypad.
        const uint8_t want[4] = {uint8_t(alt ? 0x80 : 0xB0), 0xE5, uint8_t(alt ? 0xAF : 0xDF), 0xB0};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i].ch, want[i]) << "key " << i;
            EXPECT_EQ(got[i].peeked, want[i]) << "key " << i << " as function 1 reports it";
        }
        // The scan codes tell the two B0h keys apart: the letter key has one, the keypad entry has
        // 0.
        EXPECT_NE(got[0].scan, 0);
        EXPECT_EQ(got[3].scan, 0);
    }
}

TEST_F(CondrvScenario, PrinterGetsTheMainEncodingExceptDuringAGraphicsPrintScreen) {
    struct Case {
        // The first two fields are put into the BIOS data area before `ch` is printed; `sent` is
        // the byte the printer must receive.
        uint8_t videoMode, printScreen, ch, sent;
    };
    // Conversion undoes the alternative encoding: 80h goes out as B0h, AFh as DFh, while 41h and
    // E5h are alike in both. It is left out when a graphics mode and a nonzero print-screen status
    // come together, since the bytes are then dots and converting them would spoil the picture.
    const Case alternative[] = {
        {3, 0, 0x80, 0xB0}, {3, 0, 0xC4, 0xA4}, {3, 0, 0x41, 0x41}, {3, 0, 0xAF, 0xDF}, {3, 0, 0xE5, 0xE5},
        {3, 1, 0x80, 0xB0},  // a text print-screen is converted
        {4, 0, 0xC9, 0x90},  // graphics, no print-screen running
        {4, 1, 0x80, 0x80}, {6, 0xFF, 0xC4, 0xC4},  // graphics print-screen: image bytes
    };
    // In the main encoding the bytes already suit the printer and pass unchanged.
    const Case main[] = {{3, 0, 0x80, 0x80}, {3, 0, 0xC4, 0xC4}};
    for (bool alt : {true, false}) {
        start(true);
        pc->run(alt ? "condrv x" : "condrv");
        // The arrays differ in length, but begin and end are plain pointers, so either can be
        // chosen at run time. Both choices must hang on the same flag, or the range would run from
        // one array into the other.
        std::vector<Case> cases(alt ? std::begin(alternative) : std::begin(main), alt ? std::end(alternative) : std::end(main));
        std::vector<uint8_t> statuses;
        probe("printer", [&](platform::Machine& m) {
            for (const Case& c : cases) {
                m.memory().writeByte(platform::BDA_VIDEO_MODE, c.videoMode);
                m.memory().writeByte(platform::PRINT_SCREEN_STATUS, c.printScreen);
                statuses.push_back(m.bios().printChar(c.ch));
            }
            return 0;
        });
        pc->run("printer");
        std::vector<uint8_t> sent;
        for (const Case& c : cases) sent.push_back(c.sent);
        // The machine is new in each round, so the record holds these bytes alone, and a lost or
        // doubled byte fails as well as a wrong one.
        EXPECT_EQ(pc->printer().printed(), sent) << (alt ? "alternative" : "main");
        for (uint8_t s : statuses) EXPECT_EQ(s, 0x90) << "the printer's own status comes back";
    }
}

TEST_F(CondrvScenario, ASecondRunEndsWithOneAndChangesNothing) {
    pc->run("condrv");
    // Toggles once, into the alternative encoding. A second run that set the state up afresh would
    // then be noticed, as plain "condrv" starts in the main one.
    keys({LEFT_SHIFT, RIGHT_SHIFT, RIGHT_SHIFT | BREAK, LEFT_SHIFT | BREAK});
    ASSERT_EQ(altMode(), 1);
    FarPtr before[4] = {vector(0x09), vector(0x16), vector(0x17), vector(0x1F)};
    // Taken after the toggle, so that its own port write is not counted against the second runs.
    std::size_t mark = pc->portWrites().size();

    for (const char* again : {"condrv", "condrv x"}) {
        uint64_t bells = pc->video().bells();
        machine::RunResult r = pc->run(again);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(r.resident);
        EXPECT_EQ(pc->video().bells(), bells + 1) << "the message starts with a bell";
    }
    EXPECT_EQ(vector(0x09), before[0]);
    EXPECT_EQ(vector(0x16), before[1]);
    EXPECT_EQ(vector(0x17), before[2]);
    EXPECT_EQ(vector(0x1F), before[3]);
    EXPECT_EQ(altMode(), 1);
    // The adapter test is not run again: it would leave the screen in the main encoding while
    // the driver stays in the alternative one.
    EXPECT_TRUE(switchWrites(mark).empty());
    EXPECT_TRUE(pc->video().altEncoding());
    EXPECT_NE(screenText().find("VELMO is already loaded !!!"), std::string::npos);
}

// Ctrl+C or Ctrl+Break waiting when the banner is printed must not end the driver half
// installed, with vectors 9, 16h and 17h pointing into freed memory.
TEST_F(CondrvScenario, ABreakDuringInstallationLeavesTheDriverInstalled) {
    const uint8_t CTRL = 0x1D;
    const std::vector<uint8_t> breaks[] = {
        {CTRL, 0x2E, 0xAE, CTRL | BREAK},  // Ctrl+C in the key buffer
        {CTRL, 0x46, 0xC6, CTRL | BREAK},  // Ctrl+Break noted by DOS
    };
    for (const std::vector<uint8_t>& typed : breaks) {
        SCOPED_TRACE(testing::Message() << "key " << std::hex << int(typed[1]));
        start(true);
        FarPtr ctrlC = vector(0x23);
        // Typed before the driver is started, so the break is already pending when the
        // installation begins.
        keys(typed);
        machine::RunResult r = pc->run("condrv x");
        EXPECT_TRUE(r.resident);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(vector(0x23), ctrlC) << "the Ctrl+C handler is DOS's again";
        EXPECT_EQ(altMode(), 1);
        EXPECT_NE(screenText().find("VELMO is loaded"), std::string::npos);
        // Uses the installed keyboard handler once more: the pair of Shifts must take the mode
        // from 1 back to 0, which a handler in freed memory could not be relied on to do.
        EXPECT_NO_THROW(keys({LEFT_SHIFT, RIGHT_SHIFT, RIGHT_SHIFT | BREAK, LEFT_SHIFT | BREAK}));
        EXPECT_EQ(altMode(), 0);
    }
}

TEST_F(CondrvScenario, APlainAdapterGetsTextModeTheWarningAndNothingInstalled) {
    // Replaces the machine from SetUp, so the vectors below are read after it.
    start(false);
    FarPtr before[4] = {vector(0x09), vector(0x16), vector(0x17), vector(0x1F)};
    // A graphics mode to begin with; otherwise the mode 3 found after the run would not show that
    // the driver set it.
    mem().writeByte(platform::BDA_VIDEO_MODE, 6);
    machine::RunResult r = pc->run("condrv");
    EXPECT_FALSE(r.resident);
    // Differs from the 1 of a driver already loaded, so a caller can tell the two refusals apart.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(mem().readByte(platform::BDA_VIDEO_MODE), 3);
    EXPECT_EQ(vector(0x09), before[0]);
    EXPECT_EQ(vector(0x16), before[1]);
    EXPECT_EQ(vector(0x17), before[2]);
    EXPECT_EQ(vector(0x1F), before[3]);
    EXPECT_FALSE(pc->video().altEncoding());
    std::string screen = screenText();
    // The blanks before the word check its place in the row as well as its text.
    EXPECT_NE(screen.find(std::string(22, ' ') + "\xB2\xDD\xD8\xDC\xD0\xDD\xD8\xD5 !"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("VELMO is loaded"), std::string::npos);
    // A run on the plain adapter can be repeated: nothing was left behind to find.
    EXPECT_EQ(pc->run("condrv").exitCode, 2);
}

}  // namespace
