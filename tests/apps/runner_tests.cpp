// The runner end to end, headless, with small programs of the tests' own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <chrono>
#include <sstream>
#include <thread>

#include "apps/programs/programs.h"
#include "apps/zeltar/runner.h"
#include "encoding/encoding.h"
#include "host/lines/line_text.h"
#include "platform/bios.h"
#include "platform/program.h"
#include "tests/dosfs/zone_for_test.h"

namespace {

namespace fs = std::filesystem;
using platform::Key;

// A program made of a lambda.
class Lambda : public platform::Program {
public:
    using Body = std::function<int(platform::Machine&, const platform::Args&)>;
    // The body is moved in and then called by main with the machine and the arguments; whatever it
    // returns is the program's exit code. State that has to survive the program belongs outside,
    // captured by reference.
    explicit Lambda(Body body) : body_(std::move(body)) {}
    int main(platform::Machine& pc, const platform::Args& args) override { return body_(pc, args); }

private:
    Body body_;
};

void add(machine::Machine& pc, const std::string& name, Lambda::Body body) {
    // The factory keeps its own copy of the body and copies it again into each Lambda it builds,
    // so one name can be started more than once. Anything the body captures by reference is shared
    // between those starts and must outlive the run.
    pc.addProgram(name, [body] { return std::make_unique<Lambda>(body); });
}

// What one run gave back. Status is the return value of zeltar::run, or -1 if the options did not
// parse; err is then the parser's message, and otherwise what the run wrote to its error stream.
struct Outcome {
    int status;
    std::string err;
};

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name go into the path so that tests running side by side
        // in separate processes do not share folders.
        dir = fs::temp_directory_path() /
              ("zeltar_runner_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run skips TearDown, and a later process may get the same id, so leftovers are
        // cleared before the folders are made.
        fs::remove_all(dir);
        fs::create_directories(dir / "B");
        fs::create_directories(dir / "C");
        // Drive B's folder is a field of its own because some tests point later runs at another
        // one; drive C stays at dir / "C".
        driveB = dir / "B";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The counter gives each call a new file, so one test can hold several scripts at once. The
    // stream is a temporary that is destroyed at the end of its statement, so the text is flushed
    // and closed before the path is returned.
    fs::path script(const std::string& text) {
        fs::path path = dir / ("script" + std::to_string(++scripts) + ".txt");
        std::ofstream(path) << text;
        return path;
    }

    // Runs `zeltar --headless --drive B=.. --drive C=.. ARGS` with the programs given.
    Outcome zeltar(std::vector<std::string> args, const zeltar::ProgramSet& programs, bool headless = true) {
        std::vector<std::string> all;
        // Tests of --send pass headless as false; the others leave it on and let a script, or the
        // run's own limit, end the run.
        if (headless) all.push_back("--headless");
        all.insert(all.end(), {"--drive", "B=" + driveB.string(), "--drive", "C=" + (dir / "C").string(),
                               "--clock", "1990-05-17T10:30"});
        // The caller's arguments come after the defaults, which lets a test give an option a
        // second time: the boot time test passes its own --clock and expects that one to hold.
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        auto options = zeltar::parseOptions(all, error);
        EXPECT_TRUE(options) << error;
        // A parse failure has already failed the test through EXPECT_TRUE; returning here keeps
        // the empty optional from being dereferenced below. Tests of refused options therefore
        // need arguments that parse and are turned down by the run itself.
        if (!options) return {-1, error};
        std::ostringstream err;
        // With no front end given, notices end up in the error stream, which is how the tests can
        // search for them in Outcome::err.
        int status = zeltar::run(*options, programs, nullptr, err);
        return {status, err.str()};
    }

    // Reads in binary so that byte comparisons hold. A file that is missing gives an empty string,
    // so a test sees a failed comparison and not an exception.
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    fs::path dir;
    fs::path driveB;
    int scripts = 0;
};

// Reads keys until Esc and keeps them.
Lambda::Body keyLogger(std::vector<Key>& keys) {
    // The vector is captured by reference and must outlive the run; tests look at it after
    // zeltar() has returned.
    return [&keys](platform::Machine& pc, const platform::Args&) {
        for (;;) {
            Key key = pc.bios().readKey();
            // Esc ends the loop without being stored, so the exit code equals the number of keys
            // logged: nine keys and then Esc give status 9.
            if (key.ch == 0x1B) return int(keys.size());
            keys.push_back(key);
        }
    };
}

TEST_F(Runner, RunsCommandLinesInOrderAndEndsWithTheLastExitCode) {
    std::vector<std::string> seen;
    auto programs = [&](machine::Machine& pc) {
        add(pc, "first", [&](platform::Machine&, const platform::Args& args) {
            // The tail keeps the space that separates it from the program name, so "first" + "
            // one" gives "first one" with no space added here.
            seen.push_back("first" + args.tail);
            return 9;
        });
        add(pc, "second", [&](platform::Machine&, const platform::Args& args) {
            seen.push_back("second" + args.tail);
            return 7;
        });
    };
    // The second program is registered in lower case and called in capitals, so this also checks
    // that names match in either case.
    auto outcome = zeltar({"first one", "SECOND two"}, programs);
    // The 9 from the first program neither stops the run nor shows in the result; only the last
    // program's 7 does.
    EXPECT_EQ(outcome.status, 7) << outcome.err;
    EXPECT_EQ(seen, (std::vector<std::string>{"first one", "second two"}));
}

TEST_F(Runner, AResidentProgramStaysForTheNext) {
    int ticks = 0;
    auto programs = [&](machine::Machine& pc) {
        add(pc, "ticker", [&](platform::Machine& m, const platform::Args& args) -> int {
            platform::FarPtr previous = m.dos().getVector(0x1C);
            // The handler sits in the program's own segment, at offset 100h, so that memory must
            // stay allocated after the program ends. The old vector is captured by value because
            // this function's locals are gone by the time later ticks arrive, while ticks belongs
            // to the test and lives on.
            platform::FarPtr entry = m.cpu().placeHandler(platform::FarPtr(args.psp, 0x100),
                                                          [&m, &ticks, previous](platform::Regs& regs) {
                                                              ++ticks;
                                                              m.cpu().callInterruptHandler(previous, regs);
                                                          });
            m.dos().setVector(0x1C, entry);
            // Ending this way and not by a plain return is what keeps the vector set above valid
            // while the next program runs. The 5 must not show up as the status of the run, which
            // comes from the program after it.
            m.dos().stayResident(0x20, 5);
            return 0;
        });
        add(pc, "keys", [&](platform::Machine& m, const platform::Args&) {
            // The wait for Esc at 2 s is what lets time pass with the first program resident;
            // without it there would be hardly any ticks to count.
            m.bios().readKey();
            return 4;
        });
    };
    auto outcome = zeltar({"--script", script("at 2 key esc\n").string(), "ticker", "keys"}, programs);
    EXPECT_EQ(outcome.status, 4) << outcome.err;
    // 18.2 × 2 is 36.4, so 36 is the least expected, and the upper bound of 38 allows for where
    // the first and last ticks fall. More than that would mean the handler was entered more than
    // once a tick.
    EXPECT_GE(ticks, 36);  // 18.2 a second for 2 seconds
    EXPECT_LE(ticks, 38);
}

TEST_F(Runner, UnknownProgramIsReportedAndCountsAsExitCodeOne) {
    auto outcome = zeltar({"nosuch"}, [](machine::Machine&) {});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("nosuch"), std::string::npos);
}

