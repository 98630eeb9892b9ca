// The command language: prompts, arguments, response files, the create question, the
// page-size switch and every message of command input.
#include <gtest/gtest.h>

#include "librarian/texts.h"
#include "tests/librarian/support.h"

using namespace libtest;
namespace texts = librarian::texts;

namespace {
// The expected console transcripts below are put together from these strings and the echoed
// answers, so a test spells out only the order of prompts and what was typed behind each one.
const std::string LP = texts::libraryPrompt(), OP = texts::operationPrompt(), XP = texts::listingPrompt(),
                  CQ = texts::createQuestion(), BANNER = texts::banner();

// The status is part of the text as well as, in the failure tests, the exit code of the run. A
// refusal by the user has this form too, with status 0. Lines end in \r\n because the output is
// compared byte for byte.
std::string fatal(const std::string& message, int status) {
    return "***** Fatal error: " + message + "\r\nStatus: " + std::to_string(status) + "\r\n";
}

// A library with modules "m1" (publics p1a, p1b), "m2" and "m3", built by a first run.
void putLibrary(fake::FakeDos& dos, const std::string& name = "lib1") {
    // All three modules are made with the same first argument "x", yet the library lists them as
    // m1, m2 and m3: the names the tests look for come from the object files' names. The object
    // files stay in the fake file system, so later operations can read them again.
    dos.put("M1.OBJ", module("x", {"p1a", "p1b"}));
    dos.put("M2.OBJ", module("x", {"p2"}));
    dos.put("M3.OBJ", module("x", {"p3"}));
    // With the operations on the command line and a closing semicolon the new library is made
    // without a question, so no console lines are needed. ASSERT_EQ demands a void function, and a
    // failure leaves this helper, not the test that called it.
    ASSERT_EQ(runLibrarian(dos, {name, "+m1+m2+m3;"}).exitCode, 0);
    // The texts of the building run are dropped, so that a test compares only what its own run
    // writes.
    dos.out.clear();
    dos.err.clear();
    dos.console.clear();
}
}  // namespace

TEST(Command, NoArgumentsPromptsForEachFieldOnTheConsole) {
    fake::FakeDos dos;
    // In order: the library name, the answer to the create question, the operations and the
    // listing. The empty answer to the question counts as yes, which is why a library exists at
    // the end.
    dos.consoleLines = {"lib1", "", "", ""};
    ASSERT_EQ(runLibrarian(dos, {}).exitCode, 0) << dos.err;
    EXPECT_EQ(dos.console, BANNER + LP + "lib1\r\n" + CQ + "\r\n" + OP + "\r\n" + XP + "\r\n");
    // An empty library with the default page size of 512 takes three pages: 3 * 512 = 1536.
    EXPECT_EQ(dos.file("LIB1.LIB").size(), 1536u);
}

TEST(Command, ALibraryArgumentAloneAsksForTheRestOnTheConsole) {
    fake::FakeDos dos;
    putLibrary(dos);
    // The library exists already, so no create question comes between; the two lines answer the
    // operations and the listing prompt.
    dos.consoleLines = {"-m2", ""};
    ASSERT_EQ(runLibrarian(dos, {"lib1"}).exitCode, 0) << dos.err;
    EXPECT_EQ(dos.console, BANNER + OP + "-m2\r\n" + XP + "\r\n");
    EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, (std::vector<std::string>{"m1", "m3"}));
}

TEST(Command, EverythingOnTheCommandLinePromptsNothing) {
    fake::FakeDos dos;
    dos.put("A.OBJ", module("x", {"pa"}));
    // The operations are spread over two arguments, and the comma in "-b," closes that field, so
    // "list" is taken as the listing. Deleting a module that is not there only gives a message;
    // the run still ends with 0.
    ASSERT_EQ(runLibrarian(dos, {"lib1", "+a", "-b,", "list"}).exitCode, 0);
    EXPECT_EQ(dos.console, BANNER + "b: module not in library; ignored.\n");
    EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(dos.exists("list"));  // no extension added
}

