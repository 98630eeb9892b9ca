// The clock setter in a headless machine: keys in, the screen, the DOS clock and the program
// file's stamp out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/typist.h"
#include "setclock/setclock.h"
#include "tests/dosfs/zone_for_test.h"

namespace {

namespace fs = std::filesystem;

// Runs a function of the test as a program, so that it can make DOS calls from inside the machine.
class Probe : public platform::Program {
public:
    using Body = std::function<int(platform::Machine&)>;
    explicit Probe(Body body) : body_(std::move(body)) {}
    int main(platform::Machine& pc, const platform::Args&) override { return body_(pc); }

private:
    Body body_;
};

// Packs a DOS file stamp with its seconds at zero, so a kept time that equals one of these has
// zero seconds too.
platform::FileStamp stampOf(int day, int month, int year, int hour, int minute) {
    return {uint16_t(minute << 5 | hour << 11), uint16_t(day | month << 5 | (year - 1980) << 9)};
}

struct Clock {
    platform::DosDate date;
    platform::DosTime time;
};

// Sets up a machine whose drive C holds SETCLOCK.EXE, the file whose stamp carries a setting from
// one run to the next. A test typically writes that stamp through a probe program, runs setclock
// with scripted keys, and then reads the screen, the DOS clock or the stamp. The machine stays the
// same throughout a test, so the screen and the clock carry over between runs.
class SetclockScenario : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("setclock_scenario_" + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // The file's content is never run, since the program comes from the factory below; the
        // file is there for its stamp.
        std::ofstream(dir / "SETCLOCK.EXE") << "MZ";
        machine::Config config;
        config.drives['C'] = dir;
        config.clock = {1990, 1, 1, 8, 0, 0};
        pc = std::make_unique<machine::Machine>(config);
        pc->addProgram("setclock", [] { return setclock::makeProgram(); });
        // One probe serves both directions: with toWrite set it stores that stamp first, and
        // either way it reads the stamp back through the same handle.
        addProbe("stamp", [this](platform::Machine& m) {
            platform::Dos& dos = m.dos();
            auto file = dos.open("C:\\SETCLOCK.EXE", platform::OpenAccess::Read);
            if (!file.ok()) return 1;
            if (toWrite) dos.setFileStamp(file.value, *toWrite);
            auto stamp = dos.getFileStamp(file.value);
            stored = stamp.value;
            dos.close(file.value);
            return stamp.ok() ? 0 : 1;
        });
        addProbe("clock", [this](platform::Machine& m) {
            clock = {m.dos().getDate(), m.dos().getTime()};
            return 0;
        });
    }
    void TearDown() override {
        // The machine goes first, because its drive C is the folder deleted next.
        pc.reset();
        fs::remove_all(dir);
    }

    void addProbe(std::string name, Probe::Body body) {
        // The factory holds its own copy of the body, so the probe can be run any number of times.
        pc->addProgram(name, [body] { return std::make_unique<Probe>(body); });
    }

    void setStamp(platform::FileStamp stamp) {
        toWrite = stamp;
        ASSERT_EQ(pc->run("stamp").exitCode, 0);
        // Cleared so that a later readStamp, which runs the same probe, only reads.
        toWrite.reset();
    }
    platform::FileStamp readStamp() {
        EXPECT_EQ(pc->run("stamp").exitCode, 0);
        return stored;
    }
    Clock readClock() {
        pc->run("clock");
        return clock;
    }

    // Runs setclock with the given keys (names of the key script, or "=TEXT" for typed
    // characters), 50 ms apart; "@" calls `atMark` there instead. A run that does not end
    // within a minute is stopped (and the machine with it).
    machine::RunResult runWithKeys(const std::vector<std::string>& names) {
        // The keys are scheduled before the run starts, because run returns only when the program
        // has ended. The half second gives the program time to draw its prompt before the first
        // key, and tests that need the untouched screen take their picture within it.
        uint64_t t = pc->edge().nowNs() + machine::seconds(0.5);
        machine::Typist typist(pc->edge());
        for (const std::string& name : names) {
            if (name == "@") {
                pc->edge().at(t, [this] { atMark(); });
            } else if (name[0] == '=') {
                EXPECT_TRUE(typist.textAt(t, name.substr(1))) << name;
                // Typed characters follow one another at the typist's own gap, so the next key has
                // to wait for all of them: "=ab1" adds three gaps.
                t += (name.size() - 1) * machine::Typist::KEY_GAP_NS;
            } else {
                EXPECT_TRUE(typist.keyAt(t, name)) << name;
            }
            t += machine::seconds(0.05);
        }
        // The capture takes runsStarted before it is raised. For the first run it holds 0, which
        // equals runsEnded while that run lasts; once the run is over runsEnded is 1 and the late
        // call does nothing. Without this check it could stop a later run of the same machine.
        pc->edge().at(t + machine::seconds(60), [this, run = runsStarted] {
            if (runsEnded == run) pc->edge().requestStop();  // only the run these keys were for
        });
        ++runsStarted;
        machine::RunResult result = pc->run("setclock");
        ++runsEnded;
        return result;
    }

