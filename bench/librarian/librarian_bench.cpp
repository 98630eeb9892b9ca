// By hand: `librarian_bench [path/to/librarian]` (default: the librarian beside this program).
// Times the native librarian command, each run a process of its own, against baselines run the
// same way in the same session, and prints the ratios:
//  1. building one library from 400 object modules (10 KB of code and 10 public names each,
//     module and public names in ascending order, as libraries usually have them) against
//     `cat` of the same objects into one file (goal: at most 1.5 times) and `ar rcs` on them
//     (goal: at most 1.0 times);
//  2. replacing one module of that library against `cat` of the library into a new file and
//     `ar rcs` replacing the same member;
//  3. one module of 8000 public names of 7 characters ("nm00000" on) in ascending order
//     against the same names in random order (goal: at most 2 times);
//  4. the file operations (create, open, read, write, seek, close) of runs on one module of
//     1000 to 8000 ascending names, counted in-process: they should grow with the names, not
//     with their square.
// Every timed run is checked afterwards (outside its time): its exit status, and for the
// librarian the library it wrote, walked module by module up to its dictionary. A run that
// fails stops the benchmark, so no figure comes from a run that gave up.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "native/native_dos.h"
#include "librarian/librarian.h"

extern char** environ;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int MODULES = 400, PUBLICS_PER_MODULE = 10, CODE_BYTES = 10 * 1024, ROUNDS = 31;
constexpr int BIG_MODULE_NAMES = 8000;

// --- object modules, laid out as nasm -f obj writes them ---

Bytes record(uint8_t type, const Bytes& contents) {
    Bytes r(3 + contents.size());
    r[0] = type;
    r[1] = static_cast<uint8_t>(contents.size() + 1);
    r[2] = static_cast<uint8_t>((contents.size() + 1) >> 8);
    std::copy(contents.begin(), contents.end(), r.begin() + 3);
    uint8_t sum = 0;
    for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
    r.push_back(static_cast<uint8_t>(-sum));
    return r;
}
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
void appendName(Bytes& to, const std::string& name) {
    to.push_back(static_cast<uint8_t>(name.size()));
    to.insert(to.end(), name.begin(), name.end());
}

// THEADR, LNAMES, SEGDEF of codeBytes, PUBDEF records of the names (at most 1 KB each),
// LEDATA records of 1 KB of code, MODEND.
Bytes objectModule(const std::string& source, const std::vector<std::string>& publics, int codeBytes, int version) {
    Bytes m;
    Bytes name;
    appendName(name, source);
    append(m, record(0x80, name));
    Bytes lnames;
    appendName(lnames, "");
    appendName(lnames, "CODE");
    append(m, record(0x96, lnames));
    append(m, record(0x98, {0x28, static_cast<uint8_t>(codeBytes), static_cast<uint8_t>(codeBytes >> 8), 2, 1, 1}));
    Bytes pub{0, 1};
    for (size_t p = 0; p < publics.size(); ++p) {
        if (pub.size() + publics[p].size() + 4 > 1024) {
            append(m, record(0x90, pub));
            pub = {0, 1};
        }
        appendName(pub, publics[p]);
        pub.push_back(static_cast<uint8_t>(p));
        pub.push_back(0);
        pub.push_back(0);
    }
    if (pub.size() > 2) append(m, record(0x90, pub));
    for (int offset = 0; offset < codeBytes; offset += 1024) {
        Bytes data{1, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)};
        for (int i = 0; i < std::min(1024, codeBytes - offset); ++i)
            data.push_back(static_cast<uint8_t>(i * 7 + offset / 1024 + version));
        append(m, record(0xA0, data));
    }
    append(m, record(0x8A, {0}));
    return m;
}

