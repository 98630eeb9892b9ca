/*
 * Decides whether paths reach one file by comparing the identity keys the file system reports,
 * with name checks first where they can settle it more cheaply. Paths are entered through add
 * under a folded key, and an entry's identity is fetched at its first use and kept until
 * filesMoved marks it stale. Both sameFile and namesFileInUse end in sameAs, which sets an
 * identity already in hand against another path, using that path's entry when it has one.
 */
#include "librarian/file_registry.h"

#include "librarian/library_format.h"
#include "librarian/paths.h"

namespace librarian {

namespace {
std::string folded(std::string_view path) {
    std::string key(path);
    for (char& c : key) c = static_cast<char>(foldLatin(static_cast<uint8_t>(c)));
    return key;
}
}  // namespace

std::optional<platform::FileIdentity> FileRegistry::identityNow(std::string_view path) {
    auto r = dos_.fileIdentity(path);
    if (!r.ok()) return std::nullopt;  // no such path: nothing can be created there either
    return r.value;
}

// A failed lookup is kept as well: known turns true with no identity, so the path is not asked for
// again until filesMoved.
const std::optional<platform::FileIdentity>& FileRegistry::identityOf(Entry& entry) {
    if (!entry.known) {
        entry.identity = identityNow(entry.path);
        entry.known = true;
    }
    return entry.identity;
}

void FileRegistry::add(std::string_view path) {
    std::string key = folded(path);
    // A second add that differs only in Latin case keeps the first spelling and its cached
    // identity.
    if (!entries_.contains(key)) entries_.emplace(key, Entry{std::string(path), std::string(lastNameOf(path))});
}

void FileRegistry::addAndLookUp(std::string_view path) {
    add(path);
    identityOf(*entryFor(path));
}

void FileRegistry::filesMoved() {
    for (auto& [key, entry] : entries_) entry.known = false;
}

FileRegistry::Entry* FileRegistry::entryFor(std::string_view path) {
    auto it = entries_.find(folded(path));
    return it != entries_.end() ? &it->second : nullptr;
}

// A name no file has is named only by paths that end in that name, so the other path is
// looked up only when its last name may be that one.
bool FileRegistry::sameAs(const std::optional<platform::FileIdentity>& known, std::string_view knownLastName,
                          std::string_view path, std::string_view lastName, Entry* entry) {
    // Without an identity nothing matches, so two paths that both fail the lookup are not taken as
    // one file.
    if (!known) return false;
    if (!known->taken && !mayBeSameName(lastName, knownLastName)) return false;
    if (entry != nullptr) {
        const std::optional<platform::FileIdentity>& other = identityOf(*entry);
        return other && other->key == known->key;
    }
    const std::optional<platform::FileIdentity> other = identityNow(path);
    return other && other->key == known->key;
}

bool FileRegistry::sameFile(std::string_view a, std::string_view b) {
    if (sameDosName(a, b)) return true;
    Entry* entryB = entryFor(b);
    std::optional<platform::FileIdentity> asked;
    // The result lives in asked because identityB is a reference that must stay valid through
    // sameAs.
    if (entryB == nullptr) asked = identityNow(b);
    const std::optional<platform::FileIdentity>& identityB = entryB != nullptr ? identityOf(*entryB) : asked;
    return sameAs(identityB, lastNameOf(b), a, lastNameOf(a), entryFor(a));
}

bool FileRegistry::namesFileInUse(std::string_view path) {
    if (entryFor(path) != nullptr) return true;
    const std::optional<platform::FileIdentity> identity = identityNow(path);
    const std::string_view lastName = lastNameOf(path);
    for (auto& [key, entry] : entries_)
        if (sameAs(identity, lastName, entry.path, entry.lastName, &entry)) return true;
    return false;
}

}  // namespace librarian
