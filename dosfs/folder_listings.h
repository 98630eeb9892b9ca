// The names in host folders, read for each question or, where they are kept, once while a
// folder stays as it was: for a caller that looks for names case-insensitively again and again
// in folders that seldom change (the native librarian, a run of a few milliseconds that asks
// after its library, work file and swap file several times each).
//
// A folder's change time moves with every name added to, removed from or renamed in it, so a
// listing is used again only while the folder's device, inode and times are the ones seen just
// before it was read. A listing is kept only when those times lie before the clock's last tick
// (where the file system stamps with less than a microsecond) or over two seconds back (where it
// stamps more coarsely): a change in the same tick, or the same stamp, could leave them as they
// were.
#pragma once
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dosfs/held_folders.h"

namespace dosfs {

class FolderListings {
public:
    using Names = std::vector<std::string>;

    void keepListings() { keep_ = true; }

    // The names in the folder (without "." and ".."), or none when it cannot be read. Valid until
    // the next call.
    const Names* namesIn(const OpenFolder& folder);

private:
    struct Listing {
        struct stat seen{};  // the folder, just before it was read
        Names names;
    };
    bool keep_ = false;
    std::map<std::pair<dev_t, ino_t>, Listing> listings_;  // by the folder's device and inode
    Names fresh_;                              // a listing not kept
};

}  // namespace dosfs
