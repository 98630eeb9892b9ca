// The librarian inside the virtual PC: Ctrl+C at a prompt ends the run through the fatal path,
// so the library it had already created is removed again.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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

// Inside the virtual PC, a library named through a link that stays inside the drive is the
// file the link names: that file is updated, its backup made beside it, and the link kept; a
// link that leads outside the drive is refused and nothing outside is touched.
TEST(LibrarianInTheMachine, ALibraryNamedThroughALinkIsTheLinksTarget) {
    static std::atomic<int> count{0};
    const fs::path base = fs::temp_directory_path() / ("librarian-machine-link-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(count++));
    const fs::path drive = base / "c", outside = base / "outside";
    fs::create_directories(drive / "sub");
    fs::create_directories(outside);
    auto record = [](uint8_t type, std::vector<uint8_t> contents) {
        std::vector<uint8_t> r;
        r.push_back(type);
        r.push_back(static_cast<uint8_t>(contents.size() + 1));
        r.push_back(0);
        for (uint8_t b : contents) r.push_back(b);
        uint8_t sum = 0;
        for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
        r.push_back(static_cast<uint8_t>(-sum));
        return r;
    };
    auto put = [](const fs::path& p, const std::vector<uint8_t>& bytes) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    for (const char* name : {"m1", "m2"}) {
        std::vector<uint8_t> object = record(0x80, {2, static_cast<uint8_t>(name[0]), static_cast<uint8_t>(name[1])});
        const auto end = record(0x8A, {0});
        object.insert(object.end(), end.begin(), end.end());
        put(drive / (std::string(name) + ".obj"), object);
    }
    const std::vector<uint8_t> secret{'s'};
    put(outside / "real.lib", secret);
    fs::create_symlink(outside / "real.lib", drive / "out.lib");
    {
        machine::Config config;
        config.drives['C'] = drive;
        machine::Machine pc(config);
        pc.addProgram("librarian", librarian::makeProgram);
        ASSERT_EQ(pc.run("librarian sub\\real +m1;").exitCode, 0);
        fs::create_symlink("sub/real.lib", drive / "sym.lib");
        EXPECT_EQ(pc.run("librarian sym +m2;").exitCode, 0);
        EXPECT_NE(pc.run("librarian out +m2;").exitCode, 0);
    }
    EXPECT_TRUE(fs::is_symlink(drive / "sym.lib"));
    EXPECT_TRUE(fs::exists(drive / "sub" / "real.bak"));
    EXPECT_FALSE(fs::exists(drive / "sym.bak"));
    EXPECT_GT(fs::file_size(drive / "sub" / "real.lib"), fs::file_size(drive / "sub" / "real.bak"));
    EXPECT_TRUE(fs::is_symlink(drive / "out.lib"));
    std::ifstream in(outside / "real.lib", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), secret);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    fs::remove_all(base);
}
