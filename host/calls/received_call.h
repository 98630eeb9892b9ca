// Every call that brought text is filed in RECEIVED in drive B's folder, a file of its own,
// named by its start time in UTC and the far end's number or address
// ("20270104T050607Z-12345.txt", "20270104T050607Z-192.0.2.7.txt"; characters a file name
// should not hold become '_'), with a header and the text as received, in UTF-8:
//   From: 12345 (host.example:134), software ZELTAR
//   Answerback: 12345 ABCD D
//   Start: 2027-01-04T05:06:07Z
//   End: 2027-01-04T05:08:00Z
//   (a blank line, then the text)
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

inline constexpr std::string_view RECEIVED_FOLDER = "RECEIVED";

struct ReceivedCall {
    std::chrono::system_clock::time_point start, end;
    std::optional<uint32_t> number;  // the far end's number, when known
    std::string address;             // "host:port" as the connection saw it
    std::string software;
    std::optional<std::string> answerback;  // when one was asked or given
    std::string text;                       // UTF-8, as received
};

std::string receivedFileName(const ReceivedCall& call);
std::string formatReceivedCall(const ReceivedCall& call);

}  // namespace host::calls
