// A local process with write access to the drive folder swaps a folder in it for a link to a
// folder outside, back and forth as fast as it can, while DOS calls go through that folder: not
// one of them may read, create, change, rename onto or remove anything outside the drive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "dosfs/dos_files.h"

namespace {

namespace fs = std::filesystem;
using platform::OpenAccess;

constexpr int ROUNDS = 300;  // for each way of looking names up; a check-then-open race wins within a few

std::string readHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeHostFile(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Exchanges the folder `Sub` and the link `Swap` (to the outside folder) until told to stop, in
// one step where the file system can (renameat2's exchange), in four renames where it cannot.
class Swapper {
public:
    explicit Swapper(const fs::path& drive) : sub_(drive / "Sub"), swap_(drive / "Swap"), hold_(drive / "Hold") {
        thread_ = std::thread([this] { run(); });
    }
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }
    long swaps() const { return swaps_; }

private:
    void run() {
        while (!stop_) {
            if (::renameat2(AT_FDCWD, sub_.c_str(), AT_FDCWD, swap_.c_str(), RENAME_EXCHANGE) != 0) {
                ::rename(sub_.c_str(), hold_.c_str());
                ::rename(swap_.c_str(), sub_.c_str());
                ::rename(sub_.c_str(), swap_.c_str());
                ::rename(hold_.c_str(), sub_.c_str());
            }
            ++swaps_;
        }
    }
    fs::path sub_, swap_, hold_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

class SwappedFolder : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "swapped.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base = pattern;
        drive = base / "c";
        outside = base / "outside";
        fs::create_directories(drive / "Sub");
        fs::create_directories(outside);
        for (const fs::path& folder : {drive / "Sub", outside}) {
            const std::string bytes = folder == outside ? "OUTSIDE" : "inside";
            writeHostFile(folder / "mod.obj", bytes);
            writeHostFile(folder / "victim.txt", bytes);
            writeHostFile(folder / "lib.lib", bytes);
        }
        fs::create_directory_symlink(outside, drive / "Swap");
        fs::create_directory_symlink("Sub", drive / "Inner");  // a link that stays inside, while Sub is the folder
        realSub = ::open((drive / "Sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(realSub, 0);
        outsideBefore = outsideState();
        dos = std::make_unique<dosfs::DosFileSystem>(std::map<char, fs::path>{{'C', drive}}, 'C');
        if (GetParam()) dos->keepFolderListings();
    }
    void TearDown() override {
        dos.reset();
        if (realSub >= 0) ::close(realSub);
        fs::remove_all(base);
    }

    // Every name and byte in the outside folder.
    std::string outsideState() const {
        std::string state;
        for (const auto& e : fs::directory_iterator(outside))
            state += e.path().filename().string() + "=" + readHostFile(e.path()) + ";";
        return state;
    }

    // What a DOS read of `path` gives: its bytes, or none when it could not be opened.
    std::optional<std::string> dosRead(std::string_view path) {
        auto h = dos->open(path, OpenAccess::Read);
        if (!h.ok()) return std::nullopt;
        uint8_t buffer[32];
        const auto n = dos->read(h.value, buffer);
        dos->close(h.value);
        return std::string(reinterpret_cast<char*>(buffer), n.value);
    }

    void dosWrite(uint16_t handle, std::string_view bytes) {
        dos->write(handle, bytesOf(bytes));
        dos->close(handle);
    }

    // Puts back inside what a round's remove and rename took away, through the folder itself.
    void restoreInside() {
        for (const char* name : {"victim.txt", "lib.lib"}) {
            const int fd = ::openat(realSub, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ASSERT_EQ(::write(fd, "inside", 6), 6);
                ::close(fd);
            }
        }
        ::unlinkat(realSub, "made.txt", 0);
        ::unlinkat(realSub, "new.txt", 0);
        ::unlinkat(realSub, "moved.txt", 0);
        ::unlinkat(realSub, "lib.bak", 0);
    }

    fs::path base, drive, outside;
    int realSub = -1;
    std::string outsideBefore;
    std::unique_ptr<dosfs::DosFileSystem> dos;
};

TEST_P(SwappedFolder, NoCallThroughTheSwappedFolderReachesOutside) {
    int readsInside = 0;
    {
        Swapper swapper(drive);
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            for (const char* path : {"Sub\\mod.obj", "SUB\\MOD.OBJ", "Sub\\..\\Sub\\mod.obj", "Inner\\mod.obj"}) {
                const std::optional<std::string> got = dosRead(path);
                ASSERT_NE(got, "OUTSIDE") << path << " was read from outside the drive";
                readsInside += got.has_value();
            }
            if (auto h = dos->create("Sub\\made.txt"); h.ok()) dosWrite(h.value, "made");
            if (auto h = dos->createNew("SUB\\New.txt"); h.ok()) dosWrite(h.value, "new");
            if (auto h = dos->open("Sub\\victim.txt", OpenAccess::Write); h.ok()) dosWrite(h.value, "CHANGED");
            dos->remove("Sub\\victim.txt");
            if (auto h = dos->create("top.txt"); h.ok()) dosWrite(h.value, "top");
            dos->rename("top.txt", "Sub\\moved.txt");
            if (auto h = dos->create("lib.$00"); h.ok()) dosWrite(h.value, "new library");
            dos->replace("lib.$00", "Sub\\lib.lib", "Sub\\lib.bak");
            ASSERT_EQ(outsideState(), outsideBefore) << "a call changed the folder outside the drive";
            restoreInside();
        }
        EXPECT_GT(swapper.swaps(), ROUNDS);  // the folder was swapped all along
    }
    EXPECT_GT(readsInside, 0);  // and the calls went through it whenever they found it a folder
}

INSTANTIATE_TEST_SUITE_P(ListingsReadEachTimeOrKept, SwappedFolder, ::testing::Bool());

}  // namespace