// A front end is given each notice to show its way (here the runner's own); the runner writes
// none of them to standard error itself.
TEST_F(Runner, NoticesGoToTheFrontEnd) {
    // Ignores the stream it is handed and only collects the messages, so text found in err
    // afterwards could only have been written by the runner.
    struct Recorder final : zeltar::FrontEnd {
        void start(machine::Edge&) override {}
        void stop() override {}
        void notice(const std::string& message, std::ostream&) override { notices.push_back(message); }
        std::vector<std::string> notices;
    } frontEnd;
    // The arguments are put together by hand because the zeltar() helper passes no front end.
    std::vector<std::string> all = {"--headless", "--drive", "B=" + driveB.string(), "--drive", "C=" + (dir / "C").string(), "nosuch"};
    std::string error;
    auto options = zeltar::parseOptions(all, error);
    ASSERT_TRUE(options) << error;
    std::ostringstream err;
    EXPECT_EQ(zeltar::run(*options, [](machine::Machine&) {}, &frontEnd, err), 1);
    // Compares the whole list, so an extra notice or a repeated one fails the test as well as a
    // missing one.
    EXPECT_EQ(frontEnd.notices, (std::vector<std::string>{"no program for the command line `nosuch`"}));
    EXPECT_EQ(err.str(), "");
}

// What the programs print is appended to the --printer file byte for byte; a file that cannot be
// opened stops the run before anything starts.
TEST_F(Runner, ThePrinterFileGetsWhatIsPrinted) {
    auto programs = [](machine::Machine& pc) {
        add(pc, "print", [](platform::Machine& m, const platform::Args& args) {
            platform::Bios bios(m.cpu());
            for (char c : args.tail) bios.printChar(uint8_t(c));
            // A byte above 7Fh that is not valid UTF-8 on its own; it would come out changed if
            // the printer output were converted as text.
            bios.printChar(0xB0);
            return 0;
        });
    };
    const fs::path printer = dir / "printer.out";
    // The file has content before the run, which shows that it is opened for appending. Two
    // programs then print in one run, so the second must not overwrite the first either.
    std::ofstream(printer) << "kept\n";
    EXPECT_EQ(zeltar({"--printer", printer.string(), "print one", "print two"}, programs).status, 0);
    // The spaces before "one" and "two" are the start of each argument tail. The space after the
    // first \xB0 also ends the hex escape, which would otherwise take in a following hex digit.
    EXPECT_EQ(read(printer), "kept\n one\xB0 two\xB0");

    bool ran = false;
    auto watched = [&](machine::Machine& pc) {
        // The comma expression sets the flag and then yields 0 as the exit code.
        add(pc, "print", [&](platform::Machine&, const platform::Args&) { return ran = true, 0; });
    };
    auto outcome = zeltar({"--printer", (dir / "no/such/printer.out").string(), "print"}, watched);
    EXPECT_EQ(outcome.status, zeltar::EXIT_BAD_USAGE);
    EXPECT_NE(outcome.err.find("--printer"), std::string::npos) << outcome.err;
    EXPECT_FALSE(ran);
}

