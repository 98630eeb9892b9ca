// The buffered file layer: slots, buffering, push-back, numbers and its failure codes.
#include <gtest/gtest.h>

#include "tests/librarian/support.h"

using namespace librarian;
using libtest::Bytes;

namespace {
// Tests a file layer that hands out numbered slots and moves bytes through a buffer between its
// caller and a fake platform. Each test builds a new Layer, so slots, files and console text never
// carry over from another test. The tests drive the layer through its calls, then check both the
// returned code and what reached the fake. Failures are switched on in the fake, often after a
// successful open or create, so that one chosen later step meets them.
struct Layer {
    fake::FakeDos dos;
    // Members are built in the order they are declared, so dos must stay above the layer
    // constructed on it.
    FileLayer files{dos};
    Layer() { files.fileInit(); }
};
}  // namespace

TEST(FileLayer, SlotsAreHandedOutFromTheFreeListAndRunOut) {
    Layer t;
    t.dos.put("A", "a");
    uint16_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(t.files.fileOpen(a, "A", true), 0);
    EXPECT_EQ(t.files.fileCreate(b, "B", true), 0);
    EXPECT_EQ(t.files.fileCreate(c, "C", true), 0);
    EXPECT_EQ((std::vector<uint16_t>{a, b, c}), (std::vector<uint16_t>{3, 4, 5}));
    EXPECT_EQ(t.files.fileCreate(d, "D", true), FE_NO_SLOT);
    // Running out of slots is found before the platform is asked, so the refused create leaves no
    // file behind.
    EXPECT_FALSE(t.dos.exists("D"));
    EXPECT_EQ(t.files.fileClose(b), 0);
    EXPECT_EQ(t.files.fileOpen(d, "A", true), 0);
    EXPECT_EQ(d, b);  // the slot freed last is the next one handed out
}

TEST(FileLayer, OpeningAMissingFileGivesTheSlotBack) {
    Layer t;
    uint16_t slot = 0;
    EXPECT_EQ(t.files.fileOpen(slot, "NONE", true), FE_OPEN);
    EXPECT_EQ(slot, 3);  // the caller's variable keeps the number
    // Three is the whole free list, as the first test shows, so the failed open has kept nothing.
    EXPECT_EQ(t.files.freeCount(), 3);
    uint16_t created = 0;
    t.dos.failCreate.insert("X");
    EXPECT_EQ(t.files.fileCreate(created, "X", true), FE_CREATE);
    EXPECT_EQ(t.files.freeCount(), 3);
}

TEST(FileLayer, ReadsAFileToItsEnd) {
    // The sizes sit around the 512-byte buffer: empty, one byte, exactly full, one byte over, and
    // 1500 = 2 * 512 + 476.
    for (size_t size : {size_t{0}, size_t{1}, size_t{512}, size_t{513}, size_t{1500}}) {
        SCOPED_TRACE(size);
        Layer t;
        Bytes content(size);
        // Seven is odd, so the low byte runs through all 256 values: i = 73 gives 511, stored as
        // 0xFF. No byte value may be taken for the end of the file.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7);
        t.dos.put("F", content);
        uint16_t slot = 0;
        ASSERT_EQ(t.files.fileOpen(slot, "F", true), 0);
        Bytes got;
        uint8_t byte;
        uint16_t e;
        while ((e = t.files.fileGetByte(slot, byte)) == 0) got.push_back(byte);
        EXPECT_EQ(e, FE_EOF);
        EXPECT_EQ(got, content);
    }
}

TEST(FileLayer, ReadFailureIsFeRead) {
    Layer t;
    t.dos.put("F", "abc");
    uint16_t slot = 0;
    ASSERT_EQ(t.files.fileOpen(slot, "F", true), 0);
    // Set after the open, so the failure meets the read that fills the buffer.
    t.dos.failReads = true;
    uint8_t byte;
    EXPECT_EQ(t.files.fileGetByte(slot, byte), FE_READ);
}

TEST(FileLayer, ConsoleLinesEndWithALineFeedAndEndOfInputIsEof) {
    Layer t;
    t.dos.consoleLines = {"ab", ""};
    std::string got;
    uint8_t byte;
    while (t.files.fileGetByte(STDIN_SLOT, byte) == 0) got += static_cast<char>(byte);
    EXPECT_EQ(got, "ab\n\n");
    // The loop stops on any nonzero code; this call shows that the code is end of input and that
    // asking again repeats it.
    EXPECT_EQ(t.files.fileGetByte(STDIN_SLOT, byte), FE_EOF);
    // the platform echoes the line and its carriage return; the layer adds the line feed
    EXPECT_EQ(t.dos.out, "ab\r\n\r\n");
}

