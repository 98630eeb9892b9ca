// How fast a headless run is, as a user of the runner pays for it: whole `zeltar --headless`
// processes, start and end included, of the default station on the simulated line for ten
// virtual hours, once with the far end sending a telegram every minute and once idle. Prints
// the best and the median wall time of each case, virtual seconds per host second, the ratio
// to the goal (200,000 virtual seconds per host second) and, when a second zeltar is given
// (say one built from main), the ratio to it, timed in the same run, in turn with this one.
// Every run's exit status is checked, and so are its screen dump and log: the same in every
// run, and the same for both binaries.
// Run by hand: build/bin/headless_hours_bench [runs] [path/to/baseline/zeltar]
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

#include "host/lines/line_text.h"

namespace {

namespace fs = std::filesystem;

constexpr int HOURS = 10;
constexpr double VIRTUAL_SECONDS = HOURS * 3600.0;
constexpr double GOAL_VS_PER_S = 200'000;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The far end's telegram in the script's quoted form.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) out += c == '\n' ? std::string("\\n") : c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

fs::path writeScript(const fs::path& folder, const std::string& name, bool telegrams) {
    const fs::path script = folder / (name + ".txt");
    std::ofstream out(script);
    if (telegrams)
        for (int minute = 1; minute < HOURS * 60; ++minute) out << "at " << minute * 60 << " line " << quoted(host::lines::farEndGreeting()) << '\n';
    out << "at " << int(VIRTUAL_SECONDS) << " dump " << (folder / (name + ".dump")).string() << '\n';
    out << "at " << int(VIRTUAL_SECONDS) << " end\n";
    return script;
}

struct Outcome {
    double seconds = 0;
    std::string dump, log;
};

// One whole process on fresh drive folders; exits the benchmark on a failed run.
Outcome runOnce(const std::string& zeltar, const fs::path& folder, const fs::path& script, const std::string& name) {
    const fs::path b = folder / "B", c = folder / "C", dump = folder / (name + ".dump");
    fs::remove_all(b);
    fs::remove_all(c);
    fs::create_directories(b);
    fs::create_directories(c);
    fs::remove(dump);
    const std::vector<std::string> args = {zeltar, "--headless", "--drive", "B=" + b.string(), "--drive", "C=" + c.string(),
                                           "--clock", "1990-01-01T08:00", "--script", script.string()};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        std::perror("exec");
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s (%s) ended with status %d\n", zeltar.c_str(), name.c_str(), status);
        std::exit(1);
    }
    o.dump = readFile(dump);
    for (const auto& entry : fs::directory_iterator(b)) o.log += readFile(entry.path());
    return o;
}

struct Figures {
    std::vector<double> seconds;
    std::string dump, log;
    double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

void keep(Figures& f, const Outcome& o, const char* what) {
    if (f.seconds.empty()) {
        f.dump = o.dump;
        f.log = o.log;
    } else if (o.dump != f.dump || o.log != f.log) {
        std::fprintf(stderr, "%s: a run's screen dump or log differs from the first run's\n", what);
        std::exit(1);
    }
    f.seconds.push_back(o.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string baseline = argc > 2 ? argv[2] : "";
    if (runs < 1) {
        std::fprintf(stderr, "usage: headless_hours_bench [runs >= 1] [path/to/baseline/zeltar]\n");
        return 2;
    }
    const std::string zeltar = ZELTAR_BINARY;
    const fs::path folder = fs::temp_directory_path() / ("headless_hours_bench." + std::to_string(::getpid()));
    fs::create_directories(folder);

    struct Case {
        const char* title;
        std::string name;
        bool telegrams;
    };
    const Case cases[] = {{"ten hours, a telegram a minute", "telegrams", true}, {"ten hours idle", "idle", false}};
    std::printf("whole headless processes of the default station, %d runs each (best, median)\n", runs);
    for (const Case& c : cases) {
        const fs::path script = writeScript(folder, c.name, c.telegrams);
        Figures ours, theirs;
        for (int i = 0; i < runs; ++i) {  // in turn, so that a busy moment of the host falls on both
            keep(ours, runOnce(zeltar, folder, script, c.name), zeltar.c_str());
            if (!baseline.empty()) keep(theirs, runOnce(baseline, folder, script, c.name), baseline.c_str());
        }
        if (ours.dump.find("ZELTAR") == std::string::npos && c.telegrams) {
            std::fprintf(stderr, "%s: the final screen shows no telegram\n", c.title);
            return 1;
        }
        if (!baseline.empty() && (ours.dump != theirs.dump || ours.log != theirs.log)) {
            std::fprintf(stderr, "%s: the screen dump or the log differs from the baseline's\n", c.title);
            return 1;
        }
        const double vs = VIRTUAL_SECONDS / ours.best();
        std::printf("%-32s %7.1f ms, %7.1f ms: %9.0f virtual s per host s, ratio to the goal of %.0f: %.2f", c.title,
                    ours.best() * 1e3, ours.median() * 1e3, vs, GOAL_VS_PER_S, vs / GOAL_VS_PER_S);
        if (!baseline.empty())
            std::printf("; baseline %7.1f ms, %7.1f ms, speed-up %.2f (median %.2f)", theirs.best() * 1e3,
                        theirs.median() * 1e3, theirs.best() / ours.best(), theirs.median() / ours.median());
        std::printf("\n");
    }
    fs::remove_all(folder);
    return 0;
}