TEST_F(Runner, ScriptTypesKeysAsTheKeyboardGivesThem) {
    std::vector<Key> keys;
    // The doubled backslash puts a backslash and an n into the script, which the script reads as
    // Enter. The quoted text gives seven keys (a, Z, 1, space, Я, я, Enter), and F1 and Alt+F10
    // make nine.
    auto outcome = zeltar({"--script", script("at 0.5 keys \"aZ1 Яя\\n\"\nat 1 key f1\nat 1 key alt+f10\n"
                                              "at 1.2 key esc\n")
                                       .string(),
                           "logger"},
                          [&](machine::Machine& pc) { add(pc, "logger", keyLogger(keys)); });
    EXPECT_EQ(outcome.status, 9) << outcome.err;
    ASSERT_EQ(keys.size(), 9u);
    std::vector<uint8_t> chars;
    for (const Key& k : keys) chars.push_back(k.ch);
    // Each Cyrillic letter is two bytes in the script but arrives as one character, CFh and EFh.
    // The last two entries are function keys, which have character 0 and are told apart by scan
    // code alone.
    EXPECT_EQ(chars, (std::vector<uint8_t>{'a', 'Z', '1', ' ', 0xCF, 0xEF, 0x0D, 0, 0}));
    EXPECT_EQ(keys[6].scan, 0x1C);
    EXPECT_EQ(keys[7].scan, 0x3B);
    EXPECT_EQ(keys[8].scan, 0x71);
}

TEST_F(Runner, EveryKeyNameReachesInt16hWithItsCharacterAndScanCode) {
    struct Case {
        std::string name;
        uint8_t ch, scan;
    };
    // Keys with no character of their own are expected with ch 0. Shift+Tab shares scan code 0Fh
    // with Tab, so the character is what separates the two.
    std::vector<Case> cases = {{"enter", 0x0D, 0x1C}, {"tab", 0x09, 0x0F},  {"shift+tab", 0, 0x0F}, {"esc", 0x1B, 0x01},
                               {"backspace", 0x08, 0x0E}, {"up", 0, 0x48}, {"down", 0, 0x50},  {"left", 0, 0x4B},
                               {"right", 0, 0x4D},  {"home", 0, 0x47},      {"end", 0, 0x4F},   {"pgup", 0, 0x49},
                               {"pgdn", 0, 0x51},   {"ins", 0, 0x52},       {"del", 0, 0x53}};
    for (int i = 0; i < 10; ++i) {
        // The ten function keys have consecutive scan codes: F1 is 3Bh and F10 is 3Bh + 9 = 44h.
        // With Alt they run from 68h to 71h. The capitals in ALT+F check that key names are read
        // in either case.
        cases.push_back({"f" + std::to_string(i + 1), 0, uint8_t(0x3B + i)});
        cases.push_back({"ALT+F" + std::to_string(i + 1), 0, uint8_t(0x68 + i)});
    }
    // If the shifts did leave a key in the buffer, each later key would be compared with the wrong
    // case.
    std::string text = "at 0.5 key both-shifts\n";  // shifts only: no key in the buffer
    for (const auto& c : cases) text += "at 1 key " + c.name + "\n";
    std::vector<Key> keys;
    auto programs = [&](machine::Machine& pc) {
        // Stops by count and not at Esc, because Esc is one of the keys under test. With 15 named
        // keys and 20 function keys it waits for 35.
        add(pc, "reader", [&](platform::Machine& m, const platform::Args&) {
            while (keys.size() < cases.size()) keys.push_back(m.bios().readKey());
            return 0;
        });
    };
    // The `end` at 5 s is a way out if a key goes missing: the reader would otherwise wait for it,
    // and the size check below then reports the shortfall.
    auto outcome = zeltar({"--script", script(text + "at 5 end\n").string(), "reader"}, programs);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_EQ(keys.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(keys[i].ch, cases[i].ch) << cases[i].name;
        EXPECT_EQ(keys[i].scan, cases[i].scan) << cases[i].name;
    }
}

