// Writes put off: they reach the files when they are sent, and a failure found then is the one a
// 512-byte buffer written at once would have met first, reported the way the writer of that
// buffer reports it.
#include <gtest/gtest.h>

#include "tests/librarian/support.h"

using namespace librarian;
using libtest::Bytes;

namespace {

struct PutOff {
    fake::FakeDos dos;
    fake::RecordingReporter report;
    PutOffWrites putOff{report};
    fake::NoFilesInUse noFiles;
    FileLayer files{dos};
    VmStore vm{dos, report, noFiles};
    PutOff() {
        files.fileInit();
        vm.vmInit();
        files.setPutOff(&putOff);
        vm.setPutOff(&putOff);
        putOff.addSender(vm);
        putOff.addSender(files);
    }
    uint16_t create(const char* name, const WriteFailure* failure) {
        uint16_t slot = 0;
        EXPECT_EQ(files.fileCreate(slot, name, true), 0);
        files.fileWriteFailure(slot, failure);
        return slot;
    }
    void write(uint16_t slot, size_t n, uint8_t byte) {
        Bytes bytes(n, byte);
        ASSERT_EQ(files.fileWriteBlock(slot, bytes.data(), static_cast<uint32_t>(n)), 0);
    }
    // Sends what was put off; gives the exit code of the fatal error that follows (-1: none).
    int sendAll() {
        try {
            putOff.sendAll();
        } catch (const fake::Exit& e) {
            return e.code;
        }
        return -1;
    }
};

const WriteFailure FIRST{"first writer's line\r\n", "first writer failed"};
const WriteFailure SECOND{"", "second writer failed"};

}  // namespace

TEST(PutOffWrites, AFailedPieceIsReportedByTheWriterThatFilledItAfterThePiecesBeforeIt) {
    PutOff t;
    uint16_t a = t.create("A", &FIRST);
    t.write(a, 3 * 512 + 100, 1);
    EXPECT_EQ(t.dos.file("A").size(), 0u);  // put off
    t.files.fileWriteFailure(a, &SECOND);
    t.write(a, 2 * 512, 2);  // the fourth piece fills now, under the second writer
    t.dos.writeLimit["A"] = 3 * 512 + 10;
    EXPECT_EQ(t.sendAll(), FE_WRITE);
    EXPECT_EQ(t.report.fatalMessage, "second writer failed");
    EXPECT_EQ(t.report.messages, "");
    EXPECT_EQ(t.dos.file("A"), Bytes(3 * 512, 1));  // the pieces before it are in the file
}

TEST(PutOffWrites, PutOffPiecesGoOutWhenSentAndTheRestOnClose) {
    PutOff t;
    uint16_t a = t.create("A", &FIRST);
    t.write(a, 1300, 7);
    EXPECT_EQ(t.sendAll(), -1);
    EXPECT_EQ(t.dos.file("A").size(), 1024u);  // whole pieces; the partial one waits
    ASSERT_EQ(t.files.fileClose(a), 0);
    EXPECT_EQ(t.dos.file("A"), Bytes(1300, 7));
}

TEST(PutOffWrites, OfTwoFilesTheFailureMadeFirstIsReported) {
    PutOff t;
    uint16_t a = t.create("A", &FIRST), b = t.create("B", &SECOND);
    t.write(a, 513, 1);  // A's first piece
    t.write(b, 513, 2);  // then B's first
    t.write(a, 512, 1);  // then A's second
    t.dos.writeLimit["A"] = 600;
    t.dos.writeLimit["B"] = 0;
    EXPECT_EQ(t.sendAll(), FE_WRITE);
    EXPECT_EQ(t.report.fatalMessage, "second writer failed");
    EXPECT_EQ(t.dos.file("A").size(), 512u);
    EXPECT_EQ(t.dos.file("B").size(), 0u);
}

TEST(PutOffWrites, AFileIsCreatedOnlyAfterWhatWasPutOffIsSent) {
    PutOff t;
    uint16_t a = t.create("A", &FIRST);
    t.write(a, 600, 1);
    t.dos.writeLimit["A"] = 0;
    uint16_t c = 0;
    EXPECT_THROW(t.files.fileCreate(c, "C", true), fake::Exit);
    EXPECT_EQ(t.report.messages, "first writer's line\r\n");
    EXPECT_EQ(t.report.fatalMessage, "first writer failed");
    EXPECT_FALSE(t.dos.exists("C"));
}

// The store's writes to its work file wait until what was put off is sent.
TEST(PutOffWrites, TheStoreWritesItsBlocksWhenWhatWasPutOffIsSent) {
    PutOff t;
    std::vector<PageHandle> pages;
    for (int i = 0; i < 49; ++i) {
        pages.push_back(t.vm.vmAlloc());
        std::fill_n(t.vm.vmFetch(pages.back(), false), VM_PAGE_SIZE, static_cast<uint8_t>(i + 1));
        t.vm.vmMark(pages.back());
    }
    EXPECT_EQ(t.dos.file("VM.TMP").size(), 0u);  // page 1 left for block 1: put off
    EXPECT_EQ(t.sendAll(), -1);
    ASSERT_EQ(t.dos.file("VM.TMP").size(), 512u);
    EXPECT_EQ(t.dos.file("VM.TMP")[0], 1);
    t.vm.vmFetch(pages[0], true)[0] = 0xAA;  // back in, changed: page 2 leaves to block 2
    t.vm.vmMark(pages[0]);
    for (int i = 1; i < 49; ++i) t.vm.vmFetch(pages[i], true);  // page 1 leaves again, to block 1
    EXPECT_EQ(t.dos.file("VM.TMP")[0], 1);
    EXPECT_EQ(t.sendAll(), -1);
    EXPECT_EQ(t.dos.file("VM.TMP")[0], 0xAA);
    EXPECT_EQ(t.dos.file("VM.TMP")[512], 2);
    EXPECT_EQ(t.vm.vmFetch(pages[0], true)[0], 0xAA);
}
