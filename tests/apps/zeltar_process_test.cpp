// The zeltar binary as a process: how it ends on a signal without the terminal, that a closed
// pipe on standard error loses nothing, and what it says when drive B's folder is full,
// read-only or takes no file (mostly on a small file system of its own, mounted in a mount
// namespace of the test's own; skipped where the system allows none).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/lines/itelex/itelex_test_server.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool waitFor(const std::function<bool()>& done, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

class ZeltarProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zeltar_process_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "B");
        fs::create_directories(dir / "C");
    }
    void TearDown() override { fs::remove_all(dir); }

    enum class Err { ToFile, ToClosedPipe };

    // Starts zeltar with the drives (B the test's own, or `driveB`) and `args`, standard output
    // to a file, standard error to a file or to a pipe whose reader has gone.
    pid_t start(const std::vector<std::string>& args, const std::string& driveB = {}, Err errTo = Err::ToFile) {
        std::vector<std::string> all = {ZELTAR_BINARY, "--drive", "B=" + (driveB.empty() ? (dir / "B").string() : driveB),
                                        "--drive", "C=" + (dir / "C").string()};
        all.insert(all.end(), args.begin(), args.end());
        const std::string out = (dir / "out").string(), err = (dir / "err").string();
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit noCore{0, 0};  // SIGQUIT, SIGXCPU and SIGXFSZ would leave a core file
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(120);
            int ends[2];
            if (errTo == Err::ToClosedPipe && (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], 2) != 2)) ::_exit(120);
            if (errTo == Err::ToFile && !std::freopen(err.c_str(), "w", stderr)) ::_exit(120);
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
        return child;
    }
    int wait(pid_t child) {
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        return status;
    }
    std::string err() { return read(dir / "err"); }

    fs::path dir;
};

// The station's log in a drive B folder (the name in whatever case DOS gave it), or "".
std::string logIn(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (name == "TIVOR000.TXT") return read(entry.path());
    }
    return "";
}

// The far end's two lines (through by 4 s at the line's pace), and the log they make.
constexpr const char* TWO_LINES = "at 0.5 line \"RYRY\\n\"\nat 1.5 line \"FOX 25\\n\"\n";
constexpr const char* THEIR_LOG = "RYRY\r\nFOX 25\r\n";

// A listening socket that nobody answers: enough for a TCP line to connect to.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Without the terminal (standard output a file), and under --headless, the first SIGTERM stops
// the run in order and zeltar then ends by it, as the terminal's run does.
TEST_F(ZeltarProcess, ASignalStopsEveryDisplayLessRunInOrderAndEndsIt) {
    Listener far;
    ASSERT_NE(far.port, 0);
    std::ofstream(dir / "long.txt") << "at 600 end\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string startedWhen;  // on standard error
    };
    const Case cases[] = {
        {"no display", {}, "standard output is not a terminal"},
        {"headless on a real line",
         {"--headless", "--line", "tcp:127.0.0.1:" + std::to_string(far.port), "--script", (dir / "long.txt").string()},
         "connected to station 127.0.0.1:" + std::to_string(far.port)},
    };
    for (const Case& c : cases) {
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
            const pid_t zeltar = start(c.args);
            ASSERT_TRUE(waitFor([&] { return err().find(c.startedWhen) != std::string::npos; })) << c.name << ": " << err();
            ::kill(zeltar, sig);
            const int status = wait(zeltar);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << c.name << ", signal " << sig << ": " << status;
        }
    }
    // The run without a display printed the station's last screen: it ended in order.
    const fs::path dump = dir / "screen.txt";
    std::ofstream(dir / "dump.txt") << "at 1 dump " << dump.string() << "\nat 600 end\n";
    const pid_t zeltar = start({"--script", (dir / "dump.txt").string()});
    ASSERT_TRUE(waitFor([&] { return fs::exists(dump); })) << err();  // the station has been running a second
    ::kill(zeltar, SIGTERM);
    wait(zeltar);
    EXPECT_NE(read(dir / "out").find("Текущая информация"), std::string::npos) << read(dir / "out");
}

