// By hand: `terminal_bench [path/to/zeltar]`. Starts the default station in the terminal front
// end on a pseudo-terminal of 80 x 25, as an operator would, and prints
//  1. the host CPU share of the station idle on the simulated line over 20 seconds
//     (goal: under 1% of one core), against the share of a baseline process that only sleeps;
//  2. the time from a key press on the terminal (Tab, which moves the highlight) to the changed
//     cells arriving on the terminal (goal: under 20 ms), against a baseline of the same
//     pseudo-terminal's round trip through `cat`.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int master = -1;
};

Child spawn(const std::vector<std::string>& argv) {
    Child child;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    child.pid = ::forkpty(&child.master, nullptr, nullptr, &ws);
    if (child.pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::perror("exec");
        std::_Exit(127);
    }
    return child;
}

// Reads what the child writes until it has been quiet for `quietMs` or `maxMs` passed.
std::size_t drain(int fd, int quietMs, int maxMs) {
    std::size_t total = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    char buf[65536];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        total += std::size_t(n);
    }
    return total;
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double cpuShare(pid_t pid, int master, double seconds) {
    const double before = cpuSeconds(pid);
    const auto start = Clock::now();
    drain(master, int(seconds * 1000), int(seconds * 1000));  // keep the terminal read meanwhile
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) drain(master, 100, 100);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpuSeconds(pid) - before) / elapsed;
}

// Median time from writing `key` to the first bytes coming back.
double keyToOutputMs(int master, const std::string& key, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        drain(master, 200, 2000);
        const auto start = Clock::now();
        if (::write(master, key.data(), key.size()) != ssize_t(key.size())) break;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) continue;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void stopChild(Child& child) {
    ::kill(child.pid, SIGTERM);
    int status;
    ::waitpid(child.pid, &status, 0);
    ::close(child.master);
}

void line(const char* what, double value, const char* unit, double baseline, double goal) {
    std::printf("%-46s %9.3f %s  (baseline %.3f %s, goal < %g %s, ratio to goal %.3f)\n", what, value, unit, baseline,
                unit, goal, unit, value / goal);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string zeltar = argc > 1 ? argv[1] : ZELTAR_BINARY;
    const auto data = std::filesystem::temp_directory_path() / ("terminal_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    const std::string drive = "--drive=B=" + data.string();

    // Baselines from the same run: a process that only sleeps, and a pty round trip through cat.
    Child sleeper = spawn({"/bin/sleep", "30"});
    const double idleBaseline = cpuShare(sleeper.pid, sleeper.master, 2) * 100;
    stopChild(sleeper);
    Child cat = spawn({"/bin/cat"});
    drain(cat.master, 200, 1000);
    const double echoBaseline = keyToOutputMs(cat.master, "\t", 20);
    stopChild(cat);

    Child station = spawn({zeltar, drive});
    drain(station.master, 3000, 15000);  // boot and the first picture
    const double share = cpuShare(station.pid, station.master, 20) * 100;
    const double latency = keyToOutputMs(station.master, "\t", 20);
    stopChild(station);
    std::filesystem::remove_all(data);

    line("station idle on the simulated line, CPU share", share, "%", idleBaseline, 1);
    line("key press to changed cell, median of 20", latency, "ms", echoBaseline, 20);
    return 0;
}