TEST_F(Runner, TypingWaitsWhileTheBiosBufferIsFull) {
    // Forty keys at once while the program reads nothing for three seconds: none may be lost.
    std::string text(40, 'x');
    // Repeating the alphabet (a to z, then a to n) makes a lost or swapped key visible in the
    // comparison, which forty equal letters would hide.
    for (int i = 0; i < 40; ++i) text[i] = char('a' + i % 26);
    std::vector<Key> keys;
    auto programs = [&](machine::Machine& pc) {
        add(pc, "slow", [&](platform::Machine& m, const platform::Args& args) {
            auto ticks = [&m] { return m.memory().readWord(platform::BDA_TICK_COUNT); };
            // Only the low word of the tick count is read, so the difference is cut to 16 bits to
            // stay right when the word wraps. The loop waits for 55 ticks, and 55 / 18.2 is about
            // 3 seconds.
            uint16_t start = ticks();
            while (uint16_t(ticks() - start) < 55) m.bios().peekKey();
            return keyLogger(keys)(m, args);
        });
    };
    // Esc comes at 6 s, well after the program starts reading at about 3 s, so the held-back keys
    // have time to arrive first. The status of 40 is the logger's count.
    auto outcome = zeltar({"--script", script("at 0 keys \"" + text + "\"\nat 6 key esc\n").string(), "slow"},
                          programs);
    EXPECT_EQ(outcome.status, 40) << outcome.err;
    std::string got;
    for (const Key& k : keys) got += char(k.ch);
    EXPECT_EQ(got, text);
}

TEST_F(Runner, DumpWritesTheScreenAndEndStopsTheRun) {
    bool cleanedUp = false;
    // Sets the flag when the program's stack is unwound, which shows that `end` stops a program in
    // the middle of a call and still runs its destructors.
    struct CleanUp {
        bool& flag;
        ~CleanUp() { flag = true; }
    };
    auto programs = [&](machine::Machine& pc) {
        add(pc, "hello", [&](platform::Machine& m, const platform::Args&) {
            CleanUp guard{cleanedUp};
            m.dos().printString("HELLO$");
            // The program does not leave this loop by itself, so the return below exists for the
            // lambda's type. A status of 0 therefore comes from the script's `end`.
            for (;;) m.bios().readKey();
            return 1;
        });
    };
    fs::path dump = dir / "screen.txt";
    auto outcome = zeltar({"--script", script("at 1 dump " + dump.string() + "\nat 1.5 end\n").string(), "hello"},
                          programs);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(cleanedUp);
    std::string text = read(dump);
    // The dump is 25 rows of 80 characters, each row followed by a newline: 25 × 81 = 2025 bytes.
    // One byte per character holds here because the screen has only ASCII on it.
    ASSERT_EQ(text.size(), 25u * 81u);
    // The $ ends the string for DOS and is not printed, so the row is 5 letters and 75 spaces.
    EXPECT_EQ(text.substr(0, 81), "HELLO" + std::string(75, ' ') + "\n");
}

TEST_F(Runner, ScriptCommandsAfterTheLastProgramStillRun) {
    auto programs = [&](machine::Machine& pc) {
        add(pc, "quick", [](platform::Machine& m, const platform::Args&) {
            m.dos().printString("DONE$");
            return 6;
        });
    };
    fs::path dump = dir / "late.txt";
    // The program is over at once, yet the dump is due at 3 s: the machine has to run on until the
    // script is used up. With no `end` in the script, the status stays that of the program, 6.
    auto outcome = zeltar({"--script", script("at 3 dump " + dump.string() + "\n").string(), "quick"}, programs);
    EXPECT_EQ(outcome.status, 6) << outcome.err;
    EXPECT_EQ(read(dump).substr(0, 4), "DONE");
}

TEST_F(Runner, AHeadlessRunWithoutEndStopsOnItsOwn) {
    auto programs = [](machine::Machine& pc) {
        add(pc, "forever", [](platform::Machine& m, const platform::Args&) {
            for (;;) m.bios().readKey();
            return 1;
        });
    };
    // One key is typed and the program goes back to waiting, so nothing in the script or the
    // program can finish the run.
    auto outcome = zeltar({"--script", script("at 1 keys \"A\"\n").string(), "forever"}, programs);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.err.find("the script has no `end`; the headless run stops here"), std::string::npos) << outcome.err;
    // Without a script nothing could end it: that is what is said.
    outcome = zeltar({"forever"}, programs);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.err.find("zeltar: --headless needs a script (--script FILE) to type keys and end the run; "
                               "without one it stops here, 60 seconds in"),
              std::string::npos)
        << outcome.err;
}

