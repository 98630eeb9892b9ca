/*
 * Checks a DOS service layer that runs on a Unix host, by giving it real descriptors and folders
 * and looking at what comes out the other side. Pipes stand for redirected streams, where bytes
 * must pass unchanged; a pseudo-terminal stands for a console, where text is converted between the
 * program's 8-bit encoding and UTF-8. The file tests work in a temporary folder that becomes the
 * process's current folder, so they can't share a process with code that relies on that folder at
 * the same time. The last tests cover refused services, drive options and the parsing of a lock
 * table.
 */
#include "native/native_dos.h"
#include "native/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::OpenAccess;

// The span only views the text, so the text must outlive it. A literal is cut at its first NUL,
// because the view is built from a plain C string.
std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Everything that can be read from fd right now.
std::string drain(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // Without O_NONBLOCK the last read would wait for ever while a write end is still open; with
    // it, read returns -1 once the descriptor is empty and the loop ends.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    fcntl(fd, F_SETFL, flags);
    return got;
}

// Owns both descriptors, while NativeDos is handed the bare numbers. Tests declare the pipes
// before the NativeDos, so they are closed after it is destroyed. A copy would close the same
// numbers twice.
struct Pipe {
    int readEnd = -1, writeEnd = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() {
        if (readEnd >= 0) ::close(readEnd);
        if (writeEnd >= 0) ::close(writeEnd);
    }
    void closeWriteEnd() {
        ::close(writeEnd);
        // Keeps the destructor from closing this number again, when it may already belong to
        // another descriptor.
        writeEnd = -1;
    }
};

// A terminal: the program's side in raw mode, so that the bytes pass as they are written.
struct Terminal {
    int master = -1, slave = -1;
    Terminal() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        // Raw mode also turns off the terminal's echo and its LF to CR LF translation, so the
        // master side sees just what the program wrote.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Terminal() {
        ::close(master);
        ::close(slave);
    }
};

TEST(NativeConsole, ConversionOfTheMainEncodingForATerminal) {
    EXPECT_EQ(native::consoleBytesToUtf8("\xB0\xD0\xEF \x90\xA4\xA4\x91\r\n\x07"), "Аая ╔──╗\r\n\x07");
    EXPECT_EQ(native::consoleBytesToUtf8("plain ASCII\r\n"), "plain ASCII\r\n");
    // The length is given because the text starts with a NUL, which would otherwise end it.
    EXPECT_EQ(native::consoleBytesToUtf8(std::string("\0\x1B", 2)), std::string("\0\x1B", 2));
    EXPECT_EQ(native::utf8ToConsoleBytes("Привет, lib!"), "\xBF\xE0\xD8\xD2\xD5\xE2, lib!");
    // A character the encoding lacks becomes one question mark, though é is two bytes in UTF-8; so
    // does the invalid byte FF.
    EXPECT_EQ(native::utf8ToConsoleBytes("é\xFF\tЁ"), "??\t\xF0");
}

TEST(NativeConsole, PipesAndFilesGetTheBytesUnchanged) {
    Pipe in, out, err;
    native::NativeDos dos({}, {in.readEnd, out.writeEnd, err.writeEnd});
    EXPECT_FALSE(dos.isConsole(platform::STDOUT));
    EXPECT_EQ(dos.write(platform::STDOUT, bytesOf("\xB0\x90\r\n")).value, 4);
    EXPECT_EQ(dos.write(platform::STDERR, bytesOf("\xEF")).value, 1);
    dos.printString("to the dollar$ not this");
    dos.writeChar(0xD0);
    EXPECT_EQ(drain(out.readEnd), "\xB0\x90\r\nto the dollar\xD0");
    EXPECT_EQ(drain(err.readEnd), "\xEF");
}

TEST(NativeConsole, TerminalOutputIsUtf8) {
    Terminal tty;
    native::NativeDos dos({}, {tty.slave, tty.slave, tty.slave});
    EXPECT_TRUE(dos.isConsole(platform::STDOUT));
    EXPECT_TRUE(dos.isConsole(platform::STDERR));
    EXPECT_EQ(dos.write(platform::STDOUT, bytesOf("\xB0\x90\r\n")).value, 4);  // the bytes asked for
    EXPECT_EQ(dos.write(platform::STDERR, bytesOf("\xEF!")).value, 2);
    // Both handles lead to the same slave, so the output appears in the order of the writes. The
    // first write reports 4 although 7 bytes reach the terminal: 2 for А, 3 for ╔, and CR LF.
    EXPECT_EQ(drain(tty.master), "А╔\r\nя!");
}

