// The terminal front end on a machine in real time that naps over a few timer ticks while its
// program waits: what the front end shows on its own does not wait for the end of the nap.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fake_terminal.h"
#include "host/terminal/key_table.h"
#include "host/terminal/terminal_front_end.h"
#include "machine/machine.h"
#include "platform/bios_data.h"
#include "tests/machine/machine_test_support.h"

namespace host::terminal {
namespace {

using platform::FarPtr;
using platform::Regs;

// Reads what the front end draws, into a terminal of its size.
class DrawnTerminal {
public:
    DrawnTerminal(int fd, TerminalSize size) : fd_(fd), size_(size) {}
    // Reads until `done` holds of the terminal; false when nothing more came for 10 seconds.
    template <class Condition>
    bool readUntil(Condition done) {
        char buffer[65536];
        while (!done(shown())) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) return false;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            drawn_.append(buffer, std::size_t(n));
        }
        return true;
    }

private:
    // All that was drawn, from the start: a read may end inside a sequence, which the fake
    // terminal leaves for the next time.
    test::FakeTerminal shown() const {
        test::FakeTerminal terminal(size_.columns, size_.rows);
        terminal.write(drawn_);
        return terminal;
    }
    int fd_;
    TerminalSize size_;
    std::string drawn_;
};

// The program counts the ticks and shows the last digit of their count in the top left corner:
// the front end draws that change just before the machine falls asleep (its host hook), so the
// test knows when the machine naps. Ctrl+A then: its hint is drawn before the next tick comes.
TEST(FrontEndOnANappingMachine, TheCtrlAHintIsDrawnBeforeTheNextTick) {
    machine_test::TempDrive d;
    machine::Config config = machine_test::configWith(d);
    config.realTime = true;
    machine::Machine pc(config);
    int keys[2], screen[2];
    ASSERT_EQ(::pipe(keys), 0);
    ASSERT_EQ(::pipe(screen), 0);
    const TerminalSize size{80, 27};
    TerminalOptions options;
    options.inFd = keys[0];
    options.outFd = screen[1];
    options.setTerminalMode = false;
    options.size = size;
    TerminalFrontEnd frontEnd(options);
    frontEnd.start(pc.edge());
    ASSERT_TRUE(frontEnd.started());

    std::atomic<uint32_t> ticks{0};
    std::atomic<bool> done{false};
    pc.addProgram("waits", machine_test::program([&](platform::Machine& m, const platform::Args& a) {
        FarPtr previous = m.dos().getVector(0x1C);
        m.dos().setVector(0x1C, m.cpu().placeHandler(FarPtr(a.psp, 0x200), [&, previous](Regs& r) {
            m.cpu().callInterruptHandler(previous, r);
            m.memory().writeByte(FarPtr(platform::VIDEO_SEGMENT, 0), uint8_t('0' + ++ticks % 10));
        }));
        auto bios = m.bios();
        while (!done) bios.peekKey();
        m.dos().setVector(0x1C, previous);
        return 0;
    }));

    uint32_t atKey = 0, atHint = 0;
    bool drawn = false, hintDrawn = false;
    std::thread operatorAtTheTerminal([&] {
        DrawnTerminal terminal(screen[0], size);
        const auto corner = [](const test::FakeTerminal& t) { return t.at(0, 0).ch; };
        // A few ticks in, the corner's digit changes: the machine is about to nap.
        drawn = terminal.readUntil([&](const test::FakeTerminal& t) { return ticks >= 3 && corner(t) == U'0' + ticks % 10; });
        atKey = ticks;
        if (drawn && ::write(keys[1], "\x01", 1) == 1) {
            const std::string hint = keyHint(HintState::PrefixWaiting);
            hintDrawn = terminal.readUntil([&](const test::FakeTerminal& t) { return t.rowText(size.rows - 1).rfind(hint, 0) == 0; });
            atHint = ticks;
        }
        done = true;
    });
    EXPECT_EQ(pc.run("waits").exitCode, 0);
    operatorAtTheTerminal.join();
    frontEnd.stop();
    for (int fd : {keys[0], keys[1], screen[0], screen[1]}) ::close(fd);
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(hintDrawn);
    EXPECT_EQ(atHint, atKey) << "the hint waited for the machine's next tick";
}

}  // namespace
}  // namespace host::terminal
