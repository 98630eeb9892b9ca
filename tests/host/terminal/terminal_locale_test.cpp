/*
 * Runs a table of environments through localeSetting and localeNotice. A lambda over each row's
 * map takes the place of the process environment, so no row has to change real variables. For each
 * row the setting text must match exactly, and a notice must be missing exactly when the row is
 * marked as UTF-8.
 */
#include "host/terminal/terminal_locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace host::terminal {
namespace {

TEST(TerminalLocale, TheFirstVariableSetDecidesAndOnlyUtf8PassesQuietly) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string setting;
        bool utf8;
    };
    const Case cases[] = {
        {{{"LANG", "C.UTF-8"}}, "LANG=C.UTF-8", true},
        {{{"LANG", "de_DE.utf8"}}, "LANG=de_DE.utf8", true},
        {{{"LANG", "ru_RU.UTF-8@euro"}}, "LANG=ru_RU.UTF-8@euro", true},
        {{{"LANG", "C"}}, "LANG=C", false},
        {{{"LANG", "ru_RU.KOI8-R"}}, "LANG=ru_RU.KOI8-R", false},
        {{{"LANG", "POSIX"}}, "LANG=POSIX", false},
        {{}, "", false},
        // LC_ALL before LC_CTYPE before LANG; an empty one counts as not set.
        {{{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C.UTF-8"}}, "LC_ALL=C", false},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, "LC_CTYPE=C.UTF-8", true},
        {{{"LC_CTYPE", ""}, {"LANG", "en_GB.UTF-8"}}, "LANG=en_GB.UTF-8", true},
    };
    for (const Case& c : cases) {
        const EnvironmentLookup lookup = [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            // An absent name gives a null pointer and an empty value gives "", so the two cases
            // reach the code apart.
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(localeSetting(lookup), c.setting);
        const auto notice = localeNotice(lookup);
        EXPECT_EQ(!notice, c.utf8) << c.setting;
        if (notice) {
            EXPECT_NE(notice->find("not UTF-8"), std::string::npos) << *notice;
            // Searching for an empty setting would succeed in any text, so that row looks for
            // fixed words instead.
            EXPECT_NE(notice->find(c.setting.empty() ? "none of LC_ALL, LC_CTYPE, LANG" : c.setting), std::string::npos) << *notice;
        }
    }
}

}  // namespace
}  // namespace host::terminal
