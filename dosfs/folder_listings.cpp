#include "dosfs/folder_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

// Read with getdents64 on a descriptor of its own: fdopendir would ask after the descriptor's
// flags twice more for each listing.
bool readNames(const OpenFolder& folder, FolderListings::Names& names) {
    names.clear();
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(dirent64) char buffer[32 * 1024];
    ssize_t got;
    while ((got = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
            at += entry->d_reclen;
        }
    }
    ::close(fd);
    return got == 0;
}

}  // namespace

const FolderListings::Names* FolderListings::namesIn(const OpenFolder& folder) {
    if (!keep_) return readNames(folder, fresh_) ? &fresh_ : nullptr;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat seen{};
    const bool examined = ::fstat(folder.fd(), &seen) == 0;
    const auto kept = listings_.find({seen.st_dev, seen.st_ino});
    if (kept != listings_.end()) {
        if (examined && unchanged(kept->second.seen, seen)) return &kept->second.names;
        listings_.erase(kept);
    }
    if (examined && stampMovesWithNextChange(seen.st_ctim, now) && stampMovesWithNextChange(seen.st_mtim, now)) {
        Listing& listing = listings_[{seen.st_dev, seen.st_ino}];
        listing.seen = seen;
        if (readNames(folder, listing.names)) return &listing.names;
        listings_.erase({seen.st_dev, seen.st_ino});
        return nullptr;
    }
    return readNames(folder, fresh_) ? &fresh_ : nullptr;
}

}  // namespace dosfs
