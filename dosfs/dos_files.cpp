// DOS files over host folders.
//
// Confinement: a DOS path is walked one component at a time from the drive folder's canonical
// path. Every existing component is looked up in the directory reached so far (exact name
// first, then case-insensitively); a symbolic link is followed with canonical() and refused
// unless its target lies inside the drive folder; ".." stops at the drive root. So the host
// path that comes out holds no link and no "..", and it lies inside the drive folder before
// anything is created, opened, removed or renamed. Files are then opened with O_NOFOLLOW so
// that a link put in place of the last component after the check is refused, not followed;
// an open tries the last name as given first, in the folder the walk reached, for O_NOFOLLOW
// makes that the very file the lookup would find.
//
// Cost: the drive folder is made canonical once; each existing name takes one lstat (which
// also gives the identity); a folder is listed only for a name not there as given.
#include "dosfs/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "dosfs/file_stamp.h"
#include "dosfs/folder_listings.h"
#include "encoding/encoding.h"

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
};

namespace {

constexpr size_t HANDLE_LIMIT = 20;
constexpr uint16_t FIRST_FILE_HANDLE = 5;
constexpr uint64_t DOS_FILE_LIMIT = 0xFFFFFFFFull;  // positions and sizes are 32 bits

bool validNameByte(uint8_t b) {
    if (b < 0x20 || b == 0x7F) return false;
    static constexpr std::string_view REFUSED = "\"*+,/:;<=>?[\\]|";
    return REFUSED.find(static_cast<char>(b)) == std::string_view::npos;
}

// A DOS name component (bytes of the main encoding) as the host's UTF-8 name, or none when
// it holds a byte that DOS does not allow in a name.
std::optional<std::string> hostName(std::string_view component) {
    if (component.empty()) return std::nullopt;
    if (component.find_first_not_of('.') == std::string_view::npos) return std::nullopt;  // "...": no name
    std::string out;
    for (char c : component) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (!validNameByte(b)) return std::nullopt;
        if (b < 0x80)
            out.push_back(c);
        else
            encoding::appendUtf8(out, encoding::toUnicode(b, encoding::Encoding::Main));
    }
    return out;
}

char32_t foldCase(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c >= 0x0430 && c <= 0x044F) return c - 0x20;  // а-я
    if (c >= 0x0450 && c <= 0x045F) return c - 0x50;  // ѐ-џ (ё among them)
    return c;
}

std::u32string folded(std::string_view utf8) {
    std::u32string s = encoding::decodeUtf8(utf8);
    for (char32_t& c : s) c = foldCase(c);
    return s;
}

bool isInside(const fs::path& p, const fs::path& root) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

// The host path of `name` in `dir`, made without taking either apart into components.
std::string joined(const fs::path& dir, std::string_view name) {
    std::string path = dir.native();
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

// What lstat says of the entry `dir/name` (the entry itself: a link is not followed).
std::optional<struct stat> entryStatus(const fs::path& dir, const std::string& name) {
    struct stat st{};
    if (::lstat(joined(dir, name).c_str(), &st) != 0) return std::nullopt;
    return st;
}

struct FoundEntry {
    std::string name;
    std::optional<struct stat> status;  // none when the entry could not be examined
};

// True when a host name is `wanted` (folded) as DOS compares names; decoded as it goes, so
// that the entries of a large folder cost no copies.
bool matchesFolded(std::string_view utf8, std::u32string_view wanted) {
    for (char32_t w : wanted) {
        if (utf8.empty()) return false;
        const encoding::Utf8Step step = encoding::decodeUtf8Step(utf8);
        if (foldCase(step.ch) != w) return false;
        utf8.remove_prefix(step.length);
    }
    return utf8.empty();
}

// The entry of `dir` that a DOS name names: the exact host name, or else the first (in name
// order) that matches case-insensitively.
std::optional<FoundEntry> findEntry(const fs::path& dir, const std::string& name, FolderListings& listings) {
    if (auto st = entryStatus(dir, name)) return FoundEntry{name, st};
    const FolderListings::Names* names = listings.namesIn(dir);
    if (names == nullptr) return std::nullopt;
    const std::u32string wanted = folded(name);
    const std::string* best = nullptr;
    for (const std::string& candidate : *names)
        if (matchesFolded(candidate, wanted) && (best == nullptr || candidate < *best)) best = &candidate;
    if (best == nullptr) return std::nullopt;
    return FoundEntry{*best, entryStatus(dir, *best)};
}

}  // namespace

