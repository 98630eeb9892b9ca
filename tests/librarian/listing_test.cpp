// The cross-reference listing: the name section's columns and the module section.
#include <gtest/gtest.h>

#include "tests/librarian/support.h"

using namespace libtest;

namespace {
std::string run(fake::FakeDos& dos, const std::vector<std::string>& args) {
    EXPECT_EQ(runLibrarian(dos, args).exitCode, 0) << dos.err;
    const Bytes& l = dos.file("OUT.LST");
    return std::string(l.begin(), l.end());
}
}  // namespace

TEST(Listing, TwoEntriesToALineThenTheModules) {
    fake::FakeDos dos;
    dos.put("MOD1.OBJ", concat({theadr("x"), segdef(0), pubdef({"ABC"}), modend()}));
    dos.put("MOD2.OBJ", concat({theadr("x"), segdef(0x20), pubdef({"DEF"}), modend()}));
    std::string listing = run(dos, {"lib", "+mod1+mod2,", "out.lst"});
    EXPECT_EQ(listing,
              "ABC..........mod1         DEF..........mod2\r\n"
              "mod1!........mod1         mod2!........mod2\r\n"
              "\r\n"
              "\r\n"
              "mod1         Offset: 200H   Code and data size: 0H\r\n"
              " ABC          mod1!       \r\n"
              "\r\n"
              "mod2         Offset: 400H   Code and data size: 20H\r\n"
              " DEF          mod2!       \r\n");
}

TEST(Listing, ColumnsForLongNames) {
    fake::FakeDos dos;
    std::string a27 = "A" + std::string(26, 'L'), b12 = "B23456789012", c40(40, 'C');
    dos.put("M.OBJ", concat({theadr("x"), segdef(0), pubdef({a27, b12, c40, "d", "e", "f", "g", "h"}), modend()}));
    std::string listing = run(dos, {"lib/p:16", "+m,", "out.lst"});
    const std::string blanks11(11, ' ');
    EXPECT_EQ(listing,
              // 27 characters at a line start: dots to column 38; 12 characters: one dot; a
              // name past column 39 ends its line
              a27 + std::string(12, '.') + "m\r\n" +
              b12 + ".m" + std::string(12, ' ') + c40 + ".m\r\n"
              "d............m            e............m\r\n"
              "f............m            g............m\r\n"
              "h............m            m!...........m\r\n"
              "\r\n"
              "\r\n"
              "m            Offset: 10H   Code and data size: 0H\r\n"
              // cells at 0, 13, 26 and 39; a name that passes column 39 ends the line
              " " + a27 + blanks11 + " " + b12 + "\r\n" +
              " " + c40 + "\r\n" +
              " d" + blanks11 + " e" + blanks11 + " f" + blanks11 + " g\r\n" +
              " h" + blanks11 + " m!" + std::string(10, ' ') + "\r\n");
}

TEST(Listing, NoModulesLeavesOneLineEnd) {
    fake::FakeDos dos;
    dos.put("M.OBJ", module("x", {"p"}));
    ASSERT_EQ(runLibrarian(dos, {"lib", "+m;"}).exitCode, 0);
    EXPECT_EQ(run(dos, {"lib", "-m,", "out.lst"}), "\r\n");
}

TEST(Listing, AWriteFailureEndsTheRun) {
    fake::FakeDos dos;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) names.push_back("name" + std::to_string(i));
    dos.put("M.OBJ", concat({theadr("x"), segdef(0), pubdef(names), modend()}));
    dos.writeLimit["OUT.LST"] = 0;
    EXPECT_EQ(runLibrarian(dos, {"lib", "+m,", "out.lst"}).exitCode, 9);
    EXPECT_NE(dos.err.find("Status: 9\r\n"), std::string::npos) << dos.err;
    EXPECT_NE(dos.err.find("Error writing to cross reference file"), std::string::npos) << dos.err;
    EXPECT_FALSE(dos.exists("LIB.LIB"));
}

