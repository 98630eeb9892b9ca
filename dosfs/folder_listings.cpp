#include "dosfs/folder_listings.h"

#include <dirent.h>

#include <ctime>
#include <string_view>

namespace dosfs {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && sameTime(a.st_ctim, b.st_ctim) &&
           sameTime(a.st_mtim, b.st_mtim);
}

bool before(const timespec& t, const timespec& limit) {
    return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}

// Whether a folder stamped `stamp`, seen at coarse clock time `now`, gets another stamp with
// the next change in it.
bool stampMovesWithNextChange(const timespec& stamp, const timespec& now) {
    constexpr long COARSE_STAMPS_BACK = 2;  // seconds: FAT stamps in steps of two
    if (stamp.tv_nsec % 1000 != 0) return before(stamp, now);  // stamped to the nanosecond
    return stamp.tv_sec + COARSE_STAMPS_BACK < now.tv_sec;
}

bool readNames(const std::filesystem::path& folder, FolderListings::Names& names) {
    names.clear();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return true;
}

}  // namespace

const FolderListings::Names* FolderListings::namesIn(const std::filesystem::path& folder) {
    if (!keep_) return readNames(folder, fresh_) ? &fresh_ : nullptr;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat seen{};
    const bool examined = ::stat(folder.c_str(), &seen) == 0;
    const auto kept = listings_.find(folder.native());
    if (kept != listings_.end()) {
        if (examined && unchanged(kept->second.seen, seen)) return &kept->second.names;
        listings_.erase(kept);
    }
    if (examined && stampMovesWithNextChange(seen.st_ctim, now) && stampMovesWithNextChange(seen.st_mtim, now)) {
        Listing& listing = listings_[folder.native()];
        listing.seen = seen;
        if (readNames(folder, listing.names)) return &listing.names;
        listings_.erase(folder.native());
        return nullptr;
    }
    return readNames(folder, fresh_) ? &fresh_ : nullptr;
}

}  // namespace dosfs
