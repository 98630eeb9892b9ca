// DOS files over host folders.
//
// Confinement: a DOS path is walked one component at a time from the drive folder, each folder
// held open and the next one opened relative to it by its exact name, never through a link
// (dosfs/held_folders.h). A name is looked up in the folder reached so far (exact name first,
// then case-insensitively); a symbolic link is refused unless what it leads to lies inside the
// drive folder, and is then reached again from the drive folder through folders that are no
// links; ".." stops at the drive root. Whatever is then done to the last name (open, create,
// stat, link, rename, remove) is done relative to the folder the walk holds open, and files are
// opened with O_NOFOLLOW: a folder swapped for a link after the walk checked it, or a link put
// in place of the last name, sends no call outside. An open tries the last name as given first,
// for O_NOFOLLOW makes that the very file the lookup would find.
//
// Cost: the drive folder is opened once; each folder on the way takes one open (and a close),
// each last name one fstatat; a folder is listed only for a name not there as given.
#include "dosfs/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "dosfs/dos_names.h"
#include "dosfs/file_stamp.h"
#include "dosfs/folder_listings.h"

namespace dosfs {

namespace fs = std::filesystem;
using platform::DosResult;
namespace doserr = platform::doserr;

namespace {

// A file written in long runs has its bytes handed to the disk while it is written, so that a
// sync when it is complete (before a rename puts it in place) waits only for the last of them.
class WriteBehind {
public:
    void wrote(int fd, uint64_t position, size_t count) {
        if (count == 0) return;
        if (position != unsentTo_) unsentFrom_ = position;  // a new run of bytes
        unsentTo_ = position + count;
        if (unsentTo_ - unsentFrom_ < BYTES_AT_ONCE) return;
        const uint64_t upTo = unsentTo_ & ~uint64_t{4095};  // whole pages: the last is still being filled
        ::sync_file_range(fd, static_cast<off_t>(unsentFrom_), static_cast<off_t>(upTo - unsentFrom_),
                          SYNC_FILE_RANGE_WRITE);
        unsentFrom_ = upTo;
    }

private:
    static constexpr uint64_t BYTES_AT_ONCE = 512 * 1024;
    uint64_t unsentFrom_ = 0, unsentTo_ = 0;  // written, not yet handed to the disk
};

}  // namespace

struct DosFileSystem::OpenFile {
    int fd = -1;
    platform::OpenAccess access = platform::OpenAccess::Read;
    // A stamp set through setStamp stays the file's stamp at close, as on DOS, even when the
    // file is written after it was set.
    std::optional<std::time_t> stampTime;
    char drive = 0;
    WriteBehind writeBehind;
    // The file's position, moved only by this handle's reads, writes and seeks; and where the
    // file ended as far as this handle knows (its size when opened, or what it wrote since).
    uint64_t position = 0, knownEnd = 0;
    bool nonBlocking = false;  // opened with O_NONBLOCK, still set
    std::optional<DosDevice> device;  // opened on a device: no host file (fd is -1)
    std::optional<uint64_t> commitRound;  // the sync round it was last asked for in
};

namespace {

constexpr size_t HANDLE_LIMIT = 20;
constexpr uint16_t FIRST_FILE_HANDLE = 5;
constexpr uint64_t DOS_FILE_LIMIT = 0xFFFFFFFFull;  // positions and sizes are 32 bits

// What lstat says of the entry `name` in `folder` (the entry itself: a link is not followed).
std::optional<struct stat> entryStatus(const OpenFolder& folder, const std::string& name) {
    struct stat st{};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

struct FoundEntry {
    std::string name;
    std::optional<struct stat> status;  // none when the entry could not be examined
};

// The entry of `folder` that a DOS name names: the exact host name, or else the first (in name
// order) that matches case-insensitively.
std::optional<FoundEntry> findEntry(const OpenFolder& folder, const std::string& name, FolderListings& listings) {
    if (auto st = entryStatus(folder, name)) return FoundEntry{name, st};
    const FolderListings::Names* names = listings.namesIn(folder);
    if (names == nullptr) return std::nullopt;
    const std::u32string wanted = folded(name);
    const std::string* best = nullptr;
    for (const std::string& candidate : *names)
        if (matchesFolded(candidate, wanted) && (best == nullptr || candidate < *best)) best = &candidate;
    if (best == nullptr) return std::nullopt;
    return FoundEntry{*best, entryStatus(folder, *best)};
}

// A DOS path taken apart: its drive and its components (at least one; the first is empty only
// for a path that is nothing but a separator).
struct DosPath {
    char drive = 0;
    std::vector<std::string_view> components;
};

DosResult<DosPath> splitDosPath(std::string_view dosPath, char currentDrive) {
    using R = DosResult<DosPath>;
    DosPath split{currentDrive, {}};
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
        const char letter = dosPath[0];
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
            return R::failure(doserr::INVALID_DRIVE);
        split.drive = static_cast<char>(letter & ~0x20);
        dosPath.remove_prefix(2);
    }
    for (size_t start = 0;;) {
        const size_t end = dosPath.find_first_of("\\/", start);
        split.components.push_back(dosPath.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (split.components.size() > 1 && split.components.front().empty())
        split.components.erase(split.components.begin());  // from the root
    return R{0, std::move(split)};
}

}  // namespace

struct DosFileSystem::Resolved {
    Place entry;   // the directory entry itself (a link is not followed here)
    Place target;  // with every link followed: inside the drive folder (the entry when it is no link)
    bool exists = false;
    bool isDirectory = false;
    std::optional<struct stat> status;  // of the target, when it exists and could be examined
    char drive = 0;
};

// A DOS path walked up to its last component.
struct DosFileSystem::Walked {
    char drive = 0;
    FolderRef root;    // the drive's folder
    FolderRef folder;  // the folder the path leads to, held open
    std::string last;  // the last name in its host form; empty when the path names `folder` itself
};

// The drive folder, made canonical and held open once: the first time it is used and is a folder.
FolderRef DosFileSystem::driveRoot(char drive) const {
    if (const auto known = roots_.find(drive); known != roots_.end()) return known->second;
    std::error_code ec;
    const fs::path root = fs::canonical(drives_.at(drive), ec);
    if (ec) return nullptr;
    FolderRef folder = openFolderAt(root);
    if (folder) roots_.emplace(drive, folder);
    return folder;
}

DosResult<DosFileSystem::Walked> DosFileSystem::walkToLast(std::string_view dosPath) const {
    using R = DosResult<Walked>;
    auto split = splitDosPath(dosPath, currentDrive_);
    if (!split.ok()) return R::failure(split.error);
    if (!drives_.contains(split.value.drive)) return R::failure(doserr::INVALID_DRIVE);
    const std::vector<std::string_view>& components = split.value.components;
    if (components.size() == 1 && components.front().empty()) return R::failure(doserr::PATH_NOT_FOUND);
    Walked walked{split.value.drive, driveRoot(split.value.drive), nullptr, {}};
    if (!walked.root) return R::failure(doserr::PATH_NOT_FOUND);
    walked.folder = walked.root;
    for (size_t i = 0; i + 1 < components.size(); ++i)
        if (const uint16_t error = enterFolder(walked, components[i]); error != 0) return R::failure(error);
    const std::string_view last = components.back();
    if (last == ".." && !leaveFolder(walked)) return R::failure(doserr::PATH_NOT_FOUND);
    if (last != "." && last != "..") {
        std::optional<std::string> name = hostName(last);
        if (!name) return R::failure(doserr::PATH_NOT_FOUND);
        walked.last = std::move(*name);
    }
    return R{0, std::move(walked)};
}

// Goes from the folder reached one component further: "." stays, ".." goes up (not above the
// drive folder), a name goes into the folder it names.
uint16_t DosFileSystem::enterFolder(Walked& walked, std::string_view component) const {
    if (component == ".") return 0;
    if (component == "..") return leaveFolder(walked) ? 0 : doserr::PATH_NOT_FOUND;
    std::optional<std::string> name = hostName(component);
    if (!name || deviceNamed(*name)) return doserr::PATH_NOT_FOUND;  // a device is no folder
    if (FolderRef exact = openChild(walked.folder, *name)) {  // there as given, a folder and no link
        walked.folder = std::move(exact);
        return 0;
    }
    Walked named = walked;
    named.last = std::move(*name);
    const auto found = examineLast(named);
    if (!found.ok()) return found.error;  // a link that leads out
    if (!found.value.exists || !found.value.isDirectory) return doserr::PATH_NOT_FOUND;
    const Place& folder = found.value.target;
    walked.folder = folder.name.empty() ? folder.folder : openChild(folder.folder, folder.name);
    return walked.folder ? 0 : doserr::PATH_NOT_FOUND;
}

bool DosFileSystem::leaveFolder(Walked& walked) const {
    FolderRef parent = parentOf(walked.root, walked.folder);
    if (!parent) return false;
    walked.folder = std::move(parent);
    return true;
}

// Looks the last name up in the folder reached (a new name keeps the case given) and follows it
// when it is a link.
DosResult<DosFileSystem::Resolved> DosFileSystem::examineLast(const Walked& walked) const {
    using R = DosResult<Resolved>;
    Resolved result;
    result.drive = walked.drive;
    if (walked.last.empty()) {
        result.entry = result.target = Place{walked.folder, {}};
        result.exists = result.isDirectory = true;
        return R{0, std::move(result)};
    }
    const std::optional<FoundEntry> found = findEntry(*walked.folder, walked.last, listings_);
    if (!found) {
        result.entry = result.target = Place{walked.folder, walked.last};
        return R{0, std::move(result)};
    }
    result.entry = Place{walked.folder, found->name};
    result.exists = true;
    result.status = found->status;
    if (found->status && S_ISLNK(found->status->st_mode)) {
        std::optional<Examined> target = linkTarget(walked.root, result.entry);
        if (!target) return R::failure(doserr::ACCESS_DENIED);  // dangling or outside
        result.target = std::move(target->place);
        result.status = target->status;
    } else {
        result.target = result.entry;
    }
    result.isDirectory = result.status && S_ISDIR(result.status->st_mode);
    return R{0, std::move(result)};
}

DosResult<DosFileSystem::Resolved> DosFileSystem::resolvePath(std::string_view dosPath) const {
    auto walked = walkToLast(dosPath);
    if (!walked.ok()) return DosResult<Resolved>::failure(walked.error);
    if (deviceNamed(walked.value.last)) return DosResult<Resolved>::failure(doserr::ACCESS_DENIED);  // no file
    return examineLast(walked.value);
}

namespace {

uint16_t errorFromErrno(int e, uint16_t otherwise = doserr::ACCESS_DENIED) {
    switch (e) {
        case ENOENT: return doserr::FILE_NOT_FOUND;
        case ENOTDIR: return doserr::PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return doserr::TOO_MANY_OPEN_FILES;
        case EXDEV: return doserr::NOT_SAME_DEVICE;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ELOOP:
        case EROFS:
        case EEXIST:
        case ETXTBSY: return doserr::ACCESS_DENIED;
        default: return otherwise;
    }
}

bool setMtime(int fd, std::time_t t) {
    const timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    return futimens(fd, times) == 0;
}

}  // namespace

DosFileSystem::DosFileSystem(std::map<char, fs::path> drives, char currentDrive)
    : currentDrive_(static_cast<char>(currentDrive & ~0x20)), handles_(HANDLE_LIMIT) {
    for (auto& [letter, folder] : drives) drives_[static_cast<char>(letter & ~0x20)] = std::move(folder);
}

DosFileSystem::~DosFileSystem() {
    for (size_t h = FIRST_FILE_HANDLE; h < handles_.size(); ++h)
        if (handles_[h]) close(static_cast<uint16_t>(h));
}

void DosFileSystem::storageTrouble(char drive, const std::string& where, bool isFolder, int hostError) {
    if (!tellTrouble_) return;
    const std::string root = drives_[drive].string();
    std::string what;
    switch (hostError) {
        case ENOSPC:
        case EDQUOT: what = "the folder " + root + " is full"; break;
        case EROFS: what = "the folder " + root + " is not writable"; break;
        case EACCES:
        case EPERM: what = (isFolder ? "the folder " : "") + where + " is not writable"; break;
        default: return;
    }
    auto [said, fresh] = troubledDrives_.try_emplace(drive, hostError);
    if (!fresh && said->second == hostError) return;
    said->second = hostError;
    tellTrouble_("drive " + std::string(1, drive) + ": " + what + " (" + std::strerror(hostError) + ")");
}

DosResult<fs::path> DosFileSystem::resolve(std::string_view dosPath) const {
    const auto r = resolvePath(dosPath);
    if (!r.ok()) return DosResult<fs::path>::failure(r.error);
    return {0, r.value.target.hostPath()};
}

bool DosFileSystem::isFileHandle(uint16_t handle) const {
    return handle < handles_.size() && handles_[handle] != nullptr;
}

std::optional<DosDevice> DosFileSystem::deviceOf(uint16_t handle) const {
    return isFileHandle(handle) ? handles_[handle]->device : std::nullopt;
}

namespace {

template <class Handles>
std::optional<uint16_t> freeHandle(const Handles& handles) {
    for (size_t h = FIRST_FILE_HANDLE; h < handles.size(); ++h)
        if (!handles[h]) return static_cast<uint16_t>(h);
    return std::nullopt;
}

}  // namespace

DosResult<uint16_t> DosFileSystem::create(std::string_view path) { return createFile(path, O_TRUNC); }

// An existing name, found case-insensitively, resolves to that file, so O_EXCL refuses it too.
DosResult<uint16_t> DosFileSystem::createNew(std::string_view path) { return createFile(path, O_EXCL); }

DosResult<uint16_t> DosFileSystem::openDevice(DosDevice device) {
    using R = DosResult<uint16_t>;
    if (device != DosDevice::Console && device != DosDevice::Printer && device != DosDevice::Null)
        return R::failure(doserr::ACCESS_DENIED);
    const auto handle = freeHandle(handles_);
    if (!handle) return R::failure(doserr::TOO_MANY_OPEN_FILES);
    handles_[*handle] = std::make_unique<OpenFile>();
    handles_[*handle]->access = platform::OpenAccess::ReadWrite;
    handles_[*handle]->device = device;
    return {0, *handle};
}

DosResult<uint16_t> DosFileSystem::createFile(std::string_view path, int mode) {
    using R = DosResult<uint16_t>;
    const auto walked = walkToLast(path);
    if (!walked.ok()) return R::failure(walked.error);
    if (const auto device = deviceNamed(walked.value.last)) return openDevice(*device);  // even for createNew, as on DOS
    const auto r = examineLast(walked.value);
    if (!r.ok()) return R::failure(r.error);
    if (r.value.isDirectory) return R::failure(doserr::ACCESS_DENIED);
    if ((mode & O_EXCL) && r.value.exists) return R::failure(doserr::FILE_EXISTS);
    const auto handle = freeHandle(handles_);
    if (!handle) return R::failure(doserr::TOO_MANY_OPEN_FILES);
    const Place& file = r.value.target;
    // A named pipe put under the name is not waited on, and not taken: a DOS program writing
    // into it would wait for ever once the pipe is full.
    const int fd = ::openat(file.folder->fd(), file.name.c_str(), O_RDWR | O_CREAT | mode | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST && (mode & O_EXCL)) return R::failure(doserr::FILE_EXISTS);
        if (r.value.exists) storageTrouble(r.value.drive, file.hostPath(), false, error);
        else storageTrouble(r.value.drive, file.folder->path(), true, error);
        return R::failure(errorFromErrno(error));
    }
    if (!takeRegularFile(fd, *handle, platform::OpenAccess::ReadWrite, r.value.drive)) {
        ::close(fd);
        return R::failure(doserr::ACCESS_DENIED);
    }
    return {0, *handle};
}

DosResult<platform::FileIdentity> DosFileSystem::fileIdentity(std::string_view path) const {
    using R = DosResult<platform::FileIdentity>;
    if (const auto walked = walkToLast(path); walked.ok())
        if (const auto device = deviceNamed(walked.value.last))
            return {0, {"device " + std::to_string(static_cast<int>(*device)), true}};  // PRN is LPT1
    const auto r = resolvePath(path);
    if (!r.ok()) return R::failure(r.error);
    const Place& file = r.value.target;
    if (r.value.exists) {
        // What the resolution saw of the file, or else what the host says of it now.
        const std::optional<struct stat> st = r.value.status ? r.value.status : statusOf(file);
        if (!st) return R::failure(errorFromErrno(errno));
        return {0, {"file " + std::to_string(st->st_dev) + ":" + std::to_string(st->st_ino), true}};
    }
    // A name not taken yet: its folder, and the name as DOS compares it.
    struct stat st{};
    if (::fstat(file.folder->fd(), &st) != 0) return R::failure(errorFromErrno(errno));
    return {0, {"name " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + foldedUtf8(file.name), false}};
}

DosResult<uint16_t> DosFileSystem::open(std::string_view path, platform::OpenAccess access) {
    using R = DosResult<uint16_t>;
    int flags;
    switch (access) {
        case platform::OpenAccess::Read: flags = O_RDONLY; break;
        case platform::OpenAccess::Write: flags = O_WRONLY; break;
        case platform::OpenAccess::ReadWrite: flags = O_RDWR; break;
        default: return R::failure(doserr::INVALID_FUNCTION);
    }
    // Without O_NONBLOCK the open of a named pipe would wait for its other end.
    flags |= O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const auto handle = freeHandle(handles_);
    const auto walked = walkToLast(path);
    if (!walked.ok()) return R::failure(walked.error);
    if (const auto device = deviceNamed(walked.value.last)) return openDevice(*device);
    // The name as given, in the folder the path leads to, is what the lookup would find first:
    // opened without following a link, it is that file. Anything else (no such name, another
    // case, a link, not a plain file) is looked up below.
    if (const std::string& given = walked.value.last; handle && !given.empty()) {
        if (const int fd = ::openat(walked.value.folder->fd(), given.c_str(), flags); fd >= 0) {
            if (takeRegularFile(fd, *handle, access, walked.value.drive)) return {0, *handle};
            ::close(fd);
        }
    }
    const auto r = examineLast(walked.value);
    if (!r.ok()) return R::failure(r.error);
    if (!r.value.exists) return R::failure(doserr::FILE_NOT_FOUND);
    if (r.value.isDirectory) return R::failure(doserr::ACCESS_DENIED);
    if (!handle) return R::failure(doserr::TOO_MANY_OPEN_FILES);
    const Place& file = r.value.target;
    const int fd = ::openat(file.folder->fd(), file.name.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        if (access != platform::OpenAccess::Read) storageTrouble(r.value.drive, file.hostPath(), false, error);
        return R::failure(errorFromErrno(error));
    }
    if (!takeRegularFile(fd, *handle, access, r.value.drive)) {  // a device or a pipe is not a DOS file
        ::close(fd);
        return R::failure(doserr::ACCESS_DENIED);
    }
    return {0, *handle};
}

bool DosFileSystem::takeRegularFile(int fd, uint16_t handle, platform::OpenAccess access, char drive) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    handles_[handle] = std::make_unique<OpenFile>(OpenFile{fd, access, {}, drive});
    handles_[handle]->knownEnd = static_cast<uint64_t>(st.st_size);
    handles_[handle]->nonBlocking = true;
    return true;
}

// A plain file does not heed O_NONBLOCK (the open set it only so as not to wait on a pipe), so
// it is cleared only should a file system say "try again" after all; then the call is made again.
bool DosFileSystem::waitsFromNowOn(OpenFile& file, int error) {
    if (error != EAGAIN || !file.nonBlocking) return false;
    file.nonBlocking = false;
    return ::fcntl(file.fd, F_SETFL, 0) == 0;  // O_NONBLOCK is the only status flag the open set
}

uint16_t DosFileSystem::close(uint16_t handle) {
    if (!isFileHandle(handle)) return doserr::INVALID_HANDLE;
    std::unique_ptr<OpenFile> file = std::move(handles_[handle]);
    if (file->device) return 0;
    if (file->stampTime) setMtime(file->fd, *file->stampTime);
    return ::close(file->fd) == 0 ? 0 : doserr::WRITE_FAULT;
}

DosResult<uint16_t> DosFileSystem::read(uint16_t handle, std::span<uint8_t> buffer) {
    using R = DosResult<uint16_t>;
    if (!isFileHandle(handle)) return R::failure(doserr::INVALID_HANDLE);
    OpenFile& file = *handles_[handle];
    if (file.device) return {0, 0};  // NUL gives nothing
    if (file.access == platform::OpenAccess::Write) return R::failure(doserr::ACCESS_DENIED);
    const size_t wanted = std::min<size_t>(buffer.size(), 0xFFFF);
    size_t total = 0;
    while (total < wanted) {
        const ssize_t n = ::read(file.fd, buffer.data() + total, wanted - total);
        if (n < 0) {
            if (errno == EINTR || waitsFromNowOn(file, errno)) continue;
            if (total > 0) break;
            return R::failure(doserr::READ_FAULT);
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
        // A short read up to where the file ended is its end: no read more to hear it again.
        if (total < wanted && file.position + total >= file.knownEnd) break;
    }
    file.position += total;
    return {0, static_cast<uint16_t>(total)};
}

DosResult<uint16_t> DosFileSystem::write(uint16_t handle, std::span<const uint8_t> data) {
    using R = DosResult<uint16_t>;
    if (!isFileHandle(handle)) return R::failure(doserr::INVALID_HANDLE);
    OpenFile& file = *handles_[handle];
    if (file.device) return {0, static_cast<uint16_t>(std::min<size_t>(data.size(), 0xFFFF))};  // NUL takes it all
    if (file.access == platform::OpenAccess::Read) return R::failure(doserr::ACCESS_DENIED);
    const uint64_t position = file.position;
    if (data.empty()) {  // DOS sets the file's size to the position
        if (ftruncate(file.fd, static_cast<off_t>(position)) != 0) {
            storageTrouble(file.drive, drives_[file.drive].string(), true, errno);
            return R::failure(doserr::WRITE_FAULT);
        }
        file.knownEnd = position;
        return {0, 0};
    }
    // A DOS file ends at 4 GiB; bytes beyond are not taken (a short write, as on a full disk).
    const uint64_t room = position >= DOS_FILE_LIMIT ? 0 : DOS_FILE_LIMIT - position;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>({data.size(), 0xFFFF, room}));
    size_t total = 0;
    while (total < wanted) {
        const ssize_t n = ::write(file.fd, data.data() + total, wanted - total);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR || waitsFromNowOn(file, error)) continue;
            storageTrouble(file.drive, drives_[file.drive].string(), true, error);
            if (error == ENOSPC || error == EFBIG || error == EDQUOT || total > 0) break;  // DOS reports a full disk as a short count
            return R::failure(doserr::WRITE_FAULT);
        }
        total += static_cast<size_t>(n);
    }
    if (total == wanted) storageWorks(file.drive);
    file.position += total;
    file.knownEnd = std::max(file.knownEnd, file.position);
    file.writeBehind.wrote(file.fd, position, total);
    return {0, static_cast<uint16_t>(total)};
}

