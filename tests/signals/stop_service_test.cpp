// The stop service's contract, each case in a child process of its own (signals are
// process-wide): the first stop signal asks the run to stop, a second one ends the process at
// once by that signal, and a stopped run ends by the first, also when it comes as the run ends.
#include "signals/stop_service.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>

namespace {

// Forks a child that runs `body` (which ends it); returns the child's wait status.
int statusOfChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit noCore{0, 0};  // SIGQUIT, SIGXCPU and SIGXFSZ would leave a core file
        ::setrlimit(RLIMIT_CORE, &noCore);
        body();
        ::_exit(3);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

bool endedBy(int status, int sig) {
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};

int lastWordsPipe = -1;
void sayLastWords() {
    (void)!::write(lastWordsPipe, "bye", 3);
}

// A single-threaded command: the first is kept and the command goes on to stop in order; the
// second ends it at once, after the last words; a second of another kind ends it by that one.
TEST(StopService, WithoutThreadsTheFirstIsKeptAndTheSecondEndsAtOnce) {
    for (int first : STOP_SIGNALS) {
        for (int second : STOP_SIGNALS) {
            int words[2];
            ASSERT_EQ(::pipe(words), 0);
            const int status = statusOfChild([&] {
                lastWordsPipe = words[1];
                signals::catchStopSignals();
                signals::setLastWords(sayLastWords);
                ::kill(::getpid(), first);
                if (signals::stopSignal() != first) ::_exit(4);
                ::kill(::getpid(), second);
                ::_exit(5);
            });
            ::close(words[1]);
            char said[4] = {};
            EXPECT_EQ(::read(words[0], said, sizeof said), 3);
            ::close(words[0]);
            EXPECT_TRUE(endedBy(status, second)) << first << " then " << second << ": status " << status;
        }
    }
}

TEST(StopService, AStoppedRunEndsByTheFirstSignalAndAnUnstoppedOneNormally) {
    for (int sig : STOP_SIGNALS) {
        const int status = statusOfChild([sig] {
            signals::catchStopSignals();
            ::kill(::getpid(), sig);
            signals::endIfStopped();
            ::_exit(4);
        });
        EXPECT_TRUE(endedBy(status, sig)) << sig << ": status " << status;
    }
    const int status = statusOfChild([] {
        signals::catchStopSignals();
        signals::endIfStopped();
        ::_exit(0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// With threads: the watcher tells the run that holds a request, on its own thread; a second
// signal ends the process at once, whatever the run is doing.
TEST(StopService, TheWatcherTellsTheRunAndTheSecondSignalEndsAtOnce) {
    for (int sig : STOP_SIGNALS) {
        const int status = statusOfChild([sig] {
            const signals::StopWatcher watcher;
            std::atomic<int> asked{0};
            const signals::StopRequest request([&asked] { ++asked; });
            ::kill(::getpid(), sig);
            while (asked.load() == 0) ::usleep(1000);
            if (signals::stopSignal() != sig) ::_exit(4);
            ::kill(::getpid(), sig);
            for (;;) ::pause();
        });
        EXPECT_TRUE(endedBy(status, sig)) << sig << ": status " << status;
    }
}

// Before the run is up (or after it has ended) there is nothing to stop in order: the first
// signal ends the process, even while its main thread waits where no signal reaches it.
TEST(StopService, WithNoRunToTellTheFirstSignalEndsTheProcess) {
    for (int sig : STOP_SIGNALS) {
        const int status = statusOfChild([sig] {
            const signals::StopWatcher watcher;
            ::kill(::getpid(), sig);
            int never[2];
            if (::pipe(never) != 0) ::_exit(4);
            char byte;
            (void)!::read(never[0], &byte, 1);
            ::_exit(5);
        });
        EXPECT_TRUE(endedBy(status, sig)) << sig << ": status " << status;
    }
}

// As the run ends (the watcher goes, the process is ending) a signal is not lost: one held back
// in the main thread while the watcher goes, and one that comes after it has gone, each end the
// process by it, whatever the process would have ended with.
TEST(StopService, ASignalAsTheRunEndsEndsTheProcessByIt) {
    const struct {
        const char* when;
        void (*send)(int sig, std::optional<signals::StopWatcher>& watcher);
    } cases[] = {
        {"held back while the watcher goes",
         [](int sig, std::optional<signals::StopWatcher>& watcher) {
             ::pthread_kill(::pthread_self(), sig);  // blocked here: pending on this thread
             watcher.reset();
         }},
        {"after the watcher has gone",
         [](int sig, std::optional<signals::StopWatcher>& watcher) {
             watcher.reset();
             ::kill(::getpid(), sig);
         }},
    };
    for (const auto& c : cases) {
        for (int sig : STOP_SIGNALS) {
            const int status = statusOfChild([&] {
                std::optional<signals::StopWatcher> watcher;
                watcher.emplace();
                { const signals::StopRequest request([] {}); }  // the run has ended
                signals::endIfStopped();
                c.send(sig, watcher);
                ::_exit(0);
            });
            EXPECT_TRUE(endedBy(status, sig)) << c.when << ", signal " << sig << ": status " << status;
        }
    }
}

// A write to a pipe whose reader has gone fails; the process goes on.
TEST(StopService, AClosedPipeIsAFailedWrite) {
    const int status = statusOfChild([] {
        signals::catchStopSignals();
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(4);
        ::close(ends[0]);
        ::_exit(::write(ends[1], "x", 1) < 0 && errno == EPIPE ? 0 : 5);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(StopService, NoSignalNoStopAndTheMaskIsGivenBack) {
    sigset_t before, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    int asked = 0;
    {
        const signals::StopWatcher watcher;
        const signals::StopRequest request([&asked] { ++asked; });
    }
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(signals::stopSignal(), 0);
    for (int sig : STOP_SIGNALS) EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
}

}  // namespace
