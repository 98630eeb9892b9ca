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
    Bytes m = theadr(name);  // with the checksum of its new bytes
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


namespace {
std::string fatal(const std::string& message, int status) {
    return "***** Fatal error: " + message + "\r\nStatus: " + std::to_string(status) + "\r\n";
}
// A module of exactly size bytes (at least 15), named name, padded with a comment record.
Bytes moduleOfSize(const std::string& name, size_t size) {
    size_t filler = size - (6 + name.size() - 1) - 4 - 5;
    return concat({theadr(name), record(0x88, Bytes(filler, 0x20)), modend()});
}
// lib1.lib with modules m1, m2, m3, built by a first run.
void putLibrary(fake::FakeDos& dos) {
    dos.put("M1.OBJ", module("x", {"p1a", "p1b"}));
    dos.put("M2.OBJ", module("x", {"p2"}));
    dos.put("M3.OBJ", module("x", {"p3"}));
    ASSERT_EQ(runLibrarian(dos, {"lib1", "+m1+m2+m3;"}).exitCode, 0);
    dos.out.clear();
    dos.err.clear();
    dos.console.clear();
}
}  // namespace

TEST(LibrarianRun, AModuleEndingOnAPageBoundaryGetsNoFill) {
    fake::FakeDos dos;
    Bytes a = moduleOfSize("a", 32), b = moduleOfSize("b", 32);
    ASSERT_EQ(a.size(), 32u);
    dos.put("A.OBJ", a);
    dos.put("B.OBJ", b);
    ASSERT_EQ(runLibrarian(dos, {"lib/p:16", "a", "b;"}).exitCode, 0);
    Bytes expected = concat({headerPage(16, 512, 1), a, b, endRecord(429)});
    const Bytes& lib = dos.file("LIB.LIB");
    ASSERT_EQ(lib.size(), 1024u);
    EXPECT_EQ(Bytes(lib.begin(), lib.begin() + 512), expected);
}

TEST(LibrarianRun, RewritingWithAnotherPageSizeKeepsTheModulesByteForByte) {
    fake::FakeDos dos;
    putLibrary(dos);
    Bytes before = dos.file("LIB1.LIB");
    ASSERT_EQ(runLibrarian(dos, {"lib1/p:1024;"}).exitCode, 0);
    EXPECT_EQ(dos.file("LIB1.BAK"), before);
    const Bytes& after = dos.file("LIB1.LIB");
    LibraryView old = viewLibrary(before), now = viewLibrary(after);
    EXPECT_EQ(now.pageSize, 1024u);
    EXPECT_EQ(now.modulePositions, (std::vector<uint32_t>{1024, 2048, 3072}));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(moduleBytesAt(after, now.modulePositions[i]), moduleBytesAt(before, old.modulePositions[i]));
}

TEST(LibrarianRun, ExistingLibraryWithoutChangesIsNotRewritten) {
    fake::FakeDos dos;
    putLibrary(dos);
    Bytes before = dos.file("LIB1.LIB");
    ASSERT_EQ(runLibrarian(dos, {"lib1;"}).exitCode, 0);
    EXPECT_EQ(dos.file("LIB1.LIB"), before);
    EXPECT_FALSE(dos.exists("LIB1.BAK"));
    EXPECT_EQ(dos.everCreated.count("LIB1.BAK"), 0u);
}

TEST(LibrarianRun, BackupNames) {
    fake::FakeDos dos;
    ASSERT_EQ(runLibrarian(dos, {"x.y.lib;"}).exitCode, 0);
    dos.put("A.OBJ", module("x", {}));
    ASSERT_EQ(runLibrarian(dos, {"x.y.lib", "+a;"}).exitCode, 0);
    EXPECT_TRUE(dos.exists("X.BAK"));
    Bytes first = dos.file("X.Y.LIB");
    ASSERT_EQ(runLibrarian(dos, {"x.y.lib", "-a;"}).exitCode, 0);
    EXPECT_EQ(dos.file("X.BAK"), first);  // the second run replaces the first backup
    // A "." in a folder name: the backup stays beside the library, and a file named like the
    // folder's first part is not touched.
    dos.put("SRC.BAK", {1, 2, 3});
    ASSERT_EQ(runLibrarian(dos, {"src.old\\lib1;"}).exitCode, 0);
    ASSERT_EQ(runLibrarian(dos, {"src.old\\lib1", "+a;"}).exitCode, 0);
    EXPECT_TRUE(dos.exists("SRC.OLD\\LIB1.bak"));
    EXPECT_EQ(dos.file("SRC.BAK"), (Bytes{1, 2, 3}));
}

