/*
 * Exercises a DosFileSystem against real host folders: which paths it refuses, how names match,
 * how handles, positions and stamps behave, and what device names do. The fixture builds a fresh
 * scratch tree for each test. A test plants files straight on the host, acts through dos with DOS
 * paths, then looks at the host again to see what really changed. Results carry a value and an
 * error, where 0 means success, and a handle has to come from create, createNew or open before the
 * other calls can use it. Checks that a name exists in one case and not in another count on a host
 * file system that tells case apart.
 */
#include "dosfs/dos_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/dosfs/zone_for_test.h"

namespace {

namespace fs = std::filesystem;
using platform::OpenAccess;
using platform::SeekFrom;
namespace doserr = platform::doserr;

// Binary mode keeps "\r\n" and zero bytes as they are on disk. A file that can't be opened gives
// an empty string rather than an error, so a missing file shows up as a mismatch against the text
// expected.
std::string readHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the bytes are flushed and the file closed by the end of the
// statement, before any DOS call looks at it. An existing file is truncated first.
void writeHostFile(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The span points into the caller's text and copies nothing, so the text has to outlive the call
// the span is passed to. String literals and named strings do.
std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A scratch folder holding drive C (with a sub-folder), drive D, and a folder outside both
// with a file that nothing may touch.
class DosFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dosfiles.XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in the string's own buffer, so base can be
        // set from pattern only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base = pattern;
        driveC = base / "c";
        driveD = base / "d";
        outside = base / "outside";
        fs::create_directories(driveC / "Sub" / "Deeper");
        fs::create_directories(driveD);
        fs::create_directories(outside);
        writeHostFile(outside / "secret.txt", "secret");
        // These links are the traps of the escape tests: a folder link, a link to an existing
        // file, and a link to a name not there yet. A create that followed the last would make
        // outside/new.txt, which outsideState would then show.
        fs::create_directory_symlink(outside, driveC / "linkout");
        fs::create_symlink(outside / "secret.txt", driveC / "filelink");
        fs::create_symlink(outside / "new.txt", driveC / "dangling");
        fs::create_symlink("../outside/secret.txt", driveC / "Sub" / "relative");
        // Drive D is given with a small letter while the tests write "D:", so letters have to
        // match in either case. The last argument is the current drive, which is why paths without
        // a letter land in driveC.
        dos = std::make_unique<dosfs::DosFileSystem>(std::map<char, fs::path>{{'C', driveC}, {'d', driveD}}, 'C');
    }
    void TearDown() override {
        // The file system goes first, so that its open files and any sync still running are
        // finished before the folders are deleted under it.
        dos.reset();
        fs::remove_all(base);
    }

    // Every name and byte under the outside folder.
    std::string outsideState() const {
        // Starts with one entry, the path of secret.txt followed by "=secret;". A file added,
        // removed, renamed or rewritten changes the string, so comparing it before and after
        // covers them all. Links to folders are not followed by the iterator.
        std::string state;
        for (const auto& e : fs::recursive_directory_iterator(outside))
            state += e.path().string() + "=" + (e.is_regular_file() ? readHostFile(e.path()) : "") + ";";
        return state;
    }

    // Writes a whole file through the DOS side and closes it, so that the host file can be read
    // straight after. The checks inside are EXPECT because a function that returns a value can't
    // use ASSERT; callers therefore assert that the returned error is 0.
    uint16_t createWith(std::string_view path, std::string_view bytes) {
        auto h = dos->create(path);
        EXPECT_TRUE(h.ok()) << path;
        EXPECT_EQ(dos->write(h.value, bytesOf(bytes)).value, bytes.size());
        EXPECT_EQ(dos->close(h.value), 0);
        return h.error;
    }

    // TearDown deletes base and nothing else, so whatever a test makes has to lie below it.
    fs::path base, driveC, driveD, outside;
    std::unique_ptr<dosfs::DosFileSystem> dos;
};

