// Files each call that brought text into RECEIVED (received_call.h has the file's form). The
// station tells it of a call's start, every character as the station reads it, the far end's
// answerback when one was asked or given, and the end; at the end a call that brought text (a
// character other than blanks, line ends and codes that print nothing, beyond the answerback)
// gets its file. At most MAX_TEXT_BYTES of a call's text are kept; the file then says how much
// more came (the station's own log has it all).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/calls/received_call.h"

namespace host::calls {

class ReceivedCallRecorder {
public:
    static constexpr std::size_t MAX_TEXT_BYTES = 1 << 20;

    // `driveFolder`: drive B's folder; RECEIVED is made in it when the first file is written.
    explicit ReceivedCallRecorder(std::filesystem::path driveFolder) : folder_(std::move(driveFolder) / RECEIVED_FOLDER) {}

    // A call is up: the far end's number when known, its address as "host:port".
    void started(std::chrono::system_clock::time_point start, std::optional<uint32_t> number, std::string address,
                 std::string software = "");
    // The far end's software once its version came (when it comes after the start).
    void software(std::string name);
    // Characters as the station read them, UTF-8 (any piece: a character may span two calls).
    void received(std::string_view utf8);
    // The far end's answerback, as read after a who-are-you or as it gave it.
    void answerback(std::string text);
    // The call is down. The file written, or none: no call, no text, or `error` in words.
    std::optional<std::filesystem::path> ended(std::chrono::system_clock::time_point end, std::string& error);

    bool inCall() const { return call_.has_value(); }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::optional<ReceivedCall> call_;
    std::size_t dropped_ = 0;
};

}  // namespace host::calls
