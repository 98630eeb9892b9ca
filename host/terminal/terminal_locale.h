// The terminal's character set as the environment names it. The screen is always drawn in
// UTF-8 with xterm sequences; when the locale says otherwise the operator is told so at start.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host::terminal {

using EnvironmentLookup = std::function<const char*(const char* name)>;

// The variable that sets the character set, as the C library reads them: LC_ALL, else
// LC_CTYPE, else LANG, the first one set and not empty ("LANG=C.UTF-8"); empty when none is.
std::string localeSetting(const EnvironmentLookup& getenv);
bool isUtf8Locale(std::string_view setting);  // "LANG=C.UTF-8", "LC_ALL=de_DE.utf8"
// The notice for a locale that is not UTF-8; none when it is.
std::optional<std::string> localeNotice(const EnvironmentLookup& getenv);

}  // namespace host::terminal
