// DOS for the native librarian: files through the DOS file system over host folders, the
// console over the process's standard streams.
#include "native/native_dos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <thread>
#include <ctime>
#include <stdexcept>

#include "encoding/encoding.h"
#include "native/lock_holder.h"
#include "signals/stop_service.h"

namespace native {

namespace fs = std::filesystem;
using platform::DosResult;
namespace doserr = platform::doserr;

// Takes "d=/srv/lib" as drive D over the folder /srv/lib. At least three characters are needed, so
// "D=" with no folder is refused. Whether the folder exists is not looked at here.
std::optional<std::pair<char, fs::path>> parseDriveOption(std::string_view value) {
    if (value.size() < 3 || value[1] != '=') return std::nullopt;
    const char letter = value[0];
    // Only the ASCII letters pass, which the next step relies on: clearing bit 20h makes a capital
    // of a small letter ('d' 64h gives 'D' 44h) but would turn other characters into something
    // else.
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
    return std::pair{static_cast<char>(letter & ~0x20), fs::path(value.substr(2))};
}

std::string consoleBytesToUtf8(std::string_view bytes) {
    return encoding::bytesToUtf8(bytes, encoding::Encoding::Main, false);
}

// Gives one byte for each decoded character, so the result may be shorter than the UTF-8 text. A
// character the main encoding lacks becomes '?' instead of failing the whole line.
std::string utf8ToConsoleBytes(std::string_view text) {
    std::string out;
    for (char32_t ch : encoding::decodeUtf8(text))
        out.push_back(static_cast<char>(encoding::fromUnicode(ch, encoding::Encoding::Main).value_or('?')));
    return out;
}

namespace {

// Given drives as they are, every other letter the current folder.
std::map<char, fs::path> allDrives(const std::map<char, fs::path>& given) {
    std::map<char, fs::path> drives;
    // If both 'C' and 'c' are given, the small letter comes later in the map's order and its
    // folder wins.
    for (const auto& [letter, folder] : given) drives[static_cast<char>(letter & ~0x20)] = folder;
    // emplace leaves a letter that is already there alone, so the given folders survive and all 26
    // letters end up mapped.
    for (char letter = 'A'; letter <= 'Z'; ++letter) drives.emplace(letter, fs::path("."));
    return drives;
}

// A path without a letter is in the current folder: the current drive is one left unset
// (C if it can be), or C when every letter was given.
char currentDriveFor(const std::map<char, fs::path>& given) {
    // The keys are made capitals as in allDrives(), so that both agree on which letters are taken.
    std::map<char, fs::path> upper;
    for (const auto& [letter, folder] : given) upper[static_cast<char>(letter & ~0x20)] = folder;
    // With nothing given the answer is C, with C given it is D; A and B are tried last.
    for (char letter : std::string_view("CDEFGHIJKLMNOPQRSTUVWXYZAB"))
        if (!upper.contains(letter)) return letter;
    return 'C';
}

constexpr uint8_t END_OF_INPUT_KEY = 0x1A;

}  // namespace

void NativeDos::catchStopSignals() {
    signals::catchStopSignals();  // a read that waits for console input ends for one
    // This holds for the whole process: a write to a pipe whose reader has gone then returns an
    // error, which writeConsole() reports as a write fault, instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
}

void NativeDos::setBreakHandler(std::function<void()> handler) { breakHandler_ = std::move(handler); }

// Acts on a stop signal noted earlier, in ordinary code and not in the signal handler. It may
// throw or run the break handler, so callers do it before they take hold of anything that would be
// left half done. If the handler returns, the interrupted call simply goes on.
void NativeDos::checkStop() {
    const int stopRequested = signals::stopSignal();
    if (stopRequested == 0 || stopTaken_) return;
    stopTaken_ = true;  // once: the calls the handler makes to undo its work go on
    // The exit code follows the shell's custom of 128 plus the signal number: signal 2 ends the
    // program with 130. exit() throws, so nothing below runs without a handler.
    if (!breakHandler_) exit(static_cast<uint8_t>(128 + stopRequested));
    auto handler = breakHandler_;  // it may set another handler while it runs
    handler();
}

// Both helpers get the same map, so a path without a letter lands in the current folder unless all
// the letters were given.
NativeDos::NativeDos(const std::map<char, fs::path>& drives, Streams streams)
    : files_(allDrives(drives), currentDriveFor(drives)), streams_(streams) {
    files_.keepFolderListings();  // one run, a few names asked after many times
    // A folder that is full or takes no data (a read-only file system, no permission) is said
    // with the host's reason, which the DOS error code ("access denied") cannot tell.
    files_.onStorageTrouble([this](const std::string& notice) {
        // The callback keeps `this`, so the object has to stay where it is for as long as files_
        // may call it.
        const std::string line = "librarian: " + notice + "\r\n";
        writeConsole(streams_.err, line);
    });
}

NativeDos::~NativeDos() {
    // Closing the descriptor is what gives up the flock, so a folder held by holdFolder() stays
    // locked for the whole life of this object.
    for (int fd : heldFolders_) ::close(fd);
}

// The result doubles as a test: -1 means that the handle is no standard stream and belongs to
// files_.
int NativeDos::fdOf(uint16_t handle) const {
    switch (handle) {
        case platform::STDIN: return streams_.in;
        case platform::STDOUT: return streams_.out;
        case platform::STDERR: return streams_.err;
        default: return -1;
    }
}

// --- Not available natively ---

platform::FarPtr NativeDos::getVector(uint8_t) {
    // The call has no way to return a DOS error, so it throws; allocate() and release() below can
    // return one and do.
    throw std::logic_error("the native librarian has no interrupt vectors");
}
void NativeDos::setVector(uint8_t, platform::FarPtr) {
    throw std::logic_error("the native librarian has no interrupt vectors");
}
void NativeDos::exit(uint8_t code) {
    // Set before the throw, so that files closed or removed while the stack unwinds do not run
    // into checkStop() and throw a second time.
    stopTaken_ = true;  // a program that is ending is not stopped again
    throw NativeExit{code};
}
void NativeDos::stayResident(uint16_t, uint8_t) {
    throw std::logic_error("a native program cannot stay resident");
}
void NativeDos::stayResidentBytes(uint16_t) {
    throw std::logic_error("a native program cannot stay resident");
}
uint16_t NativeDos::largestFreeBlock() { return 0; }
DosResult<uint16_t> NativeDos::allocate(uint16_t) { return DosResult<uint16_t>::failure(doserr::INVALID_FUNCTION); }
uint16_t NativeDos::release(uint16_t) { return doserr::INVALID_FUNCTION; }

platform::Memory& NativeMachine::memory() {
    throw std::logic_error("the native librarian has no machine memory");
}
platform::Ports& NativeMachine::ports() {
    throw std::logic_error("the native librarian has no I/O ports");
}
platform::Cpu& NativeMachine::cpu() {
    throw std::logic_error("the native librarian has no CPU of the virtual PC (and no BIOS)");
}

// --- Console ---

DosResult<uint16_t> NativeDos::writeConsole(int fd, std::string_view bytes) {
    using R = DosResult<uint16_t>;
    // DOS counts in 16 bits. Of 70000 bytes 65535 are written and reported, and the caller has to
    // send the rest.
    if (bytes.size() > 0xFFFF) bytes = bytes.substr(0, 0xFFFF);
    // Counted before a line feed is dropped or the text converted, so a complete write reports
    // what the caller gave and not what reached the host.
    const uint16_t taken = static_cast<uint16_t>(bytes.size());
    // bufferedInput() sets this after a line typed at a terminal, whose Enter has already moved
    // the cursor down. The program's own line feed would leave an empty line. Only the next write
    // to this stream is looked at.
    if (fd == streams_.out && dropNextLineFeed_) {
        dropNextLineFeed_ = false;
        if (!bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
    }
    const bool terminal = isatty(fd) == 1;
    // Kept in a variable of its own because `out` below only points into it. Pipes and files get
    // the bytes unconverted.
    const std::string converted = terminal ? consoleBytesToUtf8(bytes) : std::string();
    std::string_view out = terminal ? std::string_view(converted) : bytes;
    size_t done = 0;
    // write() may take only part of the bytes, so the loop goes on from where it stopped.
    while (done < out.size()) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) {
            checkStop();
            continue;
        }
        if (n <= 0) {
            // A pipe takes bytes one for one: say how many went. A terminal's UTF-8 is longer.
            if (done == 0 || terminal) return R::failure(doserr::WRITE_FAULT);
            return {0, static_cast<uint16_t>(done)};
        }
        done += static_cast<size_t>(n);
    }
    return {0, taken};
}

