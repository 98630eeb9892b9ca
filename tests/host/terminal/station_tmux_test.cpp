// The station as an operator runs it: `zeltar` in a real terminal (tmux), keys typed there,
// the screen read back from tmux, and the terminal's mode checked after the station ends.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>

namespace {

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class StationUnderTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        dir = std::filesystem::temp_directory_path() / ("zeltar_tmux." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "b");
        std::filesystem::create_directories(dir / "c");  // not the user's own drive C below the home folder
        socket = "zeltar-test-" + std::to_string(::getpid());
        writeRun("");
    }
    // The window has a title of its own before the station; after the station: its exit status
    // and the terminal's mode, then wait to be read.
    void writeRun(const std::string& environment, const std::string& options = "") {
        std::ofstream(dir / "run.sh") << "printf '\\033]2;" << TITLE_BEFORE << "\\007'\n"
                                      << environment << "'" << ZELTAR_BINARY << "' --drive B='" << (dir / "b").string() << "' --drive C='" << (dir / "c").string() << "'"
                                      << options << "\n"
                                      << "echo EXIT=$?\n"
                                      << "echo \"MODE: $(stty -a | tr -s ' ;' '\\n\\n' | grep -E '^-?(icanon|echo|isig)$' | tr '\\n' ' ')END\"\n"
                                      << "sleep 60\n";
    }
    void TearDown() override {
        if (!socket.empty()) endServer();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // Ends the tmux server and removes its socket, which tmux leaves in its folder for the user
    // ($TMUX_TMPDIR or /tmp, then tmux-UID).
    void endServer() {
        shell(tmux("kill-server") + " 2>/dev/null");
        const char* folder = std::getenv("TMUX_TMPDIR");
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(folder && *folder ? folder : "/tmp") /
                                    ("tmux-" + std::to_string(::getuid())) / socket,
                                ignored);
    }
    std::string tmux(const std::string& args) const { return "tmux -L " + socket + " -f /dev/null " + args; }
    // The pane's process is the script's shell itself (`exec`), whatever the user's own shell
    // that tmux starts it with: the station is that shell's child.
    void start(int columns = 80, int rows = 25) {
        shell(tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s station 'exec sh " +
                   (dir / "run.sh").string() + "'"));
    }
    std::string screen(bool colours = false) { return shell(tmux(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t station")); }
    std::string row(int r, bool colours = false) {
        return shell(tmux(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t station -S " + std::to_string(r) +
                          " -E " + std::to_string(r)));
    }
    std::string format(const std::string& f) { return shell(tmux("display-message -p -t station '" + f + "'")); }
    void keys(const std::string& args) { shell(tmux("send-keys -t station " + args)); }
    bool waitFor(const std::function<bool()>& done, double seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }
    bool screenShows(const std::string& text, double seconds = 15) {
        return waitFor([&] { return screen().find(text) != std::string::npos; }, seconds);
    }
    // After the station ended: the terminal is in its normal mode again.
    void expectTerminalGivenBack(const std::string& exit) {
        ASSERT_TRUE(screenShows(" END")) << screen();
        const std::string s = screen();
        EXPECT_NE(s.find(exit), std::string::npos) << s;
        EXPECT_NE(s.find(" icanon "), std::string::npos) << s;
        EXPECT_NE(s.find(" echo "), std::string::npos) << s;
        EXPECT_NE(s.find(" isig "), std::string::npos) << s;
        EXPECT_EQ(format("#{alternate_on}"), "0\n");
        EXPECT_EQ(format("#{cursor_flag}"), "1\n");
        EXPECT_EQ(format("#{pane_title}"), TITLE_BEFORE + "\n");  // the window's own title again
    }
    // The station's screen shows, and the window title is the station's.
    void expectStationShown() {
        ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
        EXPECT_TRUE(waitFor([&] { return format("#{pane_title}").rfind("ZELTAR", 0) == 0; })) << format("#{pane_title}");
    }
    // For a second run in the same test: a server of its own (a new one on the old socket may
    // meet the old one still going).
    void freshServer() {
        endServer();
        socket += "x";
    }
    std::string rows(int first, int last) {
        return shell(tmux("capture-pane -p -J -t station -S " + std::to_string(first) + " -E " + std::to_string(last)));
    }

    inline static const std::string TITLE_BEFORE = "the window title before";

    std::filesystem::path dir;
    std::string socket;
};

TEST_F(StationUnderTmux, OperatorSessionFromStartToF10) {
    start();
    expectStationShown();
    // The two bars: black on cyan, rows 0 and 24.
    const std::string colours = screen(true);
    EXPECT_NE(colours.find("46m"), std::string::npos);
    EXPECT_EQ(format("#{alternate_on}"), "1\n");

    // The simulated far end's message arrives in the current information pane.
    EXPECT_TRUE(waitFor([&] {
        for (int r = 2; r <= 22; ++r)
            if (row(r).find_first_not_of(" \n│║") != std::string::npos) return true;
        return false;
    }, 30)) << screen();

    // Layout 5, focus on the directive pane, a directive typed and sent: its echo shows in the
    // current information pane.
    keys("M-F5");
    ASSERT_TRUE(screenShows(" Подготовка директивы ")) << screen();
    keys("Tab");
    keys("-l ПРИВЕТ");
    ASSERT_TRUE(waitFor([&] { return row(22).find("ПРИВЕТ") != std::string::npos; })) << screen();
    keys("Enter");
    EXPECT_TRUE(waitFor([&] {
        for (int r = 2; r <= 19; ++r)
            if (row(r).find("ПРИВЕТ") != std::string::npos) return true;
        return false;
    }, 30)) << screen();

    // Layout 7 keeps the focus on the directive pane; Tab moves it up to the view, whose title
    // is highlighted (black on light grey) and which shows no cursor.
    keys("M-F7");
    ASSERT_TRUE(screenShows(" Просмотр ")) << screen();
    EXPECT_EQ(format("#{cursor_y}"), "22\n");
    keys("Tab");
    EXPECT_TRUE(waitFor([&] { return row(1, true).find("47m") != std::string::npos; })) << row(1, true);
    EXPECT_TRUE(waitFor([&] { return format("#{cursor_flag}") == "0\n"; }));

    keys("F10");
    expectTerminalGivenBack("EXIT=0");
}

TEST_F(StationUnderTmux, BothShiftsHotKeySwitchesTheEncoding) {
    start();
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    // F12 presses both Shift keys: the console driver goes back to the main encoding, in which
    // the station's cp866 title shows as other characters; F12 again brings it back.
    keys("F12");
    EXPECT_TRUE(waitFor([&] { return screen().find(" Текущая информация ") == std::string::npos; })) << screen();
    keys("C-]");
    EXPECT_TRUE(screenShows(" Текущая информация ")) << screen();
    keys("F10");
    expectTerminalGivenBack("EXIT=0");
}

TEST_F(StationUnderTmux, SmallTerminalGetsANoticeUntilItGrows) {
    start(70, 20);
    ASSERT_TRUE(screenShows("needs an 80 x 25 terminal; this one is 70 x 20.")) << screen();
    shell(tmux("resize-window -t station -x 80 -y 25"));
    EXPECT_TRUE(screenShows(" Текущая информация ")) << screen();
    keys("F10");
    expectTerminalGivenBack("EXIT=0");
}

TEST_F(StationUnderTmux, SigtermGivesTheTerminalBack) {
    start();
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    const std::string shellPid = format("#{pane_pid}");
    const std::string station = shell("pgrep -P " + shellPid);
    ASSERT_FALSE(station.empty());
    shell("kill -TERM " + station);
    expectTerminalGivenBack("EXIT=143");
}

// Ctrl+A then a plain key reaches every station key; Ctrl+A h shows the table of keys over the
// screen until the next key; the row below the screen carries the key hint.
TEST_F(StationUnderTmux, CtrlAKeysTheKeyTableAndTheHintBelowTheScreen) {
    start(80, 27);
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    EXPECT_TRUE(waitFor([&] { return row(26).find("Ctrl+A h: all keys") != std::string::npos; })) << screen();
    keys("C-a");  // the hint lists the keys Ctrl+A waits for, to the last, `h` standing for the rest
    EXPECT_TRUE(waitFor([&] { return row(26).find("d dial, r redial, f find, p book, z suspend, h more") != std::string::npos; }))
        << row(26);
    keys("5");
    ASSERT_TRUE(screenShows(" Подготовка директивы ")) << screen();
    keys("C-a h");
    ASSERT_TRUE(screenShows("The terminal's own keys")) << screen();
    EXPECT_NE(screen().find("Alt+F5 or Ctrl+A 5"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return row(26).find("any key closes") != std::string::npos; })) << row(26);
    keys("q");  // closes the table, and goes nowhere else
    EXPECT_TRUE(waitFor([&] { return screen().find("ZELTAR keys") == std::string::npos; })) << screen();
    EXPECT_TRUE(screenShows(" Подготовка директивы ")) << screen();
    keys("C-a 0");
    expectTerminalGivenBack("EXIT=0");
}

// The dialling keys in a real terminal: Ctrl+A p shows the phone book until the next key, Ctrl+A
// d opens the dial prompt on the row below the screen, Esc closes it.
TEST_F(StationUnderTmux, ThePhoneBookAndTheDialPromptShowAtOnce) {
    std::ofstream(dir / "book.csv") << "name,target,answerback,note\nOFFICE,12345,,the club's office\n";
    writeRun("", " --line itelex:127.0.0.1:9 --phonebook '" + (dir / "book.csv").string() + "'");
    start(80, 27);
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    keys("C-a p");
    ASSERT_TRUE(screenShows("the club's office")) << screen();
    keys("q");
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    keys("C-a d");
    EXPECT_TRUE(waitFor([&] { return row(25).find("Dial (") != std::string::npos; })) << screen();
    keys("offi");
    EXPECT_TRUE(waitFor([&] { return row(25).find("short name): offi_") != std::string::npos; })) << row(25);
    keys("Escape");
    EXPECT_TRUE(waitFor([&] { return row(25).find("Dial (") == std::string::npos; })) << row(25);
    keys("C-a 0");
    expectTerminalGivenBack("EXIT=0");
}

// Suspended by SIGTSTP or by Ctrl+A z, the station gives the terminal back to the shell (cooked
// mode, the normal screen); after fg it takes it again, raw, and draws the whole screen.
TEST_F(StationUnderTmux, SuspendGivesTheTerminalBackAndFgTakesItAgain) {
    if (shell("command -v bash").empty()) GTEST_SKIP() << "bash is not installed";
    const std::string mode = "$(stty -a | tr -s ' ;' '\\n\\n' | grep -E '^-?(icanon|echo|isig)$' | tr '\\n' ' ')END";
    std::ofstream(dir / "run.sh") << "printf '\\033]2;" << TITLE_BEFORE << "\\007'\n"
                                  << "set -m\n"
                                  << "'" << ZELTAR_BINARY << "' --drive B='" << (dir / "b").string() << "' --drive C='" << (dir / "c").string() << "'\n"
                                  << "echo \"STOPPED=$? MODE: " << mode << "\"\n"
                                  << "read go; fg\n"
                                  << "echo \"AGAIN=$? MODE: " << mode << "\"\n"
                                  << "read go; fg\n"
                                  << "echo EXIT=$?\n"
                                  << "echo \"MODE: " << mode << "\"\n"
                                  << "sleep 60\n";
    shell(tmux("new-session -d -x 80 -y 25 -s station 'exec bash " + (dir / "run.sh").string() + "'"));
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    const std::string station = shell("pgrep -P " + format("#{pane_pid}"));
    ASSERT_FALSE(station.empty());

    auto expectShellHasTheTerminal = [&](const std::string& marker) {
        ASSERT_TRUE(screenShows(marker + "=148 MODE: ")) << screen();
        const std::string s = screen();
        const std::string line = s.substr(s.find(marker + "=148"));
        EXPECT_NE(line.find(" icanon "), std::string::npos) << s;
        EXPECT_NE(line.find(" echo "), std::string::npos) << s;
        EXPECT_NE(line.find(" isig "), std::string::npos) << s;
        EXPECT_EQ(format("#{alternate_on}"), "0\n");
        EXPECT_EQ(format("#{pane_title}"), TITLE_BEFORE + "\n");
    };
    shell("kill -TSTP " + station);
    expectShellHasTheTerminal("STOPPED");
    keys("go Enter");
    EXPECT_TRUE(waitFor([&] { return format("#{alternate_on}") == "1\n"; }));
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    keys("M-F5");  // one key, no Enter: raw mode again
    ASSERT_TRUE(screenShows(" Подготовка директивы ")) << screen();

    keys("C-a z");
    expectShellHasTheTerminal("AGAIN");
    keys("go Enter");
    EXPECT_TRUE(waitFor([&] { return format("#{alternate_on}") == "1\n"; }));
    EXPECT_TRUE(screenShows(" Подготовка директивы ")) << screen();  // the whole screen drawn anew
    EXPECT_EQ(screen().find("AGAIN"), std::string::npos) << screen();
    keys("F10");
    ASSERT_TRUE(screenShows("EXIT=")) << screen();
    expectTerminalGivenBack("EXIT=0");
}

}  // namespace