TEST_F(DosFilesTest, PathsThatWouldLeaveTheDriveAreRefusedAndNothingOutsideIsTouched) {
    // These begin with "/", which is read as the root of drive C. The temp folder's name is then
    // looked for inside driveC, where it does not exist, so the path is refused although the host
    // has such a file.
    const std::string hostAbsolute = (outside / "secret.txt").string();
    const std::string hostAbsoluteNew = (outside / "made.txt").string();
    const std::vector<std::string> escapes = {
        "..\\outside\\secret.txt",
        "..\\..\\secret.txt",
        "Sub\\..\\..\\outside\\secret.txt",
        "Sub\\Deeper\\..\\..\\..\\outside\\new.txt",
        "C:..\\outside\\secret.txt",          // drive-relative
        "C:\\..\\outside\\secret.txt",
        "c:/../outside/secret.txt",
        "D:..\\outside\\secret.txt",
        "\\..\\outside\\new.txt",
        hostAbsolute,                          // an absolute host path
        hostAbsoluteNew,
        "linkout\\secret.txt",                 // a linked folder pointing out
        "linkout\\new.txt",
        "LINKOUT\\SECRET.TXT",
        "filelink",                            // a linked file pointing out
        "dangling",                            // a link to a file that does not exist yet
        "Sub\\relative",
        "Sub\\..\\linkout\\secret.txt",
    };
    // A source that can be renamed, so that when it is renamed to an escaping path, the target
    // alone is the reason for the refusal.
    writeHostFile(driveC / "inside.txt", "inside");
    const std::string before = outsideState();
    for (const std::string& path : escapes) {
        SCOPED_TRACE(path);
        // Which of the three codes comes back depends on where the walk along the path stops, so
        // this table accepts any of them. Success or another error fails.
        const auto isRefusal = [](uint16_t e) {
            return e == doserr::PATH_NOT_FOUND || e == doserr::ACCESS_DENIED || e == doserr::FILE_NOT_FOUND;
        };
        EXPECT_TRUE(isRefusal(dos->resolve(path).error));
        EXPECT_TRUE(isRefusal(dos->open(path, OpenAccess::Read).error));
        EXPECT_TRUE(isRefusal(dos->open(path, OpenAccess::ReadWrite).error));
        EXPECT_TRUE(isRefusal(dos->create(path).error));
        EXPECT_TRUE(isRefusal(dos->remove(path)));
        // A rename takes two paths and either could lead out, so the escape is tried as the source
        // here and as the target next.
        EXPECT_TRUE(isRefusal(dos->rename(path, "moved.txt")));
        EXPECT_TRUE(isRefusal(dos->rename("inside.txt", path)));
        // Compared after each path rather than once at the end, so that a change is reported under
        // the path that caused it.
        EXPECT_EQ(outsideState(), before);
        EXPECT_EQ(readHostFile(driveC / "inside.txt"), "inside");
        EXPECT_FALSE(fs::exists(driveC / "moved.txt"));
    }
    // The escapes that go through ".." or a link out are refused as such, not merely missed.
    for (const char* path : {"..\\outside\\secret.txt", "C:..\\x", "linkout\\secret.txt", "filelink", "dangling"}) {
        // FILE_NOT_FOUND is left out here: it would mean the lookup went on to the last name and
        // simply missed it, instead of stopping at the ".." or the link.
        const uint16_t e = dos->open(path, OpenAccess::Read).error;
        EXPECT_TRUE(e == doserr::PATH_NOT_FOUND || e == doserr::ACCESS_DENIED) << path << " " << e;
    }
}

TEST_F(DosFilesTest, NoMixOfDotsLinksAndSeparatorsLeavesTheDrive) {
    // Paths put together from the pieces that matter, in a fixed pseudo-random order: whatever
    // resolves lies inside the drive folder, and no operation changes anything outside.
    const std::vector<std::string> pieces = {"..", ".", "Sub", "sub", "Deeper", "linkout", "filelink", "dangling",
                                             "relative", "x.txt", "secret.txt", "outside", "\\", "/", "C:", "d:"};
    // The check on resolved paths compares text, so the roots have to be in their link-free form;
    // the temp folder may itself be reached through a link.
    const fs::path rootC = fs::canonical(driveC), rootD = fs::canonical(driveD);
    const std::string before = outsideState();
    uint32_t seed = 12345;
    // A linear congruential generator that wraps at 32 bits. The upper half is used because the
    // low bits of such a generator repeat after a few steps. The first draw from 12345 is 54236,
    // which makes the first path 1 + 54236 % 6 = 3 pieces long. The fixed seed makes a failing
    // round come back on the next run.
    const auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (int round = 0; round < 3000; ++round) {
        std::string path;
        const int count = 1 + next() % 6;
        for (int i = 0; i < count; ++i) {
            const std::string& piece = pieces[next() % pieces.size()];
            path += piece;
            // About two names in three get a separator after them. The rest run into the next
            // piece, which gives names such as "Subx.txt" and drive-relative paths such as "C:..".
            if (piece != "\\" && piece != "/" && next() % 3 != 0) path += "\\";
        }
        SCOPED_TRACE(path);
        const auto resolved = dos->resolve(path);
        if (resolved.ok()) {
            const std::string p = resolved.value.string();
            EXPECT_TRUE(p.starts_with(rootC.string()) || p.starts_with(rootD.string())) << p;
        }
        switch (next() % 4) {
            case 0: {
                auto h = dos->create(path);
                // The handle has to be given back each time: there are 15 of them, and 3000 rounds
                // would soon use them up and turn later creates and opens into plain refusals.
                if (h.ok()) dos->close(h.value);
                break;
            }
            case 1: dos->remove(path); break;
            // The path serves as the source first and as the target after that. Files made or
            // moved in one round stay for the next, so later rounds meet a tree already changed.
            case 2: dos->rename(path, "moved"); dos->rename("moved", path); break;
            default: {
                auto h = dos->open(path, OpenAccess::ReadWrite);
                if (h.ok()) {
                    dos->write(h.value, bytesOf("w"));
                    dos->close(h.value);
                }
            }
        }
        // Stops at the first change, since later rounds would be compared with a state already
        // broken.
        ASSERT_EQ(outsideState(), before);
    }
}

TEST_F(DosFilesTest, AbsoluteHostPathIsTakenAsAPathOnTheDrive) {
    // "/etc/x" is \ETC\X on drive C: inside the folder, never the host's /etc.
    fs::create_directories(driveC / "etc");
    // The folder was made beforehand because create makes the file only; a missing folder on the
    // way is PATH_NOT_FOUND.
    ASSERT_EQ(createWith("/etc/x", "on the drive"), 0);
    EXPECT_EQ(readHostFile(driveC / "etc" / "x"), "on the drive");
}

