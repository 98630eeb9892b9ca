// The station on the simulated line, headless: the echo handshake paces a directive at the
// speed the line allows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "apps/programs/programs.h"
#include "host/run/script_driver.h"
#include "host/run/script.h"
#include "host/lines/sim_line.h"
#include "machine/machine.h"

namespace {

constexpr uint64_t MS = 1'000'000;

TEST(StationOnSimLine, ADirectiveGoesOutAtOneCodePerCharacterTimeAndATick) {
    const auto dir = std::filesystem::temp_directory_path() / ("zeltar_pace." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string directive = "ZCZC DE MOSKVA 12345 QUICK BROWN FOX JUMPS OVER THE LAZY DOG";
    ASSERT_EQ(directive.size(), 60u);
    {
        machine::Config config;
        config.drives['B'] = dir;
        config.drives['C'] = dir;
        config.keepRecords = true;  // the test reads when each code went out
        machine::Machine pc(config);
        programs::addPrograms(pc);
        const auto sim = host::lines::makeSimLine();
        pc.serial().attachLine(sim.line);
        // Layout 5, the directive pane, the directive, Enter at 5 s; 60 codes and their shifts
        // take well under 30 s.
        host::run::ScriptDriver driver(pc.edge(),
                              host::run::prepareScript(host::run::parseScript("at 1 key alt+f5\nat 1.5 key tab\nat 2 keys \"" +
                                                                    directive + "\"\nat 5 key enter\nat 30 end\n"),
                                                  true),
                              {sim.farEnd});
        driver.start();
        for (const char* command : {"condrv x", "linerecv", "telstation"}) pc.run(command);

        std::vector<uint64_t> sentAt;
        for (const auto& sent : pc.serial().sentCodes())
            if (sent.ns >= 5000 * MS) sentAt.push_back(sent.ns);
        ASSERT_GE(sentAt.size(), directive.size());
        // Each code's echo is complete one character time (160 ms) after it was written, and the
        // tick handler writes the next at its next tick (every 55 ms): never two character times.
        const uint64_t tickNs = 54'925'494;
        for (std::size_t i = 1; i < sentAt.size(); ++i) {
            const uint64_t gap = sentAt[i] - sentAt[i - 1];
            EXPECT_GE(gap, 160 * MS) << "code " << i;
            EXPECT_LE(gap, 160 * MS + tickNs + MS) << "code " << i;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(StationOnSimLine, AKeyTypedJustBeforeTheFarEndsLinePrintsInItsOwnTimeAndRegister) {
    // The operator's L is written at about 2 s; the far end starts its line at 2.3 s. The L's
    // echo comes one character time after the write, so the log has it first, in letters, and
    // not after the far end's figures.
    const auto dir = std::filesystem::temp_directory_path() / ("zeltar_echo." + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        machine::Config config;
        config.drives['B'] = dir;
        config.drives['C'] = dir;
        machine::Machine pc(config);
        programs::addPrograms(pc);
        const auto sim = host::lines::makeSimLine();
        pc.serial().attachLine(sim.line);
        host::run::ScriptDriver driver(
            pc.edge(),
            host::run::prepareScript(host::run::parseScript("at 2 keys \"L\"\nat 2.3 line \"1234567890\\n\"\nat 10 end\n"),
                                     true),
            {sim.farEnd});
        driver.start();
        for (const char* command : {"condrv x", "linerecv", "telstation"}) pc.run(command);
    }
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".TXT") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        log.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GE(log.size(), 4u) << log;
    EXPECT_EQ(log.substr(0, 4), "L123") << log;
    EXPECT_EQ(log.find(')'), std::string::npos) << log;  // no L read in the far end's figures
    std::filesystem::remove_all(dir);
}

}  // namespace