TEST(FileLayer, PushBack) {
    Layer t;
    t.dos.put("F", "xy");
    uint16_t in = 0, out = 0;
    ASSERT_EQ(t.files.fileOpen(in, "F", true), 0);
    uint8_t byte = 0;
    EXPECT_EQ(t.files.fileUngetByte(in, 'q'), FE_NO_PUSHBACK);  // nothing taken yet
    ASSERT_EQ(t.files.fileGetByte(in, byte), 0);
    EXPECT_EQ(t.files.fileUngetByte(in, byte), 0);
    ASSERT_EQ(t.files.fileGetByte(in, byte), 0);
    EXPECT_EQ(byte, 'x');
    ASSERT_EQ(t.files.fileCreate(out, "G", true), 0);
    // Nothing has been taken from this slot either, so the code shows that direction is tested
    // before push-back room.
    EXPECT_EQ(t.files.fileUngetByte(out, 'x'), FE_NOT_INPUT);
}

TEST(FileLayer, SeekOnAReadingSlotDropsTheReadAhead) {
    Layer t;
    t.dos.put("F", "0123456789");
    uint16_t in = 0;
    ASSERT_EQ(t.files.fileOpen(in, "F", true), 0);
    uint8_t byte;
    ASSERT_EQ(t.files.fileGetByte(in, byte), 0);
    ASSERT_EQ(t.files.fileSeek(in, 7), 0);
    ASSERT_EQ(t.files.fileGetByte(in, byte), 0);
    // Had the read-ahead survived the seek, this byte would be '1'.
    EXPECT_EQ(byte, '7');
    EXPECT_EQ(t.files.fileSeek(in, -1), FE_SEEK);
}

TEST(FileLayer, WritesGoOutInWholeBuffersAndOnClose) {
    Layer t;
    uint16_t out = 0;
    ASSERT_EQ(t.files.fileCreate(out, "F", true), 0);
    Bytes data(700);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(t.files.fileWriteBlock(out, data.data(), 700), 0);
    // 700 = 512 + 188: one full buffer has gone out, and the other 188 bytes wait for the close.
    EXPECT_EQ(t.dos.file("F").size(), 512u);
    ASSERT_EQ(t.files.fileClose(out), 0);
    EXPECT_EQ(t.dos.file("F"), data);
}

TEST(FileLayer, WriteFailures) {
    {   // a failed flush inside close leaves the slot open
        Layer t;
        uint16_t out = 0;
        ASSERT_EQ(t.files.fileCreate(out, "F", true), 0);
        t.files.filePutByte(out, 1);
        // The byte is still only buffered, so its first write happens inside the close.
        t.dos.writeLimit["F"] = 0;
        EXPECT_EQ(t.files.fileClose(out), FE_WRITE);
        EXPECT_TRUE(t.files.isOpen(out));
    }
    {   // a platform write that takes no bytes at all is a failure, not an endless retry
        Layer t;
        uint16_t out = 0;
        ASSERT_EQ(t.files.fileCreate(out, "F", true), 0);
        t.dos.zeroWrites = true;
        // 600 bytes overfill one buffer, which forces a write within the block call itself.
        Bytes data(600, 1);
        EXPECT_EQ(t.files.fileWriteBlock(out, data.data(), 600), FE_WRITE);
        // The failure is reported again; a later flush must not turn lost output into success.
        EXPECT_EQ(t.files.fileFlush(out), FE_WRITE);
    }
    {   // a close the platform refuses
        Layer t;
        uint16_t out = 0;
        ASSERT_EQ(t.files.fileCreate(out, "F", true), 0);
        // Nothing is buffered here, so the refusal can't be confused with a failed flush.
        t.dos.failClose.insert("F");
        EXPECT_EQ(t.files.fileClose(out), FE_CLOSE);
        EXPECT_TRUE(t.files.isOpen(out));
    }
}

TEST(FileLayer, Numbers) {
    // INT32_MIN is the edge case: its magnitude, 2147483648, doesn't fit in int32_t. Hexadecimal
    // comes out in capitals without prefix or padding, as 512 = 2 * 256 gives "200".
    struct Case {
        int32_t value;
        unsigned radix;
        const char* text;
    } cases[] = {{0, 16, "0"}, {512, 16, "200"}, {-1, 10, "-1"}, {255, 16, "FF"}, {65535, 10, "65535"},
                 {INT32_MIN, 10, "-2147483648"}, {0x7FFFFFFF, 16, "7FFFFFFF"}};
    for (const Case& c : cases) {
        Layer t;
        t.files.filePutNumber(STDERR_SLOT, c.value, c.radix);
        t.files.fileFlush(STDERR_SLOT);
        EXPECT_EQ(t.dos.err, c.text);
    }
}
