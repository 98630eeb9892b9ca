// A station left running: the default station (condrv x, linerecv, telstation) headless on the
// simulated line, whose far end sends a telegram every few minutes, for 30 virtual days. Prints
// the peak RSS after day 1 (the baseline) and after each later day up to the last, the growth
// against day 1 (goal: under 1 MiB after day 30), the RSS at that moment, and the size of the
// log on disk, which is where the station's record of the traffic grows.
// Run by hand: build/bin/station_month_bench [days] [minutes-between-telegrams]
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "apps/programs/programs.h"
#include "host/lines/sim_line.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t DAY_NS = 86'400ull * machine::NS_PER_SECOND;

long peakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;  // KiB on Linux
}

// Resident now, which may grow below an early peak unseen by the peak alone.
long rssNowKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

uintmax_t logBytes(const fs::path& driveB) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(driveB, ec))
    {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (name == "TIVOR000.TXT") return entry.file_size(ec);
    }
    return 0;
}

fs::path freshFolder(const std::string& what) {
    fs::path p = fs::temp_directory_path() / ("station-month-" + what + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int days = argc > 1 ? std::atoi(argv[1]) : 30;
    const double minutes = argc > 2 ? std::atof(argv[2]) : 3.0;
    if (days < 1 || minutes <= 0) {
        std::fprintf(stderr, "usage: station_month_bench [days >= 1] [minutes between telegrams > 0]\n");
        return 2;
    }
    const fs::path driveB = freshFolder("b"), driveC = freshFolder("c");

    machine::Config config;
    config.drives['B'] = driveB;
    config.drives['C'] = driveC;
    long day1KiB = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        machine::Machine pc(config);
        programs::addPrograms(pc);
        host::lines::SimLineOptions line;
        line.playGreeting = true;  // the far end's telegram, again and again
        line.greetingFirstNs = machine::seconds(30);
        line.greetingEveryNs = machine::seconds(minutes * 60);
        pc.serial().attachLine(host::lines::makeSimLine(line).line);

        std::printf("%d virtual days, a telegram every %.1f minutes\n", days, minutes);
        std::printf("%5s %14s %14s %12s %12s %10s\n", "day", "peak RSS KiB", "vs day 1 KiB", "RSS now KiB", "log bytes",
                    "host s");
        for (int day = 1; day <= days; ++day) {
            pc.edge().at(uint64_t(day) * DAY_NS, [&, day] {
                const long rss = peakRssKiB();
                if (day == 1) day1KiB = rss;
                const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::printf("%5d %14ld %+14ld %12ld %12ju %10.1f\n", day, rss, rss - day1KiB, rssNowKiB(), logBytes(driveB),
                            host);
                std::fflush(stdout);
                if (day == days) pc.edge().requestStop();
            });
        }
        for (const char* command : {"condrv x", "linerecv", "telstation"}) {
            machine::RunResult r = pc.run(command);
            if (r.stopped) break;
            if (!r.resident) {
                std::fprintf(stderr, "%s ended with %d before the month was over\n", command, r.exitCode);
                return 1;
            }
        }
    }
    const long growth = peakRssKiB() - day1KiB;
    std::printf("peak RSS after day %d against day 1: %+ld KiB, ratio %.3f (goal: within 1024 KiB)\n", days, growth,
                double(day1KiB + growth) / double(day1KiB));
    fs::remove_all(driveB);
    fs::remove_all(driveC);
    return 0;
}
