/*
 * Formats a call as a row of tab-separated text and appends it to the log. The header and the rows
 * both go through line(), but their columns agree only while callLogHeader() and callLogLine()
 * list the fields in the same order. append() opens, checks, writes and closes the file on each
 * call and holds no descriptor in between.
 */
#include "host/calls/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/calls/field_text.h"
#include "host/calls/utc_time.h"

namespace host::calls {
namespace {

std::string joined(const std::vector<std::string>& texts, std::string_view between) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : std::string(between)) + t;
    return out;
}

std::string line(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + onOneLine(fields[i]);
    return out + "\n";
}

}  // namespace

std::string_view callEndingWord(CallEnding ending) {
    switch (ending) {
    case CallEnding::Here: return "here";
    case CallEnding::FarEnd: return "far-end";
    case CallEnding::Rejected: return "rejected";
    case CallEnding::TurnedAway: return "turned-away";
    case CallEnding::Lost: return "lost";
    case CallEnding::TimedOut: return "timed-out";
    case CallEnding::Unreachable: return "unreachable";
    case CallEnding::Malformed: return "malformed";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

std::string callLogHeader() {
    return line({"start_utc", "direction", "number", "host", "port", "extension", "software", "answerbacks",
                 "duration_s", "codes_sent", "codes_received", "ended", "reason"});
}

std::string callLogLine(const CallRecord& call) {
    // Rounds to the nearest second, a half going to the even one: 1500 ms and 2500 ms both give 2.
    // A negative duration is logged as 0.
    const auto seconds = std::chrono::round<std::chrono::seconds>(call.duration).count();
    return line({isoUtc(call.start), call.direction == CallDirection::In ? "in" : "out",
                 call.number ? std::to_string(*call.number) : "", call.host, call.port ? std::to_string(call.port) : "",
                 call.extension, call.software, joined(call.answerbacks, " | "), std::to_string(seconds < 0 ? 0 : seconds),
                 std::to_string(call.codesSent), std::to_string(call.codesReceived),
                 std::string(callEndingWord(call.ending)), call.reason});
}

bool CallLog::append(const CallRecord& call, std::string& error) const {
    // No symbolic link is followed and no FIFO waited on: the log is a regular file of the folder.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "the call log " + file_.string() + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat about {};
    // fstat() looks at the file already open, so the check and the write concern the same file
    // even if the path is replaced in between.
    if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
        ::close(fd);
        error = "the call log " + file_.string() + " is not a regular file";
        return false;
    }
    const std::string text = (about.st_size == 0 ? callLogHeader() : std::string()) + callLogLine(call);
    ssize_t n;
    // A write interrupted with -1 has taken no bytes, so repeating it cannot put the line in
    // twice.
    do n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    // errno is saved before close() can change it. A short write sets no errno, so it is reported
    // as a full disk.
    const int why = n < 0 ? errno : ENOSPC;
    ::close(fd);
    if (n != ssize_t(text.size())) {
        error = "the call log " + file_.string() + " cannot be written: " + std::strerror(why);
        return false;
    }
    return true;
}

}  // namespace host::calls
