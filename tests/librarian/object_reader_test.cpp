// The object module reader: the records it interprets, what it refuses as an invalid module,
// and that every record leaves it with the bytes and length it came with.
#include <gtest/gtest.h>

#include "tests/librarian/support.h"

using namespace libtest;

namespace {
// The arguments must name out.lst as the listing file, because OUT.LST is what gets read back. A
// nonzero exit is recorded with EXPECT since gtest's ASSERT macros need a void function, so the
// read below still runs after a failure.
std::string listingOf(fake::FakeDos& dos, const std::vector<std::string>& args) {
    EXPECT_EQ(runLibrarian(dos, args).exitCode, 0) << dos.err;
    const Bytes& l = dos.file("OUT.LST");
    return std::string(l.begin(), l.end());
}
// The last byte passed in counts as the checksum and is written as given, and the length field
// (low byte first) includes it. That lets a test build records that are too short or whose
// checksum does not add up: {0x80} gives length 1, with the checksum slot as its only byte.
Bytes rawRecord(uint8_t type, const Bytes& contentsAndChecksum) {
    Bytes r{type, static_cast<uint8_t>(contentsAndChecksum.size()), static_cast<uint8_t>(contentsAndChecksum.size() >> 8)};
    r.insert(r.end(), contentsAndChecksum.begin(), contentsAndChecksum.end());
    return r;
}
}  // namespace

TEST(ObjectReader, SegmentSizesAddUp) {
    fake::FakeDos dos;
    // Sizes of all segments in a module are summed: 100H + 200H = 300H in the listing.
    dos.put("TWO.OBJ", concat({theadr("t"), segdef(0x100), segdef(0x200), modend()}));
    dos.put("BIG.OBJ", concat({theadr("b"), segdef(0x1234, 0x62), modend()}));  // B bit: 64 KB
    dos.put("ABS.OBJ", concat({theadr("a"), segdef(0x10, 0x00), modend()}));    // absolute: frame and offset first
    std::string listing = listingOf(dos, {"lib", "+two+big+abs,", "out.lst"});
    EXPECT_NE(listing.find("two          Offset: 200H   Code and data size: 300H"), std::string::npos) << listing;
    // With the B bit set, the length field of 1234H does not count towards the size. The offsets
    // step by 200H because every module here fits in one 512-byte page and the first starts at
    // 200H.
    EXPECT_NE(listing.find("big          Offset: 400H   Code and data size: 10000H"), std::string::npos);
    EXPECT_NE(listing.find("abs          Offset: 600H   Code and data size: 10H"), std::string::npos);
}

TEST(ObjectReader, RecordsPassUnchangedWithTheirIndexesInTheFormRead) {
    // group index 0 and segment index 1 written in two bytes each, and a type index too; a
    // second PUBDEF with group and segment 0 carries a frame number.
    Bytes wide = rawRecord(0x90, {0x80, 0x00, 0x80, 0x01, 3, 'w', 'i', 'd', 0x10, 0x00, 0x80, 0x05, 0x00});
    // Frame 1234H sits between the segment index and the name only because the segment index is 0.
    // The final 0 is a checksum that does not add up, so the comparison below also shows that it
    // is not recalculated.
    Bytes framed = rawRecord(0x90, {0x00, 0x00, 0x34, 0x12, 2, 'f', 'r', 0x00, 0x00, 0x00, 0x00});
    Bytes other = concat({record(0x88, {0, 0xA0, 'x'}), record(0xA0, {1, 0, 0, 0x90, 0x90})});
    Bytes object = concat({theadr("o"), segdef(4), wide, framed, other, modend()});
    fake::FakeDos dos;
    dos.put("O.OBJ", object);
    std::string listing = listingOf(dos, {"lib", "+o,", "out.lst"});
    const Bytes& lib = dos.file("LIB.LIB");
    EXPECT_EQ(moduleBytesAt(lib, 512), object);  // the THEADR already names the file
    // Names are padded with dots to 13 columns, so "wid" takes ten dots and "fr" eleven.
    EXPECT_NE(listing.find("wid..........o"), std::string::npos) << listing;
    EXPECT_NE(listing.find("fr...........o"), std::string::npos);
}

