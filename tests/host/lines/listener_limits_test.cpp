// Both listening lines when the process has no file descriptor left for a caller: the caller
// waits in the kernel's backlog, and the line must wait too (not be woken for the same caller
// over and over), say so once, and take the caller when descriptors are free again. Each case
// runs in a child process with a low descriptor limit; the child's CPU time while a caller
// waits shows a spin (a spinning reader takes a whole core), with a wide margin.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "host/lines/itelex/itelex_line.h"
#include "host/lines/tcp_line.h"
#include "tests/host/fake_edge.h"
#include "tests/host/lines/itelex/itelex_test_peer.h"

namespace host::lines {
namespace {

struct Listener {
    const char* name;
    std::function<std::shared_ptr<machine::Line>(uint16_t& port, std::string& error)> open;
    const char* connected;  // the notice of a caller taken
};

const Listener LISTENERS[] = {
    {"listen:",
     [](uint16_t& port, std::string& error) -> std::shared_ptr<machine::Line> {
         auto line = TcpLine::listen("127.0.0.1", 0, error);
         if (line) port = line.port;
         return line.line;
     },
     "connected"},
    {"itelex-listen:",
     [](uint16_t& port, std::string& error) -> std::shared_ptr<machine::Line> {
         auto line = itelex::ItelexLine::listen("127.0.0.1", 0, error);
         if (line) port = line.port;
         return line.line;
     },
     "call from"},
};

struct ChildResult {
    double cpuShare = -1;  // CPU time over wall time while the caller waited
    int outOfDescriptorNotices = 0;
    bool callerTaken = false;
};

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// In the child: listens, runs out of descriptors, lets the parent's caller wait, frees them.
[[noreturn]] void child(const Listener& listener, int toParent, int fromParent) {
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::string error;
    uint16_t port = 0;
    auto line = listener.open(port, error);
    if (!line) ::_exit(10);
    test::FakeEdge edge;
    line->attach(edge);
    std::vector<int> hog;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hog.push_back(fd);
    (void)!::write(toParent, &port, sizeof port);
    char go;
    if (::read(fromParent, &go, 1) != 1) ::_exit(11);  // the caller waits now

    ChildResult result;
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds();
    edge.pumpUntil([] { return false; }, 2.0);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuShare = (cpuSeconds() - cpuBefore) / wall;

    for (int fd : hog) ::close(fd);
    result.callerTaken = edge.pumpUntil([&] { return edge.reported(listener.connected); }, 10);
    for (const auto& notice : edge.reports)
        if (notice.find("no file descriptor left") != std::string::npos) ++result.outOfDescriptorNotices;
    line->detach();
    (void)!::write(toParent, &result, sizeof result);
    ::_exit(0);
}

// The sanitizers' own checks need descriptors of their own (a pipe to test memory with), so a
// process that has none left cannot run under them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

TEST(ListenerLimits, ACallerWaitingWhileDescriptorsRunOutCostsNoSpinAndIsTakenLater) {
    if (SANITIZED) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    for (const Listener& listener : LISTENERS) {
        SCOPED_TRACE(listener.name);
        int up[2], down[2];
        ASSERT_EQ(::pipe(up), 0);
        ASSERT_EQ(::pipe(down), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            child(listener, up[1], down[0]);
        }
        ::close(up[1]);
        ::close(down[0]);
        uint16_t port = 0;
        ASSERT_EQ(::read(up[0], &port, sizeof port), ssize_t(sizeof port));
        test::TestPeer caller;
        ASSERT_TRUE(caller.connect(port));  // completed by the kernel, waiting to be accepted
        caller.sendVersion("CALLER");
        ASSERT_EQ(::write(down[1], "g", 1), 1);
        ChildResult result;
        const bool reported = ::read(up[0], &result, sizeof result) == ssize_t(sizeof result);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(up[0]);
        ::close(down[1]);
        ASSERT_TRUE(reported) << "the child ended with status " << status;
        EXPECT_LT(result.cpuShare, 0.3) << "the listener spins while it cannot accept";
        EXPECT_EQ(result.outOfDescriptorNotices, 1);
        EXPECT_TRUE(result.callerTaken);
    }
}

}  // namespace
}  // namespace host::lines
