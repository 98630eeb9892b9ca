// Writes that the librarian puts off, to send them to the platform in large pieces: the new
// library's and the listing's 512-byte buffers, and the pages the store writes to its work file.
// Each put-off write keeps its place in the order in which the writes were made and the way its
// writer reports a failure. Everything put off is sent before anything of the run becomes
// visible (a message, a file created or closed, the new library taking its place, a fatal
// error), and the first of them that fails is reported as its writer would have reported it at
// once: a run shows the same messages and leaves the same files whether its writes were put off
// or not.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "librarian/reporter.h"

namespace librarian {

// What a writer does when a write of its fails: the line (when not empty) on standard error,
// then the fatal error (with a null message only the status line). A file named in `file` is
// said first, with the reason: "x.$00 (the new x.lib): cannot write file (the disk is full).".
struct WriteFailure {
    std::string line;
    const char* fatal = nullptr;
    std::string file;

    std::string lines(const std::string& reason) const {
        if (file.empty()) return line;
        return file + ": cannot write file" + (reason.empty() ? "" : " (" + reason + ")") + ".\r\n" + line;
    }
};

// A put-off write that failed when it was sent.
struct FailedWrite {
    uint64_t order = 0;  // its place among all put-off writes
    const WriteFailure* failure = nullptr;
    uint16_t status = 0;
    std::string reason;  // why the write failed, when that is known
};

// A part that puts writes off.
class PutOffSender {
public:
    virtual ~PutOffSender() = default;
    // Sends what it put off before the write of that order (all of it for UINT64_MAX), and tells
    // the first that failed; what failed and what came after it stays unsent.
    virtual std::optional<FailedWrite> sendPutOff(uint64_t before) = 0;
};

class PutOffWrites {
public:
    explicit PutOffWrites(Reporter& report) : report_(report) {}

    // Senders are asked in the order they were added.
    void addSender(PutOffSender& sender) { senders_.push_back(&sender); }
    // The place of a write that is put off now.
    uint64_t nextOrder() { return ++order_; }
    // Sends everything put off. A failure is reported (this does not return then); while a
    // failure is being reported nothing more is sent.
    void sendAll();

private:
    Reporter& report_;
    std::vector<PutOffSender*> senders_;
    uint64_t order_ = 0;
    bool sending_ = false;
};

}  // namespace librarian