TEST(Command, SemicolonEndsTheCommandAndALaterFieldIsPrompted) {
    {
        fake::FakeDos dos;
        // The semicolon directly behind the name gives the remaining fields their defaults; not
        // even the create question is asked.
        ASSERT_EQ(runLibrarian(dos, {"lib1;"}).exitCode, 0);
        EXPECT_EQ(dos.console, BANNER);
    }
    {
        fake::FakeDos dos;
        dos.put("A.OBJ", module("x", {}));
        // Without a semicolon or comma the operations end with the command line, and only the
        // listing field is still open, so a single line is enough.
        dos.consoleLines = {"out.lst"};
        ASSERT_EQ(runLibrarian(dos, {"lib1", "+a"}).exitCode, 0);
        EXPECT_EQ(dos.console, BANNER + XP + "out.lst\r\n");
        EXPECT_TRUE(dos.exists("OUT.LST"));
    }
}

TEST(Command, AmpersandContinuesTheOperationsWithTheirPromptAgain) {
    fake::FakeDos dos;
    dos.put("A.OBJ", module("x", {}));
    dos.put("B.OBJ", module("x", {}));
    // The "&" keeps the operations field open, so "+b" answers a second operations prompt rather
    // than the listing prompt. The last, empty line is the listing.
    dos.consoleLines = {"lib1", "y", "+a &", "+b", ""};
    ASSERT_EQ(runLibrarian(dos, {}).exitCode, 0) << dos.err;
    EXPECT_EQ(dos.console, BANNER + LP + "lib1\r\n" + CQ + "y\r\n" + OP + "+a &\r\n" + OP + "+b\r\n" + XP + "\r\n");
    EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, (std::vector<std::string>{"a", "b"}));
}

TEST(Command, OperationTokens) {
    // Each row starts from m1, m2, m3 in that order. A replace takes the old module out and puts
    // the new one at the end, hence m2, m3, m1 for "-+m1". A name without an operator is an add:
    // m1 is already there, so the library stays as it was, with a message but status 0.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> modules;  // of the rewritten library
        std::string err;
    } cases[] = {
        {{"lib1", "-", "m2;"}, {"m1", "m3"}, ""},                 // a minus, a blank and a name
        {{"lib1", "-m2", "-M2;"}, {"m1", "m3"}, ""},              // two deletes, one entry
        {{"lib1", "-+m1;"}, {"m2", "m3", "m1"}, ""},              // replace: to the end
        {{"lib1", "-*m3;"}, {"m1", "m2"}, ""},                    // move
        {{"lib1", "*-m3;"}, {"m1", "m2"}, ""},                    // move, the other spelling
        {{"lib1", "-m1", "*m1;"}, {"m2", "m3"}, ""},              // delete and extract: a move
        {{"lib1", "m1;"}, {"m1", "m2", "m3"}, "m1: module redefinition in file m1.obj ignored.\r\n"},
        {{"lib1", "-+m9;"}, {"m1", "m2", "m3"}, "m9: module not in library; ignored.\nm9.obj: cannot access file (file not found).\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        fake::FakeDos dos;
        putLibrary(dos);
        // Only a missing input file changes the exit code. The redefinition of m1 is reported on
        // dos.err as well, but its run ends with 0.
        const int leftOut = c.args[1] == "-+m9;" ? librarian::STATUS_INPUT_LEFT_OUT : 0;  // m9.obj is not there
        ASSERT_EQ(runLibrarian(dos, c.args).exitCode, leftOut) << dos.err;
        EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, c.modules);
        EXPECT_EQ(dos.err, c.err);
    }
}

TEST(Command, ExtractionAloneLeavesTheLibraryAlone) {
    fake::FakeDos dos;
    putLibrary(dos);
    // Kept from before the run, both to show that the library is unchanged and to find the stored
    // bytes of m2 in it.
    Bytes before = dos.file("LIB1.LIB");
    ASSERT_EQ(runLibrarian(dos, {"lib1", "*m2,", "x.lst"}).exitCode, 0) << dos.err;
    EXPECT_EQ(dos.file("LIB1.LIB"), before);
    // Equal bytes alone would also fit a rewrite with the same result; the absent backup rules
    // that out.
    EXPECT_FALSE(dos.exists("LIB1.BAK"));
    // Index 1 is m2, the second module added. putLibrary has already left an M2.OBJ behind, so the
    // file is compared with the bytes stored in the library and not just checked for existence.
    EXPECT_EQ(dos.file("M2.OBJ"), moduleBytesAt(before, viewLibrary(before).modulePositions[1]));
    EXPECT_TRUE(dos.exists("X.LST"));
}

