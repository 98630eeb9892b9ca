// The terminal front end on pipes and the fake edge: the keys written to one pipe, what it
// draws read from the other.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/terminal/terminal_front_end.h"
#include "tests/host/fake_edge.h"

namespace host::terminal {

class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(keys), 0);
        ASSERT_EQ(::pipe(screen), 0);
        ::fcntl(screen[0], F_SETFL, O_NONBLOCK);
        edge.now = 1000;
        openFor({80, 25});
    }
    // A front end on a terminal of this size.
    void openFor(TerminalSize size) {
        frontEnd.reset();
        TerminalOptions options;
        options.inFd = keys[0];
        options.outFd = screen[1];
        options.escTimeoutMs = 20;
        options.setTerminalMode = false;
        options.size = size;
        frontEnd = std::make_unique<TerminalFrontEnd>(options);
        if (beforeOpen) beforeOpen(*frontEnd);
        std::string error;
        ASSERT_TRUE(frontEnd->open(edge, error)) << error;
    }
    void TearDown() override {
        frontEnd.reset();
        for (int fd : {keys[0], keys[1], screen[0], screen[1]}) ::close(fd);
    }
    // Types bytes and waits until the reader has posted `events` keys (or a second passed).
    void type(std::string_view bytes, std::size_t events) {
        ASSERT_EQ(::write(keys[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (edge.postedCount() < events && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        edge.runAll();
    }
    std::string drawn() {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(screen[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        return out;
    }

    std::function<void(TerminalFrontEnd&)> beforeOpen;  // what the runner gives it before the start
    int keys[2], screen[2];
    test::FakeEdge edge;
    std::unique_ptr<TerminalFrontEnd> frontEnd;
};

}  // namespace host::terminal
