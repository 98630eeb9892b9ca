/*
 * Builds the name and the content of a received call's file from the call's record alone, touching
 * no disk. Both prefer the far end's number; without one the name falls back on the host part of
 * the address, made fit for a file name.
 */
#include "host/calls/received_call.h"

#include "host/calls/field_text.h"
#include "host/calls/utc_time.h"

namespace host::calls {
namespace {

// A far end's address as part of a file name: letters, digits, '.' and '-' stay.
std::string nameSafe(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Works byte by byte, so a two-byte UTF-8 letter becomes two '_'.
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        out += keep ? c : '_';
    }
    while (!out.empty() && out.front() == '.') out.front() = '_';  // never a hidden file
    return out.empty() ? std::string("unknown") : out;
}

// The host of "host:port" or "[v6]:port".
std::string_view hostOf(std::string_view address) {
    // A bracketed address has colons of its own, so the closing bracket marks its end, not the
    // last colon; nameSafe() then turns those colons into '_'.
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        return close == std::string_view::npos ? address : address.substr(1, close - 1);
    }
    const auto colon = address.rfind(':');
    return colon == std::string_view::npos ? address : address.substr(0, colon);
}

}  // namespace

std::string receivedFileName(const ReceivedCall& call) {
    const std::string who = call.number ? std::to_string(*call.number) : nameSafe(hostOf(call.address));
    return compactUtc(call.start) + "-" + who + ".txt";
}

std::string formatReceivedCall(const ReceivedCall& call) {
    std::string from = call.number ? std::to_string(*call.number) + " (" + call.address + ")" : call.address;
    if (!call.software.empty()) from += ", software " + call.software;
    // Flattened as a whole, so a line end in the software name cannot start another header line.
    std::string out = "From: " + onOneLine(from) + "\n";
    if (call.answerback) out += "Answerback: " + onOneLine(*call.answerback) + "\n";
    out += "Start: " + isoUtc(call.start) + "\n";
    out += "End: " + isoUtc(call.end) + "\n\n";
    out += call.text;
    if (!call.text.empty() && call.text.back() != '\n') out += '\n';
    return out;
}

}  // namespace host::calls
