// Codes read from a serial device or a socket on their way to the adapter. A line carries one
// code per character time, so the reader takes from its device only what the inbox has room for
// (about a second of codes) and otherwise leaves the rest in the kernel, whose flow control holds
// a fast sender back; the machine takes the codes out one character time apart. Nothing the
// sender wrote is dropped, and nothing here grows with the sender's speed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "machine/line.h"
#include "machine/line_pacer.h"

namespace host::lines {

class LineInbox : public std::enable_shared_from_this<LineInbox> {
public:
    // `pacer` orders these codes with the others the line carries (the echoes of our own).
    static std::shared_ptr<LineInbox> make(machine::Edge& edge, std::shared_ptr<machine::LinePacer> pacer);
    ~LineInbox();
    LineInbox(const LineInbox&) = delete;
    LineInbox& operator=(const LineInbox&) = delete;

    // Reader thread: how many codes may be read now. At 0 the reader waits for roomFd().
    std::size_t room();
    int roomFd() const { return roomFd_; }  // readable once room has come back
    // Reader thread: codes read (the upper bits are not the line's); at most room() of them.
    void push(const uint8_t* bytes, std::size_t count);

    // Machine thread: the line's character time, from which the room follows.
    void setCharacterNs(uint64_t ns);
    std::size_t capacity() const;

private:
    LineInbox(machine::Edge& edge, std::shared_ptr<machine::LinePacer> pacer);
    void deliverNext();  // machine thread

    machine::Edge& edge_;
    const std::shared_ptr<machine::LinePacer> pacer_;
    mutable std::mutex mutex_;  // guards the fields below
    std::deque<uint8_t> codes_;
    std::size_t capacity_;
    bool delivering_ = false;    // a delivery is scheduled on the machine
    bool readerWaiting_ = false;  // the reader found no room and waits for roomFd_
    int roomFd_ = -1;
    machine::Timer nextDelivery_;  // machine thread: the next code's turn
};

}  // namespace host::lines
