// `zeltar --headless --script S ttyterm`: text the far end sends shows on the terminal's top row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/linerecv/scenario.h"
#include "tests/shell_quote.h"

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs ttyterm on the simulated line under a script whose last lines dump the screen and end;
// returns the top row without its trailing blanks.
std::string topRowAfter(const std::string& scriptHead, double dumpAt) {
    scenario::TempDir dir;
    std::filesystem::create_directories(dir.path() / "B");
    std::filesystem::create_directories(dir.path() / "C");
    const auto script = dir.path() / "script.txt";
    const auto dump = dir.path() / "screen.txt";
    std::ofstream(script) << scriptHead << "at " << dumpAt << " dump " << dump.string() << "\n"
                          << "at " << dumpAt + 0.5 << " end\n";
    using testsupport::shellQuoted;
    const std::string command = shellQuoted(ZELTAR_BINARY) + " --headless --script " + shellQuoted(script.string()) +
                                " --drive " + shellQuoted("B=" + (dir.path() / "B").string()) + " --drive " +
                                shellQuoted("C=" + (dir.path() / "C").string()) + " ttyterm";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    std::string screen = readFile(dump);
    std::string top = screen.substr(0, screen.find('\n'));
    return top.substr(0, top.find_last_not_of(' ') + 1);
}

TEST(TtytermThroughTheRunner, FarEndLineShowsOnTheTopRow) {
    EXPECT_EQ(topRowAfter("at 1 line \"ТЕСТ 123\"\n", 4), "ТЕСТ 123");
}

TEST(TtytermThroughTheRunner, TypedKeysComeBackAsTheLinesEcho) {
    EXPECT_EQ(topRowAfter("at 1 keys \"мир 12\"\n", 8), "МИР 12");
}

}  // namespace