// Every stop signal, not only the requests to end, stops the station in order: its log is
// whole, and zeltar then ends by that signal. The stations run side by side, each on a drive B
// of its own, and are stopped once the far end's lines have reached the screen.
TEST_F(ZeltarProcess, EveryStopSignalStopsTheStationWithItsLogWhole) {
    const int stopSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGTERM, SIGHUP, SIGINT};
    std::map<int, pid_t> stations;
    for (int sig : stopSignals) {
        const fs::path own = dir / ("B" + std::to_string(sig)), dump = dir / ("screen" + std::to_string(sig));
        fs::create_directories(own);
        std::ofstream(dir / ("script" + std::to_string(sig))) << TWO_LINES << "at 5 dump " << dump.string() << "\nat 600 end\n";
        stations[sig] = start({"--script", (dir / ("script" + std::to_string(sig))).string()}, own.string());
    }
    for (const auto& [sig, zeltar] : stations) {
        const fs::path dump = dir / ("screen" + std::to_string(sig));
        ASSERT_TRUE(waitFor([&] { return fs::exists(dump); })) << sig;  // both lines have come
        ::kill(zeltar, sig);
    }
    for (const auto& [sig, zeltar] : stations) {
        const int status = wait(zeltar);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ": status " << status;
        EXPECT_EQ(logIn(dir / ("B" + std::to_string(sig))), THEIR_LOG) << "signal " << sig;
    }
}

// `zeltar 2>&1 | head`: standard error on a pipe whose reader has gone. The notices that cannot
// be written are dropped and the station goes on and keeps its log, whether a notice comes at
// the start (the run without a display says so), stopped then by SIGTERM, or at the end (the
// headless run whose script has no `end` says it stops).
TEST_F(ZeltarProcess, AStationWithItsStandardErrorOnAClosedPipeKeepsItsLog) {
    const fs::path dump = dir / "screen.txt";
    std::ofstream(dir / "stopped.txt") << TWO_LINES << "at 5 dump " << dump.string() << "\nat 600 end\n";
    std::ofstream(dir / "no-end.txt") << TWO_LINES;

    const pid_t displayLess = start({"--script", (dir / "stopped.txt").string()}, {}, Err::ToClosedPipe);
    ASSERT_TRUE(waitFor([&] { return fs::exists(dump); }));
    ::kill(displayLess, SIGTERM);
    int status = wait(displayLess);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(logIn(dir / "B"), THEIR_LOG);
    EXPECT_NE(read(dir / "out").find("FOX 25"), std::string::npos) << read(dir / "out");  // its last screen

    fs::remove(dir / "B" / "Tivor000.TXT");
    status = wait(start({"--headless", "--script", (dir / "no-end.txt").string()}, {}, Err::ToClosedPipe));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(logIn(dir / "B"), THEIR_LOG);
}

