// The line's trace for the field (`--trace FILE`): every line event, one line of text each, with
// the host's time and the machine's: the codes both ways with their register and character,
// each i-Telex packet decoded, the directory's and the relay's exchanges, the call's states and
// the notices. It is what an owner sends when a call with another program goes wrong.
//
// The file is made readable by its owner only (0600). It is bounded: once it holds half the
// limit it is renamed FILE.1 (an older FILE.1 goes) and a new FILE begins, so the two together
// never hold more than the limit and the newest events are always there. Writing never holds
// up the line's reader or the machine: events go into a bounded queue that a writer thread of
// its own empties; when the queue is full an event is dropped and the file says how many were.
// A PIN never reaches the trace (the codec writes it as ****).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace host::lines {

class LineTrace {
public:
    static constexpr uint64_t DEFAULT_MAX_BYTES = 4ull << 20;
    static constexpr std::size_t QUEUE_LIMIT = 8192;  // events waiting for the writer

    // Null with `error` set when the file cannot be made.
    static std::shared_ptr<LineTrace> open(const std::filesystem::path& path, uint64_t maxBytes, std::string& error);
    ~LineTrace();  // writes what is queued, then ends the writer
    LineTrace(const LineTrace&) = delete;
    LineTrace& operator=(const LineTrace&) = delete;

    // Machine thread: an event at virtual time `virtualNs`; it also sets the clock for the next.
    void atMachine(uint64_t virtualNs, const std::string& text);
    // Any other thread: an event now; its virtual time is reckoned from the machine's last event
    // and the host time since (a line's run keeps virtual time with the wall clock).
    void now(const std::string& text);

private:
    LineTrace(std::filesystem::path path, int fd, uint64_t maxBytes);
    void push(std::string line);
    void run();
    void writeOut(const std::string& line);

    const std::filesystem::path path_;
    const uint64_t maxBytes_;
    int fd_;
    uint64_t written_ = 0;  // writer thread: bytes in the current file

    std::mutex mutex_;  // guards the queue and the machine's clock below
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::size_t dropped_ = 0;
    bool stop_ = false;
    uint64_t anchorVirtualNs_ = 0;
    std::chrono::steady_clock::time_point anchorHost_ = std::chrono::steady_clock::now();
    std::thread writer_;
};

}  // namespace host::lines
