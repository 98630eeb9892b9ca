// Host folders held open by descriptor, and the names in them.
//
// A folder is opened relative to the folder that holds it, by its exact name and never through
// a link (O_PATH | O_DIRECTORY | O_NOFOLLOW), and whatever is done to a name in it (open,
// create, stat, link, rename, remove, list) is done relative to that descriptor. So the folder
// that was checked is the folder that is used: one swapped for a link to elsewhere after the
// check does not send the call there. Each folder keeps the host path it was reached by, for
// messages and for a link's target to be worked out.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dosfs {

class OpenFolder {
public:
    OpenFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// Shared by the places in it, closed when the last of them goes.
using FolderRef = std::shared_ptr<const OpenFolder>;

// The folder at a host path, followed as the host follows it: for a drive's own folder, given by
// its canonical path. None (errno set) when it is no folder.
FolderRef openFolderAt(const std::filesystem::path& path);
// The folder `name` in `parent`, when it is a folder and not a link; none (errno set) otherwise.
FolderRef openChild(const FolderRef& parent, const std::string& name);
// The folder that holds `folder`, walked down to from `root` again; none at `root` itself, or
// when the folders on the way changed since `folder` was reached.
FolderRef parentOf(const FolderRef& root, const FolderRef& folder);

// A name in a folder held open; an empty name stands for the folder itself.
struct Place {
    FolderRef folder;
    std::string name;

    std::string hostPath() const;
    bool operator==(const Place& other) const {
        return folder->path() == other.folder->path() && name == other.name;
    }
};

// What the host says of the entry itself (a link is not followed); none when it cannot be examined.
std::optional<struct stat> statusOf(const Place& place);

struct Examined {
    Place place;
    struct stat status{};
};

// Where the link at `link` leads, with every link followed, when that is an existing entry
// inside `root` (the entry's own folder, or one of its sub-folders): reached again from `root`
// through folders that are no links. None when it leads outside or nowhere, or when the folders
// on the way changed while they were walked.
std::optional<Examined> linkTarget(const FolderRef& root, const Place& link);

}  // namespace dosfs