// Before the machine is up (here: the script is a FIFO that no one writes, so zeltar waits for
// it) the first signal ends the run by that signal, with a display or without.
TEST_F(ZeltarProcess, ASignalBeforeTheMachineIsUpEndsTheRun) {
    const fs::path fifo = dir / "script.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool headless : {true, false}) {
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
            std::vector<std::string> args = {"--script", fifo.string()};
            if (headless) args.insert(args.begin(), "--headless");
            const pid_t zeltar = start(args);
            // A writer can open the FIFO once zeltar waits at its other end; zeltar then waits
            // for the script's bytes, which never come.
            int writer = -1;
            ASSERT_TRUE(waitFor([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
            ::kill(zeltar, sig);
            int status = 0;
            const bool ended = waitFor([&] { return ::waitpid(zeltar, &status, WNOHANG) == zeltar; });
            if (!ended) {
                ::kill(zeltar, SIGKILL);
                wait(zeltar);
            }
            ::close(writer);
            EXPECT_TRUE(ended && WIFSIGNALED(status) && WTERMSIG(status) == sig)
                << (headless ? "headless" : "no display") << ", signal " << sig << ": " << (ended ? status : -1);
        }
    }
}

// A mount namespace of the test's own, for a small file system as drive B: root's plain one
// (`unshare -m`), else one in a user namespace (`unshare -rm`). A chroot allows no user
// namespace, and root's plain one only where the chroot's root is a mount point; some systems
// give user namespaces to no one but root. The command, or why there is none.
struct MountNamespace {
    std::string command;
    std::string whyNot;
};

const MountNamespace& ownMountNamespace() {
    static const MountNamespace found = [] {
        MountNamespace result;
        std::vector<std::string> commands = {"unshare -rm"};
        if (::geteuid() == 0) commands.insert(commands.begin(), "unshare -m");
        for (const std::string& command : commands) {
            std::string said;
            FILE* p = ::popen((command + " true 2>&1").c_str(), "r");
            if (!p) continue;
            char buffer[512];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) said.append(buffer, n);
            if (::pclose(p) == 0) {
                result.command = command;
                return result;
            }
            while (!said.empty() && said.back() == '\n') said.pop_back();
            result.whyNot += (result.whyNot.empty() ? "" : "; ") + command + ": " + said;
        }
        return result;
    }();
    return found;
}

// Why a test that mounts drive B must be skipped here, or nothing.
std::string whyNoSmallDriveB() {
    if (!ownMountNamespace().command.empty()) return {};
    return "needs a mount namespace of its own to mount a small tmpfs as drive B (as root, or with user namespaces): " +
           ownMountNamespace().whyNot;
}

