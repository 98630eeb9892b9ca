// The call log: every call, both ways, as one line appended to CALLS.TSV in drive B's folder
// (beside the station's own log). Tab-separated with a header line, so that `cut` and a
// spreadsheet read it:
//   start_utc      when the call began (ISO 8601, UTC)
//   direction      in or out
//   number         the far end's number on the network, when known
//   host, port     the far end's host name or address and port
//   extension      the extension dialled ("" none)
//   software       the far end's software, as its version packet named it
//   answerbacks    every answerback seen, in order, " | " between them
//   duration_s     whole seconds from start to end
//   codes_sent, codes_received
//   ended          how: here, far-end, rejected, turned-away, lost, timed-out, unreachable,
//                  malformed
//   reason         the reason in words, when there is one
// Tabs and line ends inside a field become blanks. The record has no place for a PIN.
// Each line goes out in one write to a file opened for appending, so a line is never split,
// and the file is never followed through a symbolic link.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::calls {

inline constexpr std::string_view CALL_LOG_FILE = "CALLS.TSV";

enum class CallDirection { In, Out };

enum class CallEnding {
    Here,         // the operator (or the procedure) ended it
    FarEnd,       // the far end ended it
    Rejected,     // the far end refused it (busy among the reasons)
    TurnedAway,   // this station refused it (a call while another was up)
    Lost,         // the connection broke
    TimedOut,     // nothing heard for too long
    Unreachable,  // no connection was made, or the number was not found
    Malformed,    // the far end sent what cannot be followed
};

struct CallRecord {
    std::chrono::system_clock::time_point start;
    CallDirection direction = CallDirection::Out;
    std::optional<uint32_t> number;
    std::string host;
    uint16_t port = 0;
    std::string extension;
    std::string software;
    std::vector<std::string> answerbacks;
    std::chrono::milliseconds duration{0};
    uint64_t codesSent = 0, codesReceived = 0;
    CallEnding ending = CallEnding::Here;
    std::string reason;
};

std::string_view callEndingWord(CallEnding ending);
// The header line and one call's line, each with its line end.
std::string callLogHeader();
std::string callLogLine(const CallRecord& call);

class CallLog {
public:
    explicit CallLog(std::filesystem::path folder) : file_(std::move(folder) / CALL_LOG_FILE) {}
    // Appends the call's line, the header first when the file is new or empty. False with
    // `error` in words (the file and the system's reason) when the file cannot be opened, is
    // no regular file, or takes the line only in part (a full disk).
    bool append(const CallRecord& call, std::string& error) const;
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace host::calls
