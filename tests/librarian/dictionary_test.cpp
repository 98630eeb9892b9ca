// The dictionary: the name hash, the block-count choice, and the names of built libraries
// found through the hash and probe path.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>

#include "tests/librarian/support.h"

using namespace librarian;
using namespace libtest;

namespace {
// Checks how names are hashed, how many 512-byte blocks the dictionary gets, and that names
// written by a whole run are found again at the right module. The larger tests put object files
// into an in-memory DOS, run the librarian with command arguments, then read the library back
// twice: once by walking its modules for their positions, once through the hash and probe path.
// Agreement of the two is what proves the dictionary. The remaining tests call the library code
// directly with hand-made headers, statuses and end records. Each run or engine gets its own fake
// file system, so cases share no files.
Bytes cname(const std::string& s) { return counted(s); }

}  // namespace

// The second argument is the block count, so blockIndex stays below 7. Both spellings must give
// the same four numbers, because a lookup in another case has to follow the same probe path.
TEST(Dictionary, HashOfTheWorkedExample) {
    for (const char* name : {"abc", "ABC"}) {
        Bytes key = cname(name);
        NameHash h = hashName(key.data(), 7);
        EXPECT_EQ(h.blockIndex, 2);
        EXPECT_EQ(h.blockDelta, 1);
        EXPECT_EQ(h.bucketIndex, 6);
        EXPECT_EQ(h.bucketDelta, 6);
    }
}