DosResult<uint32_t> DosFileSystem::seek(uint16_t handle, int32_t offset, platform::SeekFrom from) {
    using R = DosResult<uint32_t>;
    if (!isFileHandle(handle)) return R::failure(doserr::INVALID_HANDLE);
    OpenFile& file = *handles_[handle];
    if (file.device) return {0, 0};  // a device has no position
    int64_t base;
    switch (from) {
        case platform::SeekFrom::Start: base = 0; break;
        case platform::SeekFrom::Current: base = static_cast<int64_t>(file.position); break;
        case platform::SeekFrom::End: {
            struct stat st{};
            base = fstat(file.fd, &st) == 0 ? st.st_size : -1;
            break;
        }
        default: return R::failure(doserr::INVALID_FUNCTION);
    }
    if (base < 0) return R::failure(doserr::INVALID_HANDLE);
    const int64_t target = base + offset;
    // Before the start of the file, or past what a 32-bit position holds: refused, position kept.
    if (target < 0 || target > static_cast<int64_t>(DOS_FILE_LIMIT)) return R::failure(doserr::INVALID_FUNCTION);
    if (lseek(file.fd, target, SEEK_SET) < 0) return R::failure(doserr::INVALID_FUNCTION);
    file.position = static_cast<uint64_t>(target);
    return {0, static_cast<uint32_t>(target)};
}