namespace {

// Each way to switch the encoding redraws the screen, and the rows below it stay: the notice
// and the key hint.
TEST_F(StationUnderTmux, TheRowsBelowTheScreenStayWhenTheEncodingSwitches) {
    writeRun("LC_ALL=C ");  // a notice for the row below the screen: the locale is not UTF-8
    start(80, 27);
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    ASSERT_TRUE(waitFor([&] { return row(25).find("the locale is not UTF-8") != std::string::npos; })) << screen();
    ASSERT_TRUE(waitFor([&] { return row(26).find("Ctrl+A h: all keys") != std::string::npos; })) << screen();
    const std::string below = rows(25, 26);
    for (const char* keysThatSwitch : {"F12", "C-]", "C-a s", "F12"}) {
        const bool altBefore = screen().find(" Текущая информация ") != std::string::npos;
        keys(keysThatSwitch);
        ASSERT_TRUE(waitFor([&] { return (screen().find(" Текущая информация ") != std::string::npos) != altBefore; }))
            << keysThatSwitch << "\n" << screen();
        EXPECT_TRUE(waitFor([&] { return rows(25, 26) == below; }, 2)) << keysThatSwitch << "\n" << rows(25, 26);
    }
    keys("F10");
    expectTerminalGivenBack("EXIT=0");
}

// A notice longer than the row: on a terminal with three rows below the screen it takes two; with
// fewer it ends in an ellipsis. The window title carries it whole.
TEST_F(StationUnderTmux, ALongNoticeIsFittedAndTheTitleHasItWhole) {
    const std::string locale = "en_GB.ISO-8859-15@euro";
    const std::string notice = "the locale is not UTF-8 (LC_ALL=" + locale + "); the screen is drawn in UTF-8 all the same";
    writeRun("LC_ALL=" + locale + " ");
    for (int height : {28, 27}) {
        SCOPED_TRACE(height);
        start(80, height);
        ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
        EXPECT_TRUE(waitFor([&] { return format("#{pane_title}") == "ZELTAR - " + notice + "\n"; })) << format("#{pane_title}");
        if (height == 28) {
            EXPECT_TRUE(waitFor([&] { return row(26).find("UTF-8 all the same") != std::string::npos; })) << screen();
            EXPECT_NE(row(25).find("the locale is not UTF-8"), std::string::npos) << screen();
            EXPECT_NE(row(27).find("Ctrl+A h: all keys"), std::string::npos) << screen();
        } else {
            EXPECT_TRUE(waitFor([&] { return row(25).find("…") != std::string::npos; })) << screen();
            EXPECT_NE(row(25).find("the locale is not UTF-8"), std::string::npos) << screen();
        }
        keys("F10");
        expectTerminalGivenBack("EXIT=0");
        freshServer();
    }
}

// A long paste goes out at the line's pace, and a key pressed meanwhile acts at once: a layout
// key, then F10, which ends the station; what was still unsent is told on standard error.
TEST_F(StationUnderTmux, APasteDoesNotHoldTheOperatorsKeysBack) {
    start();
    ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
    std::string text;
    while (text.size() < 500) text += "RYRY A1B2C3D4E5 THE QUICK BROWN FOX ";  // a shift for each of A1B2...
    text.resize(500);
    shell(tmux("set-buffer '" + text + "'"));
    shell(tmux("paste-buffer -p -t station"));  // bracketed, as the station asked the terminal
    // Typed faster than the codes and their shifts go out: some of it waits in the station.
    ASSERT_TRUE(waitFor([&] { return row(2).find("RYRY A1B2C3") != std::string::npos; })) << screen();
    keys("M-F7");
    EXPECT_TRUE(screenShows(" Просмотр ")) << screen();
    keys("F10");
    ASSERT_TRUE(screenShows(" END")) << screen();
    const std::string s = screen();
    const auto said = s.find("zeltar: the paste was cut short: ");
    ASSERT_NE(said, std::string::npos) << s;
    const int notSent = std::atoi(s.c_str() + said + std::strlen("zeltar: the paste was cut short: "));
    EXPECT_GT(notSent, 0) << s;
    EXPECT_LT(notSent, 500) << s;
    EXPECT_NE(s.find(" pasted characters were not sent"), std::string::npos) << s;
    expectTerminalGivenBack("EXIT=0");
    // The log holds the echo of every pasted character that went out (the far end's greeting,
    // should it have begun, passed over): the count says the rest, but for the last code or two,
    // whose echo was still on its way at F10.
    std::ifstream logFile(dir / "b" / "Tivor000.TXT", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    std::size_t echoed = 0;
    for (char c : log)
        if (echoed < text.size() && c == text[echoed]) ++echoed;
    const std::size_t sent = 500 - std::size_t(notSent);
    EXPECT_LE(echoed, sent) << log;
    EXPECT_LE(sent, echoed + 2) << log;
}

// Ctrl+\\ and Ctrl+C twice stop the station as SIGINT does: in order, and zeltar ends by SIGINT,
// leaving the shell's screen as it was.
TEST_F(StationUnderTmux, TheStopKeysEndAsAnInterrupt) {
    for (const char* stopKeys : {"C-\\\\", "C-c C-c"}) {
        SCOPED_TRACE(stopKeys);
        start();
        ASSERT_TRUE(screenShows(" Текущая информация ")) << screen();
        keys(stopKeys);
        expectTerminalGivenBack("EXIT=130");
        // Nothing of the station's screen was written into the shell's once it was given back.
        EXPECT_EQ(screen().find(" Текущая информация "), std::string::npos) << screen();
        EXPECT_EQ(screen().find("═"), std::string::npos) << screen();
        freshServer();
    }
}

}  // namespace
