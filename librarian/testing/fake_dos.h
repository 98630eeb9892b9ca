// The librarian's DOS calls in memory, for its tests and fuzz targets: files by
// case-insensitive name, a scripted console, captured output, and faults on request.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "librarian/dos_calls.h"

namespace fake {

// Thrown in place of ending the process: the stack unwinds to the test, which catches it and looks
// at the code.
struct Exit {
    uint8_t code;
};

// The contents live in files under the upper-cased path, while an open handle holds just a name
// and a position, so each read or write looks the bytes up again by name. The calls that work on
// files go through fileCall() first, which counts them and may run the requested stop before the
// call has any effect.
class FakeDos : public librarian::DosCalls {
public:
    using Bytes = std::vector<uint8_t>;

    // --- what a test sets up ---
    std::map<std::string, Bytes> files;      // key: upper-case DOS path
    std::deque<std::string> consoleLines;    // console input; when used up, input has ended
    // Compared with key(path), so the names put in here must be upper-case: "vm.tmp" would never
    // match.
    std::set<std::string> failCreate, failOpen, failClose, failRemove;
    bool failRename = false;
    // Keyed in upper case too. The limit is on where a write would end, so with a limit of 10 a
    // write of 4 bytes at position 8 fails.
    std::map<std::string, size_t> writeLimit;  // bytes a file takes before writes fail
    bool zeroWrites = false;                   // writes to files accept no bytes at all
    bool failReads = false;                    // reads of files fail
    bool oneStepReplace = false;               // replace works, as over a host file system
    // The count starts at 0 and only grows, so -1 matches no call.
    long stopAtCall = -1;                      // the user stops the run at this file call (from 0)

    // --- what a test looks at, and may call ---
    std::function<void()> breakHandler;

