/*
 * Finds the character set named by the environment and words a notice when it is not UTF-8; the
 * setting travels as "NAME=value" from localeSetting() through isUtf8Locale() into the message.
 */
#include "host/terminal/terminal_locale.h"

#include <algorithm>
#include <cctype>

namespace host::terminal {

std::string localeSetting(const EnvironmentLookup& getenv) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value) return std::string(name) + "=" + value;
    }
    return "";
}

bool isUtf8Locale(std::string_view setting) {
    std::string lower(setting);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto codeset = lower.find('.');
    // Without a dot there is no codeset, so "LANG=C" and an empty setting both count as not UTF-8.
    if (codeset == std::string::npos) return false;
    const std::string_view name = std::string_view(lower).substr(codeset + 1);
    // Matching only the start lets a modifier follow, as in "de_DE.UTF-8@euro".
    return name.starts_with("utf-8") || name.starts_with("utf8");
}

std::optional<std::string> localeNotice(const EnvironmentLookup& getenv) {
    const std::string setting = localeSetting(getenv);
    if (isUtf8Locale(setting)) return std::nullopt;
    return "the locale is not UTF-8 (" + (setting.empty() ? std::string("none of LC_ALL, LC_CTYPE, LANG set") : setting) +
           "); the screen is drawn in UTF-8 all the same";
}

}  // namespace host::terminal
