#include "machine/dos_kernel.h"

#include "platform/vectors.h"
#include <algorithm>
#include <exception>

namespace machine {

using platform::DosResult;
using platform::FarPtr;
using platform::Regs;
namespace doserr = platform::doserr;

namespace {
constexpr uint8_t CTRL_C = 0x03, BACKSPACE = 0x08, CR = 0x0D, LF = 0x0A, ESC = 0x1B, BEL = 0x07;
constexpr uint16_t STDAUX = 3, STDPRN = 4;
constexpr std::size_t COOKED_LINE = 128;  // DOS's line buffer for reads of handle 0

enum : uint16_t {
    K_BREAK = 0x00, K_INT20 = 0x10, K_INT21 = 0x20, K_IRET = 0x30, K_INT23 = 0x40, K_INT24 = 0x50,
    K_DISK = 0x60, K_INT27 = 0x70, K_INT29 = 0x80,
};

platform::DosDate bootDate(const Config& c) { return platform::DosDate{c.clock.year, c.clock.month, c.clock.day, 0}; }
platform::DosTime bootTime(const Config& c) { return platform::DosTime{c.clock.hour, c.clock.minute, c.clock.second, 0}; }
}  // namespace

DosKernel::DosKernel(Core& core, MemoryArena& arena, const Config& config, std::function<int()> currentOwner)
    : core_(core),
      arena_(arena),
      currentOwner_(std::move(currentOwner)),
      files_(std::make_unique<dosfs::DosFileSystem>(config.drives, config.currentDrive)),
      clock_(bootDate(config), bootTime(config), core.now()) {}

DosKernel::~DosKernel() = default;

void DosKernel::boot() {
    platform::Memory& m = core_.memory();
    auto place = [&](uint16_t offset, platform::Handler h) {
        FarPtr at(KERNEL_SEGMENT, offset);
        core_.registerHandler(at, ROM_OWNER, std::move(h));
        return at;
    };
    auto vector = [&](uint8_t n, FarPtr at) { m.writeFar(platform::vectorSlot(n), at); };

    vector(platform::VECTOR_CTRL_BREAK, place(K_BREAK, [this](Regs&) { breakFlag_ = true; }));
    vector(0x20, place(K_INT20, [this](Regs&) { exit(0); }));
    // Programs call DOS through platform::Dos; the vector names the kernel, as on DOS, but the
    // register form of the calls is not provided.
    vector(0x21, place(K_INT21, [](Regs& r) {
               throw platform::MachineFault("machine fault: int 21h called with registers (function " +
                                            std::to_string(r.ah()) + "); DOS is called through platform::Dos");
           }));
    FarPtr iret = place(K_IRET, [](Regs&) {});
    vector(0x22, iret);
    // The default Ctrl+C handler ends the running program; never one that is already ending.
    vector(platform::VECTOR_CTRL_C, place(K_INT23, [this](Regs&) {
               if (breakHandler_ && breakOwner_ == currentOwner_()) {
                   auto handler = breakHandler_;  // the program's own: it ends the program or
                   handler();                     // lets the call go on
                   return;
               }
               if (currentOwner_() != ROM_OWNER && std::uncaught_exceptions() == 0) throw ProgramEnd{0, false, 0};
           }));
    vector(0x24, place(K_INT24, [](Regs& r) { r.setAl(3); }));  // critical error: fail the call
    FarPtr disk = place(K_DISK, [](Regs& r) { r.ax = 0x0201; r.setCf(true); });
    vector(0x25, disk);
    vector(0x26, disk);
    vector(0x27, place(K_INT27, [this](Regs& r) { stayResidentBytes(r.dx); }));
    vector(0x28, iret);
    vector(0x29, place(K_INT29, [this](Regs& r) { consoleOut(r.al()); }));
    for (uint8_t n = 0x2A; n <= 0x2F; ++n) vector(n, iret);
}

void DosKernel::call() {
    core_.safePoint();
}

void DosKernel::closeFilesOf(int owner) {
    if (breakOwner_ == owner) breakHandler_ = nullptr;
    for (auto it = fileOwners_.begin(); it != fileOwners_.end();) {
        if (it->second == owner) {
            files_->close(it->first);
            it = fileOwners_.erase(it);
        } else {
            ++it;
        }
    }
}

void DosKernel::createFileIfMissing(std::string_view path, std::string_view bytes, platform::FileStamp stamp) {
    const auto created = files_->createNew(path);  // FILE_EXISTS when the name is taken, in any case
    if (!created.ok()) return;
    files_->write(created.value, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    files_->setStamp(created.value, stamp);
    files_->close(created.value);
}

// --- Vectors and ending ---

FarPtr DosKernel::getVector(uint8_t n) {
    call();
    return core_.memory().readFar(platform::vectorSlot(n));
}

void DosKernel::setVector(uint8_t n, FarPtr handler) {
    call();
    core_.memory().writeFar(platform::vectorSlot(n), handler);
}

void DosKernel::exit(uint8_t code) {
    call();
    throw ProgramEnd{code, false, 0};
}

void DosKernel::stayResident(uint16_t paragraphs, uint8_t code) {
    call();
    throw ProgramEnd{code, true, std::max<uint32_t>(paragraphs, 6)};  // DOS keeps at least 6
}

void DosKernel::stayResidentBytes(uint16_t bytes) {
    call();
    throw ProgramEnd{0, true, std::max<uint32_t>((uint32_t(bytes) + 15) / 16, 6)};
}

// --- Console ---

void DosKernel::consoleOut(uint8_t ch) {
    Regs r;
    r.setAh(0x0E);
    r.setAl(ch);
    core_.intr(platform::VECTOR_VIDEO, r);
}

uint16_t DosKernel::biosKey() {
    Regs r;
    r.setAh(0x00);
    core_.intr(platform::VECTOR_KEY_SERVICE, r);
    return r.ax;
}

void DosKernel::onBreak() {
    breakFlag_ = false;
    consoleOut('^');
    consoleOut('C');
    consoleOut(CR);
    consoleOut(LF);
    Regs r;
    core_.intr(platform::VECTOR_CTRL_C, r);  // the default handler ends the program; a program's own may return
}

void DosKernel::checkBreak() {
    if (breakFlag_) {
        onBreak();
        return;
    }
    Regs r;
    r.setAh(0x01);
    core_.intr(platform::VECTOR_KEY_SERVICE, r);
    if (!r.zf() && r.al() == CTRL_C) {
        biosKey();  // the Ctrl+C is taken out of the buffer
        onBreak();
    }
}

void DosKernel::printString(std::string_view text) {
    call();
    checkBreak();
    for (char c : text) {
        if (c == '$') break;
        consoleOut(uint8_t(c));
    }
}

void DosKernel::writeChar(uint8_t ch) {
    call();
    checkBreak();
    consoleOut(ch);
}

uint8_t DosKernel::keyByte(bool checked) {
    if (pendingScan_) {
        uint8_t scan = *pendingScan_;
        pendingScan_.reset();
        return scan;
    }
    for (;;) {
        // DOS polls the keyboard itself so that a Ctrl+Break noted meanwhile is seen. An
        // unchecked read takes it as the Ctrl+C byte, which uses it up.
        if (breakFlag_) {
            if (!checked) {
                breakFlag_ = false;
                return CTRL_C;
            }
            onBreak();
            continue;
        }
        Regs poll;
        poll.setAh(0x01);
        core_.intr(platform::VECTOR_KEY_SERVICE, poll);  // the BIOS lets time pass once the polls find nothing
        if (poll.zf()) continue;
        uint16_t key = biosKey();
        uint8_t ch = uint8_t(key), scan = uint8_t(key >> 8);
        if (checked && ch == CTRL_C) {
            onBreak();
            continue;  // a handler that returns lets the read go on
        }
        if (ch == 0) pendingScan_ = scan;
        return ch;
    }
}

uint8_t DosKernel::rawKey() {
    call();
    return keyByte(false);
}

uint8_t DosKernel::readKey() {
    call();
    return keyByte(true);
}

std::string DosKernel::editLine(uint8_t capacity) {
    std::string line;
    if (capacity == 0) return line;
    for (;;) {
        uint8_t ch = keyByte(true);
        if (ch == 0) {  // extended keys do not edit this simple line
            keyByte(true);
            continue;
        }
        if (ch == CR) {
            consoleOut(CR);
            return line;
        }
        if (ch == BACKSPACE) {
            if (!line.empty()) {
                line.pop_back();
                consoleOut(BACKSPACE);
                consoleOut(' ');
                consoleOut(BACKSPACE);
            }
            continue;
        }
        if (ch == ESC) {  // the line is cancelled and typed again on a new line
            line.clear();
            consoleOut('\\');
            consoleOut(CR);
            consoleOut(LF);
            continue;
        }
        if (line.size() + 1 >= capacity) {  // full: only the carriage return fits
            consoleOut(BEL);
            continue;
        }
        line.push_back(char(ch));
        consoleOut(ch);
    }
}

std::optional<std::string> DosKernel::bufferedInput(uint8_t capacity) {
    call();
    return editLine(capacity);
}

bool DosKernel::isConsole(uint16_t handle) {
    call();
    return standardHandleFor(handle, platform::STDOUT) <= platform::STDERR;
}

// --- Date and time ---

platform::DosDate DosKernel::getDate() {
    call();
    return clock_.date(core_.now());
}

bool DosKernel::setDate(uint16_t year, uint8_t month, uint8_t day) {
    call();
    return clock_.setDate(year, month, day, core_.now());
}

platform::DosTime DosKernel::getTime() {
    call();
    return clock_.time(core_.now());
}

bool DosKernel::setTime(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    call();
    return clock_.setTime(hour, minute, second, hundredths, core_.now());
}

// --- Files ---

DosResult<uint16_t> DosKernel::create(std::string_view path) {
    call();
    auto r = files_->create(path);
    if (r.ok()) fileOwners_[r.value] = currentOwner_();
    return r;
}

DosResult<uint16_t> DosKernel::createNew(std::string_view path) {
    call();
    auto r = files_->createNew(path);
    if (r.ok()) fileOwners_[r.value] = currentOwner_();
    return r;
}

DosResult<uint16_t> DosKernel::open(std::string_view path, platform::OpenAccess access) {
    call();
    auto r = files_->open(path, access);
    if (r.ok()) fileOwners_[r.value] = currentOwner_();
    return r;
}

uint16_t DosKernel::close(uint16_t handle) {
    call();
    if (handle <= STDPRN) return 0;  // the standard devices stay
    fileOwners_.erase(handle);
    return files_->close(handle);
}

// A handle opened on the console or the printer by name goes where the standard one goes.
uint16_t DosKernel::standardHandleFor(uint16_t handle, uint16_t consoleHandle) const {
    switch (files_->deviceOf(handle).value_or(dosfs::DosDevice::Null)) {
        case dosfs::DosDevice::Console: return consoleHandle;
        case dosfs::DosDevice::Printer: return STDPRN;
        default: return handle;
    }
}

DosResult<uint16_t> DosKernel::read(uint16_t handle, std::span<uint8_t> buffer) {
    call();
    if (buffer.size() > 0xFFFF) buffer = buffer.first(0xFFFF);  // DOS counts in 16 bits
    handle = standardHandleFor(handle, platform::STDIN);
    if (handle == platform::STDIN) {
        // A cooked console line: edited, echoed with CR and LF, handed out with CR LF.
        if (stdinLine_.empty()) {
            stdinLine_ = editLine(uint8_t(COOKED_LINE - 1));
            consoleOut(LF);
            stdinLine_ += "\r\n";
        }
        std::size_t n = std::min(buffer.size(), stdinLine_.size());
        std::copy_n(stdinLine_.begin(), n, buffer.begin());
        stdinLine_.erase(0, n);
        return DosResult<uint16_t>{0, uint16_t(n)};
    }
    if (handle == platform::STDOUT || handle == platform::STDERR || handle == STDAUX) return DosResult<uint16_t>{0, 0};
    if (handle == STDPRN) return DosResult<uint16_t>::failure(doserr::ACCESS_DENIED);
    return files_->read(handle, buffer);
}

DosResult<uint16_t> DosKernel::write(uint16_t handle, std::span<const uint8_t> data) {
    call();
    uint16_t n = uint16_t(std::min<std::size_t>(data.size(), 0xFFFF));
    switch (standardHandleFor(handle, platform::STDOUT)) {
        case platform::STDIN:
        case platform::STDOUT:
        case platform::STDERR:
            checkBreak();
            for (uint16_t i = 0; i < n; ++i) consoleOut(data[i]);
            return DosResult<uint16_t>{0, n};
        case STDAUX:
            return DosResult<uint16_t>{0, n};  // nothing is attached to the auxiliary device
        case STDPRN:
            for (uint16_t i = 0; i < n; ++i) {
                Regs r;
                r.setAh(0x00);
                r.setAl(data[i]);
                core_.intr(platform::VECTOR_PRINTER, r);
            }
            return DosResult<uint16_t>{0, n};
        default:
            return files_->write(handle, data.first(n));
    }
}

uint16_t DosKernel::remove(std::string_view path) {
    call();
    return files_->remove(path);
}

DosResult<uint32_t> DosKernel::seek(uint16_t handle, int32_t offset, platform::SeekFrom from) {
    call();
    if (handle <= STDPRN) return DosResult<uint32_t>{0, 0};
    return files_->seek(handle, offset, from);
}

uint16_t DosKernel::rename(std::string_view from, std::string_view to) {
    call();
    return files_->rename(from, to);
}

uint16_t DosKernel::commit(uint16_t handle) {
    call();
    if (handle <= STDPRN) return 0;  // a device has nothing to commit
    return files_->commit(handle);
}

std::shared_ptr<void> DosKernel::callLater(uint32_t ms, std::function<void()> due) {
    return std::make_shared<Timer>(core_.schedule(core_.now() + uint64_t(ms) * 1'000'000, std::move(due)));
}

DosResult<platform::FileIdentity> DosKernel::fileIdentity(std::string_view path) {
    call();
    return files_->fileIdentity(path);
}

DosResult<std::string> DosKernel::linkTarget(std::string_view path) {
    call();
    return files_->targetPath(path);
}

uint16_t DosKernel::replace(std::string_view, std::string_view, std::string_view) {
    call();
    return platform::doserr::INVALID_FUNCTION;  // DOS renames only onto a free name
}

void DosKernel::setBreakHandler(std::function<void()> handler) {
    breakHandler_ = std::move(handler);
    breakOwner_ = currentOwner_();
}

DosResult<platform::FileStamp> DosKernel::getFileStamp(uint16_t handle) {
    call();
    return files_->getStamp(handle);
}

uint16_t DosKernel::setFileStamp(uint16_t handle, platform::FileStamp stamp) {
    call();
    return files_->setStamp(handle, stamp);
}

// --- Memory ---

uint16_t DosKernel::largestFreeBlock() {
    call();
    return arena_.largestFree();
}

DosResult<uint16_t> DosKernel::allocate(uint16_t paragraphs) {
    call();
    if (paragraphs == 0) return DosResult<uint16_t>::failure(doserr::INSUFFICIENT_MEMORY);
    auto block = arena_.allocate(paragraphs, currentOwner_());
    if (!block) return DosResult<uint16_t>::failure(doserr::INSUFFICIENT_MEMORY);
    return DosResult<uint16_t>{0, *block};
}

uint16_t DosKernel::release(uint16_t segment) {
    call();
    return arena_.release(segment) ? 0 : doserr::INVALID_BLOCK;
}

}  // namespace machine
