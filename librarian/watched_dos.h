// The run's DOS calls, passed on unchanged; before a call that creates, removes or renames a
// file the file registry is told, since the identities it knows of names may change with it.
#pragma once
#include "librarian/dos_calls.h"
#include "librarian/file_registry.h"

namespace librarian {

// Being a DosCalls itself, it can be handed to code that takes one, and that code's file changes
// then reach the registry without its knowing of it.
class WatchedDos : public DosCalls {
public:
    WatchedDos(DosCalls& dos, FileRegistry& registry) : dos_(dos), registry_(registry) {}

    // The registry hears of the path before the outcome is known, so a create that then fails has
    // been announced as well.
    DosResult<uint16_t> create(std::string_view path) override {
        registry_.beforeChange(path);
        return dos_.create(path);
    }
    DosResult<uint16_t> createNew(std::string_view path) override {
        registry_.beforeChange(path);
        return dos_.createNew(path);
    }
    uint16_t remove(std::string_view path) override {
        registry_.beforeChange(path);
        return dos_.remove(path);
    }
    // Both names are announced, since a rename can change what each of them stands for.
    uint16_t rename(std::string_view from, std::string_view to) override {
        registry_.beforeChange(from);
        registry_.beforeChange(to);
        return dos_.rename(from, to);
    }
    uint16_t replace(std::string_view from, std::string_view to, std::string_view backup) override {
        registry_.beforeChange(from);
        registry_.beforeChange(to);
        // An empty backup names no file to announce, but it is still passed on as given.
        if (!backup.empty()) registry_.beforeChange(backup);
        return dos_.replace(from, to, backup);
    }

    // From here on calls go straight through; one added here that changes what a name stands for
    // must announce it first.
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
    DosResult<std::string> fileIdentity(std::string_view path) override { return dos_.fileIdentity(path); }
    bool replacesInOneStep() override { return dos_.replacesInOneStep(); }
    void setBreakHandler(std::function<void()> handler) override { dos_.setBreakHandler(std::move(handler)); }
    std::optional<std::string> bufferedInput(uint8_t capacity) override { return dos_.bufferedInput(capacity); }
    // The wrapped exit must not return either: coming back out of a noreturn function is undefined
    // behaviour.
    [[noreturn]] void exit(uint8_t code) override { dos_.exit(code); }

private:
    // Both are held by reference and not owned, so they must outlive this object.
    DosCalls& dos_;
    FileRegistry& registry_;
};

}  // namespace librarian
