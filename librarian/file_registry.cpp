#include "librarian/file_registry.h"

#include <algorithm>

#include "librarian/paths.h"

namespace librarian {

void FileRegistry::add(std::string_view path) {
    if (std::none_of(paths_.begin(), paths_.end(), [&](const std::string& p) { return p == path; }))
        paths_.emplace_back(path);
}

// The identities are those of the moment of the check: a file the run creates, removes or
// renames (its backup, say) moves a name to another file, and then they are asked for again.
DosResult<std::string> FileRegistry::identity(std::string_view path) {
    auto it = identities_.find(path);
    if (it == identities_.end()) it = identities_.emplace(std::string(path), dos_.fileIdentity(path)).first;
    return it->second;
}

void FileRegistry::beforeChange(std::string_view path) {
    DosResult<std::string> before = identity(path);
    if (!before.ok()) {
        identities_.clear();
        return;
    }
    std::erase_if(identities_, [&](const auto& known) { return known.second.ok() && known.second.value == before.value; });
}

FileRegistry::Known FileRegistry::known(std::string_view path) { return Known{std::string(path), identity(path)}; }

bool FileRegistry::sameFile(std::string_view a, const Known& b) {
    if (sameDosName(a, b.path)) return true;
    if (!b.identity.ok()) return false;
    auto first = identity(a);
    if (!first.ok()) return false;  // no such path: nothing can be created there either
    return first.value == b.identity.value;
}

bool FileRegistry::namesFileInUse(std::string_view path) {
    auto named = identity(path);
    for (const std::string& p : paths_) {
        if (sameDosName(p, path)) return true;
        if (!named.ok()) continue;
        auto other = identity(p);
        if (other.ok() && other.value == named.value) return true;
    }
    return false;
}

}  // namespace librarian
