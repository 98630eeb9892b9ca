// DOS files over host folders: drive letters map to folders, DOS paths are resolved inside
// their drive's folder (names matched case-insensitively) and can never leave it, and handles
// name open host files. Shared by the virtual PC's kernel and the native librarian.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/background_sync.h"
#include "dosfs/dos_names.h"
#include "dosfs/folder_listings.h"
#include "dosfs/held_folders.h"
#include "platform/dos.h"

namespace dosfs {

class DosFileSystem {
public:
    // drives: upper-case letter -> host folder. currentDrive is used for paths without a letter.
    DosFileSystem(std::map<char, std::filesystem::path> drives, char currentDrive);
    ~DosFileSystem();  // closes every handle still open

    // Resolves a DOS path to a host path inside its drive folder, or the DOS error
    // (INVALID_DRIVE, PATH_NOT_FOUND, ACCESS_DENIED for an escape). An existing name is found
    // case-insensitively; a new last component keeps the case it was given.
    platform::DosResult<std::filesystem::path> resolve(std::string_view dosPath) const;

    // Handles 0-4 are the standard devices and never come from here; files get 5 and up
    // (at most 20 handles in all, as DOS's default table). Only plain files are opened or
    // created: a name that is a named pipe or a device is refused (ACCESS_DENIED).
    // A DOS device name (dos_names.h) in a folder that exists names the device, never a host
    // file: CON, PRN (LPT1) and NUL are opened and created as devices, their handles' reads and
    // writes left to the caller except NUL's, which takes every byte and gives none; LPT2,
    // LPT3, AUX and COM1-COM4 are refused (ACCESS_DENIED), as are removing and renaming any.
    platform::DosResult<uint16_t> create(std::string_view path);
    platform::DosResult<uint16_t> createNew(std::string_view path);  // FILE_EXISTS when the name is taken
    platform::DosResult<uint16_t> open(std::string_view path, platform::OpenAccess access);
    uint16_t close(uint16_t handle);
    platform::DosResult<uint16_t> read(uint16_t handle, std::span<uint8_t> buffer);
    platform::DosResult<uint16_t> write(uint16_t handle, std::span<const uint8_t> data);  // 0 bytes truncates at the position, as DOS does
    platform::DosResult<uint32_t> seek(uint16_t handle, int32_t offset, platform::SeekFrom from);
    // The file's data to the disk, soon and on a thread of its own (background_sync.h).
    uint16_t commit(uint16_t handle);
    uint16_t remove(std::string_view path);
    uint16_t rename(std::string_view from, std::string_view to);
    // Equal for two paths exactly when they name the same file: the host file's device and
    // inode, or for a name not taken yet its folder's and the name as DOS compares it.
    platform::DosResult<platform::FileIdentity> fileIdentity(std::string_view path) const;
    // Renames `from` over `to` in one step; with a backup name, the file `to` named keeps that
    // name as well (a hard link, or a copy where links are not had), an older backup replaced.
    uint16_t replace(std::string_view from, std::string_view to, std::string_view backup);
    // A file made to be replaced into place carries a mark outside its content (an extended
    // attribute), so that one left by a program that was killed is told from a user's file of
    // the same name (platform::Dos::createWorkFile, isWorkFile). replace clears it from the file
    // it puts in place.
    platform::DosResult<uint16_t> createWorkFile(std::string_view path);
    bool isWorkFile(std::string_view path) const;
    // The DOS path of the file `path` names with every link followed (platform::Dos::linkTarget).
    platform::DosResult<std::string> targetPath(std::string_view path) const;
    // A stamp is the host file's modification time as dosfs/file_stamp.h maps it (its wall time in UTC).
    platform::DosResult<platform::FileStamp> getStamp(uint16_t handle);
    uint16_t setStamp(uint16_t handle, platform::FileStamp stamp);
    bool isFileHandle(uint16_t handle) const;
    // The device a handle was opened on, none for a file (or no handle).
    std::optional<DosDevice> deviceOf(uint16_t handle) const;

    // Told when a drive's folder stops taking data: it is full (no space, quota) or not
    // writable (a read-only file system, no permission), naming the drive and the host path
    // ("drive B: the folder /srv/b is full (No space left on device)"). Said once for each
    // drive, and again only after a write there has succeeded since.
    void onStorageTrouble(std::function<void(const std::string& message)> tell) { tellTrouble_ = std::move(tell); }

    // For a short run that asks after the same few names many times: a folder is listed once
    // while it stays as it was, instead of for each name not found as given (folder_listings.h).
    void keepFolderListings() { listings_.keepListings(); }

    char currentDrive() const { return currentDrive_; }
    const std::map<char, std::filesystem::path>& drives() const { return drives_; }

private:
    struct OpenFile;
    struct Resolved;
    struct Walked;
    platform::DosResult<Resolved> resolvePath(std::string_view dosPath) const;
    // The two halves of a resolution: the walk to the folder that holds the last name, and the
    // lookup of that name there.
    platform::DosResult<Walked> walkToLast(std::string_view dosPath) const;
    platform::DosResult<Resolved> examineLast(const Walked& walked) const;
    uint16_t enterFolder(Walked& walked, std::string_view component) const;  // 0 or the DOS error
    bool leaveFolder(Walked& walked) const;                                  // false at the drive root
    FolderRef driveRoot(char drive) const;  // none while it is no folder
    platform::DosResult<uint16_t> createFile(std::string_view path, int mode);  // mode: O_TRUNC or O_EXCL
    platform::DosResult<uint16_t> openDevice(DosDevice device);
    // Gives the open host file `fd` the handle if it is a plain file (not a device or a pipe).
    bool takeRegularFile(int fd, uint16_t handle, platform::OpenAccess access, char drive);
    // After a call on the file failed with `error`: true when that was O_NONBLOCK's "try
    // again", now cleared, so that the call is to be made again.
    static bool waitsFromNowOn(OpenFile& file, int error);
    // The host refused to store data on `drive` with `hostError`, in the folder or at the file
    // `where`; other errors are the program's business and are not told.
    void storageTrouble(char drive, const std::string& where, bool isFolder, int hostError);
    void storageWorks(char drive) { troubledDrives_.erase(drive); }

    std::map<char, std::filesystem::path> drives_;
    // Each drive folder held open by its canonical path, from when it is first used and is a
    // folder: every walk starts there, and a folder put in its place later is not seen.
    mutable std::map<char, FolderRef> roots_;
    std::function<void(const std::string&)> tellTrouble_;
    std::map<char, int> troubledDrives_;  // drive -> the error said last
    char currentDrive_;
    std::vector<std::unique_ptr<OpenFile>> handles_;  // index = handle
    mutable FolderListings listings_;
    std::unique_ptr<BackgroundSync> syncs_;  // from the first commit on; its thread ends first
};

}  // namespace dosfs
