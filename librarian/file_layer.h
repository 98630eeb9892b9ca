// The librarian's buffered file layer: six slots with a 512-byte buffer each, slot numbers
// instead of platform handles, and every failure as a small code. Slots 0-2 are the standard
// streams; files the librarian opens itself get slots 3-5.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "librarian/dos_calls.h"

namespace librarian {

inline constexpr uint16_t FE_EOF = 1;
inline constexpr uint16_t FE_NO_SLOT = 2;
inline constexpr uint16_t FE_CREATE = 3;
inline constexpr uint16_t FE_OPEN = 4;
inline constexpr uint16_t FE_NOT_INPUT = 6;
inline constexpr uint16_t FE_READ = 8;
inline constexpr uint16_t FE_WRITE = 9;
inline constexpr uint16_t FE_CLOSE = 10;
inline constexpr uint16_t FE_SEEK = 11;
inline constexpr uint16_t FE_NO_PUSHBACK = 12;

inline constexpr uint16_t SLOT_COUNT = 6;
inline constexpr uint16_t FILE_BUFFER_SIZE = 512;
inline constexpr uint16_t STDIN_SLOT = 0, STDOUT_SLOT = 1, STDERR_SLOT = 2;

struct FileSlot {
    uint16_t handle = 0;  // platform handle; while free, the next free slot
    uint8_t mode = 0;     // 'r' 'R' 'w' 'W', 0 when not open
    uint16_t count = 0;   // reading: bytes not yet taken; writing: free room
    uint16_t next = 0;    // position in buffer of the next byte to take or fill
    std::array<uint8_t, FILE_BUFFER_SIZE> buffer{};
};

class FileLayer {
public:
    explicit FileLayer(DosCalls& dos) : dos_(dos) {}

    void fileInit();
    uint16_t fileOpen(uint16_t& slot, std::string_view name, bool raw);
    uint16_t fileCreate(uint16_t& slot, std::string_view name, bool raw);
    uint16_t fileClose(uint16_t slot);
    uint16_t fileFlush(uint16_t slot);
    uint16_t fileSeek(uint16_t slot, int32_t position);

    uint16_t fileGetByte(uint16_t slot, uint8_t& byte) {
        FileSlot& s = slots_[slot];
        if (s.count != 0 && isReading(s)) {
            --s.count;
            byte = s.buffer[s.next++];
            return 0;
        }
        return refillAndGet(slot, byte);
    }
    uint16_t filePutByte(uint16_t slot, uint8_t byte) {
        FileSlot& s = slots_[slot];
        if (s.count != 0 && isWriting(s)) {
            --s.count;
            s.buffer[s.next++] = byte;
            return 0;
        }
        return drainAndPut(slot, byte);
    }

    uint16_t fileUngetByte(uint16_t slot, uint8_t byte);
    uint16_t fileGetWord(uint16_t slot, uint16_t& value);
    uint16_t filePutWord(uint16_t slot, uint16_t value);
    uint16_t filePutString(uint16_t slot, std::string_view text);
    uint16_t filePutCounted(uint16_t slot, const uint8_t* counted);
    uint16_t filePutNumber(uint16_t slot, int32_t value, unsigned radix);
    uint16_t fileWriteBlock(uint16_t slot, const uint8_t* bytes, uint32_t n);
    uint16_t fileReadBlock(uint16_t slot, uint8_t* bytes, uint32_t n);

    bool isOpen(uint16_t slot) const { return slot < SLOT_COUNT && slots_[slot].mode != 0; }
    const FileSlot& slot(uint16_t n) const { return slots_[n]; }
    uint16_t freeCount() const { return freeCount_; }

private:
    static bool isReading(const FileSlot& s) { return s.mode == 'r' || s.mode == 'R'; }
    static bool isWriting(const FileSlot& s) { return s.mode == 'w' || s.mode == 'W'; }
    uint16_t refillAndGet(uint16_t slot, uint8_t& byte);
    uint16_t drainAndPut(uint16_t slot, uint8_t byte);
    uint16_t writeAll(uint16_t handle, const uint8_t* bytes, uint16_t n);
    uint16_t takeSlot(uint16_t& slot);
    void giveBack(uint16_t slot);

    DosCalls& dos_;
    std::array<FileSlot, SLOT_COUNT> slots_{};
    uint16_t freeHead_ = 0;
    uint16_t freeCount_ = 0;
};

}  // namespace librarian