TEST(Command, ResponseFilesAreEchoedBehindThePrompts) {
    fake::FakeDos dos;
    putLibrary(dos);
    // The first line answers the library prompt. The second holds two fields, parted by the comma,
    // so the listing prompt does not appear in the expected console text.
    dos.put("R", "lib1\r\n-m2, list\r\n");
    ASSERT_EQ(runLibrarian(dos, {"@r"}).exitCode, 0) << dos.err;
    EXPECT_EQ(dos.console, BANNER + LP + "lib1\r\n" + OP + "-m2, list\r\n");
    EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, (std::vector<std::string>{"m1", "m3"}));
    EXPECT_TRUE(dos.exists("LIST"));
}

TEST(Command, AResponseFileWithoutLineEndRunsOnIntoWhatFollows) {
    fake::FakeDos dos;
    putLibrary(dos);
    // The text has no line end, so the operation is completed by what stands behind the file's
    // name on the console line: "-m" and "2" make "-m2". The blank only ends the name "r" and does
    // not get into the module name.
    dos.put("R", "-m");
    dos.consoleLines = {"@r 2", ""};
    ASSERT_EQ(runLibrarian(dos, {"lib1"}).exitCode, 0) << dos.err;
    // named at the start of a line, the response file gets the prompt again before its text
    EXPECT_EQ(dos.console, BANNER + OP + "@r 2\r\n" + OP + "-m" + XP + "\r\n");
    EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, (std::vector<std::string>{"m1", "m3"}));
}

TEST(Command, AResponseFileNameTypedBeforeTheLineEndEndsThere) {
    fake::FakeDos dos;
    putLibrary(dos);
    // Here the response file brings its own line end, so "-m2" is complete by itself, and the
    // second console line is there for the listing.
    dos.put("R", "-m2\r\n");
    dos.consoleLines = {"@r", ""};
    ASSERT_EQ(runLibrarian(dos, {"lib1"}).exitCode, 0) << dos.err;
    EXPECT_EQ(viewLibrary(dos.file("LIB1.LIB")).moduleNames, (std::vector<std::string>{"m1", "m3"}));
}

