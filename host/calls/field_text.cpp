/*
 * Fits text to a single field: one function narrows a view of the caller's text, which must
 * outlive the result, the other returns a changed copy.
 */
#include "host/calls/field_text.h"

namespace host::calls {

std::string_view withoutBlanksAround(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string onOneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return out;
}

}  // namespace host::calls
