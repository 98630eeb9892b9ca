#include "librarian/file_layer.h"

#include <algorithm>

#include "librarian/texts.h"
#include <cstring>

namespace librarian {

namespace {
bool isConsole(uint16_t slot) { return slot < 3; }
}  // namespace

void FileLayer::fileInit() {
    for (auto& s : slots_) s = FileSlot{};
    slots_[0].handle = platform::STDIN;
    slots_[0].mode = 'r';
    slots_[0].count = 0;
    slots_[0].buffer.resize(FILE_BUFFER_SIZE);
    for (uint16_t n : {uint16_t{1}, uint16_t{2}}) {
        slots_[n].handle = n;
        slots_[n].mode = 'w';
        slots_[n].count = FILE_BUFFER_SIZE;
        slots_[n].next = 0;
        slots_[n].buffer.resize(FILE_BUFFER_SIZE);
    }
    for (uint16_t n = 3; n < SLOT_COUNT; ++n) slots_[n].handle = n + 1;  // free-list links
    freeHead_ = 3;
    freeCount_ = 3;
}

uint16_t FileLayer::takeSlot(uint16_t& slot) {
    if (freeCount_ == 0) return FE_NO_SLOT;
    slot = freeHead_;
    freeHead_ = slots_[slot].handle;
    --freeCount_;
    return 0;
}

void FileLayer::giveBack(uint16_t slot) {
    FileSlot& s = slots_[slot];
    s.mode = 0;
    s.failure = nullptr;
    s.pieces.clear();
    s.failed.reset();
    s.handle = freeHead_;
    freeHead_ = slot;
    ++freeCount_;
}

void FileLayer::startSlot(FileSlot& s, uint16_t handle, uint8_t mode) {
    s.handle = handle;
    s.mode = mode;
    s.count = isWriting(s) ? FILE_BUFFER_SIZE : 0;
    s.next = s.fillStart = s.end = s.bufferFrom = 0;
    s.writtenTo = 0;
    s.atEnd = false;
    s.buffer.resize(FILE_TRANSFER_SIZE);
}

uint16_t FileLayer::fileOpen(uint16_t& slot, std::string_view name, bool raw) {
    if (uint16_t e = takeSlot(slot)) return e;
    auto r = dos_.open(name, platform::OpenAccess::Read);
    if (!r.ok()) {
        giveBack(slot);  // the caller's variable keeps the number
        lastOpenError_ = r.error;
        return FE_OPEN;
    }
    startSlot(slots_[slot], r.value, raw ? 'R' : 'r');
    return 0;
}

uint16_t FileLayer::fileCreate(uint16_t& slot, std::string_view name, bool raw) {
    // A file that appears is seen: what was put off goes out first.
    if (putOff_ != nullptr) putOff_->sendAll();
    if (uint16_t e = takeSlot(slot)) return e;
    auto r = dos_.create(name);
    if (!r.ok()) {
        giveBack(slot);
        lastOpenError_ = r.error;
        return FE_CREATE;
    }
    startSlot(slots_[slot], r.value, raw ? 'W' : 'w');
    return 0;
}

uint16_t FileLayer::fileClose(uint16_t slot) {
    if (!isOpen(slot)) return FE_CLOSE;
    // A written file that is closed is complete, and the fatal path leaves it be: what was put
    // off (by any writer) goes out first.
    if (putOff_ != nullptr && isWriting(slots_[slot])) putOff_->sendAll();
    if (uint16_t e = fileFlush(slot)) return e;
    if (dos_.close(slots_[slot].handle) != 0) return FE_CLOSE;
    giveBack(slot);
    return 0;
}

// Writes all n bytes, repeating after partial writes, each write ending at the end of a run of
// FILE_WRITE_RUN bytes of the file or before. A write that takes no byte at all counts as a
// failure, so a full disk cannot make this loop forever.
uint16_t FileLayer::writeAll(FileSlot& s, const uint8_t* bytes, uint32_t n, uint32_t* written) {
    uint32_t done = 0;
    while (done < n) {
        const uint32_t runLeft = FILE_WRITE_RUN - static_cast<uint32_t>(s.writtenTo % FILE_WRITE_RUN);
        uint32_t size = std::min<uint32_t>(n - done, runLeft);
        auto r = dos_.write(s.handle, std::span<const uint8_t>(bytes + done, size));
        if (!r.ok() || r.value == 0 || r.value > size) {
            if (written != nullptr) *written = done;
            // DOS says a full disk by a count short of what was asked, any other trouble by an error.
            lastWriteTrouble_ = r.ok() ? std::string("the disk is full") : dosErrorText(r.error);
            return FE_WRITE;
        }
        done += r.value;
        s.writtenTo += r.value;
    }
    if (written != nullptr) *written = done;
    return 0;
}

// --- writing ---

const WriteFailure* FileLayer::fileWriteFailure(uint16_t slot, const WriteFailure* failure) {
    FileSlot& s = slots_[slot];
    const WriteFailure* before = s.failure;
    if (putOff_ == nullptr || isConsole(slot) || !isWriting(s)) return before;
    if (failure == nullptr) sendSlot(s);  // from now on the pieces go out as they fill
    s.failure = failure;
    return before;
}

// The current piece is full. It goes out now, or it is put off; a full buffer of put-off pieces
// goes out together.
uint16_t FileLayer::endPiece(FileSlot& s) {
    if (s.failed) return FE_WRITE;  // a put-off piece could not be written: nothing more goes out
    if (s.failure == nullptr) {
        if (uint16_t e = writeAll(s, s.buffer.data() + s.fillStart, FILE_BUFFER_SIZE)) return e;
        s.next = s.fillStart;
    } else {
        s.pieces.push_back({putOff_->nextOrder(), s.failure});
        s.fillStart = s.next;
        if (s.next + FILE_BUFFER_SIZE > s.buffer.size()) sendSlot(s);
        if (s.failed) return FE_WRITE;  // (while a failure is being reported)
    }
    s.count = FILE_BUFFER_SIZE;
    return 0;
}

// Sends the slot's put-off pieces; a failure is reported as its writer reports it.
void FileLayer::sendSlot(FileSlot& s) {
    if (s.pieces.empty()) return;
    if (!s.failed) s.failed = sendPieces(s, UINT64_MAX);
    if (s.failed) putOff_->sendAll();  // reports the first failure of all that was put off
}

// Sends the pieces made before the write of that order. When a piece cannot be written, the
// pieces before it are written one by one, as they would have been, and it is the failure.
std::optional<FailedWrite> FileLayer::sendPieces(FileSlot& s, uint64_t before) {
    size_t n = 0;
    while (n < s.pieces.size() && s.pieces[n].order < before) ++n;
    if (n == 0) return std::nullopt;
    uint32_t bytes = static_cast<uint32_t>(n) * FILE_BUFFER_SIZE, written = 0;
    if (writeAll(s, s.buffer.data(), bytes, &written) != 0) {
        for (size_t i = written / FILE_BUFFER_SIZE; i < n; ++i) {
            uint32_t from = std::max<uint32_t>(written, static_cast<uint32_t>(i) * FILE_BUFFER_SIZE);
            uint32_t to = static_cast<uint32_t>(i + 1) * FILE_BUFFER_SIZE;
            if (writeAll(s, s.buffer.data() + from, to - from) != 0) {
                dropPieces(s, i);
                return FailedWrite{s.pieces.front().order, s.pieces.front().failure, FE_WRITE, lastWriteTrouble_};
            }
            written = to;
        }
    }
    dropPieces(s, n);
    return std::nullopt;
}

// The first n pieces are written: what follows them moves to the buffer's start.
void FileLayer::dropPieces(FileSlot& s, size_t n) {
    if (n == 0) return;
    uint32_t bytes = static_cast<uint32_t>(n) * FILE_BUFFER_SIZE;
    std::memmove(s.buffer.data(), s.buffer.data() + bytes, s.next - bytes);
    s.next -= bytes;
    s.fillStart -= bytes;
    s.pieces.erase(s.pieces.begin(), s.pieces.begin() + static_cast<long>(n));
}

std::optional<FailedWrite> FileLayer::sendPutOff(uint64_t before) {
    std::optional<FailedWrite> first;
    for (uint16_t n = 3; n < SLOT_COUNT; ++n) {
        FileSlot& s = slots_[n];
        if (!isWriting(s) || s.pieces.empty()) continue;
        if (!s.failed) s.failed = sendPieces(s, first ? std::min(before, first->order) : before);
        if (s.failed && (!first || s.failed->order < first->order)) first = s.failed;
    }
    return first;
}

uint16_t FileLayer::fileFlush(uint16_t slot) {
    if (slot >= SLOT_COUNT) return FE_WRITE;
    FileSlot& s = slots_[slot];
    if (isWriting(s)) {
        sendSlot(s);
        if (s.failed) return FE_WRITE;  // a put-off piece could not be written: nothing more goes out
        uint32_t pending = s.next - s.fillStart;
        if (uint16_t e = writeAll(s, s.buffer.data() + s.fillStart, pending)) return e;
        s.count = FILE_BUFFER_SIZE;
        s.next = s.fillStart;
    } else if (isReading(s)) {
        // the rest of the fill is thrown away: the next byte comes from after it
        s.next += s.count;
        s.count = 0;
    } else {
        s.count = 0;
    }
    return 0;
}

uint16_t FileLayer::drainAndPut(uint16_t slot, uint8_t byte) {
    if (slot >= SLOT_COUNT) return FE_WRITE;
    FileSlot& s = slots_[slot];
    if (!isWriting(s)) return FE_WRITE;
    if (uint16_t e = endPiece(s)) return e;
    --s.count;
    s.buffer[s.next++] = byte;
    return 0;
}

uint16_t FileLayer::writeAcrossPieces(uint16_t slot, const uint8_t* bytes, uint32_t n) {
    if (n == 0) return 0;
    if (slot >= SLOT_COUNT || !isWriting(slots_[slot])) return FE_WRITE;
    FileSlot& s = slots_[slot];
    for (;;) {
        uint32_t k = std::min<uint32_t>(n, s.count);
        std::memcpy(s.buffer.data() + s.next, bytes, k);
        s.next += k;
        s.count = static_cast<uint16_t>(s.count - k);
        bytes += k;
        n -= k;
        if (n == 0) return 0;
        if (uint16_t e = endPiece(s)) return e;
    }
}

uint16_t FileLayer::fileWriteZeros(uint16_t slot, uint32_t n) {
    static constexpr std::array<uint8_t, FILE_BUFFER_SIZE> ZEROS{};
    while (n != 0) {
        uint32_t k = std::min<uint32_t>(n, FILE_BUFFER_SIZE);
        if (uint16_t e = fileWriteBlock(slot, ZEROS.data(), k)) return e;
        n -= k;
    }
    return 0;
}

// --- reading ---

uint16_t FileLayer::fileSeek(uint16_t slot, int32_t position) {
    if (!isOpen(slot)) return FE_SEEK;
    if (uint16_t e = fileFlush(slot)) return e;
    FileSlot& s = slots_[slot];
    // A place in what was read ahead is reached without the platform.
    if (isReading(s) && !isConsole(slot) && position >= 0 && static_cast<uint32_t>(position) >= s.bufferFrom &&
        static_cast<uint32_t>(position) - s.bufferFrom <= s.end) {
        s.next = s.fillStart = static_cast<uint32_t>(position) - s.bufferFrom;
        return 0;
    }
    auto r = dos_.seek(s.handle, position, platform::SeekFrom::Start);
    if (!r.ok() || position < 0 || r.value != static_cast<uint32_t>(position)) return FE_SEEK;
    if (isReading(s)) {
        s.bufferFrom = static_cast<uint32_t>(position);
        s.next = s.fillStart = s.end = 0;
        s.atEnd = false;
    } else {
        s.writtenTo = static_cast<uint32_t>(position);
    }
    return 0;
}

// Reads more of the file after what the buffer holds, keeping the bytes not yet taken.
uint16_t FileLayer::readAhead(FileSlot& s) {
    if (s.next > 0) {
        std::memmove(s.buffer.data(), s.buffer.data() + s.next, s.end - s.next);
        s.bufferFrom += s.next;
        s.end -= s.next;
        s.next = s.fillStart = 0;
    }
    if (s.atEnd) return 0;
    uint32_t room = static_cast<uint32_t>(s.buffer.size()) - s.end;
    auto r = dos_.read(s.handle, std::span<uint8_t>(s.buffer.data() + s.end, room));
    if (!r.ok() || r.value > room) {
        // A 512-byte buffer would have asked only for the rest of its fill: so does the retry,
        // and a part of the file further on that cannot be read fails only when it is reached.
        room = FILE_BUFFER_SIZE - s.end;
        r = dos_.read(s.handle, std::span<uint8_t>(s.buffer.data() + s.end, room));
        if (!r.ok() || r.value > room) return FE_READ;
    }
    s.end += r.value;
    s.atEnd = r.value < room;
    return 0;
}

// Starts the next fill of a reading slot: at most 512 bytes, as one platform read of a 512-byte
// buffer would give them.
uint16_t FileLayer::startFill(FileSlot& s) {
    if (s.handle == platform::STDIN) {
        auto line = dos_.bufferedInput(254);
        if (!line) return FE_EOF;  // a host console whose input has ended
        const uint8_t lf = 0x0A;
        dos_.write(platform::STDOUT, std::span<const uint8_t>(&lf, 1));
        size_t n = std::min<size_t>(line->size(), 253);
        std::copy_n(line->begin(), n, s.buffer.begin());
        s.buffer[n] = lf;
        s.next = s.fillStart = 0;
        s.count = static_cast<uint16_t>(n + 1);
        return 0;
    }
    if (s.end - s.next < FILE_BUFFER_SIZE)
        if (uint16_t e = readAhead(s)) return e;
    uint32_t available = s.end - s.next;
    if (available == 0) return FE_EOF;
    s.fillStart = s.next;
    s.count = static_cast<uint16_t>(std::min<uint32_t>(available, FILE_BUFFER_SIZE));
    return 0;
}

uint16_t FileLayer::refillAndGet(uint16_t slot, uint8_t& byte) {
    if (slot >= SLOT_COUNT) return FE_READ;
    FileSlot& s = slots_[slot];
    if (!isReading(s)) return FE_READ;
    if (uint16_t e = startFill(s)) return e;
    --s.count;
    byte = s.buffer[s.next++];
    return 0;
}

// Takes n bytes through the slot's fills, copying them to `copy` unless it is null.
uint16_t FileLayer::takeBytes(FileSlot& s, uint32_t n, uint8_t* copy) {
    while (n != 0) {
        if (s.count == 0)
            if (uint16_t e = startFill(s)) return e;
        uint32_t k = std::min<uint32_t>(n, s.count);
        if (copy != nullptr) {
            std::memcpy(copy, s.buffer.data() + s.next, k);
            copy += k;
        }
        s.next += k;
        s.count = static_cast<uint16_t>(s.count - k);
        n -= k;
    }
    return 0;
}

uint16_t FileLayer::fileReadBlock(uint16_t slot, uint8_t* bytes, uint32_t n) {
    if (n == 0) return 0;
    if (slot >= SLOT_COUNT || !isReading(slots_[slot])) return FE_READ;
    return takeBytes(slots_[slot], n, bytes);
}

const uint8_t* FileLayer::fileTakeBuffered(uint16_t slot, uint32_t n) {
    if (slot >= SLOT_COUNT || !isReading(slots_[slot]) || slots_[slot].handle == platform::STDIN) return nullptr;
    FileSlot& s = slots_[slot];
    if (s.end - s.next < n + FILE_BUFFER_SIZE) return nullptr;
    const uint8_t* bytes = s.buffer.data() + s.next;
    takeBytes(s, n, nullptr);  // reads nothing, so cannot fail: more than a fill's worth is read ahead
    return bytes;
}

uint16_t FileLayer::fileUngetByte(uint16_t slot, uint8_t byte) {
    if (slot >= SLOT_COUNT || !isReading(slots_[slot])) return FE_NOT_INPUT;
    FileSlot& s = slots_[slot];
    if (s.next == s.fillStart) return FE_NO_PUSHBACK;  // no byte of the current fill taken
    s.buffer[--s.next] = byte;
    ++s.count;
    return 0;
}

// --- built on the byte operations ---

uint16_t FileLayer::filePutWord(uint16_t slot, uint16_t value) {
    if (uint16_t e = filePutByte(slot, static_cast<uint8_t>(value & 0xFF))) return e;
    return filePutByte(slot, static_cast<uint8_t>(value >> 8));
}

uint16_t FileLayer::filePutString(uint16_t slot, std::string_view text) {
    for (char c : text)
        if (uint16_t e = filePutByte(slot, static_cast<uint8_t>(c))) return e;
    return 0;
}

uint16_t FileLayer::filePutCounted(uint16_t slot, const uint8_t* counted) {
    return fileWriteBlock(slot, counted + 1, counted[0]);
}

uint16_t FileLayer::filePutNumber(uint16_t slot, int32_t value, unsigned radix) {
    if (radix < 2 || radix > 36) radix = 10;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        if (uint16_t e = filePutByte(slot, '-')) return e;
        magnitude = 0u - magnitude;
    }
    char digits[33];
    int n = 0;
    do {
        unsigned d = magnitude % radix;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        magnitude /= radix;
    } while (magnitude != 0);
    while (n > 0)
        if (uint16_t e = filePutByte(slot, static_cast<uint8_t>(digits[--n]))) return e;
    return 0;
}

}  // namespace librarian
