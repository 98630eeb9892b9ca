/*
 * Gathers one call at a time in call_ and files it when it ends. started() opens the record, the
 * calls that follow fill it, and ended() takes it out, decides whether it brought text and writes
 * it. Outside a call the filling methods do nothing.
 */
#include "host/calls/received_call_recorder.h"

#include <algorithm>
#include <system_error>

#include "host/calls/new_file.h"

namespace host::calls {

void ReceivedCallRecorder::started(std::chrono::system_clock::time_point start, std::optional<uint32_t> number,
                                   std::string address, std::string software) {
    // A record still open from an earlier call is replaced, not filed.
    call_ = ReceivedCall{};
    call_->start = call_->end = start;
    call_->number = number;
    call_->address = std::move(address);
    call_->software = std::move(software);
    dropped_ = 0;
}

void ReceivedCallRecorder::software(std::string name) {
    if (call_) call_->software = std::move(name);
}

void ReceivedCallRecorder::received(std::string_view utf8) {
    if (!call_) return;
    // The inner min keeps the unsigned subtraction from wrapping. With 1048570 bytes held and 10
    // arriving, room is 6 and dropped_ grows by 4.
    const std::size_t room = MAX_TEXT_BYTES - std::min(MAX_TEXT_BYTES, call_->text.size());
    const std::size_t kept = std::min(room, utf8.size());
    call_->text.append(utf8.substr(0, kept));
    dropped_ += utf8.size() - kept;
}

void ReceivedCallRecorder::answerback(std::string text) {
    if (call_) call_->answerback = std::move(text);
}

namespace {

// Whether the call brought more than its answerback: a printing character (any byte of a
// UTF-8 one counts) once the answerback's characters, the first time they came, are taken out.
bool broughtText(const ReceivedCall& call) {
    std::string rest = call.text;
    if (call.answerback && !call.answerback->empty()) {
        const auto at = rest.find(*call.answerback);
        // Only the first copy goes: an answerback and a line end alone leave nothing printing,
        // while a second copy counts as text.
        if (at != std::string::npos) rest.erase(at, call.answerback->size());
    }
    // Unsigned, because bytes from 0x80 up would compare below a blank where char is signed.
    for (unsigned char c : rest)
        if (c > ' ') return true;
    return false;
}

}  // namespace

std::optional<std::filesystem::path> ReceivedCallRecorder::ended(std::chrono::system_clock::time_point end,
                                                                 std::string& error) {
    if (!call_) return std::nullopt;
    ReceivedCall call = std::move(*call_);
    // Closed before anything can fail, so each later return leaves the recorder out of a call.
    call_.reset();
    call.end = end;
    // `error` is not touched here, which is how a caller tells a call without text from a failure.
    if (!broughtText(call)) return std::nullopt;
    if (dropped_ > 0) {
        if (!call.text.empty() && call.text.back() != '\n') call.text += '\n';
        call.text += "(" + std::to_string(dropped_) + " more bytes came; the station's log holds them)\n";
    }
    std::error_code why;
    // A folder that already exists is no error; only this one level is made, so the drive's folder
    // must exist.
    std::filesystem::create_directory(folder_, why);
    if (why) {
        error = folder_.string() + " cannot be made: " + why.message();
        return std::nullopt;
    }
    return writeNewFile(folder_, receivedFileName(call), formatReceivedCall(call), error);
}

}  // namespace host::calls
