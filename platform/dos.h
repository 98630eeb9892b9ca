// DOS (int 21h and friends) as programs call it. The virtual PC's kernel implements it over
// host folders mounted as drives; the native librarian implements the file and console part
// over the host's files.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/far.h"

namespace platform {

// DOS error codes returned in AX with the carry flag set.
namespace doserr {
inline constexpr uint16_t INVALID_FUNCTION = 1;
inline constexpr uint16_t FILE_NOT_FOUND = 2;
inline constexpr uint16_t PATH_NOT_FOUND = 3;
inline constexpr uint16_t TOO_MANY_OPEN_FILES = 4;
inline constexpr uint16_t ACCESS_DENIED = 5;
inline constexpr uint16_t INVALID_HANDLE = 6;
inline constexpr uint16_t INSUFFICIENT_MEMORY = 8;
inline constexpr uint16_t INVALID_BLOCK = 9;
inline constexpr uint16_t INVALID_DATA = 0x0D;
inline constexpr uint16_t INVALID_DRIVE = 0x0F;
inline constexpr uint16_t NOT_SAME_DEVICE = 0x11;
inline constexpr uint16_t WRITE_FAULT = 0x1D;
inline constexpr uint16_t READ_FAULT = 0x1E;
inline constexpr uint16_t FILE_EXISTS = 0x50;
}  // namespace doserr

// The result of a DOS call: a value, or an error code (0 means success).
template <class T>
struct DosResult {
    uint16_t error = 0;
    T value{};
    bool ok() const { return error == 0; }
    static DosResult failure(uint16_t e) { return DosResult{e, T{}}; }
};

inline constexpr uint16_t STDIN = 0, STDOUT = 1, STDERR = 2;

enum class OpenAccess : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };
enum class SeekFrom : uint8_t { Start = 0, Current = 1, End = 2 };

struct DosDate {
    uint16_t year = 1980;
    uint8_t month = 1, day = 1;
    uint8_t dayOfWeek = 0;  // 0 = Sunday; ignored by setDate
};
struct DosTime {
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
// What function 60h's true name is for. `key` is equal for two paths exactly when they name the
// same file (or, for a name not yet taken, would); `taken` is whether a file has the name now.
// A name not taken is named only by paths whose last names are that name as DOS compares
// names: keys of such names never equal the key of a file.
struct FileIdentity {
    std::string key;
    bool taken = false;
};
// A file's date and time in the packed form of function 57h.
struct FileStamp {
    uint16_t time = 0;  // bits 0-4 seconds/2, 5-10 minute, 11-15 hour
    uint16_t date = 0;  // bits 0-4 day, 5-8 month, 9-15 year - 1980
};

class Dos {
public:
    virtual ~Dos() = default;

    // --- Interrupt vectors (35h, 25h) ---
    virtual FarPtr getVector(uint8_t n) = 0;
    virtual void setVector(uint8_t n, FarPtr handler) = 0;

    // --- Ending a program. None of these returns: they unwind the program's stack (its
    // destructors run) and hand control back to whoever started it. ---
    [[noreturn]] virtual void exit(uint8_t code) = 0;                              // 4Ch
    [[noreturn]] virtual void stayResident(uint16_t paragraphs, uint8_t code) = 0;  // 31h
    [[noreturn]] virtual void stayResidentBytes(uint16_t bytes) = 0;               // int 27h, exit code 0

    // --- Console ---
    virtual void printString(std::string_view text) = 0;  // 09h: bytes up to the first '$'
    virtual void writeChar(uint8_t ch) = 0;                // 02h
    virtual uint8_t rawKey() = 0;                          // 07h: waits, no echo, no Ctrl+C check
    virtual uint8_t readKey() = 0;                         // 08h: waits, no echo, Ctrl+C checked
    // 0Ah: a line edited at the console, echoed with its carriage return; at most capacity - 1
    // characters (the capacity counts the carriage return). Returns the characters without
    // the carriage return; none when the console input has ended (only a host console ends).
    virtual std::optional<std::string> bufferedInput(uint8_t capacity) = 0;
    // True when handle refers to a console or terminal rather than a file.
    virtual bool isConsole(uint16_t handle) = 0;
    // The program's Ctrl+Break handler (int 23h), run at a DOS call once the user asked to stop
    // the program (Ctrl+C at the console; for the native command also SIGINT, SIGTERM and
    // SIGHUP). It may end the program through exit, or return to let the call go on. Without
    // one (an empty function), DOS ends the program.
    virtual void setBreakHandler(std::function<void()> handler) = 0;

    // --- Date and time (2Ah-2Dh). The setters return false when DOS refuses the value. ---
    virtual DosDate getDate() = 0;
    virtual bool setDate(uint16_t year, uint8_t month, uint8_t day) = 0;
    virtual DosTime getTime() = 0;
    virtual bool setTime(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) = 0;