    std::string out, err, console;  // standard output, standard error, both in order
    // Filled by create(); a name stays here after its file is removed or renamed.
    std::set<std::string> everCreated;
    int openHandles() const { return static_cast<int>(handles_.size()); }
    long calls() const { return calls_; }  // file calls so far: stopAtCall counts the same way

    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes from 0x80 up have where char is signed.
    static std::string key(std::string_view path) {
        std::string k(path);
        for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return k;
    }
    // A path as the fake's one folder names it: no drive, no ".", "dir\.." taken away.
    static std::string normalized(std::string_view path) {
        // For example c:\lib\..\a.lib becomes C:\LIB\..\A.LIB, loses its drive, has LIB pushed and
        // taken away again by "..", and ends as A.LIB.
        std::string k = key(path);
        if (k.size() >= 2 && k[1] == ':') k.erase(0, 2);
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t end = k.find_first_of("\\/", start);
            std::string part = k.substr(start, end == std::string::npos ? end : end - start);
            if (part == "..") {
                // At the top there is nothing to take away, so a further ".." stays in the one
                // folder.
                if (!parts.empty()) parts.pop_back();
            } else if (part != "." && !part.empty()) {
                // Empty parts come from a leading, trailing or doubled separator.
                parts.push_back(part);
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        std::string joined;
        for (const auto& part : parts) joined += (joined.empty() ? "" : "\\") + part;
        return joined;
    }
    bool exists(std::string_view path) const { return files.count(key(path)) != 0; }
    // Throws std::out_of_range when there is no such file; put() creates or replaces one instead.
    Bytes& file(std::string_view path) { return files.at(key(path)); }
    void put(std::string_view path, Bytes bytes) { files[key(path)] = std::move(bytes); }
    void put(std::string_view path, std::string_view text) { files[key(path)] = Bytes(text.begin(), text.end()); }

    // --- librarian::DosCalls ---
    [[noreturn]] void exit(uint8_t code) override {
        // A stop still waiting is dropped, so that file calls made while the exception unwinds
        // cannot set it off.
        stopAtCall = -1;
        throw Exit{code};
    }
    void setBreakHandler(std::function<void()> handler) override { breakHandler = std::move(handler); }
    platform::DosResult<platform::FileIdentity> fileIdentity(std::string_view path) override {
        // The error is 0 also for a path without a file: it still has an identity, and the second
        // field tells whether the file exists.
        return {0, {normalized(path), exists(path)}};
    }
    bool replacesInOneStep() override { return oneStepReplace; }
    uint16_t replace(std::string_view from, std::string_view to, std::string_view backup) override {
        fileCall();
        std::string a = key(from), b = key(to);
        if (!oneStepReplace) return platform::doserr::INVALID_FUNCTION;
        if (failRename || !files.count(a)) return platform::doserr::ACCESS_DENIED;
        // The old contents must be copied before the next line overwrites them. No backup is made
        // when its name is empty or there is no target yet.
        if (!backup.empty() && files.count(b)) files[key(backup)] = files[b];
        files[b] = std::move(files[a]);
        files.erase(a);
        return 0;
    }
    platform::DosResult<uint16_t> createNew(std::string_view path) override {
        // Checked before create(), which would empty the existing file. A refusal here does not
        // count as a file call, while a success counts once, inside create().
        if (files.count(key(path))) return platform::DosResult<uint16_t>::failure(platform::doserr::FILE_EXISTS);
        return create(path);
    }
    std::optional<std::string> bufferedInput(uint8_t capacity) override {
        // The end of input is told apart from an empty line, which comes back as an empty string.
        if (consoleLines.empty()) return std::nullopt;
        std::string line = consoleLines.front();
        consoleLines.pop_front();
        // One byte of the capacity is kept for the carriage return, so a capacity of 5 leaves at
        // most 4 characters.
        if (line.size() > size_t{capacity} - 1) line.resize(size_t{capacity} - 1);
        // The typed line is echoed to standard output with its carriage return; the caller gets it
        // without one.
        emit(1, line + "\r");
        return line;
    }

    platform::DosResult<uint16_t> create(std::string_view path) override {
        fileCall();
        std::string k = key(path);
        if (failCreate.count(k)) return platform::DosResult<uint16_t>::failure(platform::doserr::ACCESS_DENIED);
        // Makes an empty file, or empties the one already there.
        files[k].clear();
        everCreated.insert(k);
        return {0, newHandle(k)};
    }
    platform::DosResult<uint16_t> open(std::string_view path, platform::OpenAccess) override {
        fileCall();
        std::string k = key(path);
        if (failOpen.count(k) || !files.count(k))
            return platform::DosResult<uint16_t>::failure(platform::doserr::FILE_NOT_FOUND);
        return {0, newHandle(k)};
    }
    uint16_t close(uint16_t handle) override {
        fileCall();
        auto it = handles_.find(handle);
        if (it == handles_.end()) return platform::doserr::INVALID_HANDLE;
        // The handle stays in the table after a failed close, so openHandles() still counts it.
        if (failClose.count(it->second.name)) return platform::doserr::ACCESS_DENIED;
        handles_.erase(it);
        return 0;
    }
    platform::DosResult<uint16_t> read(uint16_t handle, std::span<uint8_t> buffer) override {
        fileCall();
        auto it = handles_.find(handle);
        if (it == handles_.end() || failReads) return platform::DosResult<uint16_t>::failure(platform::doserr::READ_FAULT);
        auto fit = files.find(it->second.name);
        if (fit == files.end()) return platform::DosResult<uint16_t>::failure(platform::doserr::READ_FAULT);
        const Bytes& bytes = fit->second;
        size_t pos = it->second.pos;
        // At or past the end this gives 0 bytes and no error, which is how DOS reports the end of
        // a file. With 10 bytes, position 8 and room for 4, it gives 2.
        size_t n = pos >= bytes.size() ? 0 : std::min(buffer.size(), bytes.size() - pos);
        std::copy_n(bytes.begin() + static_cast<long>(pos), n, buffer.begin());
        it->second.pos += n;
        return {0, static_cast<uint16_t>(n)};
    }
    platform::DosResult<uint16_t> write(uint16_t handle, std::span<const uint8_t> data) override {
        fileCall();
        // The standard handles are not in handles_, so they are served first, and the write faults
        // below do not touch them.
        if (handle == 1 || handle == 2) {
            emit(handle, std::string(data.begin(), data.end()));
            return {0, static_cast<uint16_t>(data.size())};
        }
        auto it = handles_.find(handle);
        if (it == handles_.end()) return platform::DosResult<uint16_t>::failure(platform::doserr::INVALID_HANDLE);
        // Success with a count of 0 is what DOS gives on a full disk; a caller that looks only at
        // the error would miss it.
        if (zeroWrites) return {0, 0};
        Bytes& bytes = files[it->second.name];
        size_t pos = it->second.pos;
        size_t n = data.size();
        auto limit = writeLimit.find(it->second.name);
        if (limit != writeLimit.end()) {
            // The write is refused whole: no bytes are stored and the position stays.
            if (pos + n > limit->second) return platform::DosResult<uint16_t>::failure(platform::doserr::WRITE_FAULT);
        }
        // After a seek past the end, the gap is filled with zeros: 2 bytes written at position 6
        // of a 4-byte file make it 8 long, with bytes 4 and 5 zero.
        if (bytes.size() < pos + n) bytes.resize(pos + n);
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(pos));
        it->second.pos += n;
        return {0, static_cast<uint16_t>(n)};
    }
    uint16_t remove(std::string_view path) override {
        fileCall();
        std::string k = key(path);
        if (failRemove.count(k) || !files.count(k)) return platform::doserr::FILE_NOT_FOUND;
        files.erase(k);
        return 0;
    }
    platform::DosResult<uint32_t> seek(uint16_t handle, int32_t offset, platform::SeekFrom from) override {
        fileCall();
        auto it = handles_.find(handle);
        if (it == handles_.end()) return platform::DosResult<uint32_t>::failure(platform::doserr::INVALID_HANDLE);
        int64_t base = from == platform::SeekFrom::Start ? 0
                       : from == platform::SeekFrom::Current ? static_cast<int64_t>(it->second.pos)
                                                              : static_cast<int64_t>(files[it->second.name].size());
        int64_t target = base + offset;
        // A target before the start fails and leaves the position alone; one past the end is
        // accepted, and the file grows only when written.
        if (target < 0) return platform::DosResult<uint32_t>::failure(platform::doserr::INVALID_DATA);
        it->second.pos = static_cast<size_t>(target);
        return {0, static_cast<uint32_t>(target)};
    }
    uint16_t rename(std::string_view from, std::string_view to) override {
        fileCall();
        std::string a = key(from), b = key(to);
        // Unlike replace(), an existing target makes this fail.
        if (failRename || !files.count(a) || files.count(b)) return platform::doserr::ACCESS_DENIED;
        files[b] = std::move(files[a]);
        files.erase(a);
        // Handles find their bytes by name, so those open on the old name must follow it, or their
        // next read would fail.
        for (auto& [h, open] : handles_)
            if (open.name == a) open.name = b;
        return 0;
    }

private:
    // The stop asked for at a call runs the break handler there, as DOS does at a call.
    void fileCall() {
        // Compares the count before this call and then raises it, so stopAtCall 0 stops the very
        // first call.
        if (calls_++ != stopAtCall) return;
        stopAtCall = -1;
        // With no handler set, the run ends with code 130. If a handler returns, the file call
        // carries on as usual.
        if (!breakHandler) exit(130);
        auto handler = breakHandler;  // it may set another handler while it runs
        handler();
    }
    long calls_ = 0;
    // Two handles on one file share its bytes but have a position each.
    struct OpenFile {
        std::string name;
        size_t pos = 0;
    };
    uint16_t newHandle(const std::string& name) {
        // Numbers start at 5, above the standard handles 0 to 4 of DOS, and go up without reusing
        // closed ones, so a stale handle is not mistaken for a newer file.
        uint16_t h = nextHandle_++;
        handles_[h] = OpenFile{name, 0};
        return h;
    }
    void emit(uint16_t handle, std::string_view text) {
        (handle == 1 ? out : err) += text;
        // Keeps the order between the two streams, which out and err alone would lose.
        console += text;
    }
    std::map<uint16_t, OpenFile> handles_;
    uint16_t nextHandle_ = 5;
};

}  // namespace fake
