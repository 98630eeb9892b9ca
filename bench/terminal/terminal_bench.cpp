// By hand: `terminal_bench [--rounds=N] [--idle=SECONDS] [zeltar [baseline-zeltar]]`. Starts the
// default station in the terminal front end on a pseudo-terminal of 100 x 30 (so the rows below
// the screen carry the notice and the key hint), as an operator would, waits for the far end's
// opening telegram to be through and prints, for each zeltar in the same run:
//  1. the whole process's host CPU share and wake-ups a second, idle on the simulated line for
//     SECONDS (20), from /proc/PID/task/*/schedstat (goal: under 0.1% of one core), against the
//     share of a process that only sleeps;
//  2. the time from each kind of key, pressed N times (30) at a random moment of the machine's
//     naps, to its first change arriving on the terminal, as median and 95th percentile (goal:
//     both under 2 ms), against the same pseudo-terminal's own round trip (the line discipline's
//     echo with `cat` behind it): Tab, which the station takes (in layout 5 it moves the highlight
//     between the current information and the directive pane); Ctrl+A, whose hint the front end
//     draws; a key that ends the prefix unused; Ctrl+A h, the key table; the key that closes it;
//     F12, both Shift keys, on which the console driver switches the encoding and the whole
//     screen changes.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double GOAL_CPU_PERCENT = 0.1;
constexpr double GOAL_KEY_MS = 2;
constexpr int COLUMNS = 100, ROWS = 30;

struct Child {
    pid_t pid = -1;
    int master = -1;
};

Child spawn(const std::vector<std::string>& argv) {
    Child child;
    winsize ws{};
    ws.ws_row = ROWS;
    ws.ws_col = COLUMNS;
    child.pid = ::forkpty(&child.master, nullptr, nullptr, &ws);
    if (child.pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::perror("exec");
        std::_Exit(127);
    }
    return child;
}

bool running(const Child& child) {
    int status;
    return ::waitpid(child.pid, &status, WNOHANG) == 0;
}

void stopChild(Child& child) {
    ::kill(child.pid, SIGTERM);
    int status;
    ::waitpid(child.pid, &status, 0);
    ::close(child.master);
}

// The last bytes the child wrote, to say why it ended.
std::string lastWritten;

// Reads what the child writes until it has been quiet for `quietMs` or `maxMs` passed.
void drain(int fd, int quietMs, int maxMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    char buf[65536];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        lastWritten.append(buf, std::size_t(n));
        if (lastWritten.size() > 4096) lastWritten.erase(0, lastWritten.size() - 4096);
    }
}

// Every thread's run time and runs (its wake-ups) from schedstat, which counts the short runs
// that clock ticks miss.
struct Counts {
    uint64_t runNs = 0, runs = 0;
};
Counts counts(pid_t pid) {
    Counts total;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        uint64_t runNs = 0, waitNs = 0, runs = 0;
        std::ifstream(task.path() / "schedstat") >> runNs >> waitNs >> runs;
        total.runNs += runNs;
        total.runs += runs;
    }
    return total;
}

struct Idle {
    double cpuPercent = 0, wakeupsPerS = 0;
};
// Reads the terminal meanwhile, so the process never waits on a full pseudo-terminal.
Idle idleShare(const Child& child, double seconds) {
    const Counts before = counts(child.pid);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) drain(child.master, 100, 100);
    const Counts after = counts(child.pid);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return {double(after.runNs - before.runNs) / (elapsed * 1e9) * 100, double(after.runs - before.runs) / elapsed};
}

struct Times {
    std::vector<double> ms;
    int missed = 0;  // nothing came back within two seconds
    double median() const { return at(0.5); }
    double p95() const { return at(0.95); }
    // Nearest rank.
    double at(double q) const {
        if (ms.empty()) return NAN;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t rank = std::size_t(std::ceil(q * double(sorted.size())));
        return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
    }
};

