/*
 * Builds or checks the station's answerback and turns the code option's text into a `CodeChoice`.
 * Both answerback paths raise letters to capitals before testing them with `carried`, which
 * refuses small ones; the default drops or cuts what does not fit, while the operator's text is
 * refused with an error.
 */
#include "host/lines/itelex/itelex_options.h"

#include <unistd.h>

#include <cctype>

namespace host::itelex {
namespace {

// What an ITA2 teleprinter prints: an answerback of anything else would arrive garbled.
bool carried(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || std::string_view(" -'()+,./:=?").find(ch) != std::string_view::npos;
}

}  // namespace

std::string defaultAnswerback() {
    std::string answerback(SOFTWARE_NAME);
    char host[256] = {};
    // The zeroed last byte is never written, so even a truncated name ends in a null.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
        answerback += ' ';
        // Only the part before the first dot counts: `my_pc.lan` adds `MYPC`.
        for (const char* p = host; *p && *p != '.'; ++p) {
            const char ch = char(std::toupper(static_cast<unsigned char>(*p)));
            if (carried(ch)) answerback += ch;
        }
    }
    // Cutting can end on a blank, as can a host name with nothing carried, so trimming comes last.
    if (answerback.size() > MAX_ANSWERBACK) answerback.resize(MAX_ANSWERBACK);
    while (!answerback.empty() && answerback.back() == ' ') answerback.pop_back();
    return answerback;
}

std::optional<std::string> checkAnswerback(std::string_view text, std::string& error) {
    std::string answerback;
    for (char ch : text) {
        // `toupper` is undefined for negative `char` values, hence the cast.
        const char upper = char(std::toupper(static_cast<unsigned char>(ch)));
        if (!carried(upper)) {
            error = "--answerback takes letters, digits, blanks and - ' ( ) + , . / : = ? only";
            return std::nullopt;
        }
        answerback += upper;
    }
    if (answerback.empty() || answerback.size() > MAX_ANSWERBACK) {
        error = "--answerback takes 1 to " + std::to_string(MAX_ANSWERBACK) + " characters";
        return std::nullopt;
    }
    return answerback;
}

// Matching is exact, so `ITA2` gives none; the caller must report it.
std::optional<CodeChoice> parseCodeChoice(std::string_view text) {
    if (text == "auto") return CodeChoice::Auto;
    if (text == "ita2") return CodeChoice::Ita2;
    if (text == "mtk2") return CodeChoice::Mtk2;
    return std::nullopt;
}

}  // namespace host::itelex