TEST(NativeConsole, LinesFromAPipeAreTakenAsTheyAreAndEchoed) {
    Pipe in, out, err;
    native::NativeDos dos({}, {in.readEnd, out.writeEnd, err.writeEnd});
    const std::string input = "first\r\n\nsecond \xB0\n" + std::string(300, 'x') + "\nlast without end";
    ASSERT_EQ(::write(in.writeEnd, input.data(), input.size()), ssize_t(input.size()));
    // The unfinished last line and the end of input can be recognised only once no write end is
    // open; otherwise the reads would block.
    in.closeWriteEnd();
    EXPECT_EQ(dos.bufferedInput(254), "first");
    EXPECT_EQ(dos.bufferedInput(254), "");
    EXPECT_EQ(dos.bufferedInput(254), "second \xB0");
    // One of the 254 places is kept for the closing CR, leaving 253. The other 47 of the 300 are
    // dropped, not handed to the next call.
    EXPECT_EQ(dos.bufferedInput(254), std::string(253, 'x'));  // no more than the buffer holds
    EXPECT_EQ(dos.bufferedInput(254), "last without end");
    EXPECT_EQ(dos.bufferedInput(254), std::nullopt);  // the end of the input
    EXPECT_EQ(dos.bufferedInput(254), std::nullopt);
    // At the end of input a key read gives Ctrl-Z, the DOS end-of-file character.
    EXPECT_EQ(dos.rawKey(), 0x1A);
    // Each line is echoed with a CR alone, the empty one too; the calls at the end of input add
    // nothing.
    EXPECT_EQ(drain(out.readEnd), "first\r\rsecond \xB0\r" + std::string(253, 'x') + "\rlast without end\r");
}

TEST(NativeConsole, LinesTypedAtATerminalAreConvertedAndNotEchoedTwice) {
    Terminal tty;
    native::NativeDos dos({}, {tty.slave, tty.slave, tty.slave});
    const std::string typed = "Привет ☺\n";
    ASSERT_EQ(::write(tty.master, typed.data(), typed.size()), ssize_t(typed.size()));
    EXPECT_EQ(dos.bufferedInput(254), "\xBF\xE0\xD8\xD2\xD5\xE2 \x01");
    // The terminal moved to the next line already: the program's line feed is not repeated,
    // what follows it is written.
    EXPECT_EQ(dos.write(platform::STDOUT, bytesOf("\nnext\n")).value, 6);
    // Six bytes were reported as written but five arrive, as the first line feed was swallowed.
    EXPECT_EQ(drain(tty.master), "next\n");
}

TEST(NativeConsole, ReadOfHandleZeroTakesStdinBytes) {
    Pipe in, out, err;
    native::NativeDos dos({}, {in.readEnd, out.writeEnd, err.writeEnd});
    ASSERT_EQ(::write(in.writeEnd, "ab\ncd", 5), 5);
    in.closeWriteEnd();
    // Line input must leave what follows the line feed for read, which then gets "cd".
    EXPECT_EQ(dos.bufferedInput(10), "ab");
    uint8_t buf[8];
    EXPECT_EQ(dos.read(platform::STDIN, buf).value, 2);
    EXPECT_EQ(buf[0], 'c');
    EXPECT_EQ(dos.read(platform::STDIN, buf).value, 0);
}

class NativeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nativedos.XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern must be a writable string.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base = pattern;
        fs::create_directories(base / "cwd");
        fs::create_directories(base / "objs");
        previous = fs::current_path();
        fs::current_path(base / "cwd");
    }
    void TearDown() override {
        // The current folder lies inside base, so the process must leave it before the tree is
        // removed.
        fs::current_path(previous);
        fs::remove_all(base);
    }
    fs::path base, previous;
};

