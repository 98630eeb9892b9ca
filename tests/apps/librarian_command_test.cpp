// The native librarian command's own options, run as the operator runs it: what starts with
// "--" before the command is the command's, everything else is the librarian's command.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/shell_quote.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string err;
};

class LibrarianCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("librarian_command_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "objs");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs `librarian ARGS` (words split at blanks, each quoted for the shell) in the folder
    // work, with no console input.
    Outcome librarian(const std::string& args) {
        using testsupport::shellQuoted;
        std::string command = "cd " + shellQuoted((dir / "work").string()) + " && " + shellQuoted(LIBRARIAN_BINARY);
        std::istringstream words(args);
        for (std::string word; words >> word;) command += " " + shellQuoted(word);
        command += " </dev/null >" + shellQuoted((dir / "out.txt").string()) + " 2>" + shellQuoted((dir / "err.txt").string());
        const int raw = std::system(command.c_str());
        Outcome outcome;
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(dir / "err.txt", std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        outcome.err = content.str();
        return outcome;
    }

    bool nothingWritten() const { return fs::is_empty(dir / "work") && fs::is_empty(dir / "objs"); }

    fs::path dir;
};

TEST_F(LibrarianCommand, AnUnknownOptionOrAMissingDriveFolderIsRefusedBeforeAnythingIsDone) {
    const std::string missing = (dir / "nowhere").string();
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"--bogus", "librarian: unknown option --bogus\n"},
        {"--drive X=" + (dir / "objs").string() + " --verbose newlib;", "librarian: unknown option --verbose\n"},
        {"--drive X=" + missing + " x:newlib;", "librarian: drive X: " + missing + " is not a folder\n"},
        {"--drive=x=" + missing + " newlib;", "librarian: drive X: " + missing + " is not a folder\n"},
    };
    for (const auto& c : cases) {
        Outcome outcome = librarian(c.args);
        EXPECT_EQ(outcome.status, 2) << c.args;
        EXPECT_EQ(outcome.err.substr(0, c.says.size()), c.says) << outcome.err;
        EXPECT_TRUE(nothingWritten()) << c.args;
    }
}

// A single minus is the command's delete: before the library it is the command's syntax
// error, after it an operation; after "--" even "--" words go to the command.
TEST_F(LibrarianCommand, WordsOfTheCommandAreNotTakenForOptions) {
    Outcome outcome = librarian("-foo;");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("syntax error (bad file spec)"), std::string::npos) << outcome.err;

    outcome = librarian("-- --foo;");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("syntax error (bad file spec)"), std::string::npos) << outcome.err;

    outcome = librarian("--drive X=" + (dir / "objs").string() + " x:newlib;");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(fs::exists(dir / "objs" / "newlib.lib"));

    outcome = librarian("--drive X=" + (dir / "objs").string() + " x:newlib -nosuch;");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("nosuch: module not in library; ignored."), std::string::npos) << outcome.err;
}

}  // namespace
