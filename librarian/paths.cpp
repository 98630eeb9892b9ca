#include "librarian/paths.h"

#include <cstdint>

#include "librarian/library_format.h"

namespace librarian {

std::string backupPathFor(const std::string& libraryPath) {
    return libraryPath.substr(0, libraryPath.find('.')) + ".bak";
}

bool sameDosName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldLatin(static_cast<uint8_t>(a[i])) != foldLatin(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

}  // namespace librarian
