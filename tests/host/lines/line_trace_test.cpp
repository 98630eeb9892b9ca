// The line's trace: made for its owner alone, bounded by one rotation, and fed from the line.
#include "host/lines/line_trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/lines/sim_line.h"
#include "tests/host/fake_edge.h"

namespace host::lines {
namespace {

namespace fs = std::filesystem;

struct TraceFolder {
    // The process id keeps test programs running at the same time out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("zeltar_trace." + std::to_string(::getpid()));
    TraceFolder() {
        // An earlier process with the same id may have left files here.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TraceFolder() { fs::remove_all(dir); }
    // A file that cannot be opened reads as an empty string, so a check that some text is absent
    // passes for a missing file too.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST(LineTrace, IsTheOwnersAloneAndKeepsTheNewestWithinItsLimit) {
    TraceFolder folder;
    const fs::path path = folder.dir / "line.trace";
    {
        // The unnamed stream closes at the end of this statement, so the old text is on disk
        // before the trace opens the same path.
        std::ofstream(path) << "an older file, open to all\n";
        fs::permissions(path, fs::perms::all);
        std::string error;
        auto trace = LineTrace::open(path, 64 * 1024, error);
        ASSERT_TRUE(trace) << error;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Times are in nanoseconds, so the events lie 1 ms apart. There must be enough of them to
        // pass the limit, or no .1 file would appear for the checks below.
        for (int i = 0; i < 5000; ++i) trace->atMachine(uint64_t(i) * 1'000'000, "event " + std::to_string(i));
    }
    const std::string newest = TraceFolder::read(path), older = TraceFolder::read(path.string() + ".1");
    EXPECT_LE(newest.size() + older.size(), 64u * 1024);
    EXPECT_NE(newest.find("event 4999\n"), std::string::npos);  // the newest are kept
    EXPECT_EQ(older.find("an older file"), std::string::npos);
    struct stat st {};
    // Proves that a rotation took place; without it, the checks on the older text would pass on an
    // empty string.
    ASSERT_EQ(::stat((path.string() + ".1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string error;
    EXPECT_FALSE(LineTrace::open(folder.dir / "missing" / "line.trace", 1 << 20, error));
    EXPECT_NE(error.find("cannot write the trace"), std::string::npos) << error;
}

TEST(LineTrace, SaysEachCodeWithItsRegisterAndCharacterAndWhoseItIs) {
    TraceFolder folder;
    const fs::path path = folder.dir / "line.trace";
    {
        std::string error;
        auto trace = LineTrace::open(path, 1 << 20, error);
        ASSERT_TRUE(trace) << error;
        // Declared before the line, so the edge is destroyed after the line attached to it.
        test::FakeEdge edge;
        OpenedLine sim = makeSimLine();
        sim->traceTo(trace);
        sim->attach(edge);
        sim->transmitStarted(31);  // Latin
        // One character time, 160 ms, which the trace shows as 0.160000 on the echo.
        edge.advance(160'000'000);
        sim->transmit(31);
        // Code 27 shifts to figures, so 23 is traced as '1'.
        sim.farEnd->sendFromFarEnd({27, 23}, edge.now);  // figures, 1
        edge.runAll();
        // The station last wrote the Latin shift, yet 19 must read as '2': both directions share
        // one register.
        sim->transmitStarted(19);  // no shift of its own: the far end's figures hold
        sim->detach();
    }
    const std::string text = TraceFolder::read(path);
    EXPECT_NE(text.find(" 0.000000 the station writes code 31 (Latin shift)\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 0.160000 the echo of code 31 (Latin shift) reaches the station\n"), std::string::npos) << text;
    EXPECT_NE(text.find("the far end's code 23 (figures '1') reaches the station\n"), std::string::npos) << text;
    EXPECT_NE(text.find("the station writes code 19 (figures '2')\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace host::lines
