/*
 * Puts a refusal code into words, quoting a code it does not know as it came.
 */
#include "host/calls/refusal_words.h"

namespace host::calls {

std::string refusalReason(std::string_view text) {
    if (text.empty()) return "no reason given";
    if (text == "na") return "wrong PIN or number not registered (na)";
    return "\"" + std::string(text) + "\"";
}

}  // namespace host::calls