    // The last "dd/mm/yyyy hh:mm" on the screen, and the attributes of its 16 cells.
    std::string shownDate(const machine::ScreenSnapshot& s, std::vector<uint8_t>* attrs = nullptr) {
        static const std::regex DATE(R"(\d\d/\d\d/\d+ \d\d:\d\d)");
        // From the bottom up, because dates from earlier runs may still stand higher on the
        // screen.
        for (int r = machine::SCREEN_ROWS - 1; r >= 0; --r) {
            std::string line;
            // One char for each cell, so a position in the match is also a screen column.
            for (int c = 0; c < machine::SCREEN_COLUMNS; ++c) line.push_back(char(s.character(r, c)));
            std::smatch m;
            if (std::regex_search(line, m, DATE)) {
                if (attrs)
                    for (int c = int(m.position(0)); c < int(m.position(0) + m.length(0)); ++c)
                        attrs->push_back(s.attribute(r, c));
                return m.str(0);
            }
        }
        return "";
    }
    std::string shownDate() { return shownDate(pc->edge().screen()); }

    fs::path dir;
    std::unique_ptr<machine::Machine> pc;
    std::optional<platform::FileStamp> toWrite;
    platform::FileStamp stored;
    Clock clock;
    int runsStarted = 0, runsEnded = 0;
    std::function<void()> atMark;
};

TEST_F(SetclockScenario, ArrowsWrapTheFields) {
    struct Case {
        platform::FileStamp start;
        std::vector<std::string> keys;
        std::string shown;
    };
    // Each start value comes from the stamp, and editing begins at the day. Left from the day
    // wraps to the minute, and right from the minute back to the day. In the last case right moves
    // to the month, down takes 12 to 1, two more rights pass the year to the hour, and down takes
    // 23 to 0. No field carries into another, so the day and the year stay.
    const Case cases[] = {
        {stampOf(1, 5, 1991, 10, 0), {"up", "enter"}, "31/05/1991 10:00"},
        {stampOf(31, 5, 1991, 10, 0), {"down", "enter"}, "01/05/1991 10:00"},
        {stampOf(3, 5, 1980, 10, 0), {"right", "right", "up", "enter"}, "03/05/2000 10:00"},
        {stampOf(3, 5, 1991, 10, 0), {"left", "up", "enter"}, "03/05/1991 10:59"},
        {stampOf(3, 5, 1991, 10, 59), {"left", "down", "enter"}, "03/05/1991 10:00"},
        {stampOf(3, 5, 1991, 10, 0), {"left", "right", "down", "enter"}, "04/05/1991 10:00"},
        {stampOf(3, 12, 1991, 23, 0), {"right", "down", "right", "right", "down", "enter"}, "03/01/1991 00:00"},
    };
    for (const Case& c : cases) {
        setStamp(c.start);
        machine::RunResult r = runWithKeys(c.keys);
        EXPECT_FALSE(r.stopped) << c.shown;
        EXPECT_EQ(shownDate(), c.shown);
        // Read by a second program after setclock has ended, so the setting must have reached the
        // machine's clock and not just the screen.
        Clock now = readClock();
        char text[32];
        std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d", now.date.day, now.date.month, now.date.year,
                      now.time.hour, now.time.minute);
        EXPECT_EQ(text, c.shown) << "the DOS clock";
    }
}

TEST_F(SetclockScenario, ASettingIsKeptAMinuteAheadAndSetsTheClockAtTheNextStart) {
    setStamp(stampOf(14, 6, 1991, 12, 34));
    // Enter alone accepts the 12:34 that the stamp supplied.
    ASSERT_FALSE(runWithKeys({"enter"}).stopped);
    platform::FileStamp kept = readStamp();
    EXPECT_EQ(kept.date, stampOf(14, 6, 1991, 12, 35).date);
    EXPECT_EQ(kept.time, stampOf(14, 6, 1991, 12, 35).time);

    pc->idleUntil(pc->edge().nowNs() + machine::seconds(5));
    ASSERT_FALSE(runWithKeys({"enter"}).stopped);
    // The second run starts from the kept stamp, a minute after the time that was entered.
    EXPECT_EQ(shownDate(), "14/06/1991 12:35");

    // A set minute of 59 carries into the hour (and on into the date).
    setStamp(stampOf(31, 12, 1999, 23, 59));
    ASSERT_FALSE(runWithKeys({"enter"}).stopped);
    kept = readStamp();
    EXPECT_EQ(kept.date, stampOf(1, 1, 2000, 0, 0).date);
    EXPECT_EQ(kept.time, stampOf(1, 1, 2000, 0, 0).time);
}