TEST_F(Runner, FarEndTrafficAndEchoesReachTheAdapter) {
    // The program sets the adapter up for 50 baud, takes IRQ 3, sends code 4 and logs what
    // arrives until Esc: the echo of its own code, then the script's traffic.
    std::vector<uint8_t> codes;
    auto programs = [&](machine::Machine& pc) {
        add(pc, "listen", [&](platform::Machine& m, const platform::Args& args) {
            auto& ports = m.ports();
            // The port base is taken from the BIOS data area and not written as a constant, so the
            // program finds the adapter wherever the machine has put it.
            uint16_t base = m.memory().readWord(platform::BDA_SERIAL_BASE);
            ports.out(base + 3, 0x36);  // counter 0, low then high byte, square wave
            ports.out(base + 0, 0x00);
            ports.out(base + 0, 0x0C);  // divisor 3072
            for (uint8_t b : {0x01, 0x01, 0x40, 0xC2, 0x05}) ports.out(base + 5, b);
            platform::FarPtr entry =
                m.cpu().placeHandler(platform::FarPtr(args.psp, 0x100), [&m, &codes, base](platform::Regs&) {
                    // Five-bit codes are used on the line, so the upper three bits of the data
                    // byte are masked off.
                    codes.push_back(m.ports().in(base + 4) & 0x1F);
                    // Sends end of interrupt to the interrupt controller; without it no further
                    // IRQ 3 would be delivered and the log would stop after one code.
                    m.ports().out(0x20, 0x20);
                });
            platform::FarPtr previous = m.dos().getVector(0x0B);
            // IRQ 3 arrives as interrupt 8 + 3 = 0Bh. The vector is set before the mask bit is
            // cleared, so an interrupt cannot reach the old handler in between.
            m.dos().setVector(0x0B, entry);
            // Bit 3 of the mask register stands for IRQ 3, and 0 lets it through; the other bits
            // are kept as they were.
            ports.out(0x21, ports.in(0x21) & ~0x08);
            ports.out(base + 4, 4);
            // The codes are logged by the interrupt handler while this loop waits. Esc is typed at
            // 3 s, after the traffic sent at 1 s and 2 s.
            while (m.bios().readKey().ch != 0x1B) {
            }
            // Undone in the opposite order: IRQ 3 is masked first, then the vector goes back. The
            // handler lies in this program's memory and must not be reachable once the program has
            // ended.
            ports.out(0x21, ports.in(0x21) | 0x08);
            m.dos().setVector(0x0B, previous);
            return 0;
        });
    };
    auto outcome = zeltar({"--script", script("at 1 line \"Я1\"\nat 2 codes 30 2\nat 3 key esc\n").string(),
                           "listen"},
                          programs);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // 4 is the echo. The text "Я1" becomes 0, 23, 27, 23: code 23 is Я after the Cyrillic shift 0
    // and the digit 1 after the figures shift 27. 30 and 2 are sent as given, with no shift added.
    EXPECT_EQ(codes, (std::vector<uint8_t>{4, 0, 23, 27, 23, 30, 2}));
}

TEST_F(Runner, AVectorLeftInAnEndedProgramIsAMachineFault) {
    auto programs = [](machine::Machine& pc) {
        add(pc, "careless", [](platform::Machine& m, const platform::Args& args) {
            // The handler is placed in the program's own memory, and the program then returns
            // without staying resident. The next timer tick goes through a vector into memory that
            // no longer belongs to a program.
            m.dos().setVector(0x1C, m.cpu().placeHandler(platform::FarPtr(args.psp, 0x100), [](platform::Regs&) {}));
            return 0;
        });
        add(pc, "wait", [](platform::Machine& m, const platform::Args&) {
            // Keeps the machine running so that a tick can happen. If the fault were missed, the
            // `end` at 5 s would finish the run with another status and the test would fail.
            m.bios().readKey();
            return 0;
        });
    };
    auto outcome = zeltar({"--script", script("at 5 end\n").string(), "careless", "wait"}, programs);
    EXPECT_EQ(outcome.status, zeltar::EXIT_MACHINE_FAULT);
    EXPECT_NE(outcome.err.find("fault"), std::string::npos) << outcome.err;
}