std::string numbered(const char* prefix, int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%05d", prefix, n);
    return text;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// --- running programs ---

// Runs argv as a process of its own, standard output to outPath (or /dev/null), standard error
// to /dev/null; gives its exit status.
int spawnProgram(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void failed(const std::string& what) {
    std::fprintf(stderr, "librarian_bench: %s; no figures from such a run\n", what.c_str());
    std::exit(1);
}

void mustSucceed(int status, const std::string& what) {
    if (status != 0) failed(what + " ended with status " + std::to_string(status));
}

// The library at path is whole and holds `modules` modules: header, the modules on their pages
// up to the end record, and the dictionary ending the file.
void mustBeLibrary(const fs::path& path, size_t modules) {
    std::ifstream in(path, std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&](size_t at) { return at + 1 < b.size() ? size_t{b[at]} | size_t{b[at + 1]} << 8 : size_t{0}; };
    if (b.size() < 16 || b[0] != 0xF0) failed(path.string() + " is not a library");
    const size_t pageSize = word(1) + 3;
    const size_t dictOffset = word(3) | word(5) << 16, dictBlocks = word(7);
    if (dictOffset + 512 * dictBlocks != b.size()) failed(path.string() + " does not end with its dictionary");
    size_t found = 0, at = pageSize;
    while (at < dictOffset && b[at] != 0xF1) {
        if (b[at] != 0x80) failed(path.string() + ": no module at a module start");
        while (at < dictOffset && b[at] != 0x8A) at += 3 + word(at + 1);  // to the MODEND
        at += 3 + word(at + 1);
        at = (at + pageSize - 1) / pageSize * pageSize;
        ++found;
    }
    if (at >= dictOffset || found != modules)
        failed(path.string() + " holds " + std::to_string(found) + " modules, not " + std::to_string(modules));
}

struct Contender {
    std::function<void()> prepare;
    std::function<int()> run;        // gives the exit status
    std::function<void()> check{};   // after the run, outside its time
    std::string what;
};

// Runs the contenders ROUNDS times in turn (so that a busy moment of the machine falls on all
// of them alike), each run after its prepare, and gives each one's median time in milliseconds.
std::vector<double> timed(const std::vector<Contender>& contenders) {
    std::vector<std::vector<double>> times(contenders.size());
    for (int r = 0; r < ROUNDS; ++r)
        for (size_t c = 0; c < contenders.size(); ++c) {
            contenders[c].prepare();
            ::sync();  // each run starts on a quiet disk, with no writes of the one before it still going out
            auto start = std::chrono::steady_clock::now();
            const int status = contenders[c].run();
            times[c].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            mustSucceed(status, contenders[c].what);
            if (contenders[c].check) contenders[c].check();
        }
    std::vector<double> medians;
    for (auto& t : times) medians.push_back(median(t));
    return medians;
}

// The native DOS layer, counting the file operations the librarian asks of it.
class CountingDos : public native::NativeDos {
public:
    CountingDos(int out, int err) : NativeDos({}, Streams{0, out, err}) {}
    long calls = 0;
    platform::DosResult<uint16_t> create(std::string_view p) override { return ++calls, NativeDos::create(p); }
    platform::DosResult<uint16_t> open(std::string_view p, platform::OpenAccess a) override {
        return ++calls, NativeDos::open(p, a);
    }
    uint16_t close(uint16_t h) override { return ++calls, NativeDos::close(h); }
    platform::DosResult<uint16_t> read(uint16_t h, std::span<uint8_t> b) override { return ++calls, NativeDos::read(h, b); }
    platform::DosResult<uint16_t> write(uint16_t h, std::span<const uint8_t> d) override {
        return ++calls, NativeDos::write(h, d);
    }
    platform::DosResult<uint32_t> seek(uint16_t h, int32_t o, platform::SeekFrom f) override {
        return ++calls, NativeDos::seek(h, o, f);
    }
};

// Runs the librarian in this process and gives the number of file operations it made (the run
// must end well).
long countedRun(const std::vector<std::string>& words) {
    int devnull = ::open("/dev/null", O_WRONLY);
    CountingDos dos(devnull, devnull);
    native::NativeMachine pc(dos);
    platform::Args args;
    args.words = words;
    auto program = librarian::makeProgram();
    int status = 0;
    try {
        status = program->main(pc, args);
    } catch (const native::NativeExit& e) {
        status = e.code;
    }
    ::close(devnull);
    mustSucceed(status, "a counted run");
    return dos.calls;
}

std::vector<std::string> ascendingNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(numbered("nm", i));  // 7 characters
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path librarian = argc > 1 ? fs::absolute(argv[1]) : fs::canonical("/proc/self/exe").parent_path() / "librarian";
    if (!fs::exists(librarian)) {
        std::fprintf(stderr, "librarian_bench: no librarian at %s\n", librarian.c_str());
        return 2;
    }
    fs::path dir = fs::temp_directory_path() / ("librarian-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);

    // 1. the 400-module library
    std::vector<std::string> words{"bench"}, objects;
    uintmax_t objectBytes = 0;
    for (int i = 0; i < MODULES; ++i) {
        std::string name = numbered("m", i);
        std::vector<std::string> publics;
        for (int p = 0; p < PUBLICS_PER_MODULE; ++p) publics.push_back(numbered("name", i * PUBLICS_PER_MODULE + p));
        Bytes m = objectModule(name + ".asm", publics, CODE_BYTES, 0);
        objectBytes += m.size();
        writeFile(name + ".obj", m);
        words.push_back("+" + name);
        objects.push_back(name + ".obj");
    }
    words.back() += ";";
    std::vector<std::string> libraryCommand{librarian.string()};
    libraryCommand.insert(libraryCommand.end(), words.begin(), words.end());
    std::vector<std::string> catCommand{"cat"}, arCommand{"ar", "rcs", "bench.a"};
    catCommand.insert(catCommand.end(), objects.begin(), objects.end());
    arCommand.insert(arCommand.end(), objects.begin(), objects.end());

    auto built = timed({{[] { fs::remove("bench.lib"), fs::remove("bench.bak"); }, [&] { return spawnProgram(libraryCommand); },
                         [] { mustBeLibrary("bench.lib", MODULES); }, "the librarian's build"},
                        {[] { fs::remove("copy.bin"); }, [&] { return spawnProgram(catCommand, "copy.bin"); }, {}, "cat"},
                        {[] { fs::remove("bench.a"); }, [&] { return spawnProgram(arCommand); }, {}, "ar rcs"}});
    double build = built[0], buildCat = built[1], buildAr = built[2];
    uintmax_t libraryBytes = fs::file_size("bench.lib");

    // 2. the same library with module m00200 replaced by a new version
    std::vector<std::string> publics200;
    for (int p = 0; p < PUBLICS_PER_MODULE; ++p) publics200.push_back(numbered("name", 200 * PUBLICS_PER_MODULE + p));
    writeFile("m00200.obj", objectModule("m00200.asm", publics200, CODE_BYTES, 1));
    auto replaced = timed({{[] { fs::remove("bench.bak"); },
                            [&] { return spawnProgram({librarian.string(), "bench", "-+m00200;"}); },
                            [] {
                                mustBeLibrary("bench.lib", MODULES);
                                mustBeLibrary("bench.bak", MODULES);
                            },
                            "the librarian's replace"},
                           {[] { fs::remove("copy.bin"); }, [&] { return spawnProgram({"cat", "bench.lib"}, "copy.bin"); }, {}, "cat"},
                           {[] {}, [&] { return spawnProgram({"ar", "rcs", "bench.a", "m00200.obj"}); }, {}, "ar rcs"}});
    double replace = replaced[0], replaceCat = replaced[1], replaceAr = replaced[2];

    // 3. one module of 8000 names, ascending and in random order
    std::vector<std::string> names = ascendingNames(BIG_MODULE_NAMES);
    writeFile("sorted.obj", objectModule("sorted.asm", names, 16, 0));
    std::shuffle(names.begin(), names.end(), std::mt19937(12345));
    writeFile("random.obj", objectModule("random.asm", names, 16, 0));
    auto cleanNames = [] {
        fs::remove("names.lib");
        fs::remove("names.bak");
    };
    auto oneModule = [] { mustBeLibrary("names.lib", 1); };
    auto named = timed({{cleanNames, [&] { return spawnProgram({librarian.string(), "names", "+sorted;"}); }, oneModule,
                         "the librarian on 8000 ascending names"},
                        {cleanNames, [&] { return spawnProgram({librarian.string(), "names", "+random;"}); }, oneModule,
                         "the librarian on 8000 names in random order"}});
    double sorted = named[0], random = named[1];

    // 4. file operations by the number of ascending names
    std::vector<std::pair<int, long>> counts;
    for (int n : {1000, 2000, 4000, 8000}) {
        writeFile("grow.obj", objectModule("grow.asm", ascendingNames(n), 16, 0));
        cleanNames();
        counts.emplace_back(n, countedRun({"names", "+grow;"}));
        mustBeLibrary("names.lib", 1);
    }

    std::printf("librarian benchmark: each figure the median of %d runs, each run a process of its own\n", ROUNDS);
    std::printf("build:   %d modules, %ju object bytes, library %ju bytes\n", MODULES, objectBytes, libraryBytes);
    std::printf("         librarian %.2f ms   cat %.2f ms   ar rcs %.2f ms   ratio to cat %.2f (goal 1.5)   "
                "ratio to ar %.2f (goal 1.0)\n",
                build, buildCat, buildAr, build / buildCat, build / buildAr);
    std::printf("replace: one module of the library\n");
    std::printf("         librarian %.2f ms   cat %.2f ms   ar rcs %.2f ms   ratio to cat %.2f   ratio to ar %.2f\n",
                replace, replaceCat, replaceAr, replace / replaceCat, replace / replaceAr);
    std::printf("names:   one module of %d names of 7 characters\n", BIG_MODULE_NAMES);
    std::printf("         ascending %.2f ms   random order %.2f ms   ratio %.2f (goal 2.0)\n", sorted, random,
                sorted / random);
    std::printf("calls:   file operations of one run by ascending names:");
    for (auto [n, c] : counts) std::printf("   %d: %ld", n, c);
    std::printf("   ratio 8000 to 1000 %.2f (8 times the names; a square would be 64)\n",
                double(counts.back().second) / double(counts.front().second));
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