// The kept setting comes back as set in zones with summer time, also when it lies in the hour
// the clocks skip in spring or in the one they repeat in autumn.
TEST_F(SetclockScenario, ASettingInAnHourSummerTimeSkipsOrRepeatsComesBackAsSet) {
    // Each shown time is one minute after its start. Berlin's clocks jump from 02:00 to 03:00 on
    // 26 March 2000, so 02:15 does not exist there that day, and 02:30 on 29 October comes twice.
    // A conversion through local time could move either by an hour.
    const struct {
        const char* zone;
        platform::FileStamp start;
        const char* shown;
    } cases[] = {
        {zonetest::BERLIN, stampOf(26, 3, 2000, 2, 14), "26/03/2000 02:15"},
        {zonetest::BERLIN, stampOf(29, 10, 2000, 2, 29), "29/10/2000 02:30"},
        {zonetest::NEW_YORK_2000, stampOf(2, 4, 2000, 2, 29), "02/04/2000 02:30"},
        {zonetest::ADELAIDE, stampOf(1, 10, 2000, 2, 14), "01/10/2000 02:15"},
    };
    for (const auto& c : cases) {
        // In place before the stamp is written, so that writing it and both runs see the same
        // zone.
        zonetest::ZoneForTest tz(c.zone);
        setStamp(c.start);
        ASSERT_FALSE(runWithKeys({"enter"}).stopped);
        pc->idleUntil(pc->edge().nowNs() + machine::seconds(5));
        ASSERT_FALSE(runWithKeys({"enter"}).stopped);
        EXPECT_EQ(shownDate(), c.shown) << c.zone;
    }
}

TEST_F(SetclockScenario, AnImpossibleDateRingsAndKeepsEditingButTheTimeIsSet) {
    setStamp(stampOf(28, 2, 1990, 9, 15));
    // The bell count runs on for the whole life of the machine, so the test compares differences.
    uint64_t bellsBefore = pc->video().bells();
    Clock afterRefusal;
    uint64_t bellsAfterRefusal = 0;
    std::string shownAfterRefusal;
    // Called 50 ms after the refused Enter, while setclock is still waiting for keys. No probe can
    // run at that point, so the clock is read from the machine directly.
    atMark = [&] {
        afterRefusal = {pc->dos().getDate(), pc->dos().getTime()};
        bellsAfterRefusal = pc->video().bells();
        shownAfterRefusal = shownDate();
    };
    // Minute 15 -> 14, back to the day, 28 -> 30, Enter (refused); then, still on the day,
    // 30 -> 28 and Enter again.
    machine::RunResult r = runWithKeys({"left", "up", "right", "down", "down", "enter", "@", "up", "up", "enter"});
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(bellsAfterRefusal - bellsBefore, 1u);
    // The second Enter is accepted and must not ring.
    EXPECT_EQ(pc->video().bells(), bellsAfterRefusal);
    EXPECT_EQ(shownAfterRefusal, "30/02/1990 09:14");
    // The machine itself began on 1 January 1990, so 28 February shows that setclock had already
    // set the date from the stamp when it started.
    EXPECT_EQ(afterRefusal.date.day, 28) << "the refused date leaves the DOS date as it was";
    EXPECT_EQ(afterRefusal.date.month, 2);
    EXPECT_EQ(afterRefusal.time.hour, 9) << "the time is set all the same";
    EXPECT_EQ(afterRefusal.time.minute, 14);
    EXPECT_EQ(shownDate(), "28/02/1990 09:14");
    // One minute after the accepted 09:14.
    EXPECT_EQ(readStamp().time, stampOf(28, 2, 1990, 9, 15).time);
}

TEST_F(SetclockScenario, AYearAboveTheRangeIsShownAndUpTakesItToTheTop) {
    setStamp(stampOf(5, 5, 2001, 7, 7));
    machine::ScreenSnapshot first;
    // At 0.3 s the first key, due at 0.5 s, has not arrived, so this picture shows the year as it
    // came from the stamp.
    pc->edge().at(pc->edge().nowNs() + machine::seconds(0.3), [&] { first = pc->edge().screen(); });
    ASSERT_FALSE(runWithKeys({"right", "right", "up", "enter"}).stopped);
    EXPECT_EQ(shownDate(first), "05/05/2001 07:07");
    EXPECT_EQ(shownDate(), "05/05/2000 07:07");
}