uint16_t DosFileSystem::commit(uint16_t handle) {
    if (!isFileHandle(handle)) return doserr::INVALID_HANDLE;
    OpenFile& file = *handles_[handle];
    if (file.device) return 0;
    if (!syncs_) syncs_ = std::make_unique<BackgroundSync>();
    if (file.commitRound == syncs_->rounds()) return 0;  // asked for already, and not yet taken
    file.commitRound = syncs_->rounds();
    syncs_->request(file.fd);
    return 0;
}

uint16_t DosFileSystem::remove(std::string_view path) {
    const auto r = resolvePath(path);
    if (!r.ok()) return r.error;
    if (!r.value.exists) return doserr::FILE_NOT_FOUND;
    if (r.value.isDirectory) return doserr::ACCESS_DENIED;
    // A link (whose target was checked to be inside) is removed itself, not what it names.
    const Place& entry = r.value.entry;
    if (::unlinkat(entry.folder->fd(), entry.name.c_str(), 0) == 0) return 0;
    const int error = errno;
    storageTrouble(r.value.drive, entry.folder->path(), true, error);
    return errorFromErrno(error);
}

uint16_t DosFileSystem::rename(std::string_view from, std::string_view to) {
    const auto source = resolvePath(from);
    if (!source.ok()) return source.error;
    const auto destination = resolvePath(to);
    if (!destination.ok()) return destination.error;
    if (source.value.drive != destination.value.drive) return doserr::NOT_SAME_DEVICE;
    if (!source.value.exists) return doserr::FILE_NOT_FOUND;
    if (source.value.isDirectory) return doserr::ACCESS_DENIED;
    const Place& entry = source.value.entry;
    Place target = destination.value.entry;
    if (destination.value.exists) {
        // Only the same file under a name that differs in case may be renamed onto itself.
        if (!(destination.value.entry == entry)) return doserr::ACCESS_DENIED;
        const std::string_view lastGiven = to.substr(to.find_last_of("\\/:") + 1);
        const auto given = hostName(lastGiven);
        if (!given || *given == target.name) return doserr::ACCESS_DENIED;
        target.name = *given;
    }
    const int fromFolder = entry.folder->fd(), intoFolder = target.folder->fd();
    if (::renameat2(fromFolder, entry.name.c_str(), intoFolder, target.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) {
        const int error = errno;
        storageTrouble(source.value.drive, target.folder->path(), true, error);
        return errorFromErrno(error);
    }
    // A file system without the no-replace rename: check, then rename.
    if (statusOf(target) || errno != ENOENT) return doserr::ACCESS_DENIED;
    return ::renameat(fromFolder, entry.name.c_str(), intoFolder, target.name.c_str()) == 0 ? 0 : errorFromErrno(errno);
}

namespace {

// The work file to be put in place, opened once without waiting (a named pipe swapped in
// under its name is not waited on) and only when it is still the plain file that was examined:
// its bytes and permissions are then set on that very file.
int openSameRegularFile(const Place& file, const std::optional<struct stat>& examined) {
    const int fd = ::openat(file.folder->fd(), file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (examined && (st.st_dev != examined->st_dev || st.st_ino != examined->st_ino))) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// A host descriptor closed when it goes.
struct HeldFile {
    int fd;
    explicit HeldFile(int f) : fd(f) {}
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The mark of a work file: an extended attribute of the user namespace, which most file systems
// keep (where none can be set, a work file is not marked, and one left behind is not removed).
constexpr const char* WORK_FILE_MARK = "user.zeltar.work-file";

bool markAsWorkFile(int fd) { return ::fsetxattr(fd, WORK_FILE_MARK, "1", 1, 0) == 0; }
bool hasWorkFileMark(int fd) { return ::fgetxattr(fd, WORK_FILE_MARK, nullptr, 0) >= 0; }
void clearWorkFileMark(int fd) { ::fremovexattr(fd, WORK_FILE_MARK); }

// A folder's entries on the disk, so that a rename in it outlasts a power cut.
bool syncFolder(const Place& inFolder) {
    const int fd = ::openat(inFolder.folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool removeEntry(const Place& entry) { return ::unlinkat(entry.folder->fd(), entry.name.c_str(), 0) == 0; }

bool linkEntry(const Place& from, const Place& to) {
    return ::linkat(from.folder->fd(), from.name.c_str(), to.folder->fd(), to.name.c_str(), 0) == 0;
}

bool renameEntry(const Place& from, const Place& to) {
    return ::renameat(from.folder->fd(), from.name.c_str(), to.folder->fd(), to.name.c_str()) == 0;
}

// Copies the plain file `from` to the new name `to`, with its permissions.
bool copyFile(const Place& from, const Place& to) {
    const int in = ::openat(from.folder->fd(), from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st{};
    int out = -1;
    if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode))
        out = ::openat(to.folder->fd(), to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    bool ok = out >= 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w > 0) done += w;
            else ok = w < 0 && errno == EINTR;
        }
    }
    if (out >= 0 && ::close(out) != 0) ok = false;
    ::close(in);
    return ok;
}

}  // namespace

namespace {

bool sameHostFile(const Place& a, const Place& b) {
    const auto x = statusOf(a), y = statusOf(b);
    return x && y && x->st_dev == y->st_dev && x->st_ino == y->st_ino;
}

// The name under which the backup is made beside `backup` ("x.bak~", else "x.bak~1" to
// "x.bak~9"), free: a name taken by what a killed call left (a second name of `file`, or a file
// with the work-file mark) is cleared; one taken by anything else is a user's and is passed over.
std::optional<Place> stagingPlace(const Place& backup, const Place& file) {
    for (int n = 0; n < 10; ++n) {
        Place staging{backup.folder, backup.name + "~" + (n == 0 ? std::string() : std::to_string(n))};
        const auto st = statusOf(staging);
        if (!st) {
            if (errno == ENOENT) return staging;
            continue;
        }
        bool leftover = sameHostFile(staging, file);
        if (!leftover && S_ISREG(st->st_mode)) {
            const HeldFile left(openSameRegularFile(staging, st));
            leftover = left.fd >= 0 && hasWorkFileMark(left.fd);
        }
        if (leftover && removeEntry(staging)) return staging;
    }
    return std::nullopt;
}

}  // namespace

// The new file is on the disk before its rename, so that not even a power cut leaves `to`
// naming a file without its bytes: after one, `to` names the old file or the new one, each
// whole; the folders are synced after the renames, so that once the call has returned a power
// cut leaves `to` naming the new file.
//
// The steps are ordered so that a kill between any two leaves a state that the next call takes
// up: the old file gets its backup name as a second name made under a staging name ("x.bak~",
// cleared by the next call; a user's file of that name is kept and another name taken, see
// stagingPlace), which then takes the backup's name in one step, over an older
// backup; only then does the new file take `to`. So there is always a backup, and after a kill
// the backup is the older one or a second name of `to` (which the next call simply keeps).
uint16_t DosFileSystem::replace(std::string_view from, std::string_view to, std::string_view backup) {
    const auto source = resolvePath(from);
    if (!source.ok()) return source.error;
    auto destination = resolvePath(to);
    if (!destination.ok()) return destination.error;
    if (source.value.drive != destination.value.drive) return doserr::NOT_SAME_DEVICE;
    if (!source.value.exists) return doserr::FILE_NOT_FOUND;
    if (source.value.isDirectory || destination.value.isDirectory) return doserr::ACCESS_DENIED;
    // The new file's bytes and size are on the disk before anything depends on them (its
    // other metadata, its times, is not needed for that).
    const HeldFile work(openSameRegularFile(source.value.target, source.value.status));
    if (work.fd < 0) return errorFromErrno(errno);
    if (::fdatasync(work.fd) != 0) return doserr::WRITE_FAULT;
    std::optional<Place> backupPlace;  // where the backup took its name
    if (!backup.empty() && destination.value.exists) {
        const auto old = resolvePath(backup);
        if (!old.ok()) return old.error;
        if (old.value.drive != destination.value.drive) return doserr::NOT_SAME_DEVICE;
        if (old.value.isDirectory) return doserr::ACCESS_DENIED;
        if (old.value.exists && (old.value.entry == destination.value.entry || old.value.entry == source.value.entry))
            return doserr::ACCESS_DENIED;
        // A backup that is already a second name of the old file (a call killed after it was
        // made) stays as it is.
        if (!old.value.exists || !sameHostFile(old.value.target, destination.value.target)) {
            const auto staging = stagingPlace(old.value.entry, destination.value.target);
            if (!staging) return doserr::ACCESS_DENIED;
            // A second name of the file that `to` names; where the file system has no such
            // names, a copy.
            if (!linkEntry(destination.value.entry, *staging)) {
                if (!copyFile(destination.value.target, *staging)) {
                    removeEntry(*staging);
                    return doserr::ACCESS_DENIED;
                }
            }
            if (!renameEntry(*staging, old.value.entry)) {
                const int error = errno;
                removeEntry(*staging);
                return errorFromErrno(error);
            }
            backupPlace = old.value.entry;
        }
    }
    const Place& target = destination.value.exists ? destination.value.entry : destination.value.target;
    // The new file takes the old one's permissions: a library kept private stays private.
    if (const auto st = destination.value.exists ? statusOf(destination.value.target) : std::nullopt)
        ::fchmod(work.fd, st->st_mode & 07777);
    if (!renameEntry(source.value.entry, target)) return errorFromErrno(errno);
    clearWorkFileMark(work.fd);  // in place, it is no work file any more (a kill before this leaves the mark on it: harmless)
    // The renames themselves on the disk: a call that ended well has its file in place after a
    // power cut too.
    if (backupPlace && backupPlace->folder->path() != target.folder->path() && !syncFolder(*backupPlace))
        return doserr::WRITE_FAULT;
    return syncFolder(target) ? 0 : doserr::WRITE_FAULT;
}

DosResult<platform::FileStamp> DosFileSystem::getStamp(uint16_t handle) {
    using R = DosResult<platform::FileStamp>;
    if (!isFileHandle(handle)) return R::failure(doserr::INVALID_HANDLE);
    if (handles_[handle]->device) return {0, stampOfHostTime(std::time(nullptr))};  // a device's stamp is now
    struct stat st{};
    if (fstat(handles_[handle]->fd, &st) != 0) return R::failure(doserr::INVALID_HANDLE);
    return {0, stampOfHostTime(st.st_mtim.tv_sec)};
}

uint16_t DosFileSystem::setStamp(uint16_t handle, platform::FileStamp stamp) {
    if (!isFileHandle(handle)) return doserr::INVALID_HANDLE;
    OpenFile& file = *handles_[handle];
    if (file.device) return 0;  // nothing to stamp
    const std::time_t t = hostTimeOfStamp(stamp);
    if (t == static_cast<std::time_t>(-1)) return doserr::INVALID_DATA;
    if (!setMtime(file.fd, t)) return errorFromErrno(errno);
    file.stampTime = t;
    return 0;
}

// A link's target is given by the folder part typed and its name when it lies in the link's own
// folder ("sub\\real.lib" for "sub\\sym.lib"), else by its whole path from the drive's root.
DosResult<std::string> DosFileSystem::targetPath(std::string_view path) const {
    using R = DosResult<std::string>;
    const auto r = resolvePath(path);
    if (!r.ok()) return R::failure(r.error);
    const Place& target = r.value.target;
    if (!r.value.exists || target == r.value.entry) return {0, std::string(path)};
    if (target.folder->path() == r.value.entry.folder->path()) {
        const size_t folderEnd = path.find_last_of("\\/:");
        return {0, std::string(path.substr(0, folderEnd == std::string_view::npos ? 0 : folderEnd + 1)) + target.name};
    }
    const FolderRef root = driveRoot(r.value.drive);
    if (!root) return R::failure(doserr::PATH_NOT_FOUND);
    const fs::path inside = fs::path(target.folder->path()).lexically_relative(root->path());
    std::string dosPath = std::string(1, r.value.drive) + ":\\";
    for (const auto& part : inside)
        if (part != ".") dosPath += part.string() + "\\";
    return {0, dosPath + target.name};
}

// The file is made without a name (O_TMPFILE), marked, and only then given its name, so that no
// instant leaves it under that name without its mark. Where a folder cannot hold such a file
// (or /proc is not there to name it), it is made under its name and marked right after; where
// no mark can be set at all, it is made unmarked, as createNew makes it.
DosResult<uint16_t> DosFileSystem::createWorkFile(std::string_view path) {
    using R = DosResult<uint16_t>;
    const auto r = resolvePath(path);
    if (!r.ok()) return R::failure(r.error);
    if (r.value.isDirectory) return R::failure(doserr::ACCESS_DENIED);
    if (r.value.exists) return R::failure(doserr::FILE_EXISTS);
    const auto handle = freeHandle(handles_);
    if (!handle) return R::failure(doserr::TOO_MANY_OPEN_FILES);
    const Place& file = r.value.target;
    const int fd = ::openat(file.folder->fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0 && markAsWorkFile(fd)) {
        const std::string anonymous = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, anonymous.c_str(), file.folder->fd(), file.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (takeRegularFile(fd, *handle, platform::OpenAccess::ReadWrite, r.value.drive)) return {0, *handle};
            ::close(fd);
            return R::failure(doserr::ACCESS_DENIED);
        }
        const int error = errno;
        ::close(fd);
        if (error == EEXIST) return R::failure(doserr::FILE_EXISTS);
        if (error != ENOENT) {
            storageTrouble(r.value.drive, file.folder->path(), true, error);
            return R::failure(errorFromErrno(error));
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
    auto created = createNew(path);
    if (created.ok()) markAsWorkFile(handles_[created.value]->fd);
    return created;
}

bool DosFileSystem::isWorkFile(std::string_view path) const {
    const auto r = resolvePath(path);
    if (!r.ok() || !r.value.exists || !(r.value.target == r.value.entry)) return false;  // a link is no work file
    const HeldFile file(openSameRegularFile(r.value.entry, r.value.status));
    return file.fd >= 0 && hasWorkFileMark(file.fd);
}

}  // namespace dosfs
