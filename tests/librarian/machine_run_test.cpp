// The librarian inside the virtual PC: Ctrl+C at a prompt ends the run through the fatal path,
// so the library it had already created is removed again.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "machine/typist.h"
#include "librarian/librarian.h"
#include "machine/machine.h"
#include "tests/librarian/support.h"

namespace fs = std::filesystem;

namespace {
void writeBytes(const fs::path& path, const libtest::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
libtest::Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return libtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string screenText(machine::Machine& pc) {
    std::string text;
    machine::ScreenSnapshot s = pc.edge().screen();
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < machine::SCREEN_COLUMNS; ++col) text.push_back(static_cast<char>(s.character(row, col)));
    return text;
}
}  // namespace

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

// Inside the virtual PC a listing to PRN (or LPT1, with any extension, in any folder) is
// printed, and an extract file named NUL goes nowhere: no host file of either name is made.
TEST(LibrarianInTheMachine, AListingToPrnIsPrintedAndAnExtractToNulIsGone) {
    static std::atomic<int> count{0};
    fs::path drive = fs::temp_directory_path() / ("librarian-machine-devices-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(count++));
    fs::create_directories(drive / "sub");
    writeBytes(drive / "ALPHA.OBJ", libtest::fixture("alpha"));
    writeBytes(drive / "XUL.OBJ", libtest::module("XUL", {"nul_entry"}));
    for (const char* listing : {"PRN", "sub\\lpt1.lst"}) {
        SCOPED_TRACE(listing);
        std::string printed;
        {
            machine::Config config;
            config.drives['C'] = drive;
            machine::Machine pc(config);
            pc.addProgram("librarian", librarian::makeProgram);
            pc.edge().onPrinted([&printed](uint8_t byte) { printed.push_back(static_cast<char>(byte)); });
            EXPECT_EQ(pc.run("librarian X.LIB +XUL;").exitCode, 0);
            writeBytes(drive / "X.LIB", libtest::withModuleRenamed(readBytes(drive / "X.LIB"), "XUL", "NUL"));
            EXPECT_EQ(pc.run(std::string("librarian T.LIB +ALPHA+X.LIB, ") + listing).exitCode, 0);
            EXPECT_EQ(pc.run("librarian T.LIB *NUL;").exitCode, 0);
            EXPECT_EQ(screenText(pc).find("not in library"), std::string::npos) << screenText(pc);
        }
        EXPECT_EQ(printed.find("ALPHA!"), 0u) << printed;  // the listing starts with the module's entry
        EXPECT_NE(printed.find("alpha_one"), std::string::npos) << printed;
        for (const auto& entry : fs::recursive_directory_iterator(drive)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "T.LIB" || name == "T.BAK" || name == "ALPHA.OBJ" || name == "XUL.OBJ" ||
                        name == "X.LIB" || name == "X.BAK" || name == "LIBRARIAN.EXE" || name == "sub")
                << name;
        }
        for (const char* made : {"T.LIB", "T.BAK", "X.LIB", "X.BAK"}) fs::remove(drive / made);
    }
    fs::remove_all(drive);
}
