// Putting a finished file in the place of another: what a local user who swaps the file for
// something else can and cannot make the call do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dosfs/dos_files.h"

namespace {

namespace fs = std::filesystem;
namespace doserr = platform::doserr;

std::string readHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ScratchDrive {
    fs::path folder;
    ScratchDrive() {
        std::string pattern = (fs::temp_directory_path() / "replace.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
        folder = pattern;
    }
    ~ScratchDrive() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

}  // namespace

// The work file swapped for a named pipe before it is put in place: the call is refused at once
// (it does not wait for a writer on the pipe), and the library keeps its bytes. The call is
// given a bounded number of tries to return; should it hang, a writer is opened on the pipe so
// that the test ends and fails.
TEST(Replace, AWorkFileSwappedForANamedPipeIsRefusedWithoutWaiting) {
    ScratchDrive drive;
    std::ofstream(drive.folder / "lib.lib", std::ios::binary) << "old";
    const fs::path work = drive.folder / "lib.$00";
    ASSERT_EQ(::mkfifo(work.c_str(), 0600), 0);
    dosfs::DosFileSystem files({{'C', drive.folder}}, 'C');

    std::atomic<bool> done = false;
    uint16_t result = 0;
    std::thread call([&] {
        result = files.replace("lib.$00", "lib.lib", "lib.bak");
        done = true;
    });
    for (int tries = 0; tries < 1000 && !done; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool returnedByItself = done;
    if (!returnedByItself) {
        const int writer = ::open(work.c_str(), O_WRONLY | O_NONBLOCK);  // lets a waiting open go on
        call.join();
        if (writer >= 0) ::close(writer);
    } else {
        call.join();
    }
    EXPECT_TRUE(returnedByItself) << "the call waited on the named pipe";
    EXPECT_EQ(result, doserr::ACCESS_DENIED);
    EXPECT_EQ(readHostFile(drive.folder / "lib.lib"), "old");
    EXPECT_TRUE(fs::is_fifo(work));
    EXPECT_FALSE(fs::exists(drive.folder / "lib.bak"));
}
