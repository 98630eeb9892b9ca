/*
 * Bytes gather in a 128-byte buffer and reach DOS through one path: handOver() calls flush(), then
 * commits if no error is pending. A full buffer, a line end, close() and the hold timer all lead
 * there. The first error stays in pending_ and turns later operations into no-ops until ioResult()
 * clears it. busy_ keeps the timer callback out while a write or close is using the buffer.
 */
#include "platform/textfile.h"

#include <exception>
#include <string>

namespace platform {

TextFile::~TextFile() = default;

void TextFile::assign(std::string name) {
    name_ = std::move(name);
}

void TextFile::append() {
    if (skip()) return;
    if (open_) close();
    auto h = dos_.open(name_, OpenAccess::ReadWrite);
    if (!h.ok()) {
        pending_ = h.error;
        return;
    }
    // A text file may end with Ctrl+Z; appending starts on top of it.
    auto end = dos_.seek(h.value, 0, SeekFrom::End);
    // An empty file has no last byte to look at. For a 10-byte file ending in 1Ah, the read leaves
    // the position at 10 and the seek back puts it at 9, so the next write replaces the mark.
    if (end.ok() && end.value > 0) {
        auto last = dos_.seek(h.value, -1, SeekFrom::End);
        uint8_t byte = 0;
        auto got = last.ok() ? dos_.read(h.value, std::span<uint8_t>(&byte, 1)) : DosResult<uint16_t>::failure(1);
        if (got.ok() && got.value == 1 && byte == 0x1A)
            dos_.seek(h.value, -1, SeekFrom::End);
        else
            dos_.seek(h.value, 0, SeekFrom::End);
    }
    handle_ = h.value;
    open_ = true;
    used_ = 0;
}

void TextFile::rewrite() {
    if (skip()) return;
    if (open_) close();
    auto h = dos_.create(name_);
    if (!h.ok()) {
        pending_ = h.error;
        return;
    }
    handle_ = h.value;
    open_ = true;
    used_ = 0;
}

void TextFile::flush() {
    holdTimer_.reset();
    if (used_ == 0) return;
    std::size_t want = used_;
    auto w = dos_.write(handle_, std::span<const uint8_t>(buffer_.data(), want));
    // Emptied before the result is checked, so bytes of a failed or short write are dropped, not
    // retried.
    used_ = 0;
    if (!w.ok())
        pending_ = w.error;
    else if (w.value != want)
        pending_ = IO_DISK_WRITE_ERROR;
}

void TextFile::handOver() {
    if (used_ == 0) return;
    flush();
    if (pending_ == 0) dos_.commit(handle_);
}

void TextFile::handOverLater() {
    holdTimer_ = dos_.callLater(HOLD_MS, [this] { onHeldLong(); });
}

void TextFile::onHeldLong() {
    // It comes between two DOS calls; when those are this file's own, the operation under way
    // hands the bytes over itself.
    if (busy_ || skip() || !open_) return;
    busy_ = true;
    handOver();
    busy_ = false;
}

void TextFile::writeByte(uint8_t ch) {
    if (skip()) return;
    if (!open_) {
        pending_ = IO_FILE_NOT_OPEN;
        return;
    }
    busy_ = true;
    // used_ is at most 127 here, because the 128th byte empties the buffer at once. The timer
    // starts at the first byte only, so later bytes do not extend the wait.
    buffer_[used_++] = ch;
    if (used_ == buffer_.size())
        handOver();
    else if (used_ == 1)
        handOverLater();
    busy_ = false;
}

void TextFile::writeLineEnd() {
    writeByte(0x0D);
    writeByte(0x0A);
    if (skip() || !open_) return;
    busy_ = true;
    handOver();
    busy_ = false;
}

void TextFile::close() {
    // With an error pending the file stays open; ask ioResult() first, then close.
    if (skip()) return;
    if (!open_) {
        pending_ = IO_FILE_NOT_OPEN;
        return;
    }
    busy_ = true;
    handOver();
    uint16_t e = dos_.close(handle_);
    open_ = false;
    busy_ = false;
    if (e != 0 && pending_ == 0) pending_ = e;
}

uint16_t TextFile::ioResult() {
    uint16_t r = pending_;
    pending_ = 0;
    return r;
}

[[noreturn]] void runtimeError(Dos& dos, uint16_t code) {
    std::string text = "Runtime error " + std::to_string(code) + " at 0000:0000.\r\n$";
    dos.printString(text);
    // Only the low byte survives: code 256 would exit as 0, though the text shows 256.
    dos.exit(uint8_t(code));
    std::terminate();  // exit() never returns; this only tells the compiler so
}

}  // namespace platform