// Waits until the terminal has been quiet a while (a little longer each time, so that keys fall
// at every moment of the machine's naps), then times `key` to the first bytes coming back.
void press(const Child& child, const std::string& key, Times& times, std::mt19937& random) {
    drain(child.master, 150 + int(random() % 200), 30'000);
    const auto start = Clock::now();
    if (::write(child.master, key.data(), key.size()) != ssize_t(key.size())) {
        ++times.missed;
        return;
    }
    pollfd p{child.master, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0 || !(p.revents & POLLIN)) {
        ++times.missed;
        return;
    }
    times.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

struct Key {
    const char* what;
    std::string bytes;
};
// In this order, each round: every key leaves the station as the next one expects it.
const std::vector<Key>& keys() {
    static const std::vector<Key> all = {
        {"Tab (for the program)", "\t"},
        {"Ctrl+A (the hint)", "\x01"},
        {"x after Ctrl+A (the prefix ends)", "x"},
        {"Ctrl+A h (the key table)", "\x01h"},
        {"q (closes the table)", "q"},
        {"F12 (both Shifts: the encoding)", "\x1b[24~"},
    };
    return all;
}

struct Result {
    bool ok = false;
    Idle idle;
    std::vector<Times> keys;
};

Result measure(const std::string& zeltar, int rounds, double idleSeconds) {
    Result result;
    const fs::path folder = fs::temp_directory_path() / ("terminal_bench." + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "B");
    fs::create_directories(folder / "C");
    Child station = spawn({zeltar, "--drive=B=" + (folder / "B").string(), "--drive=C=" + (folder / "C").string()});
    // Boot, the first picture and the opening telegram (it starts 5 s in and takes some 15 s).
    const auto started = Clock::now();
    while (Clock::now() - started < std::chrono::seconds(8)) drain(station.master, 100, 100);
    drain(station.master, 3000, 60'000);
    if (!running(station)) {
        std::fprintf(stderr, "%s did not start; it wrote last:\n%s\n", zeltar.c_str(), lastWritten.c_str());
        return result;
    }
    result.idle = idleShare(station, idleSeconds);

    const std::string altF5 = "\x1b[15;3~";  // layout 5: Tab moves between two panes
    if (::write(station.master, altF5.data(), altF5.size()) != ssize_t(altF5.size())) return result;
    std::mt19937 random(7);
    result.keys.resize(keys().size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < keys().size(); ++k) press(station, keys()[k].bytes, result.keys[k], random);
    const bool stillRunning = running(station);
    stopChild(station);
    fs::remove_all(folder);
    if (!stillRunning) {
        std::fprintf(stderr, "%s ended during the measurement; it wrote last:\n%s\n", zeltar.c_str(), lastWritten.c_str());
        return result;
    }
    result.ok = true;
    return result;
}

void print(const std::string& zeltar, const Result& r, const Times& echo, double sleeperPercent) {
    std::printf("%s\n", zeltar.c_str());
    std::printf("  idle on the simulated line: %.4f %% of one core (goal < %.1f %%, ratio to the goal %.2f; a process "
                "that only sleeps %.4f %%), %.1f wake-ups a second\n",
                r.idle.cpuPercent, GOAL_CPU_PERCENT, r.idle.cpuPercent / GOAL_CPU_PERCENT, sleeperPercent,
                r.idle.wakeupsPerS);
    std::printf("  %-34s %9s %9s %9s %9s %7s\n", "key to its first change, ms", "median", "p95", "/goal", "/echo", "missed");
    for (std::size_t k = 0; k < keys().size(); ++k) {
        const Times& t = r.keys[k];
        std::printf("  %-34s %9.3f %9.3f %9.2f %9.1f %7d\n", keys()[k].what, t.median(), t.p95(),
                    std::max(t.median(), t.p95()) / GOAL_KEY_MS, t.median() / echo.median(), t.missed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30;
    double idleSeconds = 20;
    std::vector<std::string> zeltars;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) rounds = std::atoi(arg.c_str() + 9);
        else if (arg.rfind("--idle=", 0) == 0) idleSeconds = std::atof(arg.c_str() + 7);
        else zeltars.push_back(arg);
    }
    if (rounds <= 0 || idleSeconds <= 0 || zeltars.size() > 2) {
        std::fprintf(stderr, "usage: terminal_bench [--rounds=N] [--idle=SECONDS] [zeltar [baseline-zeltar]]\n");
        return 2;
    }
    if (zeltars.empty()) zeltars.push_back(ZELTAR_BINARY);

    // Baselines from the same run: a process that only sleeps, and the pseudo-terminal's round
    // trip through the line discipline's echo (with cat reading behind it).
    Child sleeper = spawn({"/bin/sleep", "30"});
    const double sleeperPercent = idleShare(sleeper, 2).cpuPercent;
    stopChild(sleeper);
    Child cat = spawn({"/bin/cat"});
    drain(cat.master, 200, 1000);
    Times echo;
    std::mt19937 random(7);
    for (int i = 0; i < rounds; ++i) press(cat, "\t", echo, random);
    stopChild(cat);

    std::vector<Result> results;
    for (const std::string& zeltar : zeltars) results.push_back(measure(zeltar, rounds, idleSeconds));
    std::printf("pseudo-terminal of %d x %d, %d presses of each key; its own round trip (echo): median %.3f ms, p95 %.3f ms\n",
                COLUMNS, ROWS, rounds, echo.median(), echo.p95());
    bool ok = true;
    for (std::size_t i = 0; i < zeltars.size(); ++i) {
        if (!results[i].ok) {
            ok = false;
            continue;
        }
        print(zeltars[i], results[i], echo, sleeperPercent);
    }
    if (ok && results.size() == 2) {
        std::printf("against the baseline zeltar: idle CPU %.2f times, wake-ups %.2f times; key medians", results[0].idle.cpuPercent / results[1].idle.cpuPercent,
                    results[0].idle.wakeupsPerS / results[1].idle.wakeupsPerS);
        for (std::size_t k = 0; k < keys().size(); ++k)
            std::printf("%s %.3f", k ? "," : "", results[0].keys[k].median() / results[1].keys[k].median());
        std::printf(" times\n");
    }
    return ok ? 0 : 1;
}
