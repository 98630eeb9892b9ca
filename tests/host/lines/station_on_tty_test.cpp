// The station on a serial device: a pseudo-terminal pair stands in for the adapter cable. The
// test plays the line on the master side: what it writes reaches the station's ring (and so its
// screen); what the station sends arrives as single bytes with the codes' values.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "apps/programs/programs.h"
#include "encoding/encoding.h"
#include "host/screen/screen_dump.h"
#include "host/lines/tty_line.h"
#include "machine/machine.h"
#include "machine/typist.h"

namespace {

// A pseudo-terminal pair whose master (the test's end of the line) sees the bytes as they are.
bool openRawPty(int& master, int& slave, char (&name)[128]) {
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios raw{};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    return true;
}

// A machine at real time, as on a real line, with drives B and C in `dir`.
machine::Config realTimeConfig(const std::filesystem::path& dir) {
    machine::Config config;
    config.drives['B'] = dir;
    config.drives['C'] = dir;
    config.realTime = true;
    return config;
}

// The station's programs in turn on a thread of their own, as zeltar starts them.
std::thread startTheStation(machine::Machine& pc) {
    return std::thread([&pc] {
        for (const char* command : {"condrv x", "linerecv", "telstation"}) {
            if (pc.edge().stopRequested()) break;
            pc.run(command);
        }
    });
}

TEST(StationOnTty, CodesCrossThePseudoTerminalBothWays) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_TRUE(openRawPty(master, slave, name));
    const auto dir = std::filesystem::temp_directory_path() / ("zeltar_tty." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    auto line = host::lines::TtyLine::open(name, error, dir);  // its lock file there
    ASSERT_TRUE(line) << error;

    machine::Machine pc(realTimeConfig(dir));
    programs::addPrograms(pc);
    pc.serial().attachLine(line.line);
    std::thread cpu = startTheStation(pc);
    auto screen = [&] {
        std::promise<std::string> dump;
        auto result = dump.get_future();
        pc.edge().post([&] { dump.set_value(host::screen::screenDump(pc.edge().screen())); });
        return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? result.get() : std::string();
    };
    auto waitShows = [&](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(waitShows(" Текущая информация ")) << screen();

    // The far end sends figure shift, Ч, Cyrillic shift, А.
    const uint8_t far[] = {27, 10, 0, 3};
    ASSERT_EQ(::write(master, far, sizeof far), ssize_t(sizeof far));
    EXPECT_TRUE(waitShows("ЧА")) << screen();

    // The operator sends the directive ЧАС from layout 5; the test echoes each code as the line
    // would and collects what arrived.
    machine::Typist typist(pc.edge());  // machine thread only
    pc.edge().post([&] {
        std::string word;
        for (char32_t ch : std::u32string_view(U"ЧАС")) word += char(encoding::fromUnicode(ch, encoding::Encoding::Main).value());
        EXPECT_TRUE(typist.keyAt(0, "alt+f5") && typist.keyAt(0, "tab") && typist.textAt(0, word) && typist.keyAt(0, "enter"));
    });
    std::vector<uint8_t> sent;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (sent.size() < 5 && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        uint8_t buffer[16];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        sent.insert(sent.end(), buffer, buffer + n);
        ASSERT_EQ(::write(master, buffer, std::size_t(n)), n);  // the line's echo
    }
    EXPECT_EQ(sent, (std::vector<uint8_t>{27, 10, 0, 3, 5}));
    EXPECT_TRUE(waitShows("ЧАЧАС")) << screen();

    pc.edge().post([&] { pc.edge().requestStop(); });
    cpu.join();
    line->detach();  // before the machine goes
    ::close(master);
    ::close(slave);
    std::filesystem::remove_all(dir);
}

// A device whose loop echoes: the far end returns each code one character time after it
// arrived, as a teleprinter on the loop would. The device paces the station, so the codes
// reach the far end one character time apart, not a second character time later on top of it
// (the adapter's own shifting out counted once more before the code went to the device).
TEST(StationOnTty, ALoopThatEchoesPacesTheStationOnce) {
    using Clock = std::chrono::steady_clock;
    constexpr auto CHARACTER = std::chrono::milliseconds(160);
    int master = -1, slave = -1;
    char name[128];
    ASSERT_TRUE(openRawPty(master, slave, name));
    const auto dir = std::filesystem::temp_directory_path() / ("zeltar_tty_loop." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    auto line = host::lines::TtyLine::open(name, error, dir);
    ASSERT_TRUE(line) << error;

    std::atomic<bool> done{false};
    std::vector<Clock::time_point> arrivals;  // the far end's thread, read after it ends
    std::atomic<std::size_t> arrived{0};
    std::thread farEnd([&] {
        while (!done) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t byte;
            if (::read(master, &byte, 1) != 1) break;
            const auto at = Clock::now();
            arrivals.push_back(at);
            ++arrived;
            std::this_thread::sleep_until(at + CHARACTER);
            (void)!::write(master, &byte, 1);
        }
    });

    machine::Machine pc(realTimeConfig(dir));
    programs::addPrograms(pc);
    pc.serial().attachLine(line.line);
    std::thread cpu = startTheStation(pc);
    // The station is up once its panes show; then the operator sends a directive.
    auto shows = [&](const std::string& text) {
        const auto end = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < end) {
            std::promise<std::string> dump;
            auto result = dump.get_future();
            pc.edge().post([&] { dump.set_value(host::screen::screenDump(pc.edge().screen())); });
            if (result.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
                result.get().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(shows(" Текущая информация "));
    machine::Typist typist(pc.edge());  // machine thread only
    pc.edge().post([&] {
        std::string word;
        for (char32_t ch : std::u32string_view(U"ЧАСЫИДУТЖДИТЕ"))
            word += char(encoding::fromUnicode(ch, encoding::Encoding::Main).value());
        EXPECT_TRUE(typist.keyAt(0, "alt+f5") && typist.keyAt(0, "tab") && typist.textAt(0, word) && typist.keyAt(0, "enter"));
    });
    // The directive's shift and its 13 letters reach the far end (within a generous while).
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (arrived < 14 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pc.edge().post([&] { pc.edge().requestStop(); });
    cpu.join();
    line->detach();
    done = true;
    farEnd.join();

    ASSERT_GE(arrivals.size(), 10u);
    std::vector<double> spacingMs;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        spacingMs.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    std::sort(spacingMs.begin(), spacingMs.end());
    const double median = spacingMs[spacingMs.size() / 2];
    // One character time apart, give or take the host's scheduling; never two.
    EXPECT_LT(median, 1.6 * 160) << "codes reach the far end " << median << " ms apart";
    ::close(master);
    ::close(slave);
    std::filesystem::remove_all(dir);
}

}  // namespace