// An input that cannot be used is said and left out, the others are added, and the run ends
// with a status of its own, so that a build that uses the librarian stops.
TEST(LibrarianRun, InputFilesThatCannotBeUsedAreReportedAndSkipped) {
    fake::FakeDos dos;
    dos.put("GOOD.OBJ", module("x", {"g"}));
    dos.put("EMPTY.OBJ", Bytes{});
    dos.put("TEXT.OBJ", "MZ text");
    dos.put("BADLIB.LIB", Bytes{0xF0, 10, 0, 0});
    ASSERT_EQ(runLibrarian(dos, {"lib", "+none", "+empty", "+text", "+badlib.lib", "+good;"}).exitCode,
              librarian::STATUS_INPUT_LEFT_OUT);
    EXPECT_EQ(dos.err,
              "none.obj: cannot access file (file not found).\r\n"
              "empty.obj: read failed; file ignored (the file is empty).\r\n"
              "text.obj: invalid format(4D); file ignored.\r\n"
              "badlib.lib: invalid library header; file ignored.\r\n");
    EXPECT_EQ(viewLibrary(dos.file("LIB.LIB")).moduleNames, (std::vector<std::string>{"good"}));
    for (const char* missing : {"+none", "+empty", "+text", "+badlib.lib"}) {
        SCOPED_TRACE(missing);
        fake::FakeDos one;
        one.put("GOOD.OBJ", module("x", {"g"}));
        one.put("EMPTY.OBJ", Bytes{});
        one.put("TEXT.OBJ", "MZ text");
        one.put("BADLIB.LIB", Bytes{0xF0, 10, 0, 0});
        EXPECT_EQ(runLibrarian(one, {"lib", "+good", std::string(missing) + ";"}).exitCode, librarian::STATUS_INPUT_LEFT_OUT);
        EXPECT_EQ(runLibrarian(one, {"lib2", "+good;"}).exitCode, 0);
    }
}

TEST(LibrarianRun, AddedLibrariesAndNameClashes) {
    fake::FakeDos dos;
    putLibrary(dos);  // m1 m2 m3
    dos.put("M4.OBJ", module("x", {"p4", "p2"}));
    ASSERT_EQ(runLibrarian(dos, {"other", "+m4+m2;"}).exitCode, 0);
    dos.err.clear();
    ASSERT_EQ(runLibrarian(dos, {"lib1", "+other.lib;"}).exitCode, 0);
    EXPECT_EQ(dos.err,
              "p2(m2): symbol redefinition in file other.lib(m4) ignored\r\n"
              "m2: module redefinition in file other.lib ignored.\r\n");
    EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
}

TEST(LibrarianRun, OperationsNeverReachTheModulesOfAnAddedLibrary) {
    fake::FakeDos dos;
    dos.put("M1.OBJ", moduleOfSize("m1", 48));
    dos.put("M2.OBJ", moduleOfSize("m2", 32));
    ASSERT_EQ(runLibrarian(dos, {"lib1/p:16", "+m1+m2;"}).exitCode, 0);
    // a damaged dictionary: m2! points to page 2 (offset 32), the middle of m1
    Bytes lib1 = dos.file("LIB1.LIB");
    const Bytes entry{3, 'm', '2', '!'};
    auto at = std::search(lib1.begin() + dword(lib1, 3), lib1.end(), entry.begin(), entry.end());
    ASSERT_NE(at, lib1.end());
    at[4] = 2;
    at[5] = 0;
    dos.put("LIB1.LIB", lib1);
    // an added library whose second module starts at offset 32
    dos.put("A.OBJ", moduleOfSize("a", 16));
    dos.put("B.OBJ", moduleOfSize("b", 16));
    ASSERT_EQ(runLibrarian(dos, {"other/p:16", "+a+b;"}).exitCode, 0);
    ASSERT_EQ(viewLibrary(dos.file("OTHER.LIB")).modulePositions, (std::vector<uint32_t>{16, 32}));
    dos.err.clear();
    ASSERT_EQ(runLibrarian(dos, {"lib1", "-m2", "+other.lib;"}).exitCode, 0) << dos.err;
    EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, (std::vector<std::string>{"m1", "m2", "a", "b"}));
}

