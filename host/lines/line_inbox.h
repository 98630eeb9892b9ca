// Far-end codes read from a device or a socket, on their way to the adapter. A line carries one
// code per character time, so the reader takes from its device only what the inbox has room for
// (about a second of codes) and otherwise leaves the rest in the kernel, whose flow control holds
// a fast sender back; the driver takes the codes out one character time apart. Nothing the
// sender wrote is dropped, and nothing here grows with the sender's speed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace host::lines {

class LineInbox {
public:
    struct Code {
        uint8_t code;
        uint64_t tag;  // the transport's, handed back when the code has arrived
    };
    LineInbox();
    ~LineInbox();
    LineInbox(const LineInbox&) = delete;
    LineInbox& operator=(const LineInbox&) = delete;

    bool usable() const { return roomFd_ >= 0; }

    // Reader thread: how many codes may be read now. At 0 the reader waits for roomFd().
    std::size_t room();
    int roomFd() const { return roomFd_; }  // readable once room has come back
    // Reader thread: codes read (the upper bits are not the line's). True when the inbox was
    // empty and no delivery is under way: the driver must start one.
    bool push(const uint8_t* codes, std::size_t count, uint64_t tag);

    // Machine thread: the next code, or none (then the next push starts a delivery again).
    std::optional<Code> take();
    void setCharacterNs(uint64_t ns);  // the room follows the line's speed

private:
    std::mutex mutex_;  // guards the fields below
    std::deque<Code> codes_;
    std::size_t capacity_;
    bool delivering_ = false;     // the driver is taking codes out
    bool readerWaiting_ = false;  // the reader found no room and waits for roomFd_
    int roomFd_ = -1;
};

}  // namespace host::lines
