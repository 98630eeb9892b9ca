/*
 * Turns line events into stamped text and carries them to a file through one mutex-guarded queue.
 * The machine's calls and those of other threads format a line and append it, and the writer
 * thread swaps the whole queue out and writes it with the lock released. The two kinds of caller
 * also share an anchor, a virtual time paired with a steady clock reading, from which the other
 * threads reckon theirs. The descriptor and its byte count need no lock: only the constructor
 * touches them before the thread starts, and the destructor after it is joined.
 */
#include "host/lines/line_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace host::lines {
namespace {

int openTraceFile(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so neither
    // the truncation nor the mode change can land on a link's target.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);  // a file that was there keeps no wider mode
    return fd;
}

// "2027-01-04 05:30:12.345 UTC"
std::string hostTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms));
    return text;
}

std::string virtualTime(uint64_t ns, bool reckoned) {
    char text[40];
    // The remainder is cut to whole microseconds, not rounded: 1234567890 ns gives 1.234567, or
    // ~1.234567 when reckoned.
    std::snprintf(text, sizeof text, "%s%llu.%06llu", reckoned ? "~" : "", (unsigned long long)(ns / 1'000'000'000),
                  (unsigned long long)(ns % 1'000'000'000 / 1000));
    return text;
}

}  // namespace

std::shared_ptr<LineTrace> LineTrace::open(const std::filesystem::path& path, uint64_t maxBytes, std::string& error) {
    const int fd = openTraceFile(path);
    if (fd < 0) {
        error = "cannot write the trace " + path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::shared_ptr<LineTrace>(new LineTrace(path, fd, maxBytes));
}

// A limit below 4096 is raised to it, so each of the two files has at least 2048 bytes before a
// change of file.
LineTrace::LineTrace(std::filesystem::path path, int fd, uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes < 4096 ? 4096 : maxBytes), fd_(fd) {
    writeOut("# zeltar line trace: host time (UTC), virtual time in seconds (~ reckoned on the line's own thread), event\n");
    writer_ = std::thread([this] { run(); });
}

LineTrace::~LineTrace() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    // The join must come before the close, since the writer may still be emptying the queue into
    // fd_.
    writer_.join();
    if (fd_ >= 0) ::close(fd_);
}

void LineTrace::atMachine(uint64_t virtualNs, const std::string& text) {
    std::string line = hostTime() + " " + virtualTime(virtualNs, false) + " " + text + "\n";
    std::lock_guard lock(mutex_);
    // The anchor moves even when the event itself is then dropped, so later reckoned times stay
    // right while the queue is full.
    anchorVirtualNs_ = virtualNs;
    anchorHost_ = std::chrono::steady_clock::now();
    if (queue_.size() >= QUEUE_LIMIT) {
        ++dropped_;
        return;
    }
    queue_.push_back(std::move(line));
    wake_.notify_one();
}

void LineTrace::now(const std::string& text) {
    std::lock_guard lock(mutex_);
    // Read under the lock, so the anchor cannot move in between. With the anchor at 2 s and 300 ms
    // gone since, the event is stamped ~2.300000.
    const auto since = std::chrono::steady_clock::now() - anchorHost_;
    const uint64_t virtualNs =
        anchorVirtualNs_ + uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    if (queue_.size() >= QUEUE_LIMIT) {
        ++dropped_;
        return;
    }
    queue_.push_back(hostTime() + " " + virtualTime(virtualNs, true) + " " + text + "\n");
    wake_.notify_one();
}

void LineTrace::run() {
    while (true) {
        std::deque<std::string> lines;
        std::size_t dropped = 0;
        bool stopping;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            lines.swap(queue_);
            dropped = dropped_;
            dropped_ = 0;
            // Taken under the same lock as the swap, so whatever was queued before the stop is in
            // this last batch.
            stopping = stop_;
        }
        for (const auto& line : lines) writeOut(line);
        if (dropped > 0) writeOut(hostTime() + " (" + std::to_string(dropped) + " events dropped: the trace fell behind)\n");
        if (stopping) return;
    }
}

// Half the limit in one file: it becomes FILE.1 and a new one begins.
void LineTrace::writeOut(const std::string& line) {
    if (fd_ < 0) return;
    // The second condition lets a line longer than half the limit go into an empty file instead of
    // renaming that file first.
    if (written_ + line.size() > maxBytes_ / 2 && written_ > 0) {
        const std::filesystem::path older = path_.string() + ".1";
        ::close(fd_);
        std::error_code ec;
        std::filesystem::rename(path_, older, ec);
        fd_ = openTraceFile(path_);
        written_ = 0;
        // With fd_ negative, each later call returns at the top: the trace ends, but the writer
        // keeps emptying the queue.
        if (fd_ < 0) return;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk: the trace loses its line, the line goes on
        done += std::size_t(n);
    }
    written_ += line.size();
}

}  // namespace host::lines