TEST(Command, CreateQuestionAnswers) {
    // Only answers beginning with n or N decline; "x" and an empty line create the library just as
    // "yes" does. Declining prints a fatal error but exits with 0, while input that ends before an
    // answer exits with 1.
    struct Case {
        std::vector<std::string> lines;
        int exitCode;
        bool created;
        std::string err;
    } cases[] = {
        {{"yes", ""}, 0, true, ""},
        {{"x", ""}, 0, true, ""},
        {{"", ""}, 0, true, ""},
        {{"no"}, 0, false, fatal("aborted by user", 0)},
        {{"N"}, 0, false, fatal("aborted by user", 0)},
        {{}, 1, false,
         "the command ended before the question whether to create the library was answered.\r\n" +
             fatal("unexpected EOF on command input", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "end of input" : c.lines[0]);
        fake::FakeDos dos;
        dos.consoleLines.assign(c.lines.begin(), c.lines.end());
        dos.consoleLines.push_back("");  // the listing field, when it is reached
        // The line appended above must go again in the end-of-input case: an empty line would be
        // read as yes and the library would be created.
        if (c.lines.empty()) dos.consoleLines.clear();
        EXPECT_EQ(runLibrarian(dos, {"lib1", ""}).exitCode, c.exitCode);
        EXPECT_EQ(dos.exists("LIB1.LIB"), c.created);
        EXPECT_EQ(dos.err, c.err);
    }
}

// A page size is a power of two from 16 to 32768: a value below 16 is ignored and one up to 65535
// is rounded down to such a power, as the switch always did; a value that is no number or does
// not fit the switch's 16 bits is refused and says why, never cut to 16 bits.
TEST(Command, PageSizeSwitch) {
    // Rounding goes down: 1000 gives 512, since 1024 is already too large. The refused numbers are
    // chosen so that truncation would show: 65552 is 65536 + 16 and would become 16 in 16 bits,
    // 4294967312 is 2^32 + 16 and would do so in 32 bits, and the longest does not fit 64 bits. A
    // value that is too small leaves the default of 512.
    struct Case {
        std::string library;
        uint32_t pageSize;  // 0: refused, no library made
        std::string err;
    } cases[] = {
        {"lib/PAGE:16;", 16, ""},
        {"lib/p:1024;", 1024, ""},
        {"lib/pagesize:32768;", 32768, ""},
        {"lib/pagesize:8;", 512, "8: align value too small--ignored\r\n"},
        {"lib/p:0;", 512, "0: align value too small--ignored\r\n"},
        {"lib/p;", 512, ": align value too small--ignored\r\n"},
        {"lib/p:1000;", 512, ""},
        {"lib/p:17;", 16, ""},
        {"lib/pagesize:65535;", 32768, ""},
        {"lib/p:65536;", 0, "65536: page size is above 65535 (16, 32, 64, ..., 16384 or 32768).\r\n"},
        {"lib/p:65552;", 0, "65552: page size is above 65535 (16, 32, 64, ..., 16384 or 32768).\r\n"},
        {"lib/p:4294967312;", 0, "4294967312: page size is above 65535 (16, 32, 64, ..., 16384 or 32768).\r\n"},
        {"lib/p:99999999999999999999;", 0,
         "99999999999999999999: page size is above 65535 (16, 32, 64, ..., 16384 or 32768).\r\n"},
        {"lib/p:5x;", 0, "5x: page size is not a number (16, 32, 64, ..., 16384 or 32768).\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        fake::FakeDos dos;
        if (c.pageSize == 0) {
            EXPECT_EQ(runLibrarian(dos, {c.library}).exitCode, 1);
            EXPECT_FALSE(dos.exists("LIB.LIB"));
            // Two lines are expected: the reason with the value as typed, then the general fatal
            // error.
            EXPECT_EQ(dos.err, c.err + "***** Fatal error: syntax error (bad page size)\r\nStatus: 1\r\n");
            continue;
        }
        ASSERT_EQ(runLibrarian(dos, {c.library}).exitCode, 0);
        // The header word is three less than the page size, so a size of 16 is stored as 13 and
        // 32768 as 32765, which still fits 16 bits.
        EXPECT_EQ(word(dos.file("LIB.LIB"), 1) + 3u, c.pageSize);
        EXPECT_EQ(dos.err, c.err);
    }
}

// A name has an extension only when its last part has a dot: a dot in a folder's name (or
// "." and ".." on the way) leaves the default extension in place.
TEST(Command, LibraryPathsGetTheirExtension) {
    // Rows without an object file check only the library's name; the last row shows that
    // extensions given by the user, ".x" and ".y", are kept for both kinds of file.
    struct Case {
        std::vector<std::string> args;
        const char* library;
        const char* added;
    } cases[] = {
        {{"src.old\\lib1;"}, "SRC.OLD\\LIB1.LIB", nullptr},
        {{"b:lib2;"}, "B:LIB2.LIB", nullptr},
        {{".\\y", "+m000;"}, ".\\Y.LIB", "M000.OBJ"},
        {{"sub\\..\\z", "+.\\m002;"}, "SUB\\..\\Z.LIB", ".\\M002.OBJ"},
        {{"a.b\\w", "+a.b\\m003;"}, "A.B\\W.LIB", "A.B\\M003.OBJ"},
        {{"lib3.x", "+m.y;"}, "LIB3.X", "M.Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        fake::FakeDos dos;
        // The object file is stored under exactly the name the librarian should arrive at. With a
        // wrong or missing extension it would not be found, and the exit code and dos.err would
        // show it.
        if (c.added) dos.put(c.added, module("m", {}));
        ASSERT_EQ(runLibrarian(dos, c.args).exitCode, 0) << dos.err;
        EXPECT_TRUE(dos.exists(c.library));
        if (c.added) {
            EXPECT_EQ(dos.err, "");
        }
    }
}

TEST(Command, FailureMessagesAndStatuses) {
    // One character over the limit of 63 for a name. The 60-letter names in the table pass as
    // names but fail as paths once completed: 60 + 4 for ".lib" or ".obj" is 64, and so is 2 for
    // "z:" + 60 + 2 for ".x".
    const std::string name64(64, 'n');
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status;
        // Prepares the fake system before the run, with a damaged file or a forced failure; null
        // where the command alone is enough to fail.
        std::function<void(fake::FakeDos&)> setup;
    } cases[] = {
        {{","}, "syntax error (bad file spec)", 1, nullptr},
        {{"lib", "-", "+a;"}, "syntax error (bad file spec)", 1, nullptr},
        {{"ab:lib;"}, "syntax error (bad drive spec)", 1, nullptr},
        {{"a:;"}, "syntax error (file name expected)", 1, nullptr},
        {{"lib/;"}, "syntax error (switch name expected)", 1, nullptr},
        {{"lib/p:;"}, "syntax error (switch val expected)", 1, nullptr},
        {{"lib/pagesizes:512;"}, "unknown switch", 1, nullptr},
        {{"lib", "+a", "?"}, "syntax error (bad input)", 1, nullptr},
        {{"lib", "+a&b"}, "syntax error (bad input)", 1, nullptr},
        {{"lib", "+a", "/"}, "syntax error", 1, nullptr},
        {{"lib/p:16/p:32;"}, "syntax error", 1, nullptr},
        {{"lib", ",", "list", "x"}, "command syntax error", 1, nullptr},
        {{"lib;"}, "cannot create new library", 1, [](fake::FakeDos& d) { d.failCreate.insert("LIB.LIB"); }},
        {{"lib;"}, "invalid library", 1, [](fake::FakeDos& d) { d.put("LIB.LIB", "garbage"); }},
        {{"@none"}, "cannot open indirect file", 1, nullptr},
        {{"@r"}, "Error reading from indirect file", 8, [](fake::FakeDos& d) { d.put("R", "x"); d.failReads = true; }},
        {{"@r"}, "internal failure", 1, [](fake::FakeDos& d) { d.put("R", "lib\r"); }},
        {{name64 + ";"}, "syntax error (name too long)", 1, nullptr},
        {{std::string(60, 'n') + ";"}, "syntax error (path too long)", 1, nullptr},
        {{"lib", "+" + std::string(60, 'n') + ";"}, "syntax error (path too long)", 1, nullptr},
        {{"z:" + std::string(60, 'n') + ".x;"}, "syntax error (path too long)", 1, nullptr},
        {{"@" + name64}, "indirect file name too long", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fake::FakeDos dos;
        if (c.setup) c.setup(dos);
        EXPECT_EQ(runLibrarian(dos, c.args).exitCode, c.status);
        // A search, not a comparison, because a line with the details may stand before the fatal
        // error. The whole text is compared in MessagesSayWhatWasWrongAndWhy.
        EXPECT_NE(dos.err.find(fatal(c.message, c.status)), std::string::npos) << dos.err;
        // A run that breaks off must still close the files it had opened, response files included.
        EXPECT_EQ(dos.openHandles(), 0);
    }
}

// A library file that exists but can be neither read nor rewritten (no access rights, say):
// the failed create must not cost the user that file.
TEST(Command, AFailedCreateRemovesNoFileItNeverWrote) {
    fake::FakeDos dos;
    dos.put("LIB.LIB", "precious");
    // The file is there but cannot be opened, so the run goes on to create the library, and that
    // fails too. Cleaning up after a failed run removes a library that the run itself created;
    // this one it did not.
    dos.failOpen.insert("LIB.LIB");
    dos.failCreate.insert("LIB.LIB");
    EXPECT_EQ(runLibrarian(dos, {"lib;"}).exitCode, 1);
    EXPECT_EQ(dos.err, fatal("cannot create new library", 1));
    ASSERT_TRUE(dos.exists("LIB.LIB"));
    EXPECT_EQ(dos.file("LIB.LIB"), (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

TEST(Command, InvalidLibraryHeaderIsNamedBeforeTheFatalError) {
    fake::FakeDos dos;
    dos.put("LIB.LIB", "garbage");
    EXPECT_EQ(runLibrarian(dos, {"lib;"}).exitCode, 1);
    // The message shows the name as typed, in lower case, with the default extension added.
    EXPECT_EQ(dos.err, "lib.lib: invalid library header.\r\n" + fatal("invalid library", 1));
    EXPECT_EQ(dos.file("LIB.LIB"), (Bytes{'g', 'a', 'r', 'b', 'a', 'g', 'e'}));
}

TEST(Command, EndOfConsoleInputEndsTheCommand) {
    fake::FakeDos dos;
    // The text answers the library prompt with "lib1" and leaves "a" with neither an operator that
    // ends it nor a line end.
    dos.put("R", "lib1 a");  // a name that is the very last thing of the input
    dos.consoleLines = {"@r"};
    EXPECT_EQ(runLibrarian(dos, {}).exitCode, 1);
    EXPECT_NE(dos.err.find(fatal("syntax error (bad input)", 1)), std::string::npos) << dos.err;
    EXPECT_FALSE(dos.exists("LIB1.LIB"));  // the new library created meanwhile is removed
    // With no input at all the very first prompt stays unanswered, and the empty library name ends
    // as a bad file spec.
    fake::FakeDos empty;
    EXPECT_EQ(runLibrarian(empty, {}).exitCode, 1);
    EXPECT_EQ(empty.err, "the command ended before the library prompt was answered.\r\n" + fatal("syntax error (bad file spec)", 1));
}

// A command that cannot be carried out says what was wrong with it: the file, the word or the
// character, and why, on a line before the fatal error of the command language.
TEST(Command, MessagesSayWhatWasWrongAndWhy) {
    const std::string long64(64, 'n');
    struct Case {
        std::vector<std::string> args;
        // Empty in all rows, so the input is at its end as soon as a prompt needs an answer. The
        // last two rows depend on that.
        std::vector<std::string> console;
        std::string err;
    } cases[] = {
        {{"@none.rsp"}, {}, "none.rsp: cannot open indirect file (file not found).\r\n" + fatal("cannot open indirect file", 1)},
        {{"lib/pagesizes:512;"}, {}, "/pagesizes: unknown switch (the library takes /pagesize:N alone).\r\n" + fatal("unknown switch", 1)},
        {{"/tmp/lib;"}, {}, "found \"/\" (a switch; an absolute host path is no DOS path).\r\n" + fatal("syntax error (bad file spec)", 1)},
        {{"lib", "+\xB0\xB1;"}, {},
         "found \"\xB0\", which a DOS name cannot hold (its letters are A to Z, a to z, 0 to 9 and \\ _ . $).\r\n" +
             fatal("syntax error (bad file spec)", 1)},
        {{"lib", "+;"}, {}, "found \";\".\r\n" + fatal("syntax error (bad file spec)", 1)},
        {{"ab:lib;"}, {}, "ab: not a drive letter (A to Z).\r\n" + fatal("syntax error (bad drive spec)", 1)},
        {{long64 + ";"}, {},
         long64 + ": longer than the 63 characters that a name or a path (with its drive and extension) may have.\r\n" +
             fatal("syntax error (name too long)", 1)},
        {{"z:" + std::string(60, 'n') + ";"}, {},
         "Z:" + std::string(60, 'n') + ".lib: longer than the 63 characters that a name or a path (with its drive and extension) may have.\r\n" +
             fatal("syntax error (path too long)", 1)},
        {{"lib"}, {}, "the command ended before the operations prompt was answered.\r\n" + fatal("syntax error (bad input)", 1)},
        {{"lib", "+a"}, {}, "the command ended before the listing prompt was answered.\r\n" + fatal("command syntax error", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        fake::FakeDos dos;
        dos.put("A.OBJ", module("a", {}));
        putLibrary(dos);
        // LIB.LIB must exist and be valid. Otherwise the row with "lib" alone would stop at the
        // create question and report that instead of the operations prompt.
        dos.put("LIB.LIB", dos.file("LIB1.LIB"));
        dos.consoleLines.assign(c.console.begin(), c.console.end());
        EXPECT_EQ(runLibrarian(dos, c.args).exitCode, 1);
        // Compared whole, so an additional message or a changed order fails the test. This works
        // because putLibrary cleared dos.err after its own run.
        EXPECT_EQ(dos.err, c.err);
    }
}
