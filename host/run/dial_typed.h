// A target the operator typed at the dial prompt, or a script named, dialled through the line's
// call key: read as a short name of the phone book first, then a number, else a host.
// Machine thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "host/call_key.h"
#include "host/calls/phone_book.h"

namespace host::run {

// Dials `typed`; none when the dial has begun, else what stopped it in words ("cannot dial
// number 777: a call is up"). No line (null): the line makes no calls; no book: no short names.
std::optional<std::string> dialTyped(CallKey* line, const calls::PhoneBook* book, std::string_view typed);

}  // namespace host::run
