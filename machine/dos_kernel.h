// The DOS kernel: int 21h services as platform::Dos over the ROM BIOS (console), the DOS clock,
// the memory arena and host folders mounted as drives; Ctrl+C and Ctrl+Break through int 23h.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dosfs/dos_files.h"
#include "machine/core.h"
#include "machine/dos_clock.h"
#include "machine/dos_memory.h"
#include "machine/machine.h"
#include "platform/dos.h"

namespace machine {

inline constexpr uint16_t KERNEL_SEGMENT = 0x0070;

class DosKernel final : public platform::Dos {
public:
    // `currentOwner` names the running program (its arena owner id), ROM_OWNER at the prompt.
    DosKernel(Core& core, MemoryArena& arena, const Config& config, std::function<int()> currentOwner);
    ~DosKernel() override;

    void boot();                   // the kernel's vectors: 1Bh, 20h-2Fh
    void closeFilesOf(int owner);  // when a program ends without staying resident
    // The machine's own file work (the loader's program files), through the same file system as
    // a program's but no program's call: it costs no virtual time and leaves no handle open.
    // Creates `path` with `bytes` and `stamp` unless a file has that name already.
    void createFileIfMissing(std::string_view path, std::string_view bytes, platform::FileStamp stamp);
    // Where the kernel tells the operator that a drive's folder is full or not writable.
    void onStorageTrouble(std::function<void(const std::string&)> tell) { files_->onStorageTrouble(std::move(tell)); }

    // platform::Dos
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
    uint16_t commit(uint16_t handle) override;
    std::shared_ptr<void> callLater(uint32_t ms, std::function<void()> due) override;
    platform::DosResult<platform::FileIdentity> fileIdentity(std::string_view path) override;
    bool replacesInOneStep() override { return false; }
    uint16_t replace(std::string_view from, std::string_view to, std::string_view backup) override;
    platform::DosResult<std::string> linkTarget(std::string_view path) override;
    platform::DosResult<platform::FileStamp> getFileStamp(uint16_t handle) override;
    uint16_t setFileStamp(uint16_t handle, platform::FileStamp stamp) override;
    uint16_t largestFreeBlock() override;
    platform::DosResult<uint16_t> allocate(uint16_t paragraphs) override;
    uint16_t release(uint16_t segment) override;

private:
    void call();                    // every DOS call: a safe point, and the program is not just waiting
    void consoleOut(uint8_t ch);    // through the BIOS teletype, int 10h
    uint16_t biosKey();             // int 16h function 0, through the vector
    void checkBreak();              // Ctrl+Break seen or Ctrl+C waiting: int 23h
    void onBreak();                 // ^C echoed, int 23h called
    uint8_t keyByte(bool checked);  // 07h/08h: an extended key gives 0, then its scan code
    std::string editLine(uint8_t capacity);
    uint16_t standardHandleFor(uint16_t handle, uint16_t consoleHandle) const;

    Core& core_;
    MemoryArena& arena_;
    std::function<int()> currentOwner_;
    std::unique_ptr<dosfs::DosFileSystem> files_;
    DosClock clock_;
    std::map<uint16_t, int> fileOwners_;
    std::optional<uint8_t> pendingScan_;
    bool breakFlag_ = false;  // set by DOS's Ctrl+Break handler (int 1Bh)
    std::function<void()> breakHandler_;  // run by DOS's own int 23h for its owner
    int breakOwner_ = 0;
    std::string stdinLine_;  // what is left of the last cooked line read from handle 0
};

}  // namespace machine
