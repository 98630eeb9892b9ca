#include "librarian/paths.h"

#include <cstdint>

#include "librarian/library_format.h"

namespace librarian {

// The name's own extension is replaced: a "." in a folder name (src.old\lib1) must not put the
// backup in another folder, over a file of that name.
std::string backupPathFor(const std::string& libraryPath) {
    const size_t name = libraryPath.find_last_of("\\:");
    const size_t dot = libraryPath.find('.', name == std::string::npos ? 0 : name + 1);
    return libraryPath.substr(0, dot) + ".bak";
}

bool sameDosName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldLatin(static_cast<uint8_t>(a[i])) != foldLatin(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

std::string_view lastNameOf(std::string_view path) {
    const size_t end = path.find_last_of("\\/:");
    return end == std::string_view::npos ? path : path.substr(end + 1);
}

bool mayBeSameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
        if (x < 0x80 && y < 0x80 && foldLatin(x) != foldLatin(y)) return false;
    }
    return true;
}

}  // namespace librarian