TEST_F(DosFilesTest, LinksThatStayInsideTheDriveWork) {
    writeHostFile(driveC / "Sub" / "target.txt", "through the link");
    fs::create_symlink("Sub/target.txt", driveC / "innerlink");
    // This link holds an absolute host path, while the one before is relative. Both end inside the
    // drive, so what counts is where a link leads and not how it is written.
    fs::create_directory_symlink(driveC / "Sub", driveC / "subdirlink");
    for (const char* path : {"innerlink", "SUBDIRLINK\\Target.txt"}) {
        auto h = dos->open(path, OpenAccess::Read);
        ASSERT_TRUE(h.ok()) << path;
        uint8_t buf[32];
        // "through the link" is 16 bytes, so the count shows that the target was read through both
        // the file link and the folder link.
        EXPECT_EQ(dos->read(h.value, buf).value, 16);
        dos->close(h.value);
    }
    // Removing a link removes the link, not the file it names.
    EXPECT_EQ(dos->remove("innerlink"), 0);
    // symlink_status looks at the link itself. A check that followed it could not tell a removed
    // link from one whose target is gone.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(driveC / "innerlink")));
    EXPECT_TRUE(fs::exists(driveC / "Sub" / "target.txt"));
}

TEST_F(DosFilesTest, NamesAreMatchedCaseInsensitively) {
    writeHostFile(driveC / "Hello.TXT", "hello");
    writeHostFile(driveC / "Sub" / "Deeper" / "Data.Bin", "data");
    // Cyrillic names: the main encoding's А (B0h) is the host's "А"; its small а (D0h) matches it.
    writeHostFile(driveC / "\u0410\u0411.txt", "cyrillic");
    // The last of the plain paths walks Sub, stays there for ".", enters Deeper, goes back to Sub
    // for ".." and enters Deeper again. So ".." is allowed as long as it stays below the drive's
    // root.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hello.txt", "hello"},
        {"HELLO.TXT", "hello"},
        {"c:\\hElLo.TxT", "hello"},
        {"\\Hello.TXT", "hello"},
        {"sub\\deeper\\data.bin", "data"},
        {"C:/SUB/Deeper/DATA.BIN", "data"},
        {"sub\\.\\deeper\\..\\deeper\\data.bin", "data"},
        {"\xB0\xB1.TXT", "cyrillic"},
        {"\xD0\xD1.txt", "cyrillic"},
    };
    for (const auto& [path, content] : cases) {
        auto h = dos->open(path, OpenAccess::Read);
        ASSERT_TRUE(h.ok()) << path;
        uint8_t buf[32];
        auto n = dos->read(h.value, buf);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n.value), content) << path;
        dos->close(h.value);
    }
}

