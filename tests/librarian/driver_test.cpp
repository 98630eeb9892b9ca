// Whole runs of the librarian: the files it writes, byte for byte where the format is fixed,
// its messages and exit statuses, the backup and its restoration.
#include <gtest/gtest.h>

#include "tests/librarian/support.h"

using namespace libtest;

namespace {

Bytes emptyBlock() {
    Bytes b(512, 0);
    b[37] = 19;
    return b;
}

// The header page of a library: F0h, length, dictionary offset and block count, zeros.
Bytes headerPage(uint32_t pageSize, uint32_t dictOffset, uint16_t blocks) {
    Bytes b(pageSize, 0);
    b[0] = 0xF0;
    b[1] = static_cast<uint8_t>(pageSize - 3);
    b[2] = static_cast<uint8_t>((pageSize - 3) >> 8);
    for (int i = 0; i < 4; ++i) b[3 + i] = static_cast<uint8_t>(dictOffset >> (8 * i));
    b[7] = static_cast<uint8_t>(blocks);
    b[8] = static_cast<uint8_t>(blocks >> 8);
    return b;
}

Bytes endRecord(uint16_t fill) {
    Bytes b{0xF1, static_cast<uint8_t>(fill), static_cast<uint8_t>(fill >> 8)};
    b.resize(3 + fill, 0);
    return b;
}

void padTo(Bytes& b, size_t multiple) { b.resize((b.size() + multiple - 1) / multiple * multiple, 0); }

// The object file's module as it enters a library: THEADR renamed after the file.
Bytes renamed(const Bytes& object, const std::string& name) {
    size_t theadrEnd = 3 + word(object, 1);
    Bytes m{0x80, static_cast<uint8_t>(name.size() + 2), 0, static_cast<uint8_t>(name.size())};
    m.insert(m.end(), name.begin(), name.end());
    m.push_back(object[theadrEnd - 1]);  // checksum kept as read
    Bytes rest = moduleBytesAt(object, 0);
    m.insert(m.end(), rest.begin() + static_cast<long>(theadrEnd), rest.end());
    return m;
}

}  // namespace

TEST(LibrarianRun, EmptyLibraryIsHeaderEndRecordAndOneEmptyBlock) {
    fake::FakeDos dos;
    ASSERT_EQ(runLibrarian(dos, {"empty;"}).exitCode, 0);
    Bytes expected = headerPage(512, 1024, 1);
    Bytes end = endRecord(509);
    expected.insert(expected.end(), end.begin(), end.end());
    Bytes block = emptyBlock();
    expected.insert(expected.end(), block.begin(), block.end());
    ASSERT_EQ(expected.size(), 1536u);
    EXPECT_EQ(dos.file("EMPTY.LIB"), expected);
    EXPECT_EQ(dos.err, "");
    EXPECT_FALSE(dos.exists("VM.TMP"));
}

TEST(LibrarianRun, BannerGoesToStandardOutput) {
    fake::FakeDos dos;
    runLibrarian(dos, {"empty;"});
    const std::string banner = "\r\n   \xB7\xB5\xBB\xC2\xB0\xC0 \xB4\xBE\xC1" "1  \xB1\xD8\xD1\xDB\xD8\xDE\xE2\xD5\xDA\xD0\xE0\xEC \xD2.1.0\r\n"
                               "\xBF\xE0\xDE\xD3\xE0\xD0\xDC\xDC\xDD\xDE\xD5 \xDE\xD1\xD5\xE1\xDF\xD5\xE7\xD5\xDD\xD8\xD5 \xB7\xB5\xBB\xC2\xB0\xC0 \xC2" "4.12\r\n\r\n";
    EXPECT_EQ(dos.out, banner);
}

// One object module in libraries of several page sizes: header page, the module renamed after
// its file, the fill to the page, the end record to a multiple of 512; the dictionary follows.
TEST(LibrarianRun, ObjectFileInLibrariesOfEachPageSizeIsByteExactUpToTheDictionary) {
    Bytes object = fixture("alpha");  // THEADR says alpha.asm
    for (uint32_t pageSize : {16u, 512u, 32768u}) {
        SCOPED_TRACE(pageSize);
        fake::FakeDos dos;
        dos.put("WORK\\UTIL.OBJ", object);
        ASSERT_EQ(runLibrarian(dos, {"lib1/p:" + std::to_string(pageSize), "work\\util;"}).exitCode, 0) << dos.err;
        const Bytes& lib = dos.file("LIB1.LIB");
        Bytes expected(pageSize, 0);
        Bytes m = renamed(object, "util");
        expected.insert(expected.end(), m.begin(), m.end());
        padTo(expected, pageSize);
        uint16_t fill = static_cast<uint16_t>((512 - (expected.size() + 3) % 512) % 512);
        Bytes end = endRecord(fill);
        expected.insert(expected.end(), end.begin(), end.end());
        Bytes header = headerPage(pageSize, static_cast<uint32_t>(expected.size()), 1);
        std::copy(header.begin(), header.end(), expected.begin());
        ASSERT_GE(lib.size(), expected.size());
        EXPECT_EQ(Bytes(lib.begin(), lib.begin() + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(lib.size(), expected.size() + 512);
    }
}

