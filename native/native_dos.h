// The librarian's platform as a native Linux command: DOS files and the console over the host.
//
// How the native main uses it:
//
//     std::map<char, std::filesystem::path> drives;        // from `--drive X=DIR` options:
//     auto d = native::parseDriveOption("B=/srv/objs");       //   none when the form is wrong
//     drives.insert(*d);
//     native::NativeDos dos(drives);                          // stdin/stdout/stderr of the process
//     native::NativeMachine pc(dos);
//     try {
//         return librarian.main(pc, args);
//     } catch (const native::NativeExit& e) {                 // Dos::exit(code) ends up here
//         return e.code;                                    // (it is not a std::exception)
//     }
//
// Files: paths go through dosfs::DosFileSystem. A drive letter names its `--drive` folder, every
// other letter and a path without a letter name the current folder; backslashes and slashes
// both separate names. As on the ZELTAR, a path never reaches outside its drive's folder:
// "..\x" above the folder, an absolute host path (taken as a path from the drive's root) and a
// link out are refused with a DOS error code, so files elsewhere need a `--drive` option.
//
// Console: handles 0, 1 and 2 are the process's stdin, stdout and stderr. Bytes written to
// stdout or stderr go out unchanged to files and pipes; to a terminal they are converted from
// the main encoding to UTF-8 (consoleBytesToUtf8). bufferedInput reads one line from stdin:
// from a terminal its UTF-8 is converted to the main encoding (utf8ToConsoleBytes), from a
// file or pipe its bytes are taken unchanged; a CR before the LF is dropped, characters past
// capacity - 1 are dropped, and the end of stdin gives std::nullopt. A line read from a file or
// pipe is echoed to stdout with a carriage return, as DOS echoes redirected input; a line typed
// at a terminal was already echoed by the terminal with its line end, so the single line feed
// that the program writes next to stdout is dropped. rawKey/readKey read one byte of stdin
// (1Ah at its end). read(0) reads stdin's bytes unchanged.
//
// Devices: a DOS device name in any folder, with any extension (dosfs/dos_names.h), names the
// device, not a host file: NUL takes every byte and gives none, CON writes to stdout (and reads
// give nothing), PRN and LPT1 are refused with words on stderr, since there is no printer here,
// and LPT2, LPT3, AUX and COM1-COM4 are refused as on the ZELTAR.
//
// Stopping: catchStopSignals (called once by the native main) makes the first stop signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, ...: signals/stop_service.h) a Ctrl+Break: the program's break
// handler runs at the next DOS call (a wait for console input ends for it), so the program can
// undo its work and end through exit; without a handler the program ends with exit code
// 128 + the signal. A second signal ends the process at once. The main then ends the process by
// the first (signals::endIfStopped).
// SIGPIPE is ignored, so a write to a pipe whose reader has gone is a failed write.
// While replace puts a file in place, the stop signals are blocked: one that comes then
// is delivered when it is done, so a stop finds the file replaced or not, never half-way.
//
// Holding a folder (holdFolder): flock on the folder the name is in (opened read-only; for a
// link, its own folder, not its target's: the link is what a replace renames over), which every
// native run on a file there takes for the whole run; a second run waits for the first (the
// wait is polled, so that a stop ends it; the holder that `waiting` is told is found in
// /proc/locks), and its DOS lets go when it is destroyed.
//
// Date and time come from the host clock; setDate/setTime return false (the host clock is not
// set from here). Not available natively: vectors and stay-resident throw std::logic_error;
// allocate and release return INVALID_FUNCTION and largestFreeBlock 0. NativeMachine's
// memory(), ports() and cpu() (and so bios()) throw std::logic_error.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dosfs/dos_files.h"
#include "platform/dos.h"
#include "platform/program.h"

namespace native {

// Thrown by NativeDos::exit; the native main catches it and returns the code.
struct NativeExit {
    int code;
};

// "X=DIR" (letter in either case) -> upper-case letter and folder; none for any other form.
std::optional<std::pair<char, std::filesystem::path>> parseDriveOption(std::string_view value);

// Main-encoding bytes as UTF-8 for a terminal; control bytes (CR, LF, bell...) pass unchanged.
std::string consoleBytesToUtf8(std::string_view bytes);
// A line typed at a terminal (UTF-8) in the main encoding; a character it lacks becomes '?'.
std::string utf8ToConsoleBytes(std::string_view text);

class NativeDos : public platform::Dos {
public:
    struct Streams {
        int in = 0, out = 1, err = 2;  // host file descriptors of handles 0, 1 and 2
    };
    explicit NativeDos(const std::map<char, std::filesystem::path>& drives, Streams streams = {0, 1, 2});
    ~NativeDos() override;  // lets go of the folders held