struct DosFileSystem::Resolved {
    fs::path target;  // the host path with every link followed (inside the drive folder)
    fs::path entry;   // the directory entry itself (a link is not followed here)
    bool exists = false;
    bool isDirectory = false;
    bool lastExamined = true;  // false: the last name was left for the caller to open, at `direct`
    std::string direct;        // when lastExamined is false: folder/name as given (target and entry are empty),
    int directFrom = AT_FDCWD;  // ... or just the name, in the drive folder held open here
    std::optional<struct stat> status;  // of the target, when it exists and could be examined
    char drive = 0;
};

// The drive folder's canonical path, found once: the first time it is used and is a folder.
const fs::path* DosFileSystem::driveRoot(char drive) const {
    if (const auto known = roots_.find(drive); known != roots_.end()) return &known->second;
    std::error_code ec;
    fs::path root = fs::canonical(drives_.at(drive), ec);
    if (ec || !fs::is_directory(root, ec)) return nullptr;
    return &roots_.emplace(drive, std::move(root)).first->second;
}

// With examineLast false, a last component that is a name is not looked up: the result names
// folder/name exactly as given (lastExamined false), for a caller that opens it without
// following a link and otherwise resolves the path again.
DosResult<DosFileSystem::Resolved> DosFileSystem::resolvePath(std::string_view dosPath, bool examineLast) const {
    using R = DosResult<Resolved>;
    char drive = currentDrive_;
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
        const char letter = dosPath[0];
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
            return R::failure(doserr::INVALID_DRIVE);
        drive = static_cast<char>(letter & ~0x20);
        dosPath.remove_prefix(2);
    }
    if (!drives_.contains(drive)) return R::failure(doserr::INVALID_DRIVE);

    std::vector<std::string_view> components;
    for (size_t start = 0;;) {
        const size_t end = dosPath.find_first_of("\\/", start);
        components.push_back(dosPath.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (components.size() > 1 && components.front().empty()) components.erase(components.begin());  // from the root
    if (components.size() == 1 && components.front().empty()) return R::failure(doserr::PATH_NOT_FOUND);

    const fs::path* mounted = driveRoot(drive);
    if (!mounted) return R::failure(doserr::PATH_NOT_FOUND);
    const fs::path& root = *mounted;

    Resolved result;
    result.drive = drive;
    fs::path walked;  // the folder reached, once the walk has left the root
    const fs::path* current = &root;
    for (size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        const std::string_view component = components[i];
        if (component == "." || component == "..") {
            if (component == "..") {
                if (*current == root) return R::failure(doserr::PATH_NOT_FOUND);  // above the drive root
                walked = current->parent_path();
                current = &walked;
            }
            if (last) {
                result.target = result.entry = *current;
                result.exists = result.isDirectory = true;
            }
            continue;
        }
        const std::optional<std::string> name = hostName(component);
        if (!name) return R::failure(doserr::PATH_NOT_FOUND);
        if (last && !examineLast) {
            const int folder = current == &root ? rootFolder(root) : -1;
            result.directFrom = folder >= 0 ? folder : AT_FDCWD;
            result.direct = folder >= 0 ? *name : joined(*current, *name);
            result.lastExamined = false;
            return R{0, std::move(result)};
        }
        const std::optional<FoundEntry> found = findEntry(*current, *name, listings_);
        if (!found) {
            if (!last) return R::failure(doserr::PATH_NOT_FOUND);
            result.entry = *current / *name;  // a new name keeps the case given
            result.target = result.entry;
            return R{0, std::move(result)};
        }
        fs::path entry = *current / found->name;
        fs::path target = entry;
        std::optional<struct stat> status = found->status;
        if (status && S_ISLNK(status->st_mode)) {
            std::error_code ec;
            target = fs::canonical(entry, ec);
            if (ec || !isInside(target, root)) return R::failure(doserr::ACCESS_DENIED);  // dangling or outside
            struct stat st{};
            status = ::stat(target.c_str(), &st) == 0 ? std::optional(st) : std::nullopt;
        }
        const bool directory = status && S_ISDIR(status->st_mode);
        if (!last) {
            if (!directory) return R::failure(doserr::PATH_NOT_FOUND);
            walked = std::move(target);
            current = &walked;
            continue;
        }
        result.target = std::move(target);
        result.entry = std::move(entry);
        result.exists = true;
        result.isDirectory = directory;
        result.status = status;
    }
    return R{0, std::move(result)};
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
    for (const auto& [path, fd] : rootFolders_)
        if (fd >= 0) ::close(fd);
}

int DosFileSystem::rootFolder(const fs::path& root) const {
    const auto [at, added] = rootFolders_.emplace(root.native(), -1);
    if (added) at->second = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return at->second;
}

void DosFileSystem::storageTrouble(char drive, const fs::path& where, bool isFolder, int hostError) {
    if (!tellTrouble_) return;
    const std::string root = drives_[drive].string();
    std::string what;
    switch (hostError) {
        case ENOSPC:
        case EDQUOT: what = "the folder " + root + " is full"; break;
        case EROFS: what = "the folder " + root + " is not writable"; break;
        case EACCES:
        case EPERM: what = (isFolder ? "the folder " : "") + where.string() + " is not writable"; break;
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
    return {0, r.value.target};
}

bool DosFileSystem::isFileHandle(uint16_t handle) const {
    return handle < handles_.size() && handles_[handle] != nullptr;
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

DosResult<uint16_t> DosFileSystem::createFile(std::string_view path, int mode) {
    using R = DosResult<uint16_t>;
    const auto r = resolvePath(path);
    if (!r.ok()) return R::failure(r.error);
    if (r.value.isDirectory) return R::failure(doserr::ACCESS_DENIED);
    if ((mode & O_EXCL) && r.value.exists) return R::failure(doserr::FILE_EXISTS);
    const auto handle = freeHandle(handles_);
    if (!handle) return R::failure(doserr::TOO_MANY_OPEN_FILES);
    const int fd = ::open(r.value.target.c_str(), O_RDWR | O_CREAT | mode | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST && (mode & O_EXCL)) return R::failure(doserr::FILE_EXISTS);
        if (r.value.exists) storageTrouble(r.value.drive, r.value.target, false, error);
        else storageTrouble(r.value.drive, r.value.target.parent_path(), true, error);
        return R::failure(errorFromErrno(error));
    }
    handles_[*handle] = std::make_unique<OpenFile>(OpenFile{fd, platform::OpenAccess::ReadWrite, {}, r.value.drive});
    return {0, *handle};
}

DosResult<platform::FileIdentity> DosFileSystem::fileIdentity(std::string_view path) const {
    using R = DosResult<platform::FileIdentity>;
    const auto r = resolvePath(path);
    if (!r.ok()) return R::failure(r.error);
    struct stat st{};
    if (r.value.exists) {
        if (r.value.status) st = *r.value.status;  // what the resolution saw of the file
        else if (::stat(r.value.target.c_str(), &st) != 0) return R::failure(errorFromErrno(errno));
        return {0, {"file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino), true}};
    }
    // A name not taken yet: its folder, and the name as DOS compares it.
    if (::stat(r.value.target.parent_path().c_str(), &st) != 0) return R::failure(errorFromErrno(errno));
    std::string name;
    for (char32_t c : folded(r.value.target.filename().string())) encoding::appendUtf8(name, c);
    return {0, {"name " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name, false}};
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
    // The name as given, in the folder the path leads to, is what the lookup would find first:
    // opened without following a link, it is that file. Anything else (no such name, another
    // case, a link, not a plain file) goes the whole way below.
    if (const auto direct = resolvePath(path, false); handle && direct.ok() && !direct.value.lastExamined) {
        if (const int fd = ::openat(direct.value.directFrom, direct.value.direct.c_str(), flags); fd >= 0) {
            if (takeRegularFile(fd, *handle, access, direct.value.drive)) return {0, *handle};
            ::close(fd);
        }
    }
    const auto r = resolvePath(path);
    if (!r.ok()) return R::failure(r.error);
    if (!r.value.exists) return R::failure(doserr::FILE_NOT_FOUND);
    if (r.value.isDirectory) return R::failure(doserr::ACCESS_DENIED);
    if (!handle) return R::failure(doserr::TOO_MANY_OPEN_FILES);
    const int fd = ::open(r.value.target.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        if (access != platform::OpenAccess::Read) storageTrouble(r.value.drive, r.value.target, false, error);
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
    if (file->stampTime) setMtime(file->fd, *file->stampTime);
    return ::close(file->fd) == 0 ? 0 : doserr::WRITE_FAULT;
}

DosResult<uint16_t> DosFileSystem::read(uint16_t handle, std::span<uint8_t> buffer) {
    using R = DosResult<uint16_t>;
    if (!isFileHandle(handle)) return R::failure(doserr::INVALID_HANDLE);
    OpenFile& file = *handles_[handle];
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
    if (file.access == platform::OpenAccess::Read) return R::failure(doserr::ACCESS_DENIED);
    const uint64_t position = file.position;
    if (data.empty()) {  // DOS sets the file's size to the position
        if (ftruncate(file.fd, static_cast<off_t>(position)) != 0) {
            storageTrouble(file.drive, drives_[file.drive], true, errno);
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
            storageTrouble(file.drive, drives_[file.drive], true, error);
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

uint16_t DosFileSystem::remove(std::string_view path) {
    const auto r = resolvePath(path);
    if (!r.ok()) return r.error;
    if (!r.value.exists) return doserr::FILE_NOT_FOUND;
    if (r.value.isDirectory) return doserr::ACCESS_DENIED;
    // A link (whose target was checked to be inside) is removed itself, not what it names.
    if (::unlink(r.value.entry.c_str()) == 0) return 0;
    const int error = errno;
    storageTrouble(r.value.drive, r.value.entry.parent_path(), true, error);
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
    fs::path target = destination.value.entry;
    if (destination.value.exists) {
        // Only the same file under a name that differs in case may be renamed onto itself.
        if (destination.value.entry != source.value.entry) return doserr::ACCESS_DENIED;
        const std::string_view lastGiven = to.substr(to.find_last_of("\\/:") + 1);
        const auto given = hostName(lastGiven);
        if (!given || *given == target.filename().string()) return doserr::ACCESS_DENIED;
        target = target.parent_path() / *given;
    }
    if (::renameat2(AT_FDCWD, source.value.entry.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) {
        const int error = errno;
        storageTrouble(source.value.drive, target.parent_path(), true, error);
        return errorFromErrno(error);
    }
    // A file system without the no-replace rename: check, then rename.
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return doserr::ACCESS_DENIED;
    return ::rename(source.value.entry.c_str(), target.c_str()) == 0 ? 0 : errorFromErrno(errno);
}

namespace {

// Writes the file's bytes and size to the disk before anything depends on them; its other
// metadata (its times) is not needed for that.
bool syncFileData(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

namespace {

bool sameHostFile(const fs::path& a, const fs::path& b) {
    struct stat x{}, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

// The new file is on the disk before its rename, so that not even a power cut leaves `to`
// naming a file without its bytes: after one, `to` names the old file or the new one, each
// whole (the rename itself is not waited for, as ar does not: a power cut right after it may
// give the old file back its name).
//
// The steps are ordered so that a kill between any two leaves a state that the next call takes
// up: the old file gets its backup name as a second name made under a staging name ("x.bak~",
// replaced by the next call), which then takes the backup's name in one step, over an older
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
    if (!syncFileData(source.value.entry)) return doserr::WRITE_FAULT;
    if (!backup.empty() && destination.value.exists) {
        const auto old = resolvePath(backup);
        if (!old.ok()) return old.error;
        if (old.value.drive != destination.value.drive) return doserr::NOT_SAME_DEVICE;
        if (old.value.isDirectory) return doserr::ACCESS_DENIED;
        if (old.value.exists && (old.value.entry == destination.value.entry || old.value.entry == source.value.entry))
            return doserr::ACCESS_DENIED;
        // A backup that is already a second name of the old file (a call killed after it was
        // made) stays as it is.
        if (!old.value.exists || !sameHostFile(old.value.entry, destination.value.entry)) {
            const fs::path staging = old.value.entry.native() + "~";
            if (::unlink(staging.c_str()) != 0 && errno != ENOENT) return errorFromErrno(errno);
            // A second name of the file that `to` names; where the file system has no such
            // names, a copy.
            if (::link(destination.value.entry.c_str(), staging.c_str()) != 0) {
                std::error_code ec;
                fs::copy_file(destination.value.entry, staging, ec);
                if (ec) {
                    fs::remove(staging, ec);
                    return doserr::ACCESS_DENIED;
                }
            }
            if (::rename(staging.c_str(), old.value.entry.c_str()) != 0) {
                const int error = errno;
                ::unlink(staging.c_str());
                return errorFromErrno(error);
            }
        }
    }
    const fs::path target = destination.value.exists ? destination.value.entry : destination.value.target;
    // The new file takes the old one's permissions: a library kept private stays private.
    if (struct stat st{}; destination.value.exists && ::stat(target.c_str(), &st) == 0)
        ::chmod(source.value.entry.c_str(), st.st_mode & 07777);
    if (::rename(source.value.entry.c_str(), target.c_str()) != 0) return errorFromErrno(errno);
    return 0;
}

DosResult<platform::FileStamp> DosFileSystem::getStamp(uint16_t handle) {
    using R = DosResult<platform::FileStamp>;
    if (!isFileHandle(handle)) return R::failure(doserr::INVALID_HANDLE);
    struct stat st{};
    if (fstat(handles_[handle]->fd, &st) != 0) return R::failure(doserr::INVALID_HANDLE);
    return {0, stampOfHostTime(st.st_mtim.tv_sec)};
}

uint16_t DosFileSystem::setStamp(uint16_t handle, platform::FileStamp stamp) {
    if (!isFileHandle(handle)) return doserr::INVALID_HANDLE;
    OpenFile& file = *handles_[handle];
    const std::time_t t = hostTimeOfStamp(stamp);
    if (t == static_cast<std::time_t>(-1)) return doserr::INVALID_DATA;
    if (!setMtime(file.fd, t)) return errorFromErrno(errno);
    file.stampTime = t;
    return 0;
}

}  // namespace dosfs