TEST_F(SetclockScenario, OtherKeysChangeNothingAndOnlyTheEditedFieldIsBright) {
    setStamp(stampOf(9, 9, 1993, 19, 45));
    machine::ScreenSnapshot during;
    machine::RunResult r;
    // Also taken before the first key, while the day is the field being edited.
    pc->edge().at(pc->edge().nowNs() + machine::seconds(0.4), [&] { during = pc->edge().screen(); });
    // Letters, function keys and the rest must leave the fields alone; the closing enter is what
    // ends the run.
    r = runWithKeys({"=ab1", "f1", "f10", "esc", "home", "pgdn", "del", "tab", "backspace", "alt+f1", "=q", "enter"});
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(shownDate(), "09/09/1993 19:45");
    std::vector<uint8_t> attrs;
    EXPECT_EQ(shownDate(during, &attrs), "09/09/1993 19:45");
    ASSERT_EQ(attrs.size(), 16u);
    // Bit 0x08 of a text-mode attribute is the bright foreground. Cells 0 and 1 hold the two
    // digits of the day.
    EXPECT_EQ(attrs[0] & 0x08, 0x08) << "the day field is being edited";
    EXPECT_EQ(attrs[1] & 0x08, 0x08);
    // Starts at the first slash, so the separators must be dim as well as the other four fields.
    for (std::size_t i = 2; i < 16; ++i) EXPECT_EQ(attrs[i] & 0x08, 0) << "cell " << i;
    std::vector<uint8_t> after;
    // Once the setting is accepted, no field may stay highlighted.
    shownDate(pc->edge().screen(), &after);
    for (uint8_t a : after) EXPECT_EQ(a & 0x08, 0);
}

// A program file that is not a plain file (here a named pipe) is a stamp that cannot be read:
// the DOS clock stays, and the run neither waits for a writer nor ends differently.
TEST_F(SetclockScenario, AProgramFileThatIsAPipeIsNoStampAndDoesNotHang) {
    fs::path pipe = dir / "SETCLOCK.EXE";
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the open wait for a writer, one comes after a while, so the test fails instead of hanging.
    // (A writer's open succeeds only while a reader holds the pipe open.)
    std::atomic<bool> done{false}, unblocked{false};
    std::thread unblock([&] {
        // For five seconds of real time the thread only watches. A run that ends by then sets
        // done, and the thread never opens the pipe.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!done) {
            // With O_NONBLOCK this open fails at once when there is no reader, instead of blocking
            // the thread, so it is tried again every 10 ms. Success means that someone is holding
            // the pipe open for reading.
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                unblocked = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    machine::RunResult r = runWithKeys({"enter"});
    // Has to come before join, or the thread would keep looping and join would not return.
    done = true;
    unblock.join();
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(unblocked) << "the open waited for a writer";
    // The machine's own start, 1 January 1990 at 8 o'clock. The 13 characters stop before the
    // minutes, which depend on how long the run took.
    EXPECT_EQ(shownDate().substr(0, 13), "01/01/1990 08");
    // The run must not have replaced the pipe with a plain file when it kept the setting.
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

TEST_F(SetclockScenario, ThePromptAndTheDateSitOnTwoLines) {
    setStamp(stampOf(1, 2, 1994, 3, 4));
    ASSERT_FALSE(runWithKeys({"enter"}).stopped);
    machine::ScreenSnapshot s = pc->edge().screen();
    int row = -1;
    // Looks for the first row that starts with the prompt, so the test does not depend on where
    // the program began to print.
    for (int r = 0; r < machine::SCREEN_ROWS && row < 0; ++r)
        if (s.character(r, 0) == 0x93 && s.character(r, 1) == 0xE1) row = r;  // "Ус" in cp866
    ASSERT_GE(row, 0);
    EXPECT_EQ(s.character(row + 1, 0), '(');
    EXPECT_EQ(s.character(row + 1, 14), 0x18);  // the up arrow as its glyph
    // The prompt's second line takes columns 0 to 46, so the 16 characters of "01/02/1994 03:04"
    // fill columns 47 to 62.
    EXPECT_EQ(s.character(row + 1, 47), '0');
    EXPECT_EQ(s.character(row + 1, 62), '4');
    // The program leaves the cursor at the start of the line below the date.
    EXPECT_EQ(s.cursorRow, row + 2);
    EXPECT_EQ(s.cursorColumn, 0);
}

}  // namespace
