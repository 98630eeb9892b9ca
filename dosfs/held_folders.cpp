#include "dosfs/held_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace dosfs {

namespace {

// The host path of `name` in the folder `dir`, made without taking either apart.
std::string joined(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

// `path` below `root` as a relative host path ("" for root itself), or none when it is not below.
std::optional<std::string_view> below(std::string_view root, std::string_view path) {
    if (path == root) return std::string_view{};
    if (root == "/") return path.substr(1);
    if (path.size() <= root.size() || !path.starts_with(root) || path[root.size()] != '/') return std::nullopt;
    return path.substr(root.size() + 1);
}

// The folders named one after another in `relative` (host names, each followed by '/'), walked down
// from `folder` through folders that are no links; what follows the last '/' is left in `relative`.
FolderRef walkDown(FolderRef folder, std::string_view& relative) {
    for (size_t slash; folder && (slash = relative.find('/')) != std::string_view::npos; relative.remove_prefix(slash + 1))
        folder = openChild(folder, std::string(relative.substr(0, slash)));
    return folder;
}

}  // namespace

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

FolderRef openFolderAt(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), FOLDER_FLAGS);
    if (fd < 0) return nullptr;
    return std::make_shared<const OpenFolder>(fd, path.native());
}

FolderRef openChild(const FolderRef& parent, const std::string& name) {
    const int fd = ::openat(parent->fd(), name.c_str(), FOLDER_FLAGS | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    return std::make_shared<const OpenFolder>(fd, joined(parent->path(), name));
}

// A folder's path is its root's path and the names walked from there (or a canonical path), so
// the parent's path is this one without its last name.
FolderRef parentOf(const FolderRef& root, const FolderRef& folder) {
    const std::optional<std::string_view> relative = below(root->path(), folder->path());
    if (!relative || relative->empty()) return nullptr;
    std::string_view rest = *relative;
    return walkDown(root, rest);  // all but the last name
}

std::string Place::hostPath() const { return name.empty() ? folder->path() : joined(folder->path(), name); }

std::optional<struct stat> statusOf(const Place& place) {
    struct stat st{};
    const int result = place.name.empty() ? ::fstat(place.folder->fd(), &st)
                                          : ::fstatat(place.folder->fd(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (result != 0) return std::nullopt;
    return st;
}

// The host works the link's target out from its path (links in links, "..", absolute targets);
// that path is trusted for nothing but the names to walk down from root again.
std::optional<Examined> linkTarget(const FolderRef& root, const Place& link) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(link.hostPath(), ec);
    if (ec) return std::nullopt;
    const std::optional<std::string_view> relative = below(root->path(), target.native());
    if (!relative) return std::nullopt;
    std::string_view rest = *relative;
    Examined found{{walkDown(root, rest), std::string(rest)}};
    if (found.place.folder == nullptr) return std::nullopt;
    const std::optional<struct stat> status = statusOf(found.place);
    if (!status || S_ISLNK(status->st_mode)) return std::nullopt;  // a link again: changed since
    found.status = *status;
    return found;
}

}  // namespace dosfs