TEST(LibrarianRun, AnObjectFileWithTwoModulesAddsTheFirst) {
    fake::FakeDos dos;
    Bytes first = module("first", {"f"});
    dos.put("TWO.OBJ", concat({first, module("second", {"s"})}));
    ASSERT_EQ(runLibrarian(dos, {"lib", "+two, lst"}).exitCode, 0);
    LibraryView v = viewLibrary(dos.file("LIB.LIB"));
    EXPECT_EQ(v.moduleNames, (std::vector<std::string>{"two"}));
    std::string listing(dos.file("LST").begin(), dos.file("LST").end());
    EXPECT_NE(listing.find("f............two"), std::string::npos);
    EXPECT_EQ(listing.find("s............two"), std::string::npos);
}

TEST(LibrarianRun, ExtractionFromASixteenBytePageLibraryHasNoFill) {
    fake::FakeDos dos;
    Bytes m = moduleOfSize("m", 21);
    dos.put("M.OBJ", m);
    dos.put("N.OBJ", moduleOfSize("n", 20));
    ASSERT_EQ(runLibrarian(dos, {"lib/p:16", "+m+n;"}).exitCode, 0);
    dos.remove("M.OBJ");
    ASSERT_EQ(runLibrarian(dos, {"lib", "*m;"}).exitCode, 0);
    EXPECT_EQ(dos.file("M.OBJ"), m);
}

TEST(LibrarianRun, ExtractFilesStayInTheCurrentDirectory) {
    fake::FakeDos dos;
    // a library whose module names lead elsewhere
    Bytes lib = concat({headerPage(16, 0, 0), moduleOfSize("..\\up", 32), moduleOfSize("c:x", 32), endRecord(0)});
    dos.put("EVIL.LIB", lib);
    ASSERT_EQ(runLibrarian(dos, {"new", "+evil.lib;"}).exitCode, 0);
    ASSERT_EQ(runLibrarian(dos, {"new", "*..\\up", "*c:x;"}).exitCode, 0) << dos.err;
    EXPECT_TRUE(dos.exists(".._up.obj"));
    EXPECT_TRUE(dos.exists("c_x.obj"));
}

TEST(LibrarianRun, AFatalErrorWhileAModuleIsExtractedLeavesNoHalfWrittenFile) {
    // a module with enough public names that the store must swap while they are entered
    Bytes big = concat({theadr("big"), segdef(16)});
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        names.push_back("a_rather_long_public_name_" + std::to_string(i));
        if (names.size() == 50) {
            Bytes p = pubdef(names);
            big.insert(big.end(), p.begin(), p.end());
            names.clear();
        }
    }
    Bytes end = modend();
    big.insert(big.end(), end.begin(), end.end());
    fake::FakeDos dos;
    dos.put("BIG.OBJ", big);
    ASSERT_EQ(runLibrarian(dos, {"lib", "+big;"}).exitCode, 0) << dos.err;
    Bytes library = dos.file("LIB.LIB");
    dos.remove("BIG.OBJ");
    dos.err.clear();
    dos.writeLimit["VM.TMP"] = 0;  // the first page that must leave memory cannot
    EXPECT_EQ(runLibrarian(dos, {"lib", "*big;"}).exitCode, 1);
    EXPECT_EQ(dos.err, "VM.TMP has been created.\r\n***** Fatal error: cannot write to VM\r\nStatus: 1\r\n");
    EXPECT_FALSE(dos.exists("BIG.OBJ"));
    EXPECT_EQ(dos.file("LIB.LIB"), library);
    EXPECT_FALSE(dos.exists("VM.TMP"));
}

