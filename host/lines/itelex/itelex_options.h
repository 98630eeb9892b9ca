// What the operator chooses for the station on the i-Telex network, besides the line itself:
// the code spoken with far ends, the answerback, the directory servers, and the number and PIN
// under which the station registers (or reaches its centralex relay). The PIN is a secret:
// nothing here or in the line puts it into a message.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/calls/dial_target.h"
#include "host/lines/itelex/itelex_call.h"
#include "host/lines/itelex/itelex_directory.h"

namespace host::itelex {

struct ItelexOptions {
    CallSettings call;  // the code, the answerback, the time-outs
    std::vector<DirectoryServer> directory = publicDirectoryServers();
    std::optional<uint32_t> number;  // the station's own number
    std::optional<uint16_t> pin;
    std::optional<calls::DialTarget> callAtStart;  // dialled once when the line starts
    int redials = 0;                 // a busy or absent far end is dialled again up to this often
    std::filesystem::path callLogFolder;  // CALLS.TSV is kept here ("" none): drive B's folder
};

// `ZELTAR` and the host's name, in capitals, cut to what the code carries and 20 characters.
std::string defaultAnswerback();
// The answerback as the line sends it (capitals), or none with `error` set: up to 20 letters,
// digits, blanks and - ' ( ) + , . / : = ?.
std::optional<std::string> checkAnswerback(std::string_view text, std::string& error);
// `ita2`, `mtk2` or `auto`.
std::optional<CodeChoice> parseCodeChoice(std::string_view text);

}  // namespace host::itelex
