#include "librarian/file_layer.h"

#include <algorithm>

namespace librarian {

void FileLayer::fileInit() {
    for (auto& s : slots_) s = FileSlot{};
    slots_[0].handle = platform::STDIN;
    slots_[0].mode = 'r';
    slots_[0].count = 0;
    for (uint16_t n : {uint16_t{1}, uint16_t{2}}) {
        slots_[n].handle = n;
        slots_[n].mode = 'w';
        slots_[n].count = FILE_BUFFER_SIZE;
        slots_[n].next = 0;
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
    slots_[slot].mode = 0;
    slots_[slot].handle = freeHead_;
    freeHead_ = slot;
    ++freeCount_;
}

uint16_t FileLayer::fileOpen(uint16_t& slot, std::string_view name, bool raw) {
    if (uint16_t e = takeSlot(slot)) return e;
    auto r = dos_.open(name, platform::OpenAccess::Read);
    if (!r.ok()) {
        giveBack(slot);  // the caller's variable keeps the number
        return FE_OPEN;
    }
    FileSlot& s = slots_[slot];
    s.handle = r.value;
    s.mode = raw ? 'R' : 'r';
    s.count = 0;
    s.next = 0;
    return 0;
}

uint16_t FileLayer::fileCreate(uint16_t& slot, std::string_view name, bool raw) {
    if (uint16_t e = takeSlot(slot)) return e;
    auto r = dos_.create(name);
    if (!r.ok()) {
        giveBack(slot);
        return FE_CREATE;
    }
    FileSlot& s = slots_[slot];
    s.handle = r.value;
    s.mode = raw ? 'W' : 'w';
    s.count = FILE_BUFFER_SIZE;
    s.next = 0;
    return 0;
}

uint16_t FileLayer::fileClose(uint16_t slot) {
    if (!isOpen(slot)) return FE_CLOSE;
    if (uint16_t e = fileFlush(slot)) return e;
    if (dos_.close(slots_[slot].handle) != 0) return FE_CLOSE;
    giveBack(slot);
    return 0;
}

// Writes all n bytes, repeating after partial writes. A write that takes no byte at all
// counts as a failure, so a full disk cannot make this loop forever.
uint16_t FileLayer::writeAll(uint16_t handle, const uint8_t* bytes, uint16_t n) {
    while (n != 0) {
        auto r = dos_.write(handle, std::span<const uint8_t>(bytes, n));
        if (!r.ok() || r.value == 0 || r.value > n) return FE_WRITE;
        bytes += r.value;
        n = static_cast<uint16_t>(n - r.value);
    }
    return 0;
}

uint16_t FileLayer::fileFlush(uint16_t slot) {
    if (slot >= SLOT_COUNT) return FE_WRITE;
    FileSlot& s = slots_[slot];
    if (isWriting(s)) {
        uint16_t pending = static_cast<uint16_t>(FILE_BUFFER_SIZE - s.count);
        if (uint16_t e = writeAll(s.handle, s.buffer.data(), pending)) return e;
        s.count = FILE_BUFFER_SIZE;
        s.next = 0;
    } else {
        s.count = 0;
    }
    return 0;
}

uint16_t FileLayer::fileSeek(uint16_t slot, int32_t position) {
    if (!isOpen(slot)) return FE_SEEK;
    if (uint16_t e = fileFlush(slot)) return e;
    auto r = dos_.seek(slots_[slot].handle, position, platform::SeekFrom::Start);
    if (!r.ok() || position < 0 || r.value != static_cast<uint32_t>(position)) return FE_SEEK;
    return 0;
}

uint16_t FileLayer::refillAndGet(uint16_t slot, uint8_t& byte) {
    if (slot >= SLOT_COUNT) return FE_READ;
    FileSlot& s = slots_[slot];
    if (!isReading(s)) return FE_READ;
    if (s.handle == platform::STDIN) {
        auto line = dos_.bufferedInput(254);
        if (!line) return FE_EOF;  // a host console whose input has ended
        const uint8_t lf = 0x0A;
        dos_.write(platform::STDOUT, std::span<const uint8_t>(&lf, 1));
        size_t n = std::min<size_t>(line->size(), 253);
        std::copy_n(line->begin(), n, s.buffer.begin());
        s.buffer[n] = lf;
        s.next = 0;
        s.count = static_cast<uint16_t>(n + 1);
    } else {
        auto r = dos_.read(s.handle, std::span<uint8_t>(s.buffer.data(), s.buffer.size()));
        if (!r.ok() || r.value > FILE_BUFFER_SIZE) return FE_READ;
        if (r.value == 0) return FE_EOF;
        s.next = 0;
        s.count = r.value;
    }
    --s.count;
    byte = s.buffer[s.next++];
    return 0;
}

uint16_t FileLayer::drainAndPut(uint16_t slot, uint8_t byte) {
    if (slot >= SLOT_COUNT) return FE_WRITE;
    FileSlot& s = slots_[slot];
    if (!isWriting(s)) return FE_WRITE;
    if (uint16_t e = writeAll(s.handle, s.buffer.data(), FILE_BUFFER_SIZE)) return e;
    s.count = FILE_BUFFER_SIZE - 1;
    s.next = 1;
    s.buffer[0] = byte;
    return 0;
}

uint16_t FileLayer::fileUngetByte(uint16_t slot, uint8_t byte) {
    if (slot >= SLOT_COUNT || !isReading(slots_[slot])) return FE_NOT_INPUT;
    FileSlot& s = slots_[slot];
    if (s.next == 0) return FE_NO_PUSHBACK;
    s.buffer[--s.next] = byte;
    ++s.count;
    return 0;
}

uint16_t FileLayer::fileGetWord(uint16_t slot, uint16_t& value) {
    uint8_t lo = 0, hi = 0;
    if (uint16_t e = fileGetByte(slot, lo)) return e;
    if (uint16_t e = fileGetByte(slot, hi)) return e;
    value = static_cast<uint16_t>(lo | (hi << 8));
    return 0;
}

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

uint16_t FileLayer::fileWriteBlock(uint16_t slot, const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (uint16_t e = filePutByte(slot, bytes[i])) return e;
    return 0;
}

uint16_t FileLayer::fileReadBlock(uint16_t slot, uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (uint16_t e = fileGetByte(slot, bytes[i])) return e;
    return 0;
}

}  // namespace librarian
