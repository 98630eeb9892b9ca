// A server's refusal in words. A centralex relay that refuses the station's number, and a
// directory that refuses its registration, answer with an error packet (FF, a length, a short
// text such as "na") and close; the text is a code of the network, not a sentence, and "na"
// means another thing there than in a call's reject (where the extension is not allowed).
#pragma once
#include <string>
#include <string_view>

namespace host::calls {

// "wrong PIN or number not registered (na)"; an unknown text in quotes; "no reason given".
// The caller says what was refused: "the centralex relay HOST:PORT refused number 77777: " ...
std::string refusalReason(std::string_view text);

}  // namespace host::calls
