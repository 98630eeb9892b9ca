// Benchmark (run by hand): builds a library from 400 generated object modules with 4000 public
// names, then rebuilds it with one module replaced; each step is timed against `cp` of the
// same bytes and `ar rcs` on the same object files, in the same run, and the ratios printed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "native/native_dos.h"
#include "librarian/librarian.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int MODULES = 400, PUBLICS_PER_MODULE = 10, ROUNDS = 5;

Bytes record(uint8_t type, const Bytes& contents) {
    Bytes r{type, static_cast<uint8_t>(contents.size() + 1), static_cast<uint8_t>((contents.size() + 1) >> 8)};
    r.insert(r.end(), contents.begin(), contents.end());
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

// One object module: THEADR, LNAMES, SEGDEF, PUBDEF with its public names, LEDATA, MODEND.
Bytes objectModule(int index, int version) {
    Bytes m;
    Bytes name;
    appendName(name, "m" + std::to_string(index) + ".asm");
    append(m, record(0x80, name));
    Bytes lnames;
    appendName(lnames, "");
    appendName(lnames, "CODE");
    append(m, record(0x96, lnames));
    append(m, record(0x98, {0x28, 64, 0, 2, 2, 1}));
    Bytes pub{0, 1};
    for (int p = 0; p < PUBLICS_PER_MODULE; ++p) {
        // scattered names, so the symbol tree is not a list
        unsigned h = static_cast<unsigned>(index * PUBLICS_PER_MODULE + p) * 2654435761u;
        char text[32];
        std::snprintf(text, sizeof text, "s%08x_%d_%d", h, index, p);
        appendName(pub, text);
        pub.push_back(static_cast<uint8_t>(p * 4));
        pub.push_back(0);
        pub.push_back(0);
    }
    append(m, record(0x90, pub));
    Bytes data{1, 0, 0};
    for (int i = 0; i < 64; ++i) data.push_back(static_cast<uint8_t>(i + version));
    append(m, record(0xA0, data));
    append(m, record(0x8A, {0}));
    return m;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs f ROUNDS times after prepare, and gives the median time in seconds.
double timed(const std::function<void()>& prepare, const std::function<void()>& f) {
    std::vector<double> times;
    for (int r = 0; r < ROUNDS; ++r) {
        prepare();
        auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

int runLibrarian(const std::vector<std::string>& words) {
    int devnull = ::open("/dev/null", O_WRONLY);
    native::NativeDos dos({}, native::NativeDos::Streams{0, devnull, devnull});
    native::NativeMachine pc(dos);
    platform::Args args;
    args.words = words;
    auto program = librarian::makeProgram();
    int code = 0;
    try {
        code = program->main(pc, args);
    } catch (const native::NativeExit& e) {
        code = e.code;
    }
    ::close(devnull);
    return code;
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("librarian-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::vector<std::string> words{"bench"};
    std::string objects;
    uintmax_t objectBytes = 0;
    for (int i = 0; i < MODULES; ++i) {
        std::string name = "m" + std::to_string(i);
        Bytes m = objectModule(i, 0);
        objectBytes += m.size();
        writeFile(name + ".obj", m);
        words.push_back("+" + name);
        objects += " " + name + ".obj";
    }
    words.back() += ";";
    fs::create_directories("copy");

    auto clean = [] {
        fs::remove("bench.lib");
        fs::remove("bench.bak");
        fs::remove("bench.a");
    };
    double build = timed(clean, [&] { runLibrarian(words); });
    uintmax_t libraryBytes = fs::file_size("bench.lib");
    double buildCp = timed([] {}, [&] { shell("cp" + objects + " copy/"); });
    double buildAr = timed(clean, [&] { shell("ar rcs bench.a" + objects); });

    // rebuild with module m200 replaced by a new version
    writeFile("m200.obj", objectModule(200, 1));
    runLibrarian(words);
    shell("ar rcs bench.a" + objects);
    double rebuild = timed([] { fs::remove("bench.bak"); }, [&] { runLibrarian({"bench", "-+m200;"}); });
    double rebuildCp = timed([] {}, [&] { shell("cp bench.lib copy/bench.lib"); });
    double rebuildAr = timed([] {}, [&] { shell("ar rcs bench.a m200.obj"); });

    std::printf("librarian benchmark: %d modules, %d public names, %ju object bytes, library %ju bytes\n", MODULES,
                MODULES * PUBLICS_PER_MODULE, objectBytes, libraryBytes);
    std::printf("build:   librarian %.4f s   cp %.4f s   ar rcs %.4f s   ratio to cp %.2f   ratio to ar %.2f\n", build,
                buildCp, buildAr, build / buildCp, build / buildAr);
    std::printf("replace: librarian %.4f s   cp %.4f s   ar rcs %.4f s   ratio to cp %.2f   ratio to ar %.2f\n", rebuild,
                rebuildCp, rebuildAr, rebuild / rebuildCp, rebuild / rebuildAr);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