TEST_F(Runner, BadScriptOrOptionsStopBeforeAnyProgramRuns) {
    bool ran = false;
    auto programs = [&](machine::Machine& pc) {
        add(pc, "p", [&](platform::Machine&, const platform::Args&) {
            ran = true;
            return 0;
        });
    };
    struct Case {
        std::vector<std::string> args;
        // A piece of the message to look for, chosen to tell the cause apart from the others;
        // where a line number matters, it is part of the piece.
        const char* says;
    } cases[] = {
        {{"--script", script("at 1 keys \"€\"\n").string(), "p"}, "line 1: '€' (U+20AC) cannot be typed"},
        {{"--script", script("at 1 key hyper\n").string(), "p"}, "unknown key name"},
        {{"--script", script("at 1 keys \"caf\xE9\"\n").string(), "p"}, "line 1: the script is not UTF-8 (byte E9h"},
        {{"--script", script("at 1 line \"☺\"\n").string(), "p"}, "cannot be sent"},
        {{"--line", "none", "--script", script("at 1 codes 1\n").string(), "p"}, "line 1: far-end traffic"},
        {{"--script", script("at 2 end\nat 1 end\n").string(), "p"}, "line 2:"},
        {{"--script", (dir / "missing.txt").string(), "p"}, "cannot read"},
        // A script with no end is refused at its limit, not read until memory runs out.
        {{"--script", "/dev/zero", "p"}, "/dev/zero: the script is longer than 1048576 bytes (1 MiB)"},
        {{"--script", script("at 1 keys \"" + std::string(2'000'000, 'a') + "\"\n").string(), "p"}, "longer than 1048576 bytes"},
        {{"--line", "carrier-pigeon", "p"}, "unknown line"},
        {{"--line", (dir / "no-such-device").string(), "p"}, "no-such-device"},
        {{"--drive", "E=" + (dir / "nowhere").string(), "p"}, "is not a folder"},
        {{"--phonebook", (dir / "no-book.csv").string(), "p"}, "--phonebook"},
        {{"--phonebook", dir.string(), "p"}, "--phonebook"},
    };
    // Each case must get through parseOptions and be refused by run, because the helper expects
    // the options to parse. The program sets one flag for all the cases, so a single check after
    // the loop covers them.
    for (const auto& c : cases) {
        auto outcome = zeltar(c.args, programs);
        EXPECT_EQ(outcome.status, zeltar::EXIT_BAD_USAGE) << c.says;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
    EXPECT_FALSE(ran);
}

TEST_F(Runner, OneStationAtATimeKeepsItsLogInADriveBFolder) {
    // The first station runs until the test lets it go; meanwhile others try the same folder.
    std::promise<void> started, release;
    // The first station's program waits on this future, which holds the folder in use for exactly
    // as long as the test wants.
    auto releasedFuture = release.get_future().share();
    auto first = [&](machine::Machine& pc) {
        add(pc, "telstation", [&](platform::Machine&, const platform::Args&) {
            // Signals from inside the running program, so when the test goes on, the first station
            // has already passed the check of its folder.
            started.set_value();
            releasedFuture.wait();
            return 5;
        });
    };
    Outcome firstOutcome{};
    // Runs on a thread of its own, since the call does not return before the release. Its outcome
    // is written there and may be read only after the join.
    std::thread firstRun([&] { firstOutcome = zeltar({"telstation"}, first); });
    started.get_future().wait();

    bool ran = false;
    auto other = [&](machine::Machine& pc) {
        for (const char* name : {"telstation", "rxstation", "setclock"})
            add(pc, name, [&](platform::Machine&, const platform::Args&) {
                ran = true;
                return 6;
            });
    };
    // Any spelling DOS takes for a station edition is refused, naming the folder and the way out.
    for (const char* commandLine : {"rxstation", " C:\\TELSTAT~1\\..\\TELSTATION.EXE /x", "RxStation.com"}) {
        // The spellings cover a bare name, a path with a short folder name, "..", capitals, an
        // extension and arguments, and an extension in mixed case. The check has to work on the
        // program's name and not on the text of the command line.
        auto outcome = zeltar({commandLine}, other);
        EXPECT_EQ(outcome.status, zeltar::EXIT_BAD_USAGE) << commandLine;
        EXPECT_NE(outcome.err.find("the drive B folder " + (dir / "B").string() + " is in use by another station"),
                  std::string::npos)
            << outcome.err;
        EXPECT_NE(outcome.err.find("--drive B=DIR"), std::string::npos) << outcome.err;
    }
    EXPECT_FALSE(ran);
    // A program that keeps no log may share the folder; a station with its own folder runs too.
    EXPECT_EQ(zeltar({"setclock"}, other).status, 6);
    // Changing the field does not disturb the first run: it built its arguments from driveB before
    // it signalled that it had started.
    driveB = dir / "B2";
    fs::create_directories(driveB);
    EXPECT_EQ(zeltar({"rxstation"}, other).status, 6);
    // Put back so that the last run below tries the folder the first station held.
    driveB = dir / "B";

    // Has to come before the join, or the two threads would wait for each other.
    release.set_value();
    firstRun.join();
    EXPECT_EQ(firstOutcome.status, 5) << firstOutcome.err;
    // The folder is free again once the first station has ended.
    EXPECT_EQ(zeltar({"telstation"}, other).status, 6);
}

TEST_F(Runner, AFileTheScriptCannotWriteFailsTheRun) {
    auto programs = [](machine::Machine& pc) {
        add(pc, "wait", [](platform::Machine& m, const platform::Args&) {
            m.bios().readKey();
            return 0;
        });
    };
    const std::string dump = (dir / "no/such/dir.txt").string(), shot = (dir / "no/such/dir.png").string();
    // Both writes fail in one run and both must be reported, so a failed write may not stop the
    // script. The run goes on to its `end`, and the failure shows in the status.
    const fs::path commands = script("at 1 dump " + dump + "\nat 1 screenshot " + shot + "\nat 2 end\n");
    auto outcome = zeltar({"--script", commands.string(), "wait"}, programs);
    EXPECT_EQ(outcome.status, zeltar::EXIT_FILE_NOT_WRITTEN);
    // Each is named by the script and its line, with the system's reason.
    const std::string reason = std::generic_category().message(ENOENT);
    EXPECT_NE(outcome.err.find("zeltar: " + commands.string() + ": line 1: cannot write the screen dump " + dump + ": " + reason),
              std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("zeltar: " + commands.string() + ": line 2: cannot write the screenshot " + shot + ": "),
              std::string::npos) << outcome.err;  // the reason is libpng's (tested with the screenshots)
}

// A program file the runner creates carries the machine's boot time, not the host's: the clock
// setter, first started on a fresh drive C, shows the --clock it was booted with.
TEST_F(Runner, AProgramFileCreatedOnAFreshDriveIsStampedWithTheBootTime) {
    zonetest::ZoneForTest tz(zonetest::BERLIN);
    fs::path dump = dir / "setclock.txt";
    // This --clock follows the one the helper puts in and replaces it. The dump is made one second
    // after boot, when the minute on the screen is still 23:58.
    auto outcome = zeltar({"--clock", "2024-02-28T23:58", "--script", script("at 1 dump " + dump.string() + "\nat 1 end\n").string(),
                           "setclock"},
                          programs::addPrograms);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(fs::exists(dir / "C" / "SETCLOCK.EXE"));
    EXPECT_NE(read(dump).find("28/02/2024 23:58"), std::string::npos) << read(dump);
}

TEST_F(Runner, DefaultDrivesLiveInTheUsersDataFolder) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // The options name no drives, so both folders have to come from the default.
    zeltar::Options options;
    std::map<char, fs::path> drives;
    std::string error;
    EXPECT_TRUE(zeltar::resolveDrives(options, drives, error)) << error;
    EXPECT_EQ(drives.at('B'), dir / "data" / "zeltar" / "B");
    EXPECT_EQ(drives.at('C'), dir / "data" / "zeltar" / "C");
    // The data folder did not exist before the call, so resolveDrives must create the folders as
    // well as name them.
    EXPECT_TRUE(fs::is_directory(drives.at('B')));
    EXPECT_TRUE(fs::is_directory(drives.at('C')));
    // The environment belongs to the whole process, so later tests would see the change. A
    // variable that was not set is removed again and not left empty. The checks above are EXPECTs,
    // so a failed one still gets here.
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST_F(Runner, TheDefaultStationReceivesTheFarEndAndShowsItsOwnKeys) {
    fs::path dump = dir / "station.txt", picture = dir / "station.png";
    // No command line is given, so the runner starts its default station. The far end's text comes
    // at 1 s and the keys at 4 s, and both have to be on the screen at 6 s.
    auto outcome = zeltar({"--script", script("at 1 line \"ПРИВЕТ 123\\n\"\nat 4 keys \"ab\"\n"
                                              "at 6 dump " + dump.string() + "\nat 6 screenshot " +
                                              picture.string() + "\nat 6 end\n")
                                       .string()},
                          programs::addPrograms);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // These eight bytes are the signature with which a PNG file begins.
    EXPECT_EQ(read(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::string text = read(dump);
    EXPECT_NE(text.find("ПРИВЕТ 123"), std::string::npos) << text;
    EXPECT_NE(text.find("AB"), std::string::npos) << text;  // the echoes of the keys it sent
}

// A far station of the test's own on loopback: it takes one call and, a second later, as an
// operator would, sends `codes`.
class FarStation {
public:
    // If binding or listening fails, the constructor returns early with port 0 and no thread.
    // Tests check port() before they use the station.
    explicit FarStation(std::vector<uint8_t> codes) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the system picks a free one, and getsockname below finds out
        // which. A fixed number could clash with another process.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listenFd_, 1) != 0) return;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the port is known. The codes are moved into the thread's function, so
        // they do not depend on the constructor's argument.
        thread_ = std::thread([this, codes = std::move(codes)] {
            pollfd p{listenFd_, POLLIN, 0};
            // Waits at most 20 seconds for a call. Without a limit, a run that did not call would
            // leave the thread in accept, and the destructor's join would hang the test.
            if (::poll(&p, 1, 20'000) <= 0) return;
            peerFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peerFd_ < 0) return;
            // MSG_NOSIGNAL on the send below matters if the caller has hung up during this second:
            // a plain send could raise SIGPIPE and end the whole test program.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            (void)!::send(peerFd_, codes.data(), codes.size(), MSG_NOSIGNAL);
        });
    }
    ~FarStation() {
        // Joined before the descriptors are closed, because the thread uses both and sets peerFd_.
        // The connection thus stays open until the station object is destroyed at the end of the
        // test.
        if (thread_.joinable()) thread_.join();
        if (peerFd_ >= 0) ::close(peerFd_);
        ::close(listenFd_);
    }
    uint16_t port() const { return port_; }

private:
    int listenFd_ = -1, peerFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// A real line cannot be fast-forwarded: a headless run on one goes at the line's own pace, so
// what the far station sends a second after the call reaches the screen before the dump at 5 s
// (on virtual time the whole run would be over in a few milliseconds).
TEST_F(Runner, AHeadlessRunOnARealLineRunsAtRealTime) {
    std::string error;
    // Turns the text into line codes, with the shifts it needs, since the far station sends raw
    // bytes. The result is empty if the text cannot be sent, hence the ASSERT before it is
    // dereferenced.
    const auto codes = host::lines::lineCodesForText("ПРИВЕТ\n", error);
    ASSERT_TRUE(codes) << error;
    FarStation far(*codes);
    ASSERT_NE(far.port(), 0);
    fs::path dump = dir / "station.txt";
    auto outcome = zeltar({"--line", "tcp:127.0.0.1:" + std::to_string(far.port()), "--script",
                           script("at 5 dump " + dump.string() + "\nat 5 end\n").string()},
                          programs::addPrograms);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string text = read(dump);
    EXPECT_NE(text.find("ПРИВЕТ"), std::string::npos) << text;
}

// The i-Telex line keeps its call log beside the station's log, in drive B's folder.
TEST_F(Runner, AnItelexCallIsLoggedInDriveBsFolder) {
    // A far station that answers with its version and a letter, then ends the call.
    FarStation far({0x07, 0x04, 0x01, 'F', 'S', 0x00, 0x02, 0x01, 0x18, 0x03, 0x00});
    ASSERT_NE(far.port(), 0);
    // The `end` at 4 s leaves room for the far station's one-second wait and for its answer to be
    // logged.
    auto outcome = zeltar({"--line", "itelex", "--itelex-call", "127.0.0.1:" + std::to_string(far.port()), "--script",
                           script("at 4 end\n").string()},
                          programs::addPrograms);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string log = read(driveB / "CALLS.TSV");
    EXPECT_TRUE(log.starts_with("start_utc\tdirection\t")) << log;
    // The fields are separated by tabs, and an empty field shows as two tabs in a row. FS is taken
    // from the far station's first block: 07, length 04, then 01, 'F', 'S', 00.
    EXPECT_NE(log.find("\tout\t\t127.0.0.1\t" + std::to_string(far.port()) + "\t\tFS\t"), std::string::npos) << log;
    // The call ended because of the far station's last block, 03 with length 00, and not because
    // the run stopped; the log keeps the two apart.
    EXPECT_NE(log.find("\tfar-end\t"), std::string::npos) << log;
}

}  // namespace

namespace {

// A phone book with faulty lines: each is named with its line on standard error, and the
// station starts, dialling by the lines that are right.
TEST_F(Runner, APhoneBooksFaultyLinesAreNamedAndTheStationStarts) {
    const fs::path book = dir / "book.csv";
    std::ofstream(book) << "name,target,answerback,note\nOFFICE,12345,,\n,777,,no name\nHOME,not a host:x,,\n";
    bool ran = false;
    // The script dials in lower case a name the book has in capitals. The program itself ends at
    // once, so the dial at 1 s happens after it.
    const auto outcome = zeltar({"--phonebook", book.string(), "--script", script("at 1 dial \"office\"\nat 2 end\n").string(), "p"},
                                [&](machine::Machine& pc) {
                                    add(pc, "p", [&](platform::Machine&, const platform::Args&) {
                                        ran = true;
                                        return 0;
                                    });
                                });
    EXPECT_TRUE(ran);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("book.csv: line 3:"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("book.csv: line 4:"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("line 2:"), std::string::npos) << outcome.err;
    // The simulated line makes no calls: the dial is a notice, the run goes on.
    EXPECT_NE(outcome.err.find("line 1: cannot dial: this line makes no calls"), std::string::npos) << outcome.err;
}

// Every telegram is checked before the line is opened: one the station cannot type, or a
// telegram for a line that makes no calls, ends the run with the bad-usage status and no call.
TEST_F(Runner, SendRefusesATelegramItCannotCarryBeforeAnyCall) {
    const fs::path good = dir / "good.txt", bad = dir / "bad.txt";
    std::ofstream(good) << "QUICK BROWN FOX\n";
    std::ofstream(bad) << "FIRST LINE\nPRICE 5 \xE2\x82\xAC\n";
    // Port 9 of the loopback: the line would be told to call, and nothing may be dialled.
    auto outcome = zeltar({"--line", "itelex:127.0.0.1:9", "--send", "127.0.0.1:9", good.string(), "--send",
                           "127.0.0.1:9", bad.string()},
                          programs::addPrograms, false);
    EXPECT_EQ(outcome.status, zeltar::EXIT_BAD_USAGE);
    EXPECT_NE(outcome.err.find("bad.txt: characters the station cannot type: line 2, column 9"), std::string::npos)
        << outcome.err;
    // The first telegram is fine and comes first, so a runner that checked and sent one at a time
    // would already have called by now.
    EXPECT_EQ(outcome.err.find("calling"), std::string::npos) << outcome.err;
    // A refusal at this stage is not a failed telegram, so nothing is filed on drive B.
    EXPECT_FALSE(fs::exists(driveB / "FAILED"));

    // No --line is given, so the run has the default line, which makes no calls. The telegram can
    // be typed, which leaves the line as the only reason for the refusal.
    outcome = zeltar({"--send", "127.0.0.1:9", good.string()}, programs::addPrograms, false);
    EXPECT_EQ(outcome.status, zeltar::EXIT_BAD_USAGE);
    EXPECT_NE(outcome.err.find("--send needs a line that makes calls"), std::string::npos) << outcome.err;
}

}  // namespace