// The expected counts agree with names divided by entries per block, plus one, raised to a prime.
// 108 names of 8 characters give 108 / 36 = 3, then 4, then 5; 28 long names give 28 / 4 = 7, then
// 8, then 11. 251 * 37 names would need 252 blocks, past the largest count, and the answer 0
// reports that.
TEST(Dictionary, BlockCountAroundEachStep) {
    struct Case {
        uint32_t names, length;
        uint16_t blocks;
    } cases[] = {
        {0, 0, 1},
        {1, 1, 1},
        // names of 8 characters: A = 13, E = 36 entries a block; then 37 buckets decide
        {35, 280, 1}, {36, 288, 2}, {71, 568, 2}, {72, 576, 3}, {107, 856, 3}, {108, 864, 5},
        // short names: the 37 buckets of a block are the limit
        {36, 36, 1}, {37, 37, 2}, {73, 73, 2}, {74, 74, 3},
        // long names: 100 characters, A = 105, E = 4
        {3, 300, 1}, {4, 400, 2}, {27, 2700, 7}, {28, 2800, 11},
        // the largest count, and past it
        {250 * 37 + 36, 250 * 37 + 36, 251},
        {251 * 37, 251 * 37, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseBlockCount(c.names, c.length), c.blocks) << c.names << " names, length " << c.length;
}

TEST(Dictionary, OneModuleGivesTheEntryAtItsHashedBucket) {
    // "a!" in one block: bucket 24 (hash 4069h mod 37) points to word 19, the entry at 38 is
    // the counted name and page 1, and the free index moves to 22.
    fake::FakeDos dos;
    dos.put("A.OBJ", module("X", {}));
    ASSERT_EQ(runLibrarian(dos, {"lib", "a;"}).exitCode, 0);
    const Bytes& lib = dos.file("LIB.LIB");
    ASSERT_EQ(word(lib, 7), 1);
    // The header holds the dictionary offset at byte 3 and the block count at byte 7. Copying to
    // the end of the file also makes the comparison fail if anything follows the single block.
    Bytes block(lib.begin() + dword(lib, 3), lib.end());
    Bytes expected(512, 0);
    // Buckets hold word offsets, so 19 means byte 38, the first byte after the 37 buckets and the
    // free index.
    expected[24] = 19;
    // The entry takes 5 bytes, from 38 to 43; the next one must start on an even byte, 44, which
    // is word 22.
    expected[37] = 22;
    const Bytes entry{2, 'a', '!', 1, 0};  // named after the file as typed
    std::copy(entry.begin(), entry.end(), expected.begin() + 38);
    EXPECT_EQ(block, expected);
}

TEST(Dictionary, EveryNameOfABuiltLibraryIsFoundAtItsModule) {
    fake::FakeDos dos;
    std::vector<std::string> objects;
    std::map<std::string, std::string> definer;  // name -> module
    for (int m = 0; m < 30; ++m) {
        std::string mod = "mod" + std::to_string(m);
        std::vector<std::string> publics;
        for (int p = 0; p < 12; ++p) {
            // The tail of 0 to 6 letters varies the entry lengths, so both odd and even sizes
            // occur in the blocks.
            std::string n = "Sym_" + std::to_string(m) + "_" + std::to_string(p) + std::string(m % 7, 'x');
            publics.push_back(n);
            definer[n] = mod;
        }
        // A module's own name shares the dictionary with the publics, marked by a trailing "!".
        // That makes 30 * 13 = 390 names, far more than the 37 buckets of one block.
        definer[mod + "!"] = mod;
        dos.put(mod + ".OBJ", module(mod, publics, 100));
        objects.push_back(mod);
    }
    std::vector<std::string> args{"big"};
    for (const auto& o : objects) args.push_back("+" + o);
    // The semicolon ends the command, so it belongs on the last argument only.
    args.back() += ";";
    ASSERT_EQ(runLibrarian(dos, args).exitCode, 0) << dos.err;
    const Bytes library = dos.file("BIG.LIB");
    LibraryView view = viewLibrary(library);
    std::map<std::string, uint32_t> positionOf;
    for (size_t i = 0; i < view.moduleNames.size(); ++i) positionOf[view.moduleNames[i]] = view.modulePositions[i];
    // A repeated or lost module name would shrink the map and make the position checks below
    // meaningless.
    ASSERT_EQ(positionOf.size(), 30u);
    EXPECT_GT(view.dictBlocks, 1);
    DictionaryLookup lookup(library);
    for (const auto& [name, mod] : definer) {
        auto found = lookup.find(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(static_cast<uint32_t>(*found), positionOf[mod]) << name;
    }
    EXPECT_FALSE(lookup.find("mod1"));  // a module name carries its "!"
    EXPECT_FALSE(lookup.find("nothing"));
}

// The block count follows the names' average length, so a few long names among many short ones
// fill the dictionary it gives; it is built again with larger counts until every name fits.
TEST(Dictionary, AFullDictionaryIsBuiltAgainWithMoreBlocks) {
    // A 250-character entry takes 1 + 250 + 2 = 253 bytes, and a block has 512 - 38 = 474 for
    // entries, so each block holds just one such name. Twenty of them need at least twenty blocks,
    // although the average name is only about 15 characters long.
    struct Case {
        const char* name;
        int longNames, longLength, shortNames, shortFrom, shortTo;
    } cases[] = {
        {"20 of 250 among 400 short", 20, 250, 400, 3, 3},
        {"50 of 120 among 1000 of 6 to 10", 50, 120, 1000, 6, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeDos dos;
        // identifiers of pseudo-random letters and digits, the long ones mangled as C++ names
        uint32_t seed = 12345;
        // A fixed seed and wrapping 32-bit arithmetic give the same names on every run, so a
        // failure can be repeated. The state is captured by reference and carries on from call to
        // call; the result is 0 to 32767.
        auto random = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0x7FFF;
        };
        std::vector<std::string> names;
        for (int i = 0; i < c.shortNames; ++i) {
            // Both ends are included: 6 to 10 gives 6 + random() % 5, and 3 to 3 gives 3.
            size_t length = c.shortFrom + random() % (c.shortTo - c.shortFrom + 1);
            std::string n;
            // The first character comes from the 26 letters alone; underscore and digits are
            // allowed after it.
            for (size_t k = 0; k < length; ++k) n += "abcdefghijklmnopqrstuvwxyz_0123456789"[random() % (k == 0 ? 26 : 37)];
            names.push_back(n);
        }
        for (int i = 0; i < c.longNames; ++i) {
            std::string n = "_ZN";
            while (n.size() < static_cast<size_t>(c.longLength)) n += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
            names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        // A name defined twice would stay with its first module, while definer would record the
        // last one. Dropping neighbours after a byte-order sort is enough here, since the
        // generated names never differ in case alone.
        names.erase(std::unique(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                        return strcasecmp(a.c_str(), b.c_str()) == 0;
                    }),
                    names.end());
        // a module for every hundred names
        std::vector<std::string> args{"mixed"};
        std::map<std::string, std::string> definer;
        for (size_t first = 0, m = 0; first < names.size(); first += 100, ++m) {
            std::string mod = "m" + std::to_string(m);
            std::vector<std::string> publics(names.begin() + static_cast<long>(first),
                                             names.begin() + static_cast<long>(std::min(first + 100, names.size())));
            for (const auto& n : publics) definer[n] = mod;
            definer[mod + "!"] = mod;
            dos.put(mod + ".OBJ", module(mod, publics));
            args.push_back("+" + mod);
        }
        args.back() += ";";
        ASSERT_EQ(runLibrarian(dos, args).exitCode, 0) << dos.err;
        EXPECT_EQ(dos.err.find("Fatal"), std::string::npos) << dos.err;
        const Bytes library = dos.file("MIXED.LIB");
        LibraryView view = viewLibrary(library);
        uint32_t total = 0;
        for (const auto& [n, mod] : definer) total += static_cast<uint32_t>(n.size());
        // This guards the purpose of the case: if the first estimate had been enough, no rebuild
        // would have taken place. The total counts the "!" of module names but not the length
        // bytes.
        EXPECT_GT(view.dictBlocks, chooseBlockCount(static_cast<uint32_t>(definer.size()), total));
        // The dictionary must end the file exactly, with no blocks left over from an earlier
        // attempt.
        EXPECT_EQ(library.size(), view.dictOffset + 512u * view.dictBlocks);
        std::map<std::string, uint32_t> positionOf;
        for (size_t i = 0; i < view.moduleNames.size(); ++i) positionOf[view.moduleNames[i]] = view.modulePositions[i];
        DictionaryLookup lookup(library);
        for (const auto& [name, mod] : definer) {
            auto found = lookup.find(name);
            ASSERT_TRUE(found) << name;
            EXPECT_EQ(static_cast<uint32_t>(*found), positionOf[mod]) << name;
        }
    }
}

TEST(Dictionary, LatinCaseIsFoldedCyrillicCaseIsNot) {
    fake::FakeDos dos;
    // \xB0 is А, \xD0 is а in the main encoding
    dos.put("ONE.OBJ", module("one", {"Name", "\xB0"}));
    dos.put("TWO.OBJ", module("two", {"nAME", "\xD0"}));
    ASSERT_EQ(runLibrarian(dos, {"lib", "one", "two;"}).exitCode, 0);
    EXPECT_EQ(dos.err, "nAME(one): symbol redefinition in file two.obj(two) ignored\r\n");
    DictionaryLookup lookup(dos.file("LIB.LIB"));
    // Positions are byte offsets: "one" lies on the first 512-byte page after the header and "two"
    // on the next. The Latin name belongs to "one" in either spelling, while the two Cyrillic
    // letters remain separate entries.
    EXPECT_EQ(lookup.find("NAME"), 512);
    EXPECT_EQ(lookup.find("name"), 512);
    EXPECT_EQ(lookup.find("\xB0"), 512);
    EXPECT_EQ(lookup.find("\xD0"), 1024);
}

TEST(Dictionary, ADictionaryWithoutBlocksFindsNothing) {
    Parts e;
    e.symbols.setupDictionary(0, 0, 0, 9);
    Bytes key = cname("x!");
    int32_t position = 0;
    uint16_t status = 0;
    EXPECT_EQ(e.symbols.dictLookup(key.data(), position, status), LookupResult::NotFound);
}

// The length field plus 3 is the page size, which must be a power of two from 16 to 32768: 13
// gives 16, 510 gives 513 and is refused, 5 gives 8 and is too small.
TEST(LibraryHeader, PageSizesAndBlockCountsAcceptedAndRefused) {
    struct Case {
        uint16_t length;
        uint16_t blocks;
        HeaderResult result;
    } cases[] = {
        {13, 1, HeaderResult::Valid},    {509, 1, HeaderResult::Valid},   {32765, 1, HeaderResult::Valid},
        {509, 251, HeaderResult::Valid}, {509, 252, HeaderResult::Invalid}, {5, 1, HeaderResult::Invalid},
        {510, 1, HeaderResult::Invalid}, {12, 1, HeaderResult::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Engine e;
        // The block count ends at byte 8, so a header needs 9 bytes even where length 5 gives a
        // page of 8.
        Bytes header(std::max(c.length + 3u, 9u), 0);
        header[0] = 0xF0;
        header[1] = static_cast<uint8_t>(c.length);
        header[2] = static_cast<uint8_t>(c.length >> 8);
        header[7] = static_cast<uint8_t>(c.blocks);
        header[8] = static_cast<uint8_t>(c.blocks >> 8);
        e.dos.put("L", header);
        uint16_t slot = 0;
        e.lib.files().fileOpen(slot, "L", true);
        LibraryHeader read;
        EXPECT_EQ(readLibraryHeader(e.lib.files(), slot, read), c.result);
    }
    Engine cut;
    // The file stops inside the dictionary offset; a short read is reported apart from a header
    // with bad values.
    cut.dos.put("L", Bytes{0xF0, 13, 0, 1});
    uint16_t slot = 0;
    cut.lib.files().fileOpen(slot, "L", true);
    LibraryHeader read;
    EXPECT_EQ(readLibraryHeader(cut.lib.files(), slot, read), HeaderResult::Unreadable);
}

// The same header is fatal in the library being changed, but as an added input it is only left out
// and the run goes on to its own status.
TEST(LibraryHeader, TooManyBlocksMakesAnInvalidLibrary) {
    fake::FakeDos dos;
    Bytes header(512, 0);
    header[0] = 0xF0;
    header[1] = 0xFD;
    header[2] = 0x01;
    header[7] = 252;
    dos.put("LIB.LIB", header);
    EXPECT_EQ(runLibrarian(dos, {"lib", "-x;"}).exitCode, 1);
    EXPECT_EQ(dos.err, "lib.lib: invalid library header.\r\n***** Fatal error: invalid library\r\nStatus: 1\r\n");
    fake::FakeDos input;
    input.put("IN.LIB", header);
    EXPECT_EQ(runLibrarian(input, {"new", "+in.lib;"}).exitCode, librarian::STATUS_INPUT_LEFT_OUT);
    EXPECT_EQ(input.err, "in.lib: invalid library header; file ignored.\r\n");
}

// 256 and 512 have a low byte of 0, which a caller would take for success, so they become 255.
TEST(LibrarianStatus, ExitCodeIsTheLowByteButNeverZeroForAFailure) {
    EXPECT_EQ(exitCodeFor(0), 0);
    EXPECT_EQ(exitCodeFor(13), 13);
    EXPECT_EQ(exitCodeFor(65535), 255);
    EXPECT_EQ(exitCodeFor(256), 255);  // a swap block number as status
    EXPECT_EQ(exitCodeFor(512), 255);
}

// The 3 bytes of type and length count towards the multiple: at 16, 16 + 3 + 493 = 512, and at 509
// the record ends on the boundary with no fill.
TEST(LibraryFormat, EndRecordFillsToAMultipleOf512) {
    struct Case {
        uint32_t position, fill;
    } cases[] = {{509, 0}, {512, 509}, {16, 493}, {1021, 0}, {32768, 509}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Engine e;
        uint16_t slot = 0;
        ASSERT_EQ(e.lib.files().fileCreate(slot, "L", true), 0);
        // The filler differs from both the record type and the zero fill, so a record written at
        // the wrong place shows in the comparison.
        for (uint32_t i = 0; i < c.position; ++i) e.lib.files().filePutByte(slot, 0xEE);
        uint32_t next = 0;
        ASSERT_EQ(writeEndRecord(e.lib.files(), slot, c.position, next), 0);
        ASSERT_EQ(e.lib.files().fileClose(slot), 0);
        EXPECT_EQ(next, c.position + 3 + c.fill);
        Bytes expected(c.position, 0xEE);
        expected.insert(expected.end(), {0xF1, static_cast<uint8_t>(c.fill), static_cast<uint8_t>(c.fill >> 8)});
        expected.resize(next, 0);
        EXPECT_EQ(e.dos.file("L"), expected);
    }
}
