// The folder OUTBOX in drive B's folder: a telegram placed there (written elsewhere and renamed
// in) is delivered and moved to SENT or FAILED beside it with its report. Names that begin with
// a dot or end in '~' or ".tmp" (an editor's or a copier's work file) are not telegrams. A
// telegram file names its destination on its first line; the rest is the text.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

inline constexpr std::string_view OUTBOX_FOLDER = "OUTBOX";
inline constexpr std::string_view SENT_FOLDER = "SENT";
inline constexpr std::string_view FAILED_FOLDER = "FAILED";

bool isOutboxTelegram(std::string_view fileName);

struct OutboxTelegram {
    std::string destination;  // the first line, blanks around it dropped
    std::string text;         // everything after the first line end
};
// None with `error` when the first line names no destination.
std::optional<OutboxTelegram> splitOutboxTelegram(std::string_view content, std::string& error);

}  // namespace host::calls
