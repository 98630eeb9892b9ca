#include "librarian/file_registry.h"

#include "librarian/library_format.h"

namespace librarian {

namespace {
std::string folded(std::string_view path) {
    std::string key(path);
    for (char& c : key) c = static_cast<char>(foldLatin(static_cast<uint8_t>(c)));
    return key;
}
}  // namespace

std::optional<std::string> FileRegistry::identityNow(std::string_view path) {
    auto r = dos_.fileIdentity(path);
    if (!r.ok()) return std::nullopt;  // no such path: nothing can be created there either
    return r.value;
}

const std::optional<std::string>& FileRegistry::identityOf(Entry& entry) {
    if (!entry.known) {
        entry.identity = identityNow(entry.path);
        entry.known = true;
    }
    return entry.identity;
}

void FileRegistry::add(std::string_view path) {
    std::string key = folded(path);
    if (!entries_.contains(key)) entries_.emplace(key, Entry{std::string(path)});
}

void FileRegistry::filesMoved() {
    for (auto& [key, entry] : entries_) entry.known = false;
}

bool FileRegistry::sameFile(std::string_view a, std::string_view b) {
    std::string keyA = folded(a), keyB = folded(b);
    if (keyA == keyB) return true;
    auto identity = [&](const std::string& key, std::string_view path) {
        auto it = entries_.find(key);
        return it != entries_.end() ? identityOf(it->second) : identityNow(path);
    };
    std::optional<std::string> first = identity(keyA, a);
    return first && first == identity(keyB, b);
}

bool FileRegistry::namesFileInUse(std::string_view path) {
    std::string key = folded(path);
    if (entries_.contains(key)) return true;
    std::optional<std::string> identity = identityNow(path);
    if (!identity) return false;
    for (auto& [other, entry] : entries_)
        if (identityOf(entry) == identity) return true;
    return false;
}

}  // namespace librarian
