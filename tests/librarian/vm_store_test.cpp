// The paged store: 48 pages in memory, the swap file created on the first eviction of a
// changed page, and its fatal errors.
#include <gtest/gtest.h>

#include "tests/librarian/support.h"

using namespace librarian;
using libtest::Engine;
using libtest::Parts;

namespace {
// Allocates n pages and fills each with its own number.
std::vector<PageHandle> fillPages(VmStore& vm, int n) {
    std::vector<PageHandle> pages;
    for (int i = 0; i < n; ++i) {
        PageHandle p = vm.vmAlloc();
        uint8_t* bytes = vm.vmFetch(p, false);
        std::fill(bytes, bytes + VM_PAGE_SIZE, static_cast<uint8_t>(i + 1));
        vm.vmMark(p);
        pages.push_back(p);
    }
    return pages;
}
}  // namespace

TEST(VmStore, FortyEightPagesStayInMemory) {
    Parts e;
    fillPages(e.vm, 48);
    EXPECT_FALSE(e.dos.exists("VM.TMP"));
    EXPECT_EQ(e.report.messages, "");
}

TEST(VmStore, TheFortyNinthPageSwapsTheFirstOutAndItComesBack) {
    Parts e;
    VmStore& vm = e.vm;
    auto pages = fillPages(vm, 49);
    ASSERT_TRUE(e.dos.exists("VM.TMP"));
    EXPECT_EQ(e.report.messages, "VM.TMP has been created.\r\n");
    const auto& swap = e.dos.file("VM.TMP");
    ASSERT_EQ(swap.size(), 512u);  // block 1 at offset 0
    EXPECT_EQ(swap[0], 1);
    EXPECT_EQ(vm.vmMark(pages[0]), 1);  // not resident: left alone
    const uint8_t* first = vm.vmFetch(pages[0], true);
    for (int i = 0; i < VM_PAGE_SIZE; ++i) ASSERT_EQ(first[i], 1);
    // every page reads back as written, whatever was swapped meanwhile
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(vm.vmFetch(pages[i], true)[100], i + 1);
    EXPECT_EQ(vm.vmClose(), 0);
    EXPECT_FALSE(e.dos.exists("VM.TMP"));
}

TEST(VmStore, FreedHandlesAndBlocksAreReused) {
    Parts e;
    VmStore& vm = e.vm;
    auto pages = fillPages(vm, 50);  // pages 1 and 2 are in blocks 1 and 2
    vm.vmFree(pages[0]);
    EXPECT_EQ(vm.vmAlloc(), pages[0]);
    // block 1 is free again: the next eviction of a changed page (page 3) goes there
    vm.vmFetch(pages[1], true);
    EXPECT_EQ(e.dos.file("VM.TMP")[0], 3);
    EXPECT_EQ(e.dos.file("VM.TMP")[512], 2);
    EXPECT_EQ(vm.vmFetch(pages[2], true)[0], 3);
}

TEST(VmStore, FatalErrors) {
    struct Case {
        const char* message;
        int status;
        std::function<void(VmStore&)> action;
    } cases[] = {
        {"no more virtual memory", 3, [](VmStore& vm) { for (int i = 0; i < 513; ++i) vm.vmAlloc(); }},
        {"Fetch: not allocated", 4, [](VmStore& vm) { PageHandle p = vm.vmAlloc(); vm.vmFree(p); vm.vmFetch(p, true); }},
        {"Mark: not allocated", 4, [](VmStore& vm) { PageHandle p = vm.vmAlloc(); vm.vmFree(p); vm.vmMark(p); }},
        {"Free: not allocated", 4, [](VmStore& vm) { PageHandle p = vm.vmAlloc(); vm.vmFree(p); vm.vmFree(p); }},
        {"cannot open VM.TMP", 1, [](VmStore& vm) { fillPages(vm, 49); }},
        {"cannot open VM.TMP (reopen)", 1, [](VmStore& vm) { fillPages(vm, 49); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Engine e;
        std::string what = c.message;
        if (what == "cannot open VM.TMP") {  // under none of its names
            e.dos.failCreate.insert("VM.TMP");
            for (int n = 1; n < 100; ++n) e.dos.failCreate.insert("VM" + std::to_string(n) + ".TMP");
        }
        if (what == "cannot open VM.TMP (reopen)") e.dos.failOpen.insert("VM.TMP");
        std::string message = what.substr(0, what.find(" ("));
        EXPECT_EQ(e.fatalCode([&] { c.action(e.lib.vm()); }), c.status);
        EXPECT_NE(e.dos.err.find("***** Fatal error: " + message + "\r\nStatus: " +
                                 std::to_string(c.status) + "\r\n"),
                  std::string::npos)
            << e.dos.err;
        EXPECT_FALSE(e.dos.exists("VM.TMP"));  // the fatal path closes and removes the swap file
    }
}

// The write of a page that leaves the frames is put off in a whole run; one that fails ends the
// run before anything more is seen, as if it had failed at once.
TEST(VmStore, AWorkFileThatCannotBeWrittenEndsTheRunBeforeAnythingMoreIsSeen) {
    Engine e;
    e.dos.writeLimit["VM.TMP"] = 0;
    EXPECT_EQ(e.fatalCode([&] {
        fillPages(e.lib.vm(), 49);
        e.lib.message("not seen\r\n");
    }), 1);
    EXPECT_EQ(e.dos.err, "VM.TMP has been created.\r\n***** Fatal error: cannot write to VM\r\nStatus: 1\r\n");
    EXPECT_FALSE(e.dos.exists("VM.TMP"));
}

// A page that left the frames keeps its bytes in the store as well: bringing it back reads
// nothing from the work file, so a work file that cannot be read does not matter.
TEST(VmStore, APageComesBackWithoutReadingTheWorkFile) {
    Engine e;
    VmStore& vm = e.lib.vm();
    auto pages = fillPages(vm, 49);
    e.dos.failReads = true;
    EXPECT_EQ(e.fatalCode([&] { EXPECT_EQ(vm.vmFetch(pages[0], true)[511], 1); }), -1);
    EXPECT_EQ(e.dos.err, "VM.TMP has been created.\r\n");
}
