#include "librarian/file_registry.h"

#include <algorithm>

#include "librarian/paths.h"

namespace librarian {

void FileRegistry::add(std::string_view path) {
    if (std::none_of(paths_.begin(), paths_.end(), [&](const std::string& p) { return p == path; }))
        paths_.emplace_back(path);
}

// The identities are taken at the moment of the check, since a rename during the run moves a
// name to another file.
bool FileRegistry::sameFile(std::string_view a, std::string_view b) {
    if (sameDosName(a, b)) return true;
    auto first = dos_.fileIdentity(a);
    if (!first.ok()) return false;  // no such path: nothing can be created there either
    auto second = dos_.fileIdentity(b);
    return second.ok() && second.value == first.value;
}

bool FileRegistry::namesFileInUse(std::string_view path) {
    auto identity = dos_.fileIdentity(path);
    for (const std::string& p : paths_) {
        if (sameDosName(p, path)) return true;
        if (!identity.ok()) continue;
        auto other = dos_.fileIdentity(p);
        if (other.ok() && other.value == identity.value) return true;
    }
    return false;
}

}  // namespace librarian