TEST(ObjectReader, ALibraryModuleKeepsItsTheadrName) {
    fake::FakeDos dos;
    // The name differs from the input file's, so renaming the module after in.lib would break the
    // comparison at the end.
    Bytes m = module("Keep_Me", {"k"});
    // The F0 header is 3 + 13 = 16 bytes, which sets the page size and puts the module at 10H. The
    // padding is 1 to 16 zeros: a module that already fills its last page gets a whole extra page.
    dos.put("IN.LIB", concat({Bytes{0xF0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, m, Bytes(16 - m.size() % 16, 0),
                              Bytes{0xF1, 0, 0}}));
    ASSERT_EQ(runLibrarian(dos, {"lib", "+in.lib;"}).exitCode, 0) << dos.err;
    EXPECT_EQ(moduleBytesAt(dos.file("LIB.LIB"), 512), m);
}

TEST(ObjectReader, InvalidModules) {
    const std::string name255(255, 'n');
    // Expected offsets count from the start of the file. The module begins at 10H, a THEADR with a
    // one-letter name takes 6 bytes, so the next record is at 16H and its contents at 19H. A bad
    // PUBDEF entry is reported at its name length byte, 1BH after two one-byte indexes.
    struct Case {
        const char* what;
        Bytes library;  // the modules of a 16-byte-page input library
        std::string err;
        int exitCode;
    } cases[] = {
        {"not a THEADR", concat({record(0x88, {0}), modend()}), "Invalid object module near 10H in file in.lib\r\n", 255},
        {"THEADR length does not match its name", rawRecord(0x80, {5, 'a', 'b', 0}),
         "Invalid object module \"ab\" near 10H in file in.lib\r\n", 255},
        {"THEADR without room for a name", rawRecord(0x80, {0}), "Invalid object module near 10H in file in.lib\r\n", 255},
        {"module name of 255 characters", concat({theadr(name255), modend()}),
         "Invalid object module \"" + name255 + "\" near 10H in file in.lib\r\n", 255},
        {"PUBDEF entries overrun the record",
         concat({theadr("p"), rawRecord(0x90, {0, 1, 5, 'a', 'b', 'c', 'd', 'e', 0, 0}), modend()}),
         "Invalid object module \"p\" near 1BH in file in.lib\r\n", 255},
        {"PUBDEF entries end on the checksum",
         concat({theadr("p"), rawRecord(0x90, {0, 1, 1, 'a', 0, 0, 0}), modend()}),
         "Invalid object module \"p\" near 1BH in file in.lib\r\n", 255},
        {"PUBDEF index past the record", concat({theadr("p"), rawRecord(0x90, {0x80}), modend()}),
         "Invalid object module \"p\" near 1AH in file in.lib\r\n", 255},
        {"SEGDEF too short for its length field", concat({theadr("s"), rawRecord(0x98, {0x28, 0x10}), modend()}),
         "Invalid object module \"s\" near 1AH in file in.lib\r\n", 255},
        {"SEGDEF of no bytes", concat({theadr("s"), rawRecord(0x98, {}), modend()}),
         "Invalid object module \"s\" near 19H in file in.lib\r\n", 255},
        {"module cut short", concat({theadr("c"), record(0x88, {1, 2, 3})}), "Invalid object module \"c\" near 20H in file in.lib\r\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::FakeDos dos;
        dos.put("KEEP.LIB", Bytes{1, 2, 3});
        Bytes lib{0xF0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        lib.insert(lib.end(), c.library.begin(), c.library.end());
        // Rounds up to a whole page: in the cut-short case 16 + 13 = 29 bytes become 32, so the
        // file ends at 20H, the offset its message reports.
        lib.resize((lib.size() + 15) / 16 * 16, 0);
        // The case is picked by its text, so rewording "module cut short" in the table would give
        // it an end record too and change what it tests.
        if (std::string(c.what) != "module cut short") lib.insert(lib.end(), {0xF1, 0, 0});
        dos.put("IN.LIB", lib);
        EXPECT_EQ(runLibrarian(dos, {"new", "+in.lib;"}).exitCode, c.exitCode);
        // The printed status is the 16-bit value and the exit code its low byte: 65535 is FFFFH,
        // which leaves 255.
        std::string status = c.exitCode == 255 ? "65535" : "1";
        EXPECT_EQ(dos.err, c.err + "Status: " + status + "\r\n");
        EXPECT_FALSE(dos.exists("NEW.LIB"));  // the half-written library is removed
    }
}

// Every record of a module in the library adds up to 0 modulo 256 with its checksum: a THEADR
// renamed after its file (shorter, longer, from a nasm object) gets the checksum of its new bytes.
TEST(ObjectReader, ARenamedTheadrGetsItsChecksum) {
    // Steps from record to record by 3 header bytes plus the length, which already covers the
    // checksum. The sum wraps at 8 bits, so a record is right when it ends at 0.
    auto recordsAddUp = [](const Bytes& m) {
        for (size_t at = 0; at < m.size();) {
            size_t length = word(m, at + 1);
            uint8_t sum = 0;
            for (size_t i = at; i < at + 3 + length; ++i) sum = static_cast<uint8_t>(sum + m.at(i));
            if (sum != 0) return false;
            at += 3 + length;
        }
        return true;
    };
    struct Case {
        const char* file;
        Bytes object;
    } cases[] = {
        {"S.OBJ", module("a_much_longer_name.asm", {"p"})},
        {"LONGERNAME.OBJ", module("x", {"q"})},
        {"ALPHA.OBJ", fixture("alpha")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fake::FakeDos dos;
        dos.put(c.file, c.object);
        std::string name(c.file);
        // ASSERT ends the test here on failure, before LIB.LIB is read.
        ASSERT_EQ(runLibrarian(dos, {"lib", "+" + name.substr(0, name.find('.')) + ";"}).exitCode, 0) << dos.err;
        Bytes m = moduleBytesAt(dos.file("LIB.LIB"), 512);
        EXPECT_TRUE(recordsAddUp(m));
        // These three bytes are the record type and length, so a rename shows only when the new
        // name has a different length. A new case needs an original name longer or shorter than
        // its replacement.
        EXPECT_NE(Bytes(m.begin(), m.begin() + 3), Bytes(c.object.begin(), c.object.begin() + 3));  // it was renamed
    }
}
