// The stop signals of a run without the terminal, each in a child process of its own: the first
// asks the machine to stop and is kept; a second one ends the process at once by the signal.
#include "host/run/stop_signals.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "tests/host/fake_edge.h"

namespace host::run {
namespace {

// Forks a child that runs `body` (which ends it); returns the child's wait status.
int statusOfChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(3);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

TEST(StopSignals, TheFirstAsksForAStopAndIsKeptTheSecondEndsAtOnce) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const int status = statusOfChild([sig] {
            test::FakeEdge edge;
            StopSignals signals;
            signals.start(edge);
            ::kill(::getpid(), sig);
            // The stop request reaches the machine as posted work; the process goes on.
            if (!edge.pumpUntil([&] { return edge.stops == 1; })) ::_exit(4);
            if (signals.endingSignal() != sig) ::_exit(5);
            ::kill(::getpid(), sig);  // the machine has not stopped yet: this one ends the process
            ::sleep(5);
            ::_exit(6);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " status " << status;
    }
}

TEST(StopSignals, NoSignalNoStopAndTheMaskIsGivenBack) {
    sigset_t before, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    {
        test::FakeEdge edge;
        StopSignals signals;
        signals.start(edge);
        signals.stop();
        EXPECT_EQ(signals.endingSignal(), 0);
        EXPECT_EQ(edge.stops, 0);
    }
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
}

}  // namespace
}  // namespace host::run