// With listings kept, a folder that changes is listed again: a name added in another case is
// found, and a name removed is gone. The folder is left alone for a while first, so that its
// listing is one that is kept.
TEST_F(DosFilesTest, KeptListingsFollowTheFolder) {
    dos->keepFolderListings();
    writeHostFile(driveC / "Sub" / "Old.Txt", "old");
    ::usleep(100'000);
    // Closes what it opens, so it can be called repeatedly and leaves no handle behind. These
    // opens are what fill the kept listing.
    auto found = [&](std::string_view path) {
        auto h = dos->open(path, OpenAccess::Read);
        if (h.ok()) dos->close(h.value);
        return h.ok();
    };
    EXPECT_TRUE(found("sub\\old.txt"));  // listed, and kept
    // This miss matters: it is answered from the listing of Sub before NEW.TXT exists. If that
    // listing were still used after the file is added, the next lookup would miss as well.
    EXPECT_FALSE(found("sub\\new.txt"));
    writeHostFile(driveC / "Sub" / "NEW.TXT", "new");
    EXPECT_TRUE(found("sub\\new.txt"));
    // Deleted on the host, not through dos, so the file system has to notice the change from the
    // folder itself.
    fs::remove(driveC / "Sub" / "Old.Txt");
    EXPECT_FALSE(found("sub\\old.txt"));
    EXPECT_EQ(dos->fileIdentity("sub\\new.txt").value.key, dos->fileIdentity("SUB\\NEW.TXT").value.key);
}

TEST_F(DosFilesTest, CreateKeepsTheCaseGivenAndTruncatesAnExistingFileOfAnyCase) {
    ASSERT_EQ(createWith("NewFile.Dat", "first version"), 0);
    EXPECT_TRUE(fs::exists(driveC / "NewFile.Dat"));
    ASSERT_EQ(createWith("NEWFILE.DAT", "2nd"), 0);
    // The 13 bytes of the first version are gone and not just overwritten at the front, and the
    // file keeps the spelling it was first created with.
    EXPECT_EQ(readHostFile(driveC / "NewFile.Dat"), "2nd");
    EXPECT_FALSE(fs::exists(driveC / "NEWFILE.DAT"));
    ASSERT_EQ(createWith("sub\\\xB0.x", "ya"), 0);
    EXPECT_TRUE(fs::exists(driveC / "Sub" / "\u0410.x"));
}

TEST_F(DosFilesTest, BadNamesAndDrivesAreRefused) {
    // An unknown drive has its own error, while a bad name and a missing folder share
    // PATH_NOT_FOUND. The explicit length 8 keeps the zero byte inside the string; without it the
    // text would end at "nul".
    const std::vector<std::pair<std::string, uint16_t>> cases = {
        {"Q:file.txt", doserr::INVALID_DRIVE},
        {"1:file.txt", doserr::INVALID_DRIVE},
        {"a*b.txt", doserr::PATH_NOT_FOUND},
        {"a?b.txt", doserr::PATH_NOT_FOUND},
        {"dir:name", doserr::PATH_NOT_FOUND},
        {"bad|name", doserr::PATH_NOT_FOUND},
        {"ctl\x01name", doserr::PATH_NOT_FOUND},
        {std::string("nul\0name", 8), doserr::PATH_NOT_FOUND},
        {"...", doserr::PATH_NOT_FOUND},
        {"", doserr::PATH_NOT_FOUND},
        {"C:", doserr::PATH_NOT_FOUND},
        {"sub\\", doserr::PATH_NOT_FOUND},
        {"sub\\\\x", doserr::PATH_NOT_FOUND},
        {"missing\\x.txt", doserr::PATH_NOT_FOUND},
    };
    for (const auto& [path, error] : cases) {
        EXPECT_EQ(dos->create(path).error, error) << path;
    }
    // The four are Sub, linkout, filelink and dangling from SetUp. The iterator counts a link as
    // an entry whether or not its target exists.
    EXPECT_EQ(std::distance(fs::directory_iterator(driveC), fs::directory_iterator()), 4);  // nothing new
    // A missing file in a folder that exists is FILE_NOT_FOUND, unlike the missing folder in the
    // table. A folder used as a file is ACCESS_DENIED, and that holds for the drive's root too.
    EXPECT_EQ(dos->open("nothere.txt", OpenAccess::Read).error, doserr::FILE_NOT_FOUND);
    EXPECT_EQ(dos->open("Sub", OpenAccess::Read).error, doserr::ACCESS_DENIED);
    EXPECT_EQ(dos->create("Sub").error, doserr::ACCESS_DENIED);
    EXPECT_EQ(dos->create("C:\\.").error, doserr::ACCESS_DENIED);
}

TEST_F(DosFilesTest, HandlesRunFromFiveToNineteen) {
    std::vector<uint16_t> handles;
    for (int i = 0; i < 15; ++i) {
        auto h = dos->create("f" + std::to_string(i));
        ASSERT_TRUE(h.ok());
        // The lowest free handle is handed out, so the i-th create gives 5 + i, up to 19 for the
        // fifteenth.
        EXPECT_EQ(h.value, 5 + i);
        EXPECT_TRUE(dos->isFileHandle(h.value));
        handles.push_back(h.value);
    }
    EXPECT_EQ(dos->create("one.too.many").error, doserr::TOO_MANY_OPEN_FILES);
    // f0 exists, so the full handle table is the only reason for this error.
    EXPECT_EQ(dos->open("f0", OpenAccess::Read).error, doserr::TOO_MANY_OPEN_FILES);
    EXPECT_EQ(dos->close(9), 0);
    EXPECT_EQ(dos->close(9), doserr::INVALID_HANDLE);
    EXPECT_EQ(dos->open("f0", OpenAccess::Read).value, 9);  // the freed handle is used again
    // Both sides of the range: 0 to 4 lie just below it, 20 just above. Each call has to check the
    // handle itself and answer with an error.
    for (uint16_t h : {0, 1, 2, 3, 4, 20, 0xFFFF}) {
        EXPECT_FALSE(dos->isFileHandle(h));
        EXPECT_EQ(dos->close(h), doserr::INVALID_HANDLE);
        uint8_t b;
        EXPECT_EQ(dos->read(h, {&b, 1}).error, doserr::INVALID_HANDLE);
        EXPECT_EQ(dos->seek(h, 0, SeekFrom::Start).error, doserr::INVALID_HANDLE);
    }
}

TEST_F(DosFilesTest, ReadWriteSeekAndTruncate) {
    auto h = dos->create("data.bin");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(dos->write(h.value, bytesOf("hello world")).value, 11);
    EXPECT_EQ(dos->seek(h.value, 0, SeekFrom::Start).value, 0u);
    uint8_t buf[16];
    EXPECT_EQ(dos->read(h.value, {buf, 5}).value, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
    // The read left the position at 5, so one further is 6. From the end, 11 - 5 is 6 as well.
    EXPECT_EQ(dos->seek(h.value, 1, SeekFrom::Current).value, 6u);
    EXPECT_EQ(dos->seek(h.value, -5, SeekFrom::End).value, 6u);
    // Before the start: refused, the position stays.
    EXPECT_NE(dos->seek(h.value, -7, SeekFrom::Current).error, 0);
    // 11 - 12 would be -1, as 6 - 7 was above. The seek to the current position further down shows
    // that none of the refused seeks moved it from 6.
    EXPECT_NE(dos->seek(h.value, -12, SeekFrom::End).error, 0);
    EXPECT_NE(dos->seek(h.value, INT32_MIN, SeekFrom::Start).error, 0);
    EXPECT_EQ(dos->seek(h.value, 0, SeekFrom::Current).value, 6u);
    // From 6 the rest is "world", so a buffer of 16 gets 5 bytes: a short read is no error, and
    // the end of the file is a count of 0.
    EXPECT_EQ(dos->read(h.value, buf).value, 5);
    EXPECT_EQ(dos->read(h.value, buf).value, 0);  // at the end
    // Writing no bytes sets the size to the position: shorter, and longer past the end.
    dos->seek(h.value, 5, SeekFrom::Start);
    // The position is 5, so " world" is cut off. The second empty write at 8 makes the file longer
    // again, and the three new bytes read as zeros.
    EXPECT_EQ(dos->write(h.value, {}).value, 0);
    EXPECT_EQ(fs::file_size(driveC / "data.bin"), 5u);
    dos->seek(h.value, 8, SeekFrom::Start);
    EXPECT_EQ(dos->write(h.value, {}).value, 0);
    EXPECT_EQ(readHostFile(driveC / "data.bin"), std::string("hello\0\0\0", 8));
    dos->close(h.value);

    auto r = dos->open("DATA.BIN", OpenAccess::Read);
    EXPECT_EQ(dos->write(r.value, bytesOf("x")).error, doserr::ACCESS_DENIED);
    // An empty write changes the file's size, so it needs write access just as one with bytes
    // does.
    EXPECT_EQ(dos->write(r.value, {}).error, doserr::ACCESS_DENIED);
    // The read handle is still open here, so one file can have two handles at once, each held to
    // its own access.
    auto w = dos->open("DATA.BIN", OpenAccess::Write);
    EXPECT_EQ(dos->read(w.value, buf).error, doserr::ACCESS_DENIED);
    EXPECT_EQ(dos->write(w.value, bytesOf("J")).value, 1);  // open does not truncate
    dos->close(w.value);
    dos->close(r.value);
    EXPECT_EQ(readHostFile(driveC / "data.bin"), std::string("Jello\0\0\0", 8));
}

TEST_F(DosFilesTest, RemoveAndRename) {
    writeHostFile(driveC / "a.txt", "A");
    writeHostFile(driveC / "b.txt", "B");
    // A rename never replaces a file, and the target is matched without regard to case, so "b.TXT"
    // counts as the existing b.txt.
    EXPECT_EQ(dos->rename("A.TXT", "b.TXT"), doserr::ACCESS_DENIED);  // the target exists
    EXPECT_EQ(readHostFile(driveC / "a.txt"), "A");
    EXPECT_EQ(readHostFile(driveC / "b.txt"), "B");
    EXPECT_EQ(dos->rename("a.txt", "D:a.txt"), doserr::NOT_SAME_DEVICE);
    EXPECT_EQ(dos->rename("nothere", "x"), doserr::FILE_NOT_FOUND);
    EXPECT_EQ(dos->rename("a.txt", "nodir\\x"), doserr::PATH_NOT_FOUND);
    EXPECT_EQ(dos->rename("a.txt", "sub\\deeper\\Moved.txt"), 0);  // into another folder
    EXPECT_EQ(readHostFile(driveC / "Sub" / "Deeper" / "Moved.txt"), "A");
    // Here the target name finds the source file itself. That is allowed when the spelling
    // differs, while the same spelling, tried with b.txt below, is refused like any existing
    // target.
    EXPECT_EQ(dos->rename("C:\\SUB\\DEEPER\\MOVED.TXT", "c:\\sub\\deeper\\MOVED.TXT"), 0);  // a new case
    EXPECT_TRUE(fs::exists(driveC / "Sub" / "Deeper" / "MOVED.TXT"));
    EXPECT_FALSE(fs::exists(driveC / "Sub" / "Deeper" / "Moved.txt"));
    EXPECT_EQ(dos->rename("b.txt", "b.txt"), doserr::ACCESS_DENIED);  // the very same name
    EXPECT_EQ(dos->rename("Sub", "Sub2"), doserr::ACCESS_DENIED);

    EXPECT_EQ(dos->remove("B.TXT"), 0);
    EXPECT_FALSE(fs::exists(driveC / "b.txt"));
    EXPECT_EQ(dos->remove("b.txt"), doserr::FILE_NOT_FOUND);
    EXPECT_EQ(dos->remove("Sub"), doserr::ACCESS_DENIED);
    EXPECT_EQ(dos->remove("Q:x"), doserr::INVALID_DRIVE);
}

// Packs the two 16-bit words of a DOS stamp: hour, minute and half seconds in one, years since
// 1980, month and day in the other. 26 March 2000 02:15 gives 2 << 11 | 15 << 5 = 4576 and 20 << 9
// | 3 << 5 | 26 = 10362. An odd second is rounded down, as only pairs of seconds are kept.
platform::FileStamp stampOf(int day, int month, int year, int hour, int minute, int second = 0) {
    return {uint16_t(hour << 11 | minute << 5 | second / 2), uint16_t((year - 1980) << 9 | month << 5 | day)};
}

TEST_F(DosFilesTest, AStampReadsBackAsWrittenInEveryZoneAndAcrossZones) {
    ASSERT_EQ(createWith("stamp.dat", "x"), 0);
    const platform::FileStamp stamps[] = {
        stampOf(26, 3, 2000, 2, 15),      // skipped in Berlin
        stampOf(29, 10, 2000, 2, 30, 10), // repeated in Berlin
        stampOf(2, 4, 2000, 2, 30),       // skipped in New York
        stampOf(29, 10, 2000, 1, 30),     // repeated in New York
        stampOf(1, 10, 2000, 2, 45),      // skipped in Adelaide
        stampOf(29, 2, 1992, 12, 35, 34),
        stampOf(1, 1, 1980, 0, 0),
        stampOf(31, 12, 2107, 23, 59, 58),
    };
    using zonetest::ZONES;
    using zonetest::ZoneForTest;
    // The zone object lives to the end of the lambda, so open, setStamp and close all run under
    // it. The file is opened for reading only, and setting a stamp has to work on such a handle
    // too.
    auto setIn = [&](const char* zone, platform::FileStamp stamp) {
        ZoneForTest tz(zone);
        auto h = dos->open("stamp.dat", OpenAccess::Read);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(dos->setStamp(h.value, stamp), 0);
        EXPECT_EQ(dos->close(h.value), 0);
    };
    // The stamp is read while the handle is open and checked after the close, so that the handle
    // is given back either way.
    auto readIn = [&](const char* zone) {
        ZoneForTest tz(zone);
        auto h = dos->open("stamp.dat", OpenAccess::Read);
        auto got = dos->getStamp(h.value);
        dos->close(h.value);
        EXPECT_TRUE(got.ok());
        return got.value;
    };
    const std::size_t zoneCount = std::size(ZONES);
    for (std::size_t z = 0; z < zoneCount; ++z) {
        for (const auto& stamp : stamps) {
            setIn(ZONES[z], stamp);
            // Reads in the zone that wrote and in the next one of the list, with the last wrapping
            // round to the first. A conversion through local time could pass the first reader and
            // still fail the second.
            for (const char* reader : {ZONES[z], ZONES[(z + 1) % zoneCount]}) {
                platform::FileStamp got = readIn(reader);
                EXPECT_EQ(got.date, stamp.date) << "written in " << ZONES[z] << ", read in " << reader;
                EXPECT_EQ(got.time, stamp.time) << "written in " << ZONES[z] << ", read in " << reader;
            }
        }
    }
    // The host keeps a stamp as its wall time in UTC.
    setIn(zonetest::BERLIN, stampOf(26, 3, 2000, 2, 15));
    struct stat st{};
    ASSERT_EQ(stat((driveC / "stamp.dat").c_str(), &st), 0);
    // 26 March 2000 is day 11042 after 1970, and 11042 * 86400 + 8100 = 954036900. The Berlin
    // offset has no part in it, which is why an hour skipped there can still be kept.
    EXPECT_EQ(st.st_mtim.tv_sec, 954036900);  // 2000-03-26T02:15:00Z
}

TEST_F(DosFilesTest, StampFieldsOutOfTheirRangeCarryOver) {
    ASSERT_EQ(createWith("carry.dat", "x"), 0);
    // Minute 60 fits its field, since 60 << 5 = 1920 stays below the hour's lowest bit, 2048, so
    // such a stamp can really be passed in. It carries into the hour, and at the end of 1999 on
    // through day, month and year. Day 0 of March is the last of February, the 29th in 1992.
    const struct {
        platform::FileStamp set, read;
    } cases[] = {
        {stampOf(14, 6, 1991, 12, 60), stampOf(14, 6, 1991, 13, 0)},
        {stampOf(31, 12, 1999, 23, 60), stampOf(1, 1, 2000, 0, 0)},
        {stampOf(0, 3, 1992, 8, 0), stampOf(29, 2, 1992, 8, 0)},
    };
    for (const auto& c : cases) {
        auto h = dos->open("carry.dat", OpenAccess::Read);
        EXPECT_EQ(dos->setStamp(h.value, c.set), 0);
        auto got = dos->getStamp(h.value);
        dos->close(h.value);
        EXPECT_EQ(got.value.date, c.read.date);
        EXPECT_EQ(got.value.time, c.read.time);
    }
}

TEST_F(DosFilesTest, AStampSetBeforeFurtherWritesIsKeptAtClose) {
    auto h = dos->create("late.dat");
    const platform::FileStamp stamp{(10 << 11) | (20 << 5), ((1995 - 1980) << 9) | (6 << 5) | 1};
    EXPECT_EQ(dos->setStamp(h.value, stamp), 0);
    // Writing gives the host file a new modification time, so the stamp set before has to be put
    // on again by the time the handle is closed.
    dos->write(h.value, bytesOf("written after the stamp"));
    dos->close(h.value);
    h = dos->open("late.dat", OpenAccess::Read);
    EXPECT_EQ(dos->getStamp(h.value).value.date, stamp.date);
    EXPECT_EQ(dos->getStamp(h.value).value.time, stamp.time);
    dos->close(h.value);
}

TEST_F(DosFilesTest, HostTimesOutsideTheDosRangeAreClamped) {
    ASSERT_EQ(createWith("old.dat", "x"), 0);
    // Times before 1980 read as the first stamp the format can hold and times after 2107 as the
    // last. The year field has seven bits, so its top value is 1980 + 127 = 2107.
    const struct {
        std::time_t hostTime;
        platform::FileStamp read;
    } cases[] = {
        {86400 * 365, stampOf(1, 1, 1980, 0, 0)},          // 1971
        {-86400, stampOf(1, 1, 1980, 0, 0)},               // 1969
        {4'354'819'200, stampOf(31, 12, 2107, 23, 59, 58)}, // 2108-01-01
        {954'036'901, stampOf(26, 3, 2000, 2, 15, 0)},     // an odd second reads as the even one below
    };
    for (const auto& c : cases) {
        // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
        // modification time, the one getStamp reports.
        const timespec times[2] = {{0, UTIME_OMIT}, {c.hostTime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (driveC / "old.dat").c_str(), times, 0), 0);
        auto h = dos->open("old.dat", OpenAccess::Read);
        auto stamp = dos->getStamp(h.value);
        dos->close(h.value);
        EXPECT_EQ(stamp.value.date, c.read.date) << c.hostTime;
        EXPECT_EQ(stamp.value.time, c.read.time) << c.hostTime;
    }
}

// A stamp past 2038 needs a 64-bit time_t all the way to the host file, also on a 32-bit
// system (armhf), where glibc gives one only when asked.
TEST_F(DosFilesTest, AStampIn2099ReachesTheHostFileAndReadsBack) {
    ASSERT_EQ(createWith("late.dat", "x"), 0);
    const platform::FileStamp stamp = stampOf(31, 12, 2099, 23, 59, 58);
    auto h = dos->open("late.dat", OpenAccess::Read);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(dos->setStamp(h.value, stamp), 0);
    EXPECT_EQ(dos->close(h.value), 0);
    struct stat st{};
    ASSERT_EQ(stat((driveC / "late.dat").c_str(), &st), 0);
    // This is two seconds before 2100 and well past 2147483647, the most a signed 32-bit count can
    // hold. The cast gives both sides one type whatever the width of time_t.
    EXPECT_EQ(static_cast<long long>(st.st_mtim.tv_sec), 4'102'444'798LL);  // 2099-12-31T23:59:58Z
    h = dos->open("late.dat", OpenAccess::Read);
    auto got = dos->getStamp(h.value);
    dos->close(h.value);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value.date, stamp.date);
    EXPECT_EQ(got.value.time, stamp.time);
}

}  // namespace

namespace {

// A create that takes only a free name, names compared by the file they name, and a rename
// over an existing file that keeps the old one under a backup name.
TEST_F(DosFilesTest, CreateNewIdentityAndReplace) {
    writeHostFile(driveC / "lib.lib", "old");
    fs::create_symlink("lib.lib", driveC / "link.lib");
    auto taken = dos->createNew("LIB.LIB");
    // The name is taken in another case, and that has to be found before anything is opened, or
    // the old content would be truncated.
    EXPECT_EQ(taken.error, doserr::FILE_EXISTS);
    EXPECT_EQ(readHostFile(driveC / "lib.lib"), "old");
    auto fresh = dos->createNew("fresh.tmp");
    ASSERT_TRUE(fresh.ok());
    dos->close(fresh.value);

    // The key stands for the file and not for the spelling. Case, ".", "..", a drive letter and a
    // link inside the drive all lead to one key.
    auto id = [&](std::string_view path) { return dos->fileIdentity(path).value.key; };
    EXPECT_EQ(id("lib.lib"), id("C:\\LIB.LIB"));
    EXPECT_EQ(id("lib.lib"), id(".\\lib.lib"));
    EXPECT_EQ(id("lib.lib"), id("Sub\\..\\lib.lib"));
    EXPECT_EQ(id("lib.lib"), id("link.lib"));
    EXPECT_NE(id("lib.lib"), id("fresh.tmp"));
    // With no file to go by, the key still has to ignore case and still tell apart drives and
    // folders, as the next two checks show.
    EXPECT_EQ(id("new.lib"), id("NEW.LIB"));  // a name not taken yet
    EXPECT_NE(id("new.lib"), id("D:new.lib"));
    EXPECT_NE(id("new.lib"), id("Sub\\new.lib"));
    EXPECT_EQ(dos->fileIdentity("linkout\\secret.txt").error, doserr::ACCESS_DENIED);
    EXPECT_TRUE(dos->fileIdentity("LINK.LIB").value.taken);
    EXPECT_FALSE(dos->fileIdentity("new.lib").value.taken);

    writeHostFile(driveC / "lib.bak", "older");
    writeHostFile(driveC / "lib.$00", "new");
    // Set to 0600 so that the old file's permissions can be told from those a new file commonly
    // gets.
    fs::permissions(driveC / "lib.lib", fs::perms::owner_read | fs::perms::owner_write);
    // The order is new file, target, backup. lib.lib with "old" becomes lib.bak, where "older" is
    // lost, and lib.$00 with "new" becomes lib.lib, so nothing is left under its temporary name.
    EXPECT_EQ(dos->replace("lib.$00", "lib.lib", "lib.bak"), 0);
    EXPECT_EQ(readHostFile(driveC / "lib.lib"), "new");
    EXPECT_EQ(fs::status(driveC / "lib.lib").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);  // the old file's, not the umask's
    EXPECT_EQ(readHostFile(driveC / "lib.bak"), "old");
    EXPECT_FALSE(fs::exists(driveC / "lib.$00"));
    writeHostFile(driveC / "first.$00", "first");
    EXPECT_EQ(dos->replace("first.$00", "first.lib", "first.bak"), 0);  // nothing to back up
    EXPECT_EQ(readHostFile(driveC / "first.lib"), "first");
    EXPECT_FALSE(fs::exists(driveC / "first.bak"));
    EXPECT_EQ(dos->replace("fresh.tmp", "D:x.lib", ""), doserr::NOT_SAME_DEVICE);
}

}  // namespace

TEST_F(DosFilesTest, AnOpenOfTheNameAsGivenTakesOnlyAPlainFileInsideTheDrive) {
    // Each of these is there under exactly the name opened, so the open finds it at once: only
    // the plain file and the link inside are opened, and a pipe does not wait for a writer.
    writeHostFile(driveC / "Sub" / "plain.txt", "plain");
    fs::create_symlink("plain.txt", driveC / "Sub" / "inner");
    ASSERT_EQ(::mkfifo((driveC / "Sub" / "pipe").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, uint16_t>> cases = {
        {"Sub\\plain.txt", 0},
        {"Sub\\inner", 0},
        {"Sub\\pipe", doserr::ACCESS_DENIED},
        {"Sub\\Deeper", doserr::ACCESS_DENIED},
        {"filelink", doserr::ACCESS_DENIED},
        {"Sub\\relative", doserr::ACCESS_DENIED},
    };
    for (const auto& [path, error] : cases) {
        // Both kinds of access are tried, since the host opens a folder or a pipe differently for
        // reading than for writing while the answer has to be the same.
        for (OpenAccess access : {OpenAccess::Read, OpenAccess::ReadWrite}) {
            auto h = dos->open(path, access);
            EXPECT_EQ(h.error, error) << path;
            if (!h.ok()) continue;
            uint8_t buf[8];
            EXPECT_EQ(dos->read(h.value, buf).value, 5) << path;
            dos->close(h.value);
        }
    }
}

// A named pipe under the name created is refused, not opened: a program writing into it would
// stop for good once the pipe was full.
TEST_F(DosFilesTest, ACreateOverANamedPipeIsRefused) {
    ASSERT_EQ(::mkfifo((driveC / "Sub" / "pipe").c_str(), 0600), 0);
    // Tried with the exact name and in another case, so that the refusal does not depend on how
    // the file was found.
    EXPECT_EQ(dos->create("Sub\\pipe").error, doserr::ACCESS_DENIED);
    EXPECT_EQ(dos->create("SUB\\PIPE").error, doserr::ACCESS_DENIED);
    // createNew asks first whether the name is taken, so a pipe gives the same error as a plain
    // file would.
    EXPECT_EQ(dos->createNew("Sub\\pipe").error, doserr::FILE_EXISTS);
    EXPECT_TRUE(fs::is_fifo(driveC / "Sub" / "pipe"));
}

TEST_F(DosFilesTest, ADriveFolderMadeAfterTheDrivesWereSetIsUsed) {
    // A second file system of its own, as the fixture's has no drive E. Setting up a drive whose
    // folder is missing is no error; it shows when the drive is used, and the same object works
    // once the folder is there.
    dosfs::DosFileSystem files({{'E', base / "later"}}, 'E');
    EXPECT_EQ(files.create("x.txt").error, doserr::PATH_NOT_FOUND);
    fs::create_directories(base / "later");
    auto h = files.create("x.txt");
    ASSERT_TRUE(h.ok());
    files.close(h.value);
    EXPECT_TRUE(fs::exists(base / "later" / "x.txt"));
}

namespace {

// A device name names the device in every folder that exists, with any extension and in any
// case; a host file of that name is never reached.
struct DeviceNameCase {
    const char* path;
    // For a name that is refused this stays empty, and the test then expects ACCESS_DENIED from
    // each way of opening it.
    std::optional<dosfs::DosDevice> device;  // none: refused
};

TEST_F(DosFilesTest, DeviceNamesNameDevicesInEveryFolderAndNeverAHostFile) {
    using dosfs::DosDevice;
    // Bait: a lookup that went to the host first would find these files, and the checks at the end
    // would see their content truncated or changed.
    writeHostFile(driveC / "nul.obj", "kept");
    writeHostFile(driveC / "Sub" / "PRN", "kept too");
    const DeviceNameCase cases[] = {
        {"NUL", DosDevice::Null},           {"C:\\nul.obj", DosDevice::Null},     {"sub\\Nul.Txt", DosDevice::Null},
        {"PRN", DosDevice::Printer},        {"SUB\\PRN", DosDevice::Printer},     {"lpt1.lst", DosDevice::Printer},
        {"CON", DosDevice::Console},        {"d:con.x", DosDevice::Console},      {"AUX", std::nullopt},
        {"COM1", std::nullopt},             {"com4.dat", std::nullopt},           {"LPT2", std::nullopt},
        {"LPT3.TXT", std::nullopt},
    };
    for (const auto& c : cases) {
        for (int how = 0; how < 3; ++how) {
            // createNew has to succeed on "C:\\nul.obj" although a host file of that name exists,
            // because a device name is never taken.
            auto h = how == 0 ? dos->create(c.path) : how == 1 ? dos->createNew(c.path) : dos->open(c.path, OpenAccess::Read);
            if (!c.device) {
                EXPECT_EQ(h.error, doserr::ACCESS_DENIED) << c.path << " " << how;
                continue;
            }
            ASSERT_TRUE(h.ok()) << c.path << " " << how;
            EXPECT_EQ(dos->deviceOf(h.value), c.device) << c.path;
            if (c.device == DosDevice::Null) {
                // The null device reports all four bytes as written and keeps none. The read that
                // follows gets no bytes and no error, which is how the end of a file looks.
                EXPECT_EQ(dos->write(h.value, bytesOf("gone")).value, 4u) << c.path;
                uint8_t byte = 0;
                auto r = dos->read(h.value, std::span<uint8_t>(&byte, 1));
                EXPECT_TRUE(r.ok() && r.value == 0) << c.path;
            }
            EXPECT_EQ(dos->close(h.value), 0);
        }
        EXPECT_EQ(dos->remove(c.path), doserr::ACCESS_DENIED) << c.path;
        EXPECT_EQ(dos->rename(c.path, "other.txt"), doserr::ACCESS_DENIED) << c.path;
    }
    EXPECT_EQ(dos->create("nosuch\\NUL").error, doserr::PATH_NOT_FOUND);  // the folder must be there
    // The host now has a real folder called con, and a path through it is still refused, since the
    // device name wins in the middle of a path too.
    fs::create_directories(driveC / "con");
    EXPECT_EQ(dos->create("con\\x.txt").error, doserr::PATH_NOT_FOUND);   // a device is no folder
    // LPT1 and PRN are one printer, so folder, extension and spelling leave the key unchanged.
    EXPECT_EQ(dos->fileIdentity("lpt1").value.key, dos->fileIdentity("sub\\prn.txt").value.key);
    EXPECT_EQ(readHostFile(driveC / "nul.obj"), "kept");
    EXPECT_EQ(readHostFile(driveC / "Sub" / "PRN"), "kept too");
    EXPECT_FALSE(fs::exists(driveC / "NUL"));
    EXPECT_FALSE(fs::exists(driveC / "PRN"));
    EXPECT_FALSE(fs::exists(driveC / "other.txt"));
}

// A commit hands the file's data to the disk on another thread; the file stays as written and
// can be closed at once.
TEST_F(DosFilesTest, ACommitLeavesTheFileAsWritten) {
    auto h = dos->create("log.txt");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(dos->write(h.value, bytesOf("line\r\n")).value, 6u);
    EXPECT_EQ(dos->commit(h.value), 0);
    // A second commit may come while the first is still under way, and the close follows without
    // waiting for either. After that the handle is free again and a commit on it is refused.
    EXPECT_EQ(dos->commit(h.value), 0);
    EXPECT_EQ(dos->close(h.value), 0);
    EXPECT_EQ(dos->commit(h.value), doserr::INVALID_HANDLE);
    // TearDown resets the pointer once more, which does nothing when it is already empty.
    dos.reset();  // waits for the sync
    EXPECT_EQ(readHostFile(driveC / "log.txt"), "line\r\n");
}

}  // namespace