    // --- Files by handle. Paths are DOS paths: an optional drive letter and colon, then
    // names separated by backslashes. They never reach outside their drive's folder. ---
    virtual DosResult<uint16_t> create(std::string_view path) = 0;                  // 3Ch, normal attribute
    virtual DosResult<uint16_t> createNew(std::string_view path) = 0;  // 5Bh: FILE_EXISTS when the name is taken
    virtual DosResult<uint16_t> open(std::string_view path, OpenAccess access) = 0;  // 3Dh
    virtual uint16_t close(uint16_t handle) = 0;                                     // 3Eh
    virtual DosResult<uint16_t> read(uint16_t handle, std::span<uint8_t> buffer) = 0;        // 3Fh: bytes read
    virtual DosResult<uint16_t> write(uint16_t handle, std::span<const uint8_t> data) = 0;   // 40h: bytes written
    virtual uint16_t remove(std::string_view path) = 0;                              // 41h
    virtual DosResult<uint32_t> seek(uint16_t handle, int32_t offset, SeekFrom from) = 0;    // 42h: new position
    virtual uint16_t rename(std::string_view from, std::string_view to) = 0;         // 56h
    // Over host folders a file's key comes from the host file's device and inode, so links and
    // drives on one folder agree.
    virtual DosResult<FileIdentity> fileIdentity(std::string_view path) = 0;
    // A host file system can give a file a new name over an existing one in a single step, so
    // that at every instant `to` names the old file or the new one. replace does that; with a
    // backup name, the file `to` named before keeps that name too (an older backup replaced).
    // DOS has no such call: replacesInOneStep is false and replace returns INVALID_FUNCTION.
    virtual bool replacesInOneStep() = 0;
    virtual uint16_t replace(std::string_view from, std::string_view to, std::string_view backup) = 0;
    // Holds the folder that `path` lies in for this program alone until it ends, so that two
    // programs of a host never update files there at once: while another holds it, waits (a
    // stop asked for ends the wait), calling `waiting` once when that has lasted a second, with
    // the holder ("process 1234, librarian"; empty where it cannot be known).
    // Returns 0 once held, or a DOS error when the folder cannot be held (the program goes on
    // without). DOS runs one program at a time: there is nothing to hold, and it returns 0.
    virtual uint16_t holdFolder(std::string_view path, std::function<void(const std::string& holder)> waiting) {
        (void)path;
        (void)waiting;
        return 0;
    }
    // 68h: the file's data handed to the disk. The virtual PC's DOS does it off the machine's
    // thread, at most about once a second, so that the caller never waits for a slow disk.
    virtual uint16_t commit(uint16_t handle) {
        (void)handle;
        return 0;
    }
    // Calls `due` once, about `ms` milliseconds of the program's time from now, between two of
    // the program's steps as a timer interrupt would (never inside another such call); the
    // call is called off when the returned handle goes. For the buffered text file, which hands
    // what it holds to the file when it has held it a while. A DOS without a clock for it
    // returns no handle and never calls.
    virtual std::shared_ptr<void> callLater(uint32_t ms, std::function<void()> due) {
        (void)ms;
        (void)due;
        return {};
    }
    // A file that a program makes under a name of its own, to be replaced into place, can carry
    // a mark outside its content (on a host folder, an extended attribute), so that a later run
    // tells one left by a program that was killed from a user's file of that name.
    // createWorkFile is createNew with the mark set from the first instant the name is there
    // (where none can be set, as on DOS, the file has none); isWorkFile says whether the file
    // at `path` carries it (replace clears it from the file it puts in place).
    virtual DosResult<uint16_t> createWorkFile(std::string_view path) { return createNew(path); }
    virtual bool isWorkFile(std::string_view path) {
        (void)path;
        return false;
    }
    // The path of the file that `path` names, with every symbolic link on it followed (on a
    // host folder; a link that leads outside the drive is refused as it is by every call), so
    // that a program updating a file by renames updates the file the link names; `path` itself
    // when its last name is no link. The virtual PC's DOS, over host folders, follows them too;
    // a DOS of its own disks has no links and gives `path`.
    virtual DosResult<std::string> linkTarget(std::string_view path) { return {0, std::string(path)}; }
    virtual DosResult<FileStamp> getFileStamp(uint16_t handle) = 0;                  // 5700h
    virtual uint16_t setFileStamp(uint16_t handle, FileStamp stamp) = 0;             // 5701h

    // --- Memory (48h, 49h), in paragraphs of 16 bytes. ---
    virtual uint16_t largestFreeBlock() = 0;                      // 48h with BX = FFFFh
    virtual DosResult<uint16_t> allocate(uint16_t paragraphs) = 0;  // segment of the block
    virtual uint16_t release(uint16_t segment) = 0;
};

}  // namespace platform