TEST_F(NativeFiles, DrivesNameFoldersAndTheRestIsTheCurrentFolder) {
    Pipe in, out, err;
    native::NativeDos dos({{'b', base / "objs"}}, {in.readEnd, out.writeEnd, err.writeEnd});
    // Only B is mapped, and its letter matches in either case; A: and Z: fall back to the current
    // folder. Both kinds of slash are accepted.
    for (const char* path : {"here.lib", "A:\\a.lib", "Z:z.lib", "b:/mod.obj"}) {
        auto h = dos.create(path);
        ASSERT_TRUE(h.ok()) << path;
        // DOS reserves handles 0 to 4 for the standard devices.
        EXPECT_GE(h.value, 5);
        EXPECT_EQ(dos.write(h.value, bytesOf("x")).value, 1);
        EXPECT_EQ(dos.close(h.value), 0);
    }
    EXPECT_TRUE(fs::exists(base / "cwd" / "here.lib"));
    EXPECT_TRUE(fs::exists(base / "cwd" / "a.lib"));
    EXPECT_TRUE(fs::exists(base / "cwd" / "z.lib"));
    EXPECT_TRUE(fs::exists(base / "objs" / "mod.obj"));
    // The folders stay closed off: nothing above them.
    EXPECT_FALSE(dos.open("..\\objs\\mod.obj", OpenAccess::Read).ok());
    // here.lib does exist in cwd at this point, so the failure comes from the path and not from a
    // missing file.
    EXPECT_FALSE(dos.open("B:..\\cwd\\here.lib", OpenAccess::Read).ok());
    EXPECT_FALSE(dos.create((base / "escaped").string()).ok());
    EXPECT_FALSE(fs::exists(base / "escaped"));
    // A rename can't cross drives. The file stays where it was, and the next line finds it under
    // another letter case.
    EXPECT_EQ(dos.rename("here.lib", "B:here.lib"), platform::doserr::NOT_SAME_DEVICE);
    EXPECT_EQ(dos.rename("HERE.LIB", "here.bak"), 0);
    EXPECT_EQ(dos.remove("here.bak"), 0);
    // The standard handles are not files and stay open.
    EXPECT_EQ(dos.close(platform::STDOUT), 0);
    EXPECT_EQ(dos.write(platform::STDOUT, bytesOf("still")).value, 5);
    EXPECT_EQ(dos.close(3), platform::doserr::INVALID_HANDLE);
    EXPECT_EQ(dos.getFileStamp(platform::STDIN).error, platform::doserr::INVALID_HANDLE);
}

TEST(NativeDos, WhatTheHostDoesNotHave) {
    native::NativeDos dos({});
    native::NativeMachine pc(dos);
    EXPECT_EQ(&pc.dos(), &dos);
    EXPECT_THROW(pc.memory(), std::logic_error);
    EXPECT_THROW(pc.ports(), std::logic_error);
    EXPECT_THROW(pc.cpu(), std::logic_error);
    EXPECT_THROW(dos.getVector(0x21), std::logic_error);
    EXPECT_THROW(dos.stayResident(16, 0), std::logic_error);
    EXPECT_EQ(dos.largestFreeBlock(), 0);
    EXPECT_EQ(dos.allocate(1).error, platform::doserr::INVALID_FUNCTION);
    // 1992 was a leap year, so the date is valid and it is the setting itself that is refused.
    EXPECT_FALSE(dos.setDate(1992, 2, 29));
    try {
        // exit leaves by throwing, with the code inside the exception; FAIL is reached only if it
        // returns.
        dos.exit(42);
        FAIL();
    } catch (const native::NativeExit& e) {
        EXPECT_EQ(e.code, 42);
    }
    const auto date = dos.getDate();
    EXPECT_GE(date.year, 2020);
    EXPECT_LE(dos.getTime().hundredths, 99);
}

TEST(NativeDos, DriveOptions) {
    EXPECT_EQ(native::parseDriveOption("b=/srv/objs"), std::make_pair('B', fs::path("/srv/objs")));
    EXPECT_EQ(native::parseDriveOption("C=rel"), std::make_pair('C', fs::path("rel")));
    // Refused are a missing letter, equals sign or path, two letters, a non-letter as the drive,
    // and a colon in place of the equals sign.
    for (const char* bad : {"", "B", "B=", "BB=/x", "1=/x", ":=/x", "B:/x"}) {
        EXPECT_EQ(native::parseDriveOption(bad), std::nullopt) << bad;
    }
}

}  // namespace

// The holder of a lock is found in the kernel's table by its file's device and inode; a process
// that only waits for the lock is not its holder.
TEST(LockHolder, TheTableOfLocksNamesTheHolderOfTheFile) {
    // Device numbers are hexadecimal and the inode is decimal: 00:1a:77 is major 0, minor 0x1a,
    // inode 77. The arrow of a waiting entry shifts its fields by one.
    const std::string table =
        "1: FLOCK  ADVISORY  WRITE 4132 fe:00:10964609 0 EOF\n"
        "1: -> FLOCK  ADVISORY  WRITE 4133 fe:00:10964609 0 EOF\n"
        "2: POSIX  ADVISORY  READ 977 00:1a:77 0 EOF\n";
    EXPECT_EQ(native::lockHolderIn(table, 0xfe, 0, 10964609), 4132);
    EXPECT_EQ(native::lockHolderIn(table, 0, 0x1a, 77), 977);
    // Inode 77 is listed, but on another device, so there is no holder and the result is 0.
    EXPECT_EQ(native::lockHolderIn(table, 0xfe, 0, 77), 0);
    EXPECT_EQ(native::lockHolderIn("", 0, 0x1a, 77), 0);
    EXPECT_EQ(native::lockHolderIn("garbage\n1: FLOCK\n", 0, 0x1a, 77), 0);
}
