// The buffered text file with an I/O result, as the station's log uses it: a 128-byte buffer,
// errors kept pending until ioResult() is asked, and operations skipped while one is pending.
// What it holds goes to the file when the buffer is full, at every line end and about a second
// after the first byte it holds, each time with a commit (DOS 68h), so that a file written a
// little at a time (a log fed at 50 baud) is on the disk within a second or two, not after 128
// bytes: a crash or a power cut loses at most that.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos.h"

namespace platform {

// I/O error numbers beyond the DOS codes.
inline constexpr uint16_t IO_DISK_WRITE_ERROR = 101;  // the disk took fewer bytes than written
inline constexpr uint16_t IO_FILE_NOT_OPEN = 103;
inline constexpr uint16_t IO_NOT_OPEN_FOR_OUTPUT = 105;

class TextFile {
public:
    explicit TextFile(Dos& dos) : dos_(dos) {}
    ~TextFile();  // does not close: an unclosed file loses what its buffer holds, as on DOS

    void assign(std::string name);
    void append();    // opens the existing file for writing at its end (a final Ctrl+Z is overwritten)
    void rewrite();   // creates the file, emptying an existing one
    void writeByte(uint8_t ch);
    void writeLineEnd();  // 0Dh 0Ah
    void close();
    // The result of the last operations, 0 when all went well; asking clears it.
    uint16_t ioResult();

private:
    static constexpr uint32_t HOLD_MS = 1000;  // the longest a byte waits in the buffer

    void flush();
    void handOver();       // flush, then commit
    void handOverLater();  // at the first byte held
    void onHeldLong();
    bool skip() const { return pending_ != 0; }

    Dos& dos_;
    std::string name_;
    uint16_t handle_ = 0;
    bool open_ = false;
    uint16_t pending_ = 0;
    std::array<uint8_t, 128> buffer_{};
    std::size_t used_ = 0;
    std::shared_ptr<void> holdTimer_;  // set while bytes are held
    bool busy_ = false;                // one of the operations above is running
};

// The run-time error exit: prints "Runtime error N at 0000:0000." on the console and ends the
// program with exit code N (low byte), as the compiler's run-time library does.
[[noreturn]] void runtimeError(Dos& dos, uint16_t code);

}  // namespace platform
