// The librarian inside the virtual PC: Ctrl+C at a prompt ends the run through the fatal path,
// so the library it had already created is removed again.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "machine/typist.h"
#include "librarian/librarian.h"
#include "machine/machine.h"

namespace fs = std::filesystem;

TEST(LibrarianInTheMachine, CtrlCAtAPromptRemovesTheNewLibrary) {
    static std::atomic<int> count{0};
    fs::path drive = fs::temp_directory_path() / ("librarian-machine-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(count++));
    fs::create_directories(drive);
    {
        machine::Config config;
        config.drives['C'] = drive;
        machine::Machine pc(config);
        pc.addProgram("librarian", librarian::makeProgram);
        // "y" and Enter to create the library, then Ctrl+C at the operations prompt
        machine::Typist typist(pc.edge());
        ASSERT_TRUE(typist.textAt(machine::seconds(0.2), "y\r\x03"));
        machine::RunResult r = pc.run("librarian newlib");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(fs::exists(drive / "newlib.lib"));
        EXPECT_FALSE(fs::exists(drive / "NEWLIB.LIB"));
        bool said = false;
        for (int row = 0; row < 25; ++row) {
            std::string text;
            machine::ScreenSnapshot s = pc.edge().screen();
            for (int col = 0; col < machine::SCREEN_COLUMNS; ++col) text.push_back(static_cast<char>(s.character(row, col)));
            said = said || text.find("***** Fatal error: interrupted") != std::string::npos;
        }
        EXPECT_TRUE(said);
    }
    fs::remove_all(drive);
}

// Inside the virtual PC too, a library that is there but cannot be opened (a folder by its name)
// is not taken for a missing one: the run says so and nothing is created.
TEST(LibrarianInTheMachine, ALibraryThatCannotBeOpenedIsNotMadeAnew) {
    static std::atomic<int> count{0};
    fs::path drive = fs::temp_directory_path() / ("librarian-machine-folder-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(count++));
    fs::create_directories(drive / "x.lib");
    {
        machine::Config config;
        config.drives['C'] = drive;
        machine::Machine pc(config);
        pc.addProgram("librarian", librarian::makeProgram);
        machine::RunResult r = pc.run("librarian x;");
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_TRUE(fs::is_directory(drive / "x.lib"));
        for (const auto& entry : fs::directory_iterator(drive)) {  // nothing beside it but the program
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "x.lib" || name == "LIBRARIAN.EXE") << name;
        }
        bool said = false;
        for (int row = 0; row < 25; ++row) {
            std::string text;
            machine::ScreenSnapshot s = pc.edge().screen();
            for (int col = 0; col < machine::SCREEN_COLUMNS; ++col) text.push_back(static_cast<char>(s.character(row, col)));
            said = said || text.find("x.lib: cannot open library") != std::string::npos;
        }
        EXPECT_TRUE(said);
    }
    fs::remove_all(drive);
}
