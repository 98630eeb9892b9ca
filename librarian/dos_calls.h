// The DOS calls the librarian makes: files by handle and by name, the console's line input, the
// Ctrl+Break handler, and the end of the program. Its parts depend on this and not on the whole platform, so that they run over an
// in-memory file system in tests; DosCallsOverPlatform forwards each call to platform::Dos.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace librarian {

using platform::DosResult;

class DosCalls {
public:
    virtual ~DosCalls() = default;

    virtual DosResult<uint16_t> create(std::string_view path) = 0;
    virtual DosResult<uint16_t> createNew(std::string_view path) = 0;  // FILE_EXISTS when taken
    virtual DosResult<uint16_t> open(std::string_view path, platform::OpenAccess access) = 0;
    virtual uint16_t close(uint16_t handle) = 0;
    virtual DosResult<uint16_t> read(uint16_t handle, std::span<uint8_t> buffer) = 0;
    virtual DosResult<uint16_t> write(uint16_t handle, std::span<const uint8_t> data) = 0;
    virtual DosResult<uint32_t> seek(uint16_t handle, int32_t offset, platform::SeekFrom from) = 0;
    virtual uint16_t remove(std::string_view path) = 0;
    virtual uint16_t rename(std::string_view from, std::string_view to) = 0;
    // Its key is equal for two paths exactly when they name the same file (platform::Dos::fileIdentity).
    virtual DosResult<platform::FileIdentity> fileIdentity(std::string_view path) = 0;
    // Whether replace can put a file in the place of another in one step (a host file system),
    // and the call itself (platform::Dos::replace).
    virtual bool replacesInOneStep() = 0;
    virtual uint16_t replace(std::string_view from, std::string_view to, std::string_view backup) = 0;
    // The mark of a work file left by a killed run (platform::Dos::createWorkFile, isWorkFile).
    virtual DosResult<uint16_t> createWorkFile(std::string_view path) { return createNew(path); }
    virtual bool isWorkFile(std::string_view path) {
        (void)path;
        return false;
    }
    // The path of the file `path` names, links followed (platform::Dos::linkTarget).
    virtual DosResult<std::string> linkTarget(std::string_view path) { return {0, std::string(path)}; }
    // Holds the folder of `path` for this run alone (platform::Dos::holdFolder); 0 once held.
    virtual uint16_t holdFolder(std::string_view path, std::function<void(const std::string& holder)> waiting) {
        (void)path;
        (void)waiting;
        return 0;
    }
    // Run when the user stops the program; an empty function removes it.
    virtual void setBreakHandler(std::function<void()> handler) = 0;
    // A line edited at the console (function 0Ah); none when the console input has ended.
    virtual std::optional<std::string> bufferedInput(uint8_t capacity) = 0;
    // Ends the program with the exit code; does not return.
    [[noreturn]] virtual void exit(uint8_t code) = 0;
};

class DosCallsOverPlatform : public DosCalls {
public:
    explicit DosCallsOverPlatform(platform::Dos& dos) : dos_(dos) {}

    DosResult<uint16_t> create(std::string_view path) override { return dos_.create(path); }
    DosResult<uint16_t> createNew(std::string_view path) override { return dos_.createNew(path); }
    DosResult<uint16_t> open(std::string_view path, platform::OpenAccess access) override {
        return dos_.open(path, access);
    }
    uint16_t close(uint16_t handle) override { return dos_.close(handle); }
    DosResult<uint16_t> read(uint16_t handle, std::span<uint8_t> buffer) override { return dos_.read(handle, buffer); }
    DosResult<uint16_t> write(uint16_t handle, std::span<const uint8_t> data) override {
        return dos_.write(handle, data);
    }
    DosResult<uint32_t> seek(uint16_t handle, int32_t offset, platform::SeekFrom from) override {
        return dos_.seek(handle, offset, from);
    }
    uint16_t remove(std::string_view path) override { return dos_.remove(path); }
    uint16_t rename(std::string_view from, std::string_view to) override { return dos_.rename(from, to); }
    DosResult<platform::FileIdentity> fileIdentity(std::string_view path) override { return dos_.fileIdentity(path); }
    bool replacesInOneStep() override { return dos_.replacesInOneStep(); }
    uint16_t replace(std::string_view from, std::string_view to, std::string_view backup) override {
        return dos_.replace(from, to, backup);
    }
    DosResult<std::string> linkTarget(std::string_view path) override { return dos_.linkTarget(path); }
    DosResult<uint16_t> createWorkFile(std::string_view path) override { return dos_.createWorkFile(path); }
    bool isWorkFile(std::string_view path) override { return dos_.isWorkFile(path); }
    uint16_t holdFolder(std::string_view path, std::function<void(const std::string& holder)> waiting) override {
        return dos_.holdFolder(path, std::move(waiting));
    }
    void setBreakHandler(std::function<void()> handler) override { dos_.setBreakHandler(std::move(handler)); }
    std::optional<std::string> bufferedInput(uint8_t capacity) override { return dos_.bufferedInput(capacity); }
    [[noreturn]] void exit(uint8_t code) override {
        dos_.exit(code);
        std::abort();  // not reached: platform::Dos::exit does not return
    }

private:
    platform::Dos& dos_;
};

}  // namespace librarian
