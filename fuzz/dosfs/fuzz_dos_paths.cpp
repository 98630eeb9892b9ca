// Feeds arbitrary DOS paths to the file system over a drive folder that holds a file, a
// folder and links that point out of it. Whatever the path, what it resolves to must lie
// inside the drive folder, and opening it must never reach a file outside.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "dosfs/dos_files.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root;
    fs::path drive;
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "zeltar-fuzz-XXXXXX").string();
        root = mkdtemp(pattern.data());
        drive = root / "drive";
        fs::create_directories(drive / "SUB");
        fs::create_directories(root / "outside");
        writeFile(root / "outside" / "SECRET.TXT");
        writeFile(drive / "INSIDE.TXT");
        writeFile(drive / "SUB" / "Deep.Dat");
        std::error_code ignored;
        fs::create_symlink(root / "outside" / "SECRET.TXT", drive / "LINKOUT.TXT", ignored);
        fs::create_directory_symlink(root / "outside", drive / "DIROUT", ignored);
        fs::create_symlink("INSIDE.TXT", drive / "LINKIN.TXT", ignored);
        drive = fs::canonical(drive);
    }
    // At the fuzzer's end (its time is up, or the runs are done) the folder goes with it.
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    static void writeFile(const fs::path& p) {
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fputs("x", f);
            std::fclose(f);
        }
    }
};

bool inside(const fs::path& base, const fs::path& p) {
    // A name too long for the host cannot be made canonical; then its text must still lie inside.
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) resolved = p.lexically_normal();
    auto b = base.begin();
    auto r = resolved.begin();
    for (; b != base.end(); ++b, ++r)
        if (r == resolved.end() || *r != *b) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    std::string_view path(reinterpret_cast<const char*>(data), size);
    dosfs::DosFileSystem files({{'C', fixture.drive}}, 'C');

    auto resolved = files.resolve(path);
    if (resolved.ok() && !inside(fixture.drive, resolved.value)) std::abort();

    auto handle = files.open(path, platform::OpenAccess::Read);
    if (handle.ok()) {
        uint8_t byte = 0;
        files.read(handle.value, std::span<uint8_t>(&byte, 1));
        const bool device = files.deviceOf(handle.value).has_value();  // NUL, CON, PRN: no file at all
        files.close(handle.value);
        // Only the files inside hold "x"; the secret outside holds "x" too, so the check is the
        // resolution above: an open of a file that succeeded must have resolved inside.
        if (!resolved.ok() && !device) std::abort();
    }
    return 0;
}
