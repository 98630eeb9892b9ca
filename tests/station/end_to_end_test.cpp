// The default station through the runner's command line: the far end sends two lines of
// Cyrillic text, F10 ends the station; the screen dump shows both lines in the current pane
// and drive B's log holds them in cp866 with CR LF line ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/shell_quote.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The line of the dump that holds `text`, or -1.
int dumpLineOf(const std::string& dump, const std::string& text) {
    std::istringstream lines(dump);
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n)
        if (line.find(text) != std::string::npos) return n;
    return -1;
}

TEST(EndToEnd, TwoCyrillicLinesReachTheCurrentPaneAndTheLog) {
    fs::path dir = fs::temp_directory_path() / ("station-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "B");
    fs::create_directories(dir / "C");
    fs::path dump = dir / "screen.txt";
    fs::path script = dir / "script.txt";
    std::ofstream(script) << "at 1 line \"ЗДРАВСТВУЙТЕ\\n\"\n"
                             "at 5 line \"ВТОРАЯ СТРОКА 25\\n\"\n"
                             "at 12 dump " << dump.string() << "\n"
                             "at 13 key f10\n"
                             "at 20 end\n";
    using testsupport::shellQuoted;
    std::string command = shellQuoted(ZELTAR_BINARY) + " --headless --script " + shellQuoted(script.string()) +
                          " --drive " + shellQuoted("B=" + (dir / "B").string()) + " --drive " +
                          shellQuoted("C=" + (dir / "C").string()) + " > " + shellQuoted((dir / "out.txt").string()) +
                          " 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << readFile(dir / "out.txt");

    std::string screen = readFile(dump);
    int first = dumpLineOf(screen, "ЗДРАВСТВУЙТЕ"), second = dumpLineOf(screen, "ВТОРАЯ СТРОКА 25");
    EXPECT_EQ(first, 2) << screen;  // the first text row of the current pane in layout 1
    EXPECT_EQ(second, 3) << screen;

    std::string log;
    for (const auto& entry : fs::directory_iterator(dir / "B")) {
        std::string name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (name == "TIVOR000.TXT") log = readFile(entry.path());
    }
    // cp866: З 87h Д 84h Р 90h А 80h В 82h С 91h Т 92h У 93h Й 89h Е 85h О 8Eh Я 9Fh К 8Ah
    const std::string expected = "\x87\x84\x90\x80\x82\x91\x92\x82\x93\x89\x92\x85\r\n"
                                 "\x82\x92\x8E\x90\x80\x9F \x91\x92\x90\x8E\x8A\x80 25\r\n";
    EXPECT_EQ(log, expected);
    fs::remove_all(dir);
}

}  // namespace