// All console input comes through here, and inputAhead_ is shared by the key, line and handle
// reads, so a program may mix them without losing bytes read ahead.
std::optional<uint8_t> NativeDos::takeInputByte() {
    if (inputAhead_.empty()) {
        char chunk[4096];
        ssize_t n;
        for (;;) {
            n = ::read(streams_.in, chunk, sizeof chunk);
            // Only an interrupted read is tried again, after checkStop() has had its chance to end
            // the program.
            if (n >= 0 || errno != EINTR) break;
            checkStop();
        }
        // End of input and a read error look the same to the callers: no byte.
        if (n <= 0) return std::nullopt;
        inputAhead_.assign(chunk, static_cast<size_t>(n));
    }
    const uint8_t b = static_cast<uint8_t>(inputAhead_.front());
    inputAhead_.erase(0, 1);
    return b;
}

void NativeDos::printString(std::string_view text) {
    checkStop();
    // The '$' ends the text and is not written: "Done$rest" shows "Done". Without one, find()
    // gives npos and the whole text goes out.
    writeConsole(streams_.out, text.substr(0, text.find('$')));
}

void NativeDos::writeChar(uint8_t ch) {
    checkStop();
    const char c = static_cast<char>(ch);
    writeConsole(streams_.out, std::string_view(&c, 1));
}

