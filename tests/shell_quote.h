// A word for a command line that a test hands to the shell: a path of the build or of the
// temporary folder may hold blanks or quotes wherever the project is cloned.
#pragma once

#include <string>

namespace testsupport {

inline std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace testsupport