// Runs zeltar in a mount namespace of its own with drive B on a fresh 64 KiB tmpfs mounted with
// `mountOptions`, filled up first but for `leaveFree` bytes when that is not negative; returns
// the exit status.
int runOnOwnDriveB(const fs::path& dir, const std::string& mountOptions, long leaveFree, const std::string& args) {
    const std::string b = (dir / "B").string();
    std::ofstream(dir / "run.sh") << "B='" << b << "'\n"
                                  << "mount -t tmpfs -o size=64k" << mountOptions << " none \"$B\" || exit 99\n"
                                  << (leaveFree >= 0 ? "dd if=/dev/zero of=\"$B/fill\" bs=4k 2>/dev/null\n"
                                                       "truncate -s -" + std::to_string(leaveFree) + " \"$B/fill\"\n"
                                                     : std::string())
                                  << "'" << ZELTAR_BINARY << "' --drive B=\"$B\" --drive C='" << (dir / "C").string()
                                  << "' " << args << " >'" << (dir / "out").string() << "' 2>'"
                                  << (dir / "err").string() << "'\n";
    const int status = std::system((ownMountNamespace().command + " sh '" + (dir / "run.sh").string() + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drive B filling up while the station runs: the station's pane shows its run-time error, and
// the host side names the folder.
TEST_F(ZeltarProcess, ADriveBThatFillsUpIsNamedOnStandardError) {
    if (const std::string why = whyNoSmallDriveB(); !why.empty()) GTEST_SKIP() << why;
    const std::string text(4200, 'R');  // more than the one page left takes
    std::ofstream(dir / "script.txt") << "at 1 line \"" << text << "\\n\"\nat 800 dump " << (dir / "screen.txt").string()
                                      << "\nat 800 end\n";
    const int status = runOnOwnDriveB(dir, "", 4096, "--headless --script '" + (dir / "script.txt").string() + "'");
    ASSERT_NE(status, 99) << "tmpfs not mounted";
    EXPECT_EQ(status, 101) << err();  // the station's disk write error
    EXPECT_NE(err().find("drive B: the folder " + (dir / "B").string() + " is full (No space left on device)"), std::string::npos) << err();
    EXPECT_NE(read(dir / "screen.txt").find("Runtime error 101"), std::string::npos) << read(dir / "screen.txt");
}

// A drive B that is read-only or full when a station is to start is refused at once, as a
// missing folder is: the folder and the reason on standard error, status 2, nothing started.
// Another program may still run there.
TEST_F(ZeltarProcess, ADriveBTheStationCannotWriteIsRefusedAtStart) {
    if (const std::string why = whyNoSmallDriveB(); !why.empty()) GTEST_SKIP() << why;
    std::ofstream(dir / "script.txt") << "at 1 line \"RY\\n\"\nat 10 dump " << (dir / "screen.txt").string() << "\nat 10 end\n";
    const std::string folder = (dir / "B").string();
    struct Case {
        const char* name;
        const char* mountOptions;
        long leaveFree;
        std::string said;
    };
    const Case cases[] = {
        {"read-only", ",ro", -1, "zeltar: drive B: the folder " + folder + " is not writable (Read-only file system)"},
        {"full", "", 0, "zeltar: drive B: the folder " + folder + " is full (No space left on device)"},
    };
    for (const Case& c : cases) {
        for (const char* edition : {"", "rxstation"}) {
            const int status = runOnOwnDriveB(dir, c.mountOptions, c.leaveFree,
                                              "--headless --script '" + (dir / "script.txt").string() + "' " + edition);
            ASSERT_NE(status, 99) << "tmpfs not mounted";
            EXPECT_EQ(status, 2) << c.name << " " << edition << ": " << err();
            EXPECT_NE(err().find(c.said), std::string::npos) << c.name << ": " << err();
            EXPECT_FALSE(fs::exists(dir / "screen.txt")) << c.name << ": the station ran";
        }
    }
    // Not a station: the setter's run does not need drive B.
    const int status = runOnOwnDriveB(dir, ",ro", -1, "--headless --script '" + (dir / "script.txt").string() + "' setclock");
    EXPECT_NE(status, 2) << err();
}

// Whatever keeps the station from making its log in drive B's folder is said at start, with the
// folder and the host's reason, also where the folder's permissions would let a file be made:
// root passes them in /proc, which makes no file (anyone else is refused), and a file system
// with no inode left takes no new file however writable its folder.
TEST_F(ZeltarProcess, EveryReasonTheLogCannotBeMadeIsNamedAtStart) {
    std::ofstream(dir / "script.txt") << "at 1 line \"RY\\n\"\nat 10 end\n";
    const std::string script = (dir / "script.txt").string();
    const auto named = [](const std::string& folder, const std::string& what) {
        return "drive B: the folder " + folder + " " + what + "; the station cannot keep its log there\n";
    };
    const int status = wait(start({"--headless", "--script", script}, "/proc"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    const std::string reason = ::geteuid() == 0 ? "No such file or directory" : "Permission denied";
    EXPECT_NE(err().find(named("/proc", "is not writable (" + reason + ")")), std::string::npos) << err();

    if (const std::string why = whyNoSmallDriveB(); !why.empty()) GTEST_SKIP() << why;
    const int full = runOnOwnDriveB(dir, ",nr_inodes=1", -1, "--headless --script '" + script + "'");
    EXPECT_EQ(full, 2) << err();
    ASSERT_NE(full, 99) << "tmpfs not mounted";
    EXPECT_NE(err().find(named((dir / "B").string(), "is full (No space left on device)")), std::string::npos) << err();
}

// The librarian's listing to PRN is printed into the --printer file; no host file PRN is made.
TEST_F(ZeltarProcess, AListingToPrnGoesToThePrinterFile) {
    fs::copy_file(ALPHA_OBJECT, dir / "C" / "ALPHA.OBJ");
    const fs::path printer = dir / "p.prn";
    const int status = wait(start({"--headless", "--printer", printer.string(), "librarian C:T.LIB +C:ALPHA, PRN"}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << err();
    EXPECT_EQ(read(printer).find("ALPHA!"), 0u) << read(printer);
    for (const auto& entry : fs::directory_iterator(dir / "C")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "T.LIB" || name == "ALPHA.OBJ" || name == "LIBRARIAN.EXE") << name;
    }
}

}  // namespace

namespace {

// The answer of a directory of the test's own: one Peer_reply_v1 for `name`, or none.
std::vector<uint8_t> stationReply(uint32_t number, const std::string& name) {
    std::vector<uint8_t> p = {0x05, 100};
    p.resize(102, 0);
    for (int i = 0; i < 4; ++i) p[std::size_t(2 + i)] = uint8_t(number >> (8 * i));
    std::copy(name.begin(), name.end(), p.begin() + 6);
    p[2 + 46] = 1;
    const std::string host = "127.0.0.1";
    std::copy(host.begin(), host.end(), p.begin() + 2 + 47);
    p[2 + 91] = 134;
    return p;
}

}  // namespace

// zeltar --itelex-find against a directory of the test's own: the table and each status.
TEST_F(ZeltarProcess, TheDirectorySearchSaysHowItWentInItsStatus) {
    test::TestServer directory([](int fd) {
        const auto search = test::readPacket(fd);
        if (!search || search->data.size() != 41) return;
        const std::string pattern(reinterpret_cast<const char*>(search->data.data() + 1));
        if (pattern == "CLUB") {
            test::sendAll(fd, stationReply(4242, "TELEX CLUB"));
            if (!test::readPacket(fd)) return;
        }
        test::sendAll(fd, {0x09, 0x00});
    });
    const uint16_t gone = [] {
        test::TestServer closed([](int) {});
        return closed.port();
    }();
    const std::string here = "127.0.0.1:" + std::to_string(directory.port());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"--itelex-directory", here, "--itelex-find", "CLUB"}, 0, "4242", ""},
        {{"--itelex-directory", here, "--itelex-find", "NOBODY"}, 1, "", "no station in the directory matches"},
        {{"--itelex-directory", "127.0.0.1:" + std::to_string(gone), "--itelex-find", "CLUB"}, 3, "",
         "no directory server answered"},
        {{"--itelex-directory", here, "--itelex-find", "  "}, 2, "", "nothing to search for"},
    };
    for (const Case& c : cases) {
        const int status = wait(start(c.args));
        ASSERT_TRUE(WIFEXITED(status)) << c.args.back() << ": " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args.back() << ": " << err();
        EXPECT_NE(read(dir / "out").find(c.out), std::string::npos) << read(dir / "out");
        EXPECT_NE(err().find(c.err), std::string::npos) << err();
        if (c.status == 0) EXPECT_NE(read(dir / "out").find("TELEX CLUB"), std::string::npos) << read(dir / "out");
    }
}

// A directory that drips its answer a byte now and then holds the search, but SIGTERM ends it
// at once: zeltar ends by the signal.
TEST_F(ZeltarProcess, AStopSignalEndsTheDirectorySearchAtOnce) {
    std::atomic<int> dripped{0};
    test::TestServer dripping([&dripped](int fd) {
        if (!test::readPacket(fd)) return;
        const uint8_t header = 0x05;
        while (::send(fd, &header, 1, MSG_NOSIGNAL) == 1 && dripped < 1000) {
            ++dripped;
            ::usleep(50'000);
        }
    });
    const pid_t zeltar =
        start({"--itelex-directory", "127.0.0.1:" + std::to_string(dripping.port()), "--itelex-find", "SLOW"});
    ASSERT_TRUE(waitFor([&] { return dripped > 2; }));
    ::kill(zeltar, SIGTERM);
    const int status = wait(zeltar);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << " " << err();
}