TEST(LibrarianRun, ExtractFileFailuresAreFatalAndKeepTheLibrary) {
    enum Fault { CREATE, CLOSE, WRITE };
    struct Case {
        const char* operation;  // an extraction alone, or a move that rewrites the library
        Fault fault;
        std::string err;
        int status;
    } cases[] = {
        {"*m1;", CREATE, "m1.obj: cannot create extract file (access denied).\r\n" + fatal("cannot create extract file", 3), 3},
        {"-*m1;", CREATE, "m1.obj: cannot create extract file (access denied).\r\n" + fatal("cannot create extract file", 3), 3},
        {"*m1;", CLOSE, fatal("error closing extract file", 10), 10},
        {"-*m1;", CLOSE, fatal("error closing extract file", 10), 10},
        // a full disk: the extract file is named, not the library it comes from
        {"*m1;", WRITE, "m1.obj: cannot write file (write fault).\r\n" + fatal("error writing to extract file", 9), 9},
        {"-*m1;", WRITE, "m1.obj: cannot write file (write fault).\r\n" + fatal("error writing to extract file", 9), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " fault " + std::to_string(c.fault));
        fake::FakeDos dos;
        // a module of more than one buffer, so that writing it meets the full disk
        if (c.fault == WRITE) {
            dos.put("M1.OBJ", concat({theadr("x"), record(0xA0, Bytes(1500, 7)), modend()}));
            ASSERT_EQ(runLibrarian(dos, {"lib1", "+m1;"}).exitCode, 0);
            dos.err.clear();
        } else {
            putLibrary(dos);
        }
        Bytes before = dos.file("LIB1.LIB");
        if (c.fault == CREATE) dos.failCreate.insert("M1.OBJ");
        if (c.fault == CLOSE) dos.failClose.insert("M1.OBJ");
        if (c.fault == WRITE) dos.writeLimit["M1.OBJ"] = 10;
        EXPECT_EQ(runLibrarian(dos, {"lib1", c.operation}).exitCode, c.status);
        EXPECT_EQ(dos.err, c.err);
        EXPECT_EQ(dos.file("LIB1.LIB"), before);
        EXPECT_FALSE(dos.exists("LIB1.BAK"));
        if (c.fault == WRITE) {
            EXPECT_FALSE(dos.exists("M1.OBJ"));  // the half-written extract is gone
        }
    }
}

TEST(LibrarianRun, AStoreOfMoreThanFortyEightPagesSpillsToVmTmp) {
    fake::FakeDos dos;
    dos.put("MANY.OBJ", fixture("many"));
    dos.put("ALPHA.OBJ", fixture("alpha"));
    ASSERT_EQ(runLibrarian(dos, {"big", "+many+alpha,", "big.lst"}).exitCode, 0) << dos.err;
    EXPECT_EQ(dos.err, "VM.TMP has been created.\r\n");
    EXPECT_EQ(dos.everCreated.count("VM.TMP"), 1u);
    EXPECT_FALSE(dos.exists("VM.TMP"));
    // the listing names every public name once, in order
    std::string listing(dos.file("BIG.LST").begin(), dos.file("BIG.LST").end());
    for (int i = 0; i < 1000; i += 97)
        EXPECT_NE(listing.find("public_symbol_name_" + std::to_string(i) + "."), std::string::npos) << i;
    EXPECT_LT(listing.find("alpha_one"), listing.find("many!"));
    // and a later run finds its modules through the dictionary
    ASSERT_EQ(runLibrarian(dos, {"big", "-many;"}).exitCode, 0) << dos.err;
    EXPECT_EQ(viewLibrary(dos.file("BIG.LIB")).moduleNames, (std::vector<std::string>{"alpha"}));
}

