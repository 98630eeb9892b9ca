#include "host/terminal/terminal_mode.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

namespace host::terminal {
namespace {

struct Pty {
    int master = -1, slave = -1;
    Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    std::string output() {
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }
    termios mode() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
};

bool sameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

TEST(TerminalMode, RawModeAndAlternateScreenAreGivenBack) {
    Pty pty;
    const termios before = pty.mode();
    ASSERT_TRUE(before.c_lflag & ICANON);
    std::string error;
    ASSERT_TRUE(TerminalMode::enter(pty.slave, pty.slave, error)) << error;
    EXPECT_TRUE(TerminalMode::active());
    EXPECT_FALSE(pty.mode().c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_NE(pty.output().find(TERMINAL_ENTER), std::string::npos);

    TerminalMode::restore();
    EXPECT_FALSE(TerminalMode::active());
    EXPECT_TRUE(sameMode(pty.mode(), before));
    EXPECT_NE(pty.output().find(TERMINAL_LEAVE), std::string::npos);
    TerminalMode::restore();  // a second time does nothing
    EXPECT_EQ(pty.output(), "");
}

// Forks a child that puts `pty` in terminal mode and then runs `then` (which must end the child;
// it exits with 3 otherwise); returns the child's wait status.
int statusOfChild(Pty& pty, const std::function<void()>& then) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::string error;
        if (!TerminalMode::enter(pty.slave, pty.slave, error)) ::_exit(2);
        then();
        ::_exit(3);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

TEST(TerminalMode, AFaultSignalGivesTheTerminalBackAndEndsTheProcess) {
    for (int sig : {SIGABRT, SIGSEGV}) {
        Pty pty;
        const termios before = pty.mode();
        const int status = statusOfChild(pty, [sig] { std::raise(sig); });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " status " << status;
        EXPECT_TRUE(sameMode(pty.mode(), before)) << "signal " << sig;
        EXPECT_NE(pty.output().find(TERMINAL_LEAVE), std::string::npos) << "signal " << sig;
    }
}

// The first request to end only asks for an orderly stop (the process goes on and can see which
// signal came); a second one gives the terminal back and ends the process at once.
TEST(TerminalMode, ARequestToEndAsksFirstAndEndsOnTheSecond) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        Pty pty;
        const termios before = pty.mode();
        const int status = statusOfChild(pty, [sig] {
            std::raise(sig);
            if (TerminalMode::terminationSignal() != sig || !TerminalMode::active()) ::_exit(4);
            std::raise(sig);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " status " << status;
        EXPECT_TRUE(sameMode(pty.mode(), before)) << "signal " << sig;
        EXPECT_NE(pty.output().find(TERMINAL_LEAVE), std::string::npos) << "signal " << sig;
    }
}

TEST(TerminalMode, ProcessExitGivesTheTerminalBack) {
    Pty pty;
    const termios before = pty.mode();
    // std::exit: an end that skips every destructor of the front end
    const int status = statusOfChild(pty, [] { std::exit(0); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(sameMode(pty.mode(), before));
}

// SIGTSTP only asks; the front end then suspends: the terminal is given back and the process
// stops as a shell's job does, and after SIGCONT the terminal is taken again, raw, on the
// alternate screen. The child has a process group of its own, as a job of a shell has.
TEST(TerminalMode, SuspendGivesTheTerminalBackUntilContinued) {
    Pty pty;
    const termios before = pty.mode();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        std::string error;
        if (!TerminalMode::enter(pty.slave, pty.slave, error)) ::_exit(2);
        ::kill(::getpid(), SIGTSTP);
        if (!TerminalMode::takeSuspendRequest() || TerminalMode::takeSuspendRequest()) ::_exit(4);
        TerminalMode::suspend();  // stops here until SIGCONT
        if (TerminalMode::held()) ::_exit(5);
        if (!TerminalMode::takeBack() || !TerminalMode::held()) ::_exit(6);
        termios now{};
        ::tcgetattr(pty.slave, &now);
        TerminalMode::restore();
        ::_exit(now.c_lflag & (ICANON | ECHO | ISIG) ? 7 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << status;
    EXPECT_TRUE(sameMode(pty.mode(), before));
    const std::string given = pty.output();
    EXPECT_NE(given.find(std::string(TERMINAL_ENTER) + TERMINAL_LEAVE), std::string::npos);

    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(pty.output().find(TERMINAL_ENTER), 0u);  // taken again, then given back at exit
    EXPECT_TRUE(sameMode(pty.mode(), before));
}

// A stop it cannot see (SIGSTOP) may let the shell reset the terminal: after SIGCONT raw mode is
// set again, on the alternate screen it never left.
TEST(TerminalMode, AContinueAfterAnUnseenStopSetsRawModeAgain) {
    Pty pty;
    const termios before = pty.mode();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string error;
        if (!TerminalMode::enter(pty.slave, pty.slave, error)) ::_exit(2);
        (void)!::write(ready[1], "r", 1);
        for (int i = 0; i < 500 && TerminalMode::held(); ++i) ::usleep(10'000);
        if (TerminalMode::held()) ::_exit(4);
        if (!TerminalMode::takeBack()) ::_exit(5);
        termios now{};
        ::tcgetattr(pty.slave, &now);
        ::_exit(now.c_lflag & (ICANON | ECHO | ISIG) ? 7 : 0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    (void)pty.output();
    ::kill(child, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);  // as a shell puts its own mode back
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(pty.output().find(TERMINAL_ENTER), std::string::npos);  // the alternate screen was never left
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(TerminalMode, SizeIsAskedOfTheTerminal) {
    Pty pty;
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    ASSERT_EQ(::ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
    EXPECT_EQ(TerminalMode::size(pty.slave), (TerminalSize{100, 30}));
    EXPECT_EQ(TerminalMode::size(-1), (TerminalSize{80, 25}));
}

// A resize is noted for the next frame and wakes a thread that waits for it in poll(), once
// for any number of signals until it reads the descriptor empty.
TEST(TerminalMode, AResizeIsNotedAndWakesWhoWaitsForIt) {
    Pty pty;
    std::string error;
    ASSERT_TRUE(TerminalMode::enter(pty.slave, pty.slave, error)) << error;
    const int fd = TerminalMode::resizeFd();
    ASSERT_GE(fd, 0);
    (void)TerminalMode::takeResized();
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ::raise(SIGWINCH);
    ::raise(SIGWINCH);
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {}
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_TRUE(TerminalMode::takeResized());
    EXPECT_FALSE(TerminalMode::takeResized());
    TerminalMode::restore();
    pty.output();
}

}  // namespace
}  // namespace host::terminal
