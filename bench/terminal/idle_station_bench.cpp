// What the interactive station costs while it waits: the default `zeltar` in a real terminal
// (tmux) on the simulated line, measured for N seconds after the far end's opening telegram has
// been shown. From /proc/PID/task/*/schedstat, which counts every run of every thread (clock
// ticks miss the short ones): the CPU time each thread ran (as a share of one core) and the
// times it was run, that is its wake-ups, with its voluntary context switches beside them. Prints
// each thread and the whole process against the goals (0.1% of one core, 20 wake-ups a second)
// and, when a second zeltar is given (say one built from main), the same for it, measured after
// this one in the same run.
// Run by hand: build/bin/idle_station_bench [seconds] [path/to/baseline/zeltar]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr double GOAL_CPU_PERCENT = 0.1;
constexpr double GOAL_WAKEUPS_PER_S = 20;
// The last line of the far end's opening telegram, sent a few seconds after the start.
constexpr const char* TELEGRAM_END = "ZELTAR TEST";

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

struct ThreadCounts {
    std::string name;
    uint64_t runNs = 0, runs = 0, voluntary = 0;
};

// Every thread of `pid` by its id.
std::map<int, ThreadCounts> sample(int pid) {
    std::map<int, ThreadCounts> threads;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tasks, ec)) {
        ThreadCounts t;
        uint64_t waitNs = 0;
        std::ifstream(entry.path() / "schedstat") >> t.runNs >> waitNs >> t.runs;
        std::getline(std::ifstream(entry.path() / "comm") >> std::ws, t.name);
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::stoull(line.substr(24));
        threads[std::stoi(entry.path().filename().string())] = t;
    }
    return threads;
}

struct Result {
    double cpuPercent = 0, wakeupsPerS = 0;
    bool ok = false;
};

Result measure(const std::string& zeltar, const fs::path& folder, double seconds) {
    Result result;
    const std::string socket = "idle_bench_" + std::to_string(::getpid());
    const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
    fs::remove_all(folder / "B");
    fs::remove_all(folder / "C");
    fs::create_directories(folder / "B");
    fs::create_directories(folder / "C");
    const std::string command = "exec " + zeltar + " --drive B=" + (folder / "B").string() + " --drive C=" + (folder / "C").string();
    shell(tmux + "new-session -d -x 80 -y 26 -s station \"" + command + "\"");
    const int pid = std::atoi(shell(tmux + "display-message -p -t station '#{pane_pid}'").c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shown = shell(tmux + "capture-pane -p -t station").find(TELEGRAM_END) != std::string::npos;
    }
    if (pid <= 0 || !shown) {
        std::fprintf(stderr, "%s: the opening telegram did not appear in a minute\n", zeltar.c_str());
        shell(tmux + "kill-server 2>/dev/null");
        return result;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the echo of its last codes, the log
    const auto before = sample(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = sample(pid);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool stillRunning = ::kill(pid, 0) == 0;
    shell(tmux + "send-keys -t station F10");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shell(tmux + "kill-server 2>/dev/null");
    if (!stillRunning) {
        std::fprintf(stderr, "%s ended during the measurement\n", zeltar.c_str());
        return result;
    }

    std::printf("%s, %.1f s after the opening telegram:\n", zeltar.c_str(), elapsed);
    std::printf("  %-8s %-16s %12s %12s %12s\n", "thread", "name", "CPU %", "wake-ups/s", "voluntary/s");
    uint64_t runNs = 0, runs = 0;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        const ThreadCounts from = was != before.end() ? was->second : ThreadCounts{};
        const double cpu = double(t.runNs - from.runNs) / (elapsed * 1e9) * 100;
        const double wakeups = double(t.runs - from.runs) / elapsed;
        const double voluntary = double(t.voluntary - from.voluntary) / elapsed;
        std::printf("  %-8d %-16s %12.4f %12.1f %12.1f%s\n", tid, t.name.c_str(), cpu, wakeups, voluntary,
                    tid == pid ? "  (the machine thread)" : "");
        runNs += t.runNs - from.runNs;
        runs += t.runs - from.runs;
    }
    result.cpuPercent = double(runNs) / (elapsed * 1e9) * 100;
    result.wakeupsPerS = double(runs) / elapsed;
    result.ok = true;
    std::printf("  whole process: %.4f %% of one core (goal %.1f %%, ratio to the goal %.2f), %.1f wake-ups a second "
                "(goal %.0f, ratio to the goal %.2f)\n",
                result.cpuPercent, GOAL_CPU_PERCENT, result.cpuPercent / GOAL_CPU_PERCENT, result.wakeupsPerS,
                GOAL_WAKEUPS_PER_S, result.wakeupsPerS / GOAL_WAKEUPS_PER_S);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 40;
    const std::string baseline = argc > 2 ? argv[2] : "";
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: idle_station_bench [seconds > 0] [path/to/baseline/zeltar]\n");
        return 2;
    }
    if (shell("command -v tmux").empty()) {
        std::fprintf(stderr, "idle_station_bench needs tmux\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / ("idle_station_bench." + std::to_string(::getpid()));
    const Result ours = measure(ZELTAR_BINARY, folder, seconds);
    Result theirs;
    if (!baseline.empty()) theirs = measure(baseline, folder, seconds);
    fs::remove_all(folder);
    if (!ours.ok || (!baseline.empty() && !theirs.ok)) return 1;
    if (theirs.ok)
        std::printf("against the baseline: CPU %.2f times, wake-ups %.2f times\n", ours.cpuPercent / theirs.cpuPercent,
                    ours.wakeupsPerS / theirs.wakeupsPerS);
    return 0;
}