// A listing named like the library or its backup would be written over the only copy of the
// library's data: it is not created, and the run goes on without it.
TEST(Listing, IsNeverWrittenOverTheLibraryOrItsBackup) {
    struct Case {
        std::vector<std::string> args;
        std::string listing;  // the name as typed
    } cases[] = {
        {{"lib", ",", "LIB.LIB"}, "LIB.LIB"},  // a run that only lists
        {{"lib", "+b,", "lib.lib"}, "lib.lib"},  // a rewrite
        {{"lib", "+b,", "Lib.Bak"}, "Lib.Bak"},  // the backup of this very run
        {{"lib", "+b,", "b.obj"}, "b.obj"},      // an input of this run
        {{"lib", "+b,", ".\\lib.lib"}, ".\\lib.lib"},  // the library by another spelling
        {{"lib", "+b,", "C:lib.lib"}, "C:lib.lib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        fake::FakeDos dos;
        dos.put("A.OBJ", module("x", {"pa"}));
        dos.put("B.OBJ", module("x", {"pb"}));
        ASSERT_EQ(runLibrarian(dos, {"lib", "+a;"}).exitCode, 0);
        Bytes before = dos.file("LIB.LIB");
        dos.err.clear();
        ASSERT_EQ(runLibrarian(dos, c.args).exitCode, librarian::STATUS_NO_LISTING);
        EXPECT_EQ(dos.err, c.listing + ": cannot create cross reference (it is a file the run reads or writes).\r\n");
        const Bytes& after = dos.file("LIB.LIB");
        ASSERT_GE(after.size(), 1u);
        EXPECT_EQ(after[0], 0xF0);
        if (dos.exists("LIB.BAK")) EXPECT_EQ(dos.file("LIB.BAK"), before);
        else EXPECT_EQ(after, before);
    }
}

// The store's work file, once it exists, is the run's own: a listing is not written over it.
// Named so in a run whose store never spills, the listing is written and the work file would
// have taken another name.
TEST(Listing, IsNeverWrittenOverTheWorkFile) {
    fake::FakeDos dos;
    dos.put("MANY.OBJ", fixture("many"));
    ASSERT_EQ(runLibrarian(dos, {"big", "+many,", "vm.tmp"}).exitCode, librarian::STATUS_NO_LISTING) << dos.err;
    EXPECT_EQ(dos.err, "VM.TMP has been created.\r\nvm.tmp: cannot create cross reference (it is a file the run reads or writes).\r\n");
    EXPECT_FALSE(dos.exists("VM.TMP"));
    dos.put("A.OBJ", module("x", {"pa"}));
    dos.err.clear();
    ASSERT_EQ(runLibrarian(dos, {"small", "+a,", "vm.tmp"}).exitCode, 0) << dos.err;
    EXPECT_EQ(dos.err, "");
    EXPECT_TRUE(dos.exists("VM.TMP"));
}

// The listing's first buffer goes out when its 513th byte is written; a failure there ends the
// run with the form of message that belongs to the write that met it. The first name sets where
// byte 512 falls: lines of two three-letter names take 42 bytes each.
TEST(Listing, WriteFailureMessages) {
    struct Case {
        size_t firstName;  // a name that fills its line alone: firstName + 4 bytes
        std::string err;
    } cases[] = {
        {48, "out.lst: cannot write file (write fault).\r\nError writing to cross reference file.\nStatus: 9\r\n"},  // at the line end
        {83, "out.lst: cannot write file (write fault).\r\n***** Fatal error: Error writing to cross reference file\r\nStatus: 9\r\n"},  // in a fill
        {46, "out.lst: cannot write file (write fault).\r\n***** Fatal error: Error writing to cross reference file\r\nStatus: 9\r\n"},  // in a name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstName);
        fake::FakeDos dos;
        std::vector<std::string> names{std::string(c.firstName, 'a')};
        for (char x = 'a'; x < 'a' + 22; ++x) names.push_back(std::string("b") + x + "z");
        dos.put("M.OBJ", concat({theadr("x"), segdef(0), pubdef(names), modend()}));
        dos.writeLimit["OUT.LST"] = 0;
        EXPECT_EQ(runLibrarian(dos, {"lib", "+m,", "out.lst"}).exitCode, 9);
        EXPECT_EQ(dos.err, c.err);
    }
}
