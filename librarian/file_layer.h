// The librarian's buffered file layer: six slots, slot numbers instead of platform handles, and
// every failure as a small code. Slots 0-2 are the standard streams; files the librarian opens
// itself get slots 3-5.
//
// The layer works in units of 512 bytes: a file is read in fills of 512 bytes and written in
// pieces of 512 bytes, and every result (end of file, a failed read or write, push-back) comes
// where a 512-byte buffer would give it. A file slot still moves many pieces per platform call:
// it reads ahead up to 65024 bytes at a time, and a slot whose writer allows it puts its full
// pieces off (see fileWriteFailure and put_off_writes.h) and sends them together, in runs that
// end where the file's 32 KB blocks end (the host's page cache then takes them in whole large
// pages).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "librarian/dos_calls.h"
#include "librarian/put_off_writes.h"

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
inline constexpr uint16_t FILE_BUFFER_SIZE = 512;     // a fill read, a piece written
// A slot's buffer: what a reading slot reads ahead per platform call, and the 127 pieces a
// writing slot puts off before it sends them.
inline constexpr uint32_t FILE_TRANSFER_SIZE = 65024;
inline constexpr uint32_t FILE_WRITE_RUN = 32768;  // a write ends where a run of this many bytes of the file ends
inline constexpr uint16_t STDIN_SLOT = 0, STDOUT_SLOT = 1, STDERR_SLOT = 2;

// A slot's bytes are always put there (read or written) before they are taken, so its buffer
// is not cleared when it is made: only the parts a file uses are ever touched.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
};

struct FileSlot {
    uint16_t handle = 0;  // platform handle; while free, the next free slot
    uint8_t mode = 0;     // 'r' 'R' 'w' 'W', 0 when not open
    uint16_t count = 0;   // reading: bytes of the current fill not yet taken; writing: room left in the current piece
    uint32_t next = 0;    // position in buffer of the next byte to take or fill
    uint32_t fillStart = 0;  // where the current fill or piece starts in buffer
    uint32_t end = 0;        // reading: bytes of the file in buffer
    uint32_t bufferFrom = 0;  // reading: the file offset of buffer[0]
    uint64_t writtenTo = 0;   // writing: the file offset the next write goes to
    bool atEnd = false;       // reading: a read gave fewer bytes than asked, so the file ends there
    std::vector<uint8_t, UnclearedAllocator<uint8_t>> buffer;
    // Writing: how the slot's writer reports a failed write; none, and the slot's pieces go out
    // as they fill.
    const WriteFailure* failure = nullptr;
    // Writing: the full pieces put off, buffer[0, 512 * pieces.size()), in order.
    struct Piece {
        uint64_t order;
        const WriteFailure* failure;
    };
    std::vector<Piece> pieces;
    std::optional<FailedWrite> failed;  // a put-off piece that could not be written
};

class FileLayer : public PutOffSender {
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
    uint16_t fileGetWord(uint16_t slot, uint16_t& value) {
        uint8_t lo = 0, hi = 0;
        if (uint16_t e = fileGetByte(slot, lo)) return e;
        if (uint16_t e = fileGetByte(slot, hi)) return e;
        value = static_cast<uint16_t>(lo | (hi << 8));
        return 0;
    }
    uint16_t filePutWord(uint16_t slot, uint16_t value);
    uint16_t filePutString(uint16_t slot, std::string_view text);
    uint16_t filePutCounted(uint16_t slot, const uint8_t* counted);
    uint16_t filePutNumber(uint16_t slot, int32_t value, unsigned radix);
    uint16_t fileWriteBlock(uint16_t slot, const uint8_t* bytes, uint32_t n) {
        if (slot < SLOT_COUNT) {
            FileSlot& s = slots_[slot];
            if (n <= s.count && isWriting(s)) {  // within the current piece
                if (n != 0) std::memcpy(s.buffer.data() + s.next, bytes, n);
                s.next += n;
                s.count = static_cast<uint16_t>(s.count - n);
                return 0;
            }
        }
        return writeAcrossPieces(slot, bytes, n);
    }
    uint16_t fileReadBlock(uint16_t slot, uint8_t* bytes, uint32_t n);
    // Takes n bytes as fileReadBlock does (through the same fills), but only when they are in
    // what was read ahead with a fill's worth after them, so that no read can be needed: gives
    // where they lie in the slot's buffer (valid until the slot is next used), or none.
    const uint8_t* fileTakeBuffered(uint16_t slot, uint32_t n);
    // n zero bytes, as n filePutByte calls would write them.
    uint16_t fileWriteZeros(uint16_t slot, uint32_t n);

    // Where writes may be put off: without it (the default) every piece goes out as it fills.
    void setPutOff(PutOffWrites* putOff) { putOff_ = putOff; }
    // From now on the slot's full pieces may be put off, and one that fails later is reported
    // as `failure` says; none: they go out as they fill (those put off so far are sent first).
    // Gives the slot's failure before.
    const WriteFailure* fileWriteFailure(uint16_t slot, const WriteFailure* failure);
    // PutOffSender: the put-off pieces of every slot.
    std::optional<FailedWrite> sendPutOff(uint64_t before) override;

    // Why the last write that failed did ("the disk is full", or the DOS error in words).
    const std::string& lastWriteTrouble() const { return lastWriteTrouble_; }
    // The DOS error of the last fileOpen or fileCreate that failed on the platform's side (0: none yet).
    uint16_t lastOpenError() const { return lastOpenError_; }

    bool isOpen(uint16_t slot) const { return slot < SLOT_COUNT && slots_[slot].mode != 0; }
    const FileSlot& slot(uint16_t n) const { return slots_[n]; }
    uint16_t freeCount() const { return freeCount_; }

private:
    static bool isReading(const FileSlot& s) { return s.mode == 'r' || s.mode == 'R'; }
    static bool isWriting(const FileSlot& s) { return s.mode == 'w' || s.mode == 'W'; }
    uint16_t refillAndGet(uint16_t slot, uint8_t& byte);
    uint16_t drainAndPut(uint16_t slot, uint8_t byte);
    uint16_t writeAcrossPieces(uint16_t slot, const uint8_t* bytes, uint32_t n);
    uint16_t takeBytes(FileSlot& s, uint32_t n, uint8_t* copy);
    uint16_t startFill(FileSlot& s);
    uint16_t readAhead(FileSlot& s);
    uint16_t endPiece(FileSlot& s);
    void sendSlot(FileSlot& s);
    std::optional<FailedWrite> sendPieces(FileSlot& s, uint64_t before);
    void dropPieces(FileSlot& s, size_t n);
    uint16_t writeAll(FileSlot& s, const uint8_t* bytes, uint32_t n, uint32_t* written = nullptr);
    uint16_t takeSlot(uint16_t& slot);
    void giveBack(uint16_t slot);
    void startSlot(FileSlot& s, uint16_t handle, uint8_t mode);

    DosCalls& dos_;
    PutOffWrites* putOff_ = nullptr;
    std::array<FileSlot, SLOT_COUNT> slots_{};
    uint16_t freeHead_ = 0;
    uint16_t freeCount_ = 0;
    uint16_t lastOpenError_ = 0;
    std::string lastWriteTrouble_;
};

}  // namespace librarian