// At the end of input this returns 1Ah at once, each time it is asked, so a caller that loops
// until some other key comes would not end.
uint8_t NativeDos::rawKey() { return takeInputByte().value_or(END_OF_INPUT_KEY); }
uint8_t NativeDos::readKey() { return takeInputByte().value_or(END_OF_INPUT_KEY); }

// Reads up to and including the line feed. No value means that input ended before any byte; an
// empty line gives an empty string, and a last line without a line feed still counts.
std::optional<std::string> NativeDos::bufferedInput(uint8_t capacity) {
    checkStop();
    std::string line;
    bool any = false, lineEnded = false;
    while (const auto b = takeInputByte()) {
        any = true;
        if (*b == '\n') {
            lineEnded = true;
            break;
        }
        line.push_back(static_cast<char>(*b));
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool typed = isatty(streams_.in) == 1;
    // Converted before the cut below, so that the capacity counts console bytes and no UTF-8
    // sequence is split.
    if (typed) line = utf8ToConsoleBytes(line);
    // One place of the capacity is kept for the closing carriage return: 128 leaves 127
    // characters, and both 1 and 0 leave none. What is cut off is lost, not kept for the next
    // read.
    const size_t room = capacity > 0 ? capacity - 1u : 0u;
    if (line.size() > room) line.resize(room);  // DOS takes no more than the buffer holds
    if (typed && isatty(streams_.out) == 1) {
        // The terminal has echoed the line itself. If input ended without Enter the cursor is
        // still on that line, and the program's line feed is needed.
        dropNextLineFeed_ = lineEnded;
    } else {
        // Nobody has echoed the line into this output, so it is written here as DOS would show it,
        // with a carriage return and the line feed left to the program.
        writeConsole(streams_.out, line + "\r");
    }
    return line;
}

bool NativeDos::isConsole(uint16_t handle) {
    const int fd = fdOf(handle);
    return fd >= 0 && isatty(fd) == 1;
}

// --- Date and time ---

namespace {

// The fraction comes from the same clock reading as the fields, so getTime() cannot join the
// hundredths of one second to another.
std::tm localNow(long& nanoseconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    nanoseconds = now.tv_nsec;
    return tm;
}

}  // namespace

platform::DosDate NativeDos::getDate() {
    long ns;
    const std::tm tm = localNow(ns);
    platform::DosDate d;
    // tm counts years from 1900 and months from 0, hence the two additions; its weekday already
    // starts with Sunday as 0.
    d.year = static_cast<uint16_t>(tm.tm_year + 1900);
    d.month = static_cast<uint8_t>(tm.tm_mon + 1);
    d.day = static_cast<uint8_t>(tm.tm_mday);
    d.dayOfWeek = static_cast<uint8_t>(tm.tm_wday);
    return d;
}

platform::DosTime NativeDos::getTime() {
    long ns;
    const std::tm tm = localNow(ns);
    platform::DosTime t;
    t.hour = static_cast<uint8_t>(tm.tm_hour);
    t.minute = static_cast<uint8_t>(tm.tm_min);
    // tm_sec may be 60 in a leap second, which is shown as a second 59.
    t.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    // 987654321 ns gives 98; the result stays within 0 to 99.
    t.hundredths = static_cast<uint8_t>(ns / 10'000'000);
    return t;
}

// The host's clock is never touched: setting the date or the time is always refused.
bool NativeDos::setDate(uint16_t, uint8_t, uint8_t) { return false; }
bool NativeDos::setTime(uint8_t, uint8_t, uint8_t, uint8_t) { return false; }

// --- Files ---

// A file opened by name on a device: NUL and CON are had here, a printer is not.
DosResult<uint16_t> NativeDos::onDevice(DosResult<uint16_t> opened, std::string_view path) {
    if (!opened.ok() || files_.deviceOf(opened.value) != dosfs::DosDevice::Printer) return opened;
    // The caller is about to get an error and will never see this handle, so it has to be closed
    // here.
    files_.close(opened.value);
    const std::string words = "librarian: " + std::string(path) +
                              " names the printer, and the native librarian has no printer; name a file instead\r\n";
    writeConsole(streams_.err, words);
    return DosResult<uint16_t>::failure(doserr::ACCESS_DENIED);
}

DosResult<uint16_t> NativeDos::create(std::string_view path) {
    // The stop is taken before the file is made: once a handle exists, a throw here would lose it.
    checkStop();
    return onDevice(files_.create(path), path);
}

DosResult<uint16_t> NativeDos::createNew(std::string_view path) {
    checkStop();
    return onDevice(files_.createNew(path), path);
}

DosResult<uint16_t> NativeDos::open(std::string_view path, platform::OpenAccess access) {
    checkStop();
    return onDevice(files_.open(path, access), path);
}

uint16_t NativeDos::close(uint16_t handle) {
    checkStop();
    if (fdOf(handle) >= 0) return 0;  // the standard streams stay open for the process
    return files_.close(handle);
}

DosResult<uint16_t> NativeDos::read(uint16_t handle, std::span<uint8_t> buffer) {
    checkStop();
    using R = DosResult<uint16_t>;
    if (handle == platform::STDIN) {
        size_t n = 0;
        // Capped so that the count fits the 16-bit result. An empty buffer returns 0 without
        // waiting for input.
        const size_t wanted = std::min<size_t>(buffer.size(), 0xFFFF);
        if (wanted > 0) {
            if (const auto first = takeInputByte()) {  // waits for input, then takes what is there
                buffer[n++] = *first;
                // Takes only what is already read ahead and never waits again: a request for 100
                // bytes after a typed line of 6 returns those 6. A count of 0 for a non-empty
                // buffer means the end of input.
                while (n < wanted && !inputAhead_.empty()) {
                    buffer[n++] = static_cast<uint8_t>(inputAhead_.front());
                    inputAhead_.erase(0, 1);
                }
            }
        }
        return {0, static_cast<uint16_t>(n)};
    }
    if (fdOf(handle) >= 0) return R::failure(doserr::ACCESS_DENIED);
    return files_.read(handle, buffer);
}

DosResult<uint16_t> NativeDos::write(uint16_t handle, std::span<const uint8_t> data) {
    checkStop();
    using R = DosResult<uint16_t>;
    if (handle == platform::STDOUT || handle == platform::STDERR)
        return writeConsole(fdOf(handle), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (handle == platform::STDIN) return R::failure(doserr::ACCESS_DENIED);
    // CON opened by name has a handle of its own, but its text takes the same way as standard
    // output, with the same conversion for a terminal.
    if (files_.deviceOf(handle) == dosfs::DosDevice::Console)
        return writeConsole(streams_.out, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return files_.write(handle, data);
}

DosResult<uint32_t> NativeDos::seek(uint16_t handle, int32_t offset, platform::SeekFrom from) {
    checkStop();
    if (fdOf(handle) >= 0) return {0, 0};  // a device has no position
    return files_.seek(handle, offset, from);
}

uint16_t NativeDos::remove(std::string_view path) {
    checkStop();
    return files_.remove(path);
}
uint16_t NativeDos::rename(std::string_view from, std::string_view to) {
    checkStop();
    return files_.rename(from, to);
}
DosResult<platform::FileIdentity> NativeDos::fileIdentity(std::string_view path) {
    checkStop();
    return files_.fileIdentity(path);
}
uint16_t NativeDos::replace(std::string_view from, std::string_view to, std::string_view backup) {
    // Has to come before the signals are blocked: it may throw, and the thread would then be left
    // with them blocked.
    checkStop();
    const sigset_t stops = signals::stopSignalSet();
    sigset_t before;
    // Keeps stop signals from interrupting the steps of the replacement. The old mask is saved and
    // put back as it was, so signals the caller had blocked stay blocked.
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const uint16_t result = files_.replace(from, to, backup);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);  // a stop that came meanwhile arrives now
    return result;
}

DosResult<uint16_t> NativeDos::createWorkFile(std::string_view path) {
    checkStop();
    return files_.createWorkFile(path);
}

bool NativeDos::isWorkFile(std::string_view path) {
    checkStop();
    return files_.isWorkFile(path);
}

DosResult<std::string> NativeDos::linkTarget(std::string_view path) {
    checkStop();
    return files_.targetPath(path);
}

// Locks the folder for this process until the object goes. Hold a folder only once: flock takes a
// second open of it for another holder, even within one process. `waiting` is called at most once,
// after about a second, and its text may be empty when the holder is not found.
uint16_t NativeDos::holdFolder(std::string_view path, std::function<void(const std::string& holder)> waiting) {
    checkStop();
    // The folder the name is in (not the one a link by that name leads to): the work files and
    // the backup are made there, and the name itself is what is replaced.
    const std::string_view folder = path.substr(0, path.find_last_of("\\/:") + 1);
    // "X.LIB", "D:X.LIB", "\X.LIB" and "D:\X.LIB" name no folder below the drive, so the drive's
    // own folder is taken; with the last separator cut off there would be no folder name left to
    // resolve. "D:\LIBS\X.LIB" goes the other way and resolves "D:\LIBS".
    fs::path where;
    if (folder.empty() || folder.back() == ':' || folder == "\\" || folder == "/" ||
        (folder.size() == 3 && folder[1] == ':')) {
        const char letter = folder.size() >= 2 && folder[1] == ':' ? static_cast<char>(folder[0] & ~0x20) : files_.currentDrive();
        const auto drive = files_.drives().find(letter);
        if (drive == files_.drives().end()) return doserr::INVALID_DRIVE;
        where = drive->second;
    } else {
        const auto resolved = files_.resolve(folder.substr(0, folder.size() - 1));
        if (!resolved.ok()) return resolved.error;
        where = resolved.value;
    }
    // A descriptor open for reading is enough for flock. O_CLOEXEC keeps a program started from
    // here from inheriting it, and the lock with it.
    const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return doserr::ACCESS_DENIED;
    using namespace std::chrono;
    const auto start = steady_clock::now();
    bool told = false;
    // Asks without blocking and sleeps 20 ms between tries, so that the loop can notice a stop and
    // report who holds the lock.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return doserr::ACCESS_DENIED;
        }
        if (!told && steady_clock::now() - start >= seconds(1)) {
            told = true;
            if (waiting) waiting(lockHolderOf(fd));
        }
        std::this_thread::sleep_for(milliseconds(20));
        // A stop ends the wait through the program's break handler (fd is closed with this DOS).
        heldFolders_.push_back(fd);
        checkStop();
        // checkStop() returned, so the loop still owns fd; left in the list it would be entered
        // again at each try and closed more than once.
        heldFolders_.pop_back();
    }
    heldFolders_.push_back(fd);
    return 0;
}
DosResult<platform::FileStamp> NativeDos::getFileStamp(uint16_t handle) { return files_.getStamp(handle); }
uint16_t NativeDos::setFileStamp(uint16_t handle, platform::FileStamp stamp) { return files_.setStamp(handle, stamp); }

}  // namespace native