TEST(LibrarianRun, DriverFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
        int status;
        std::function<void(fake::FakeDos&)> setup;
    } cases[] = {
        {"link", {"lib1", "-m2;"}, fatal("cannot link", 1), 1, [](fake::FakeDos& d) { d.failRename = true; }},
        {"create after backup", {"lib1", "-m2;"}, fatal("cannot create new library", 1), 1,
         [](fake::FakeDos& d) { d.failCreate.insert("LIB1.LIB"); }},
        {"close old", {"lib1", "-m2;"}, fatal("cannot close old library", 10), 10,
         [](fake::FakeDos& d) { d.failClose.insert("LIB1.BAK"); }},
        {"close input", {"lib1", "+m4;"}, "m4.obj: cannot close file.\r\n" + fatal("cannot close input", 10), 10,
         [](fake::FakeDos& d) { d.failClose.insert("M4.OBJ"); }},
        {"close new", {"lib1", "-m2;"}, fatal("cannot close new library", 10), 10,
         [](fake::FakeDos& d) { d.failClose.insert("LIB1.LIB"); }},
        {"write new", {"lib1", "-m1", "-m2", "-m3;"}, "lib1.lib: cannot write file (write fault).\r\n" + fatal("error writing to new library", 9), 9,
         [](fake::FakeDos& d) { d.writeLimit["LIB1.LIB"] = 100; }},
        {"write new, no bytes taken", {"lib1", "-m1", "-m2", "-m3;"},
         "lib1.lib: cannot write file (the disk is full).\r\n" + fatal("error writing to new library", 9), 9,
         [](fake::FakeDos& d) { d.zeroWrites = true; }},
        // a write failure while a module is copied is the write failure it is, not the input's
        {"write while copying", {"lib1", "-m2;"}, "lib1.lib: cannot write file (write fault).\r\n" + fatal("error writing to new library", 9),
         9, [](fake::FakeDos& d) { d.writeLimit["LIB1.LIB"] = 100; }},
        {"bad object after the old library", {"lib1", "+bad;"},
         fatal("Invalid object module \"bad\" near 8H in file bad.obj", 65535), 255, [](fake::FakeDos& d) {
             d.put("BAD.OBJ", theadr("b"));  // ends after its header
         }},
        {"reopen backup", {"lib1", "-m2;"}, fatal("cannot reopen the library under its backup name", 4), 4,
         [](fake::FakeDos& d) { d.failOpen.insert("LIB1.BAK"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeDos dos;
        putLibrary(dos);
        dos.put("M4.OBJ", module("x", {"p4"}));
        Bytes before = dos.file("LIB1.LIB");
        if (c.setup) c.setup(dos);
        EXPECT_EQ(runLibrarian(dos, c.args).exitCode, c.status);
        EXPECT_EQ(dos.err, c.err);
        // no run ever loses the library: it is back under its name with its old bytes
        ASSERT_TRUE(dos.exists("LIB1.LIB"));
        EXPECT_EQ(dos.file("LIB1.LIB"), before);
        EXPECT_FALSE(dos.exists("LIB1.BAK") && std::string(c.name) != "link");
    }
}

// A library whose own name is its backup name (keep.bak): the backup step would delete the
// library itself and rename it onto itself. The run ends before anything is touched.
// Stopped at any one of its DOS calls (Ctrl+Break, or a signal to the native command), a
// rewrite ends through the fatal path: the library is the old one or, once the new one took its
// place, the new one; no work file is left. Both ways of replacing the library are tried.
TEST(LibrarianRun, AStopAtAnyCallLeavesTheOldOrTheNewLibrary) {
    for (bool oneStep : {false, true}) {
        SCOPED_TRACE(oneStep ? "replaced in one step" : "DOS procedure");
        const std::vector<std::string> args{"lib1", "-m2", "+m4,", "out.lst"};
        fake::FakeDos reference;
        putLibrary(reference);
        reference.put("M4.OBJ", module("x", {"p4"}));
        const Bytes before = reference.file("LIB1.LIB");
        reference.oneStepReplace = oneStep;
        long start = reference.calls();
        ASSERT_EQ(runLibrarian(reference, args).exitCode, 0);
        const Bytes after = reference.file("LIB1.LIB");
        const long calls = reference.calls() - start;
        for (long n = 0; n < calls; ++n) {
            SCOPED_TRACE("stopped at call " + std::to_string(n));
            fake::FakeDos dos;
            putLibrary(dos);
            dos.put("M4.OBJ", module("x", {"p4"}));
            dos.oneStepReplace = oneStep;
            dos.stopAtCall = dos.calls() + n;
            int code = runLibrarian(dos, args).exitCode;
            ASSERT_TRUE(dos.exists("LIB1.LIB"));
            const Bytes& now = dos.file("LIB1.LIB");
            ASSERT_TRUE(now == before || now == after);
            if (code != 0) {
                EXPECT_EQ(code, 1);
                EXPECT_TRUE(dos.err.ends_with(fatal("interrupted", 1))) << dos.err;
            }
            if (now == before) EXPECT_FALSE(dos.exists("LIB1.BAK"));
            else EXPECT_EQ(dos.file("LIB1.BAK"), before);
            EXPECT_FALSE(dos.exists("LIB1.$00"));
            EXPECT_FALSE(dos.exists("VM.TMP"));
        }
    }
}

TEST(LibrarianRun, ALibraryNamedLikeItsBackupIsKept) {
    for (const char* name : {"keep.bak", "KEEP.Bak"}) {
        SCOPED_TRACE(name);
        fake::FakeDos dos;
        dos.put("M1.OBJ", module("x", {"p1"}));
        dos.put("M2.OBJ", module("x", {"p2"}));
        ASSERT_EQ(runLibrarian(dos, {"keep.bak", "+m1+m2;"}).exitCode, 0) << dos.err;
        Bytes before = dos.file("KEEP.BAK");
        dos.err.clear();
        EXPECT_EQ(runLibrarian(dos, {name, "-m2;"}).exitCode, 1);
        EXPECT_EQ(dos.err, fatal("cannot link", 1));
        ASSERT_TRUE(dos.exists("KEEP.BAK"));
        EXPECT_EQ(dos.file("KEEP.BAK"), before);
        EXPECT_EQ(dos.openHandles(), 0);
    }
}

// Files that the run creates (the store's work file, an extract file) are never created over
// the library it reads: the work file takes a free name, an extract file ends the run with the
// create's message, and the library keeps its bytes.
TEST(LibrarianRun, NothingIsCreatedOverTheLibraryBeingRead) {
    {
        SCOPED_TRACE("a library named like the work file, in a run that needs it");
        fake::FakeDos dos;
        dos.put("MANY.OBJ", fixture("many"));
        dos.put("ALPHA.OBJ", fixture("alpha"));
        ASSERT_EQ(runLibrarian(dos, {"vm.tmp", "+alpha;"}).exitCode, 0) << dos.err;
        Bytes before = dos.file("VM.TMP");
        dos.err.clear();
        EXPECT_EQ(runLibrarian(dos, {"vm.tmp", "+many;"}).exitCode, 0);
        EXPECT_EQ(dos.err, "VM1.TMP has been created.\r\n");
        EXPECT_FALSE(dos.exists("VM1.TMP"));
        EXPECT_EQ(dos.file("VM.BAK"), before);
        EXPECT_EQ(viewLibrary(dos.file("VM.TMP")).moduleNames, (std::vector<std::string>{"alpha", "many"}));
    }
    {
        SCOPED_TRACE("an extract file named like the library");
        fake::FakeDos dos;
        dos.put("A.OBJ", module("x", {"pa"}));
        ASSERT_EQ(runLibrarian(dos, {"lib", "+a;"}).exitCode, 0) << dos.err;
        Bytes library = dos.file("LIB.LIB");
        dos.put("A.OBJ", library);  // the library under the name its module extracts to
        dos.err.clear();
        EXPECT_EQ(runLibrarian(dos, {"a.obj", "*a;"}).exitCode, 3);
        EXPECT_NE(dos.err.find("cannot create extract file"), std::string::npos) << dos.err;
        EXPECT_EQ(dos.file("A.OBJ"), library);
        EXPECT_EQ(dos.openHandles(), 0);
    }
}

TEST(LibrarianRun, ABadModuleInTheOldLibraryRestoresItWhileItIsOpen) {
    fake::FakeDos dos;
    putLibrary(dos);
    Bytes lib = dos.file("LIB1.LIB");
    size_t m2 = viewLibrary(lib).modulePositions[1];
    lib[m2 + 6] = 0x99;  // m2's second record gets an unknown type... then its length runs off
    lib[m2 + 7] = 0xFF;
    lib[m2 + 8] = 0xFF;
    dos.put("LIB1.LIB", lib);
    EXPECT_EQ(runLibrarian(dos, {"lib1", "-m1;"}).exitCode, 255);
    EXPECT_NE(dos.err.find("***** Fatal error: Invalid object module \"m2\" near "), std::string::npos) << dos.err;
    EXPECT_EQ(dos.file("LIB1.LIB"), lib);
    EXPECT_FALSE(dos.exists("LIB1.BAK"));
}

TEST(LibrarianRun, ListingCannotBeCreated) {
    fake::FakeDos dos;
    dos.put("A.OBJ", module("x", {}));
    dos.failCreate.insert("OUT.LST");
    ASSERT_EQ(runLibrarian(dos, {"lib", "+a,", "out.lst"}).exitCode, librarian::STATUS_NO_LISTING);
    EXPECT_EQ(dos.err, "out.lst: cannot create cross reference (access denied).\r\n");
    EXPECT_EQ(viewLibrary(dos.file("LIB.LIB")).moduleNames, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(dos.exists("OUT.LST"));  // not whole: not left as if it were
}

// A listing that the disk has no room for is removed, not left empty or cut short.
TEST(LibrarianRun, AListingThatCannotBeWrittenIsRemoved) {
    for (size_t room : {0u, 600u}) {
        SCOPED_TRACE(room);
        fake::FakeDos dos;
        std::vector<std::string> publics;
        for (int i = 0; i < 200; ++i) publics.push_back("public_name_" + std::to_string(i));
        dos.put("A.OBJ", module("x", publics));
        dos.writeLimit["OUT.LST"] = room;
        EXPECT_NE(runLibrarian(dos, {"lib", "+a,", "out.lst"}).exitCode, 0);
        EXPECT_FALSE(dos.exists("OUT.LST"));
    }
}

TEST(LibrarianRun, ListingCloseFailureIsFatalButTheLibraryIsKept) {
    fake::FakeDos dos;
    dos.put("A.OBJ", module("x", {}));
    dos.failClose.insert("OUT.LST");
    EXPECT_EQ(runLibrarian(dos, {"lib", "+a,", "out.lst"}).exitCode, 10);
    // the message says that the library was written all the same
    EXPECT_EQ(dos.err, "lib.lib: the new library is in place.\r\n" + fatal("cannot close cross reference", 10));
    EXPECT_EQ(viewLibrary(dos.file("LIB.LIB")).moduleNames, (std::vector<std::string>{"a"}));
}

TEST(LibrarianRun, EngineLimits) {
    {   // more names than 251 blocks hold
        fake::FakeDos dos;
        Bytes m = concat({theadr("x"), segdef(16)});
        std::vector<std::string> names;
        for (int i = 0; i < 9300; ++i) {
            static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
            names.push_back(std::string("y") + digits[i / 1296] + digits[i / 36 % 36] + digits[i % 36]);
            if (names.size() == 100) {
                Bytes p = pubdef(names);
                m.insert(m.end(), p.begin(), p.end());
                names.clear();
            }
        }
        Bytes end = modend();
        m.insert(m.end(), end.begin(), end.end());
        dos.put("HUGE.OBJ", m);
        EXPECT_EQ(runLibrarian(dos, {"lib", "+huge;"}).exitCode, 13);
        EXPECT_NE(dos.err.find(fatal("too many symbols", 13)), std::string::npos);
        EXPECT_FALSE(dos.exists("LIB.LIB"));
        EXPECT_FALSE(dos.exists("VM.TMP"));
    }
    {   // a module beyond page 65535 of a 16-byte-page library
        fake::FakeDos dos;
        Bytes big = theadr("big");
        for (int i = 0; i < 17; ++i) {
            Bytes r = record(0xA0, Bytes(65000, 0));
            big.insert(big.end(), r.begin(), r.end());
        }
        Bytes end = modend();
        big.insert(big.end(), end.begin(), end.end());
        dos.put("BIG.OBJ", big);
        dos.put("SMALL.OBJ", module("x", {}));
        EXPECT_EQ(runLibrarian(dos, {"lib/p:16", "+big+small;"}).exitCode, 16);
        EXPECT_EQ(dos.err, fatal("alignment factor too small", 16));
        EXPECT_FALSE(dos.exists("LIB.LIB"));
    }
}