    platform::FarPtr getVector(uint8_t n) override;
    void setVector(uint8_t n, platform::FarPtr handler) override;
    [[noreturn]] void exit(uint8_t code) override;
    [[noreturn]] void stayResident(uint16_t paragraphs, uint8_t code) override;
    [[noreturn]] void stayResidentBytes(uint16_t bytes) override;

    void printString(std::string_view text) override;
    void writeChar(uint8_t ch) override;
    uint8_t rawKey() override;
    uint8_t readKey() override;
    std::optional<std::string> bufferedInput(uint8_t capacity) override;
    bool isConsole(uint16_t handle) override;
    void setBreakHandler(std::function<void()> handler) override;

    platform::DosDate getDate() override;
    bool setDate(uint16_t year, uint8_t month, uint8_t day) override;
    platform::DosTime getTime() override;
    bool setTime(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) override;

    platform::DosResult<uint16_t> create(std::string_view path) override;
    platform::DosResult<uint16_t> createNew(std::string_view path) override;
    platform::DosResult<uint16_t> open(std::string_view path, platform::OpenAccess access) override;
    uint16_t close(uint16_t handle) override;
    platform::DosResult<uint16_t> read(uint16_t handle, std::span<uint8_t> buffer) override;
    platform::DosResult<uint16_t> write(uint16_t handle, std::span<const uint8_t> data) override;
    uint16_t remove(std::string_view path) override;
    platform::DosResult<uint32_t> seek(uint16_t handle, int32_t offset, platform::SeekFrom from) override;
    uint16_t rename(std::string_view from, std::string_view to) override;
    platform::DosResult<platform::FileIdentity> fileIdentity(std::string_view path) override;
    bool replacesInOneStep() override { return true; }
    uint16_t replace(std::string_view from, std::string_view to, std::string_view backup) override;
    platform::DosResult<std::string> linkTarget(std::string_view path) override;
    platform::DosResult<uint16_t> createWorkFile(std::string_view path) override;
    bool isWorkFile(std::string_view path) override;
    uint16_t holdFolder(std::string_view path, std::function<void(const std::string& holder)> waiting) override;
    platform::DosResult<platform::FileStamp> getFileStamp(uint16_t handle) override;
    uint16_t setFileStamp(uint16_t handle, platform::FileStamp stamp) override;

    uint16_t largestFreeBlock() override;
    platform::DosResult<uint16_t> allocate(uint16_t paragraphs) override;
    uint16_t release(uint16_t segment) override;

    const dosfs::DosFileSystem& files() const { return files_; }

    static void catchStopSignals();

private:
    int fdOf(uint16_t handle) const;  // -1 unless handle is 0, 1 or 2
    platform::DosResult<uint16_t> writeConsole(int fd, std::string_view bytes);
    platform::DosResult<uint16_t> onDevice(platform::DosResult<uint16_t> opened, std::string_view path);
    std::optional<uint8_t> takeInputByte();
    void checkStop();  // at every DOS call: a stop asked for runs the break handler once

    dosfs::DosFileSystem files_;
    Streams streams_;
    std::string inputAhead_;           // stdin bytes read but not yet taken
    bool dropNextLineFeed_ = false;    // the terminal already moved to the next line
    std::function<void()> breakHandler_;
    bool stopTaken_ = false;           // the break handler has run (or the program ended)
    std::vector<int> heldFolders_;     // folders held (flock) until this DOS ends
};

// The platform::Machine of the native command: only DOS is there.
class NativeMachine : public platform::Machine {
public:
    explicit NativeMachine(NativeDos& dos) : dos_(dos) {}
    platform::Memory& memory() override;
    platform::Ports& ports() override;
    platform::Cpu& cpu() override;
    platform::Dos& dos() override { return dos_; }

private:
    NativeDos& dos_;
};

}  // namespace native
