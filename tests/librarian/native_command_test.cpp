// The native librarian over the host's files: which names are one file, the work file beside
// other runs and users' files, and the library file when a run is stopped, killed, or its
// standard error stream is closed. Some tests run the command itself as a child process.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "native/native_dos.h"
#include "librarian/librarian.h"
#include "tests/librarian/support.h"

namespace fs = std::filesystem;
using namespace libtest;

namespace {

// A fresh folder for one test, removed with everything in it afterwards.
struct Folder {
    fs::path path;
    Folder() {
        static int count = 0;
        path = fs::temp_directory_path() /
               ("librarian-native-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The module names of a complete library, or none when the bytes are not one: header, modules
// on their pages up to the end record, and a dictionary that ends the file and finds every
// module by its name.
std::optional<std::set<std::string>> libraryModules(const Bytes& b) {
    try {
        if (b.size() < 9 || b[0] != 0xF0) return std::nullopt;
        if (b.size() != dword(b, 3) + 512u * word(b, 7)) return std::nullopt;  // cut short
        LibraryView view = viewLibrary(b);
        size_t end = view.modulePositions.empty() ? view.pageSize
                                                  : ((moduleBytesAt(b, view.modulePositions.back()).size() +
                                                      view.modulePositions.back() + view.pageSize - 1) /
                                                     view.pageSize * view.pageSize);
        if (end >= b.size() || b[end] != 0xF1) return std::nullopt;
        DictionaryLookup lookup(b);
        std::set<std::string> names;
        for (size_t i = 0; i < view.moduleNames.size(); ++i) {
            if (lookup.find(view.moduleNames[i] + "!") != static_cast<int32_t>(view.modulePositions[i]))
                return std::nullopt;
            names.insert(view.moduleNames[i]);
        }
        return names;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

struct InProcessResult {
    int code = -1;
    std::string err;
};

// One run of the librarian in this process over NativeDos, in folder as the current folder.
InProcessResult runHere(const Folder& folder, const std::vector<std::string>& words,
                        const std::map<char, fs::path>& drives = {}) {
    fs::path back = fs::current_path();
    fs::current_path(folder.path);
    fs::path errPath = folder / ".err";
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    InProcessResult result;
    {
        native::NativeDos dos(drives, native::NativeDos::Streams{in, out, err});
        native::NativeMachine pc(dos);
        platform::Args args;
        args.words = words;
        auto program = librarian::makeProgram();
        try {
            result.code = program->main(pc, args);
        } catch (const native::NativeExit& e) {
            result.code = e.code;
        }
    }
    ::close(in);
    ::close(out);
    ::close(err);
    Bytes text = readFile(errPath);
    fs::remove(errPath);
    result.err.assign(text.begin(), text.end());
    fs::current_path(back);
    return result;
}

// Another user for a run of the native command, with a copy of the command that this user can
// start: the build may lie below a home folder that only its owner may enter.
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
    fs::path command;
};

// What a child could not do on its way to the command: the harness's failure, not the command's
// answer. Sent over a pipe that closes when exec succeeds.
struct StartFailure {
    int step = 0;
    int error = 0;
};
constexpr const char* START_STEPS[] = {"", "enter the test folder", "drop root's groups", "take the group",
                                       "take the user", "start the command"};

// The native command as a child process in folder (as `as`, when given); standard error goes to
// errFd (or nowhere); the standard descriptors in `closed` are closed, as a caller may leave them.
// Throws when the child does not get as far as the command.
pid_t startCommand(const Folder& folder, const std::vector<std::string>& words, int errFd = -1,
                   std::set<int> closed = {}, const OtherUser* as = nullptr) {
    std::vector<std::string> argv{as ? as->command.string() : std::string(LIBRARIAN_COMMAND)};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> raw;  // made before the fork: the child allocates nothing
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the child's start");
    pid_t pid = ::fork();
    if (pid == 0) {
        auto fail = [&](int step) {
            StartFailure failure{step, errno};
            (void)!::write(report[1], &failure, sizeof failure);
            ::_exit(127);
        };
        // as a shell starts a command: no signal ignored or blocked (and no core file left)
        for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(folder.path.c_str()) != 0) fail(1);
        if (as) {
            if (::setgroups(0, nullptr) != 0) fail(2);
            if (::setgid(as->gid) != 0) fail(3);
            if (::setuid(as->uid) != 0) fail(4);
        }
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errFd >= 0 ? errFd : null, 2);
        ::close(null);
        for (int fd : closed)
            if (fd != report[1]) ::close(fd);
        ::execv(raw[0], raw.data());
        fail(5);
    }
    ::close(report[1]);
    StartFailure failure;
    ssize_t got;
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (pid < 0) throw std::runtime_error("cannot fork for " + argv[0]);
    if (got > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        const int step = failure.step > 0 && failure.step < 6 ? failure.step : 5;
        throw std::runtime_error("the test's child could not " + std::string(START_STEPS[step]) + " (" + argv[0] +
                                 (as ? ", as uid " + std::to_string(as->uid) : std::string()) +
                                 "): " + std::strerror(failure.error));
    }
    return pid;
}

// Whether `user` may do `mode` (access(2)'s R_OK, W_OK, X_OK) on each of `paths`: asked by a
// child that has become that user. The first one it may not, with the reason, or nothing.
std::string refusedTo(const OtherUser& user, const std::vector<std::pair<fs::path, int>>& paths) {
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) return "no pipe to ask";
    pid_t pid = ::fork();
    if (pid == 0) {
        // only calls that allocate nothing here: another thread may have held the heap at fork
        StartFailure refused{-1, 0};
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) refused.error = errno;
        for (std::size_t i = 0; refused.error == 0 && i < paths.size(); ++i)
            if (::access(paths[i].first.c_str(), paths[i].second) != 0) refused = {static_cast<int>(i), errno};
        if (refused.error != 0) (void)!::write(answer[1], &refused, sizeof refused);
        ::_exit(0);
    }
    ::close(answer[1]);
    StartFailure refused;
    ssize_t got;
    while ((got = ::read(answer[0], &refused, sizeof refused)) < 0 && errno == EINTR) {
    }
    ::close(answer[0]);
    if (pid < 0) return "cannot fork to ask";
    ::waitpid(pid, nullptr, 0);
    if (got <= 0) return {};
    const std::string what = refused.step >= 0 && static_cast<std::size_t>(refused.step) < paths.size()
                                 ? paths[static_cast<std::size_t>(refused.step)].first.string()
                                 : "cannot become that user";
    return what + ": " + std::strerror(refused.error);
}

// The unprivileged user `nobody` (uid 65534 where the system names none), with a copy of the
// command in a folder of its own below the temporary folder that everyone may enter.
struct Nobody {
    OtherUser user;
    fs::path folder;
    Nobody() {
        const passwd* entry = ::getpwnam("nobody");
        user.uid = entry ? entry->pw_uid : 65534;
        user.gid = entry ? entry->pw_gid : 65534;
        folder = fs::temp_directory_path() / ("librarian-for-nobody-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        user.command = folder / "librarian";
        fs::copy_file(LIBRARIAN_COMMAND, user.command);
        fs::permissions(user.command, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    }
    ~Nobody() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Why this user cannot run the command with `work` as its current folder, or nothing.
    std::string cannotRunIn(const fs::path& work) const {
        const std::string refused = refusedTo(user, {{user.command, X_OK}, {work, W_OK | X_OK}});
        if (refused.empty()) return {};
        return "the run as an ordinary user needs a temporary folder that uid " + std::to_string(user.uid) +
               " may enter (TMPDIR): " + refused;
    }
};

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Object files m<first>..m<first+count-1>, ten public names each.
std::vector<std::string> makeObjects(const Folder& folder, const std::string& prefix, int count) {
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        std::string name = prefix + std::to_string(i);
        std::vector<std::string> publics;
        for (int p = 0; p < 10; ++p) publics.push_back(name + "_entry_" + std::to_string(p));
        writeFile(folder / (name + ".obj"), module(name, publics, 64));
        words.push_back("+" + name);
    }
    return words;
}

std::set<std::string> namesOf(const std::string& prefix, int count) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) names.insert(prefix + std::to_string(i));
    return names;
}

// A work file as a killed run leaves it: its bytes, and the mark it was given when it was made.
void writeLeftover(const fs::path& path, const Bytes& bytes) {
    writeFile(path, bytes);
    ASSERT_EQ(::setxattr(path.c_str(), "user.zeltar.work-file", "1", 1, 0), 0) << "no extended attributes here";
}

// Files that a run of the librarian may leave beside the library only when it is killed.
bool workFilesLeft(const Folder& folder) {
    for (const auto& entry : fs::directory_iterator(folder.path)) {
        std::string name = entry.path().filename().string();
        if (name.find(".$") != std::string::npos || name.ends_with(".TMP") || name.ends_with("~")) return true;
    }
    return false;
}

}  // namespace

// Two names are one file when the file system says so, whatever was typed. A listing or an
// extract file over a file of the run is refused; an input that is the library is refused
// before anything changes.
TEST(NativeLibrarian, NamesOfOneFileAreOneFile) {
    enum Outcome { NEW_LIBRARY, OLD_LIBRARY };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        int code;
        Outcome library;
    } cases[] = {
        {"listing .\\t.lib", {"t", "+beta,", ".\\t.lib"}, ".\\t.lib: cannot create cross reference (it is a file the run reads or writes).\r\n", librarian::STATUS_NO_LISTING, NEW_LIBRARY},
        {"listing C:t.lib", {"t", "+beta,", "C:t.lib"}, "C:t.lib: cannot create cross reference (it is a file the run reads or writes).\r\n", librarian::STATUS_NO_LISTING, NEW_LIBRARY},
        {"listing sub\\..\\t.lib", {"t", "+beta,", "sub\\..\\t.lib"}, "sub\\..\\t.lib: cannot create cross reference (it is a file the run reads or writes).\r\n",
         librarian::STATUS_NO_LISTING, NEW_LIBRARY},
        {"listing on another drive of the folder", {"t", "+beta,", "D:t.lib"},
         "D:t.lib: cannot create cross reference (it is a file the run reads or writes).\r\n", librarian::STATUS_NO_LISTING, NEW_LIBRARY},
        {"listing through a link", {"t", "+beta,", "link.lib"}, "link.lib: cannot create cross reference (it is a file the run reads or writes).\r\n", librarian::STATUS_NO_LISTING,
         NEW_LIBRARY},
        {"listing through a second name", {"t", "+beta,", "hard.lib"}, "hard.lib: cannot create cross reference (it is a file the run reads or writes).\r\n", librarian::STATUS_NO_LISTING,
         NEW_LIBRARY},
        {"listing in another case", {"t", "+beta,", "T.LIB"}, "T.LIB: cannot create cross reference (it is a file the run reads or writes).\r\n", librarian::STATUS_NO_LISTING, NEW_LIBRARY},
        {"listing over the backup", {"t", "+beta,", "t.bak"}, "t.bak: cannot create cross reference (it is a file the run reads or writes).\r\n", librarian::STATUS_NO_LISTING, NEW_LIBRARY},
        {"listing over an input", {"t", "+beta,", ".\\beta.obj"}, ".\\beta.obj: cannot create cross reference (it is a file the run reads or writes).\r\n", librarian::STATUS_NO_LISTING,
         NEW_LIBRARY},
        {"extract file over the library", {"t", "*alpha;"}, "alpha.obj: cannot create extract file (it is a file the run reads or writes).\r\n***** Fatal error: cannot create extract file\r\nStatus: 3\r\n",
         3, OLD_LIBRARY},
        {"input that is the library", {"t", "+.\\t.lib;"},
         ".\\t.lib: input file is the library or its backup.\r\n***** Fatal error: cannot add the library to itself\r\nStatus: 1\r\n",
         1, OLD_LIBRARY},
        {"input that is the library through a link", {"t", "+beta+link.lib;"},
         "link.lib: input file is the library or its backup.\r\n***** Fatal error: cannot add the library to itself\r\nStatus: 1\r\n",
         1, OLD_LIBRARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        writeFile(folder / "alpha.obj", fixture("alpha"));
        writeFile(folder / "beta.obj", fixture("beta"));
        ASSERT_EQ(runHere(folder, {"t", "+alpha;"}).code, 0);
        Bytes before = readFile(folder / "t.lib");
        fs::create_directory(folder / "sub");
        fs::create_symlink("t.lib", folder / "link.lib");
        fs::create_hard_link(folder / "t.lib", folder / "hard.lib");
        if (std::string(c.what) == "extract file over the library") {
            fs::remove(folder / "alpha.obj");
            fs::create_symlink("t.lib", folder / "alpha.obj");
        }
        InProcessResult r = runHere(folder, c.args, {{'D', folder.path}});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        Bytes after = readFile(folder / "t.lib");
        if (c.library == OLD_LIBRARY) {
            EXPECT_EQ(after, before);
            EXPECT_FALSE(fs::exists(folder / "t.bak"));
        } else {
            EXPECT_EQ(libraryModules(after), (std::set<std::string>{"alpha", "beta"}));
            EXPECT_EQ(readFile(folder / "t.bak"), before);
        }
        EXPECT_EQ(readFile(folder / "hard.lib"), before);  // the old library's second name keeps it
        EXPECT_FALSE(workFilesLeft(folder));
    }
}

// A library not made yet has no file to compare with: an input is that library when its name
// is the library's name, in any case and by any path, and refused before anything is made.
TEST(NativeLibrarian, AnInputNamedLikeANewLibraryIsRefused) {
    for (const char* input : {"n.lib", "N.LIB", ".\\n.Lib", "sub\\..\\N.lib", "D:n.lib"}) {
        SCOPED_TRACE(input);
        Folder folder;
        writeFile(folder / "beta.obj", fixture("beta"));
        fs::create_directory(folder / "sub");
        InProcessResult r = runHere(folder, {"n", "+beta+" + std::string(input) + ";"}, {{'D', folder.path}});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, std::string(input) +
                             ": input file is the library or its backup.\r\n***** Fatal error: cannot add the "
                             "library to itself\r\nStatus: 1\r\n");
        EXPECT_FALSE(fs::exists(folder / "n.lib"));
        EXPECT_FALSE(workFilesLeft(folder));
    }
}

// A file of the user's named VM.TMP is neither emptied nor removed: the run's work file takes
// the next free name.
TEST(NativeLibrarian, AUsersVmTmpIsLeftAlone) {
    Folder folder;
    writeFile(folder / "many.obj", fixture("many"));
    const Bytes mine{'m', 'i', 'n', 'e'};
    writeFile(folder / "VM.TMP", mine);
    InProcessResult r = runHere(folder, {"big", "+many;"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "VM1.TMP has been created.\r\n");
    EXPECT_EQ(readFile(folder / "VM.TMP"), mine);
    EXPECT_FALSE(fs::exists(folder / "VM1.TMP"));
    EXPECT_EQ(libraryModules(readFile(folder / "big.lib")), (std::set<std::string>{"many"}));
}

// Two runs in one folder whose stores both spill: each has its own work file, and each library
// comes out as it does from a run alone.
TEST(NativeLibrarian, TwoRunsInOneFolderEachEndAsIfAlone) {
    Folder folder;
    writeFile(folder / "many.obj", fixture("many"));
    std::vector<std::string> words = makeObjects(folder, "m", 200);
    words.insert(words.begin(), "+many");
    auto command = [&](const std::string& library) {
        std::vector<std::string> args{library};
        args.insert(args.end(), words.begin(), words.end());
        args.back() += ";";
        return args;
    };
    ASSERT_EQ(waitFor(startCommand(folder, command("alone"))), 0);
    const Bytes alone = readFile(folder / "alone.lib");
    ASSERT_TRUE(libraryModules(alone));
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        fs::remove(folder / "one.lib");
        fs::remove(folder / "two.lib");
        pid_t one = startCommand(folder, command("one"));
        std::this_thread::sleep_for(std::chrono::milliseconds(trial * 3));
        pid_t two = startCommand(folder, command("two"));
        EXPECT_EQ(waitFor(one), 0);
        EXPECT_EQ(waitFor(two), 0);
        EXPECT_EQ(readFile(folder / "one.lib"), alone);
        EXPECT_EQ(readFile(folder / "two.lib"), alone);
        EXPECT_FALSE(workFilesLeft(folder));
    }
}

// When the reader of standard error has gone, the messages are failed console writes: the run
// completes and the library is whole.
TEST(NativeLibrarian, AClosedStandardErrorDoesNotStopTheRun) {
    Folder folder;
    writeFile(folder / "alpha.obj", fixture("alpha"));
    writeFile(folder / "beta.obj", fixture("beta"));
    ASSERT_EQ(runHere(folder, {"base", "+alpha;"}).code, 0);
    std::vector<std::string> args{"base", "-alpha", "+beta"};
    for (int i = 1; i <= 40; ++i) args.push_back("+nx" + std::to_string(i));  // each one a message
    args.back() += ";";
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    pid_t pid = startCommand(folder, args, pipeEnds[1]);
    ::close(pipeEnds[1]);
    ::close(pipeEnds[0]);  // nobody reads: every write to standard error fails
    int status = waitFor(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), librarian::STATUS_INPUT_LEFT_OUT);  // the nx files are not there
    EXPECT_EQ(libraryModules(readFile(folder / "base.lib")), (std::set<std::string>{"beta"}));
    EXPECT_EQ(libraryModules(readFile(folder / "base.bak")), (std::set<std::string>{"alpha"}));
}

namespace {
// A library of 300 modules and a rebuild that adds 100 more: the rebuild takes long enough to be
// caught at many instants.
struct Rebuild {
    Folder folder;
    Bytes old;
    std::vector<std::string> args{"t"};
    std::set<std::string> oldSet = namesOf("m", 300), newSet;
    double seconds = 0;
    Rebuild() {
        std::vector<std::string> build{"t"};
        for (const auto& w : makeObjects(folder, "m", 300)) build.push_back(w);
        build.back() += ";";
        EXPECT_EQ(runHere(folder, build).code, 0);
        old = readFile(folder / "t.lib");
        for (const auto& w : makeObjects(folder, "n", 100)) args.push_back(w);
        args.back() += ";";
        newSet = oldSet;
        for (const auto& n : namesOf("n", 100)) newSet.insert(n);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waitFor(startCommand(folder, args)), 0);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(libraryModules(readFile(folder / "t.lib")), newSet);
        reset();
    }
    void reset() {
        fs::remove(folder / "t.lib");  // not written through: it may be a second name of the backup
        writeFile(folder / "t.lib", old);
        fs::remove(folder / "t.bak");
        for (const auto& entry : fs::directory_iterator(folder.path)) {
            std::string name = entry.path().filename().string();
            if (name.find(".$") != std::string::npos || name.ends_with(".TMP") || name.ends_with("~"))
                fs::remove(entry.path());
        }
    }
    // Starts the rebuild and sends it signal after a random part of its usual time.
    int runAndSignal(int signal, std::mt19937& random) {
        std::uniform_int_distribution<long> instant(0, static_cast<long>(seconds * 1e6));
        pid_t pid = startCommand(folder, args);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(pid, signal);
        return waitFor(pid);
    }
};
}  // namespace

// Every stop signal (SIGINT, SIGTERM, SIGHUP, and those whose default would end the process on
// the spot) ends the run through the fatal path: the library keeps its old bytes (or, if the new
// one had already taken its place, is the new one with the old as backup), nothing is left
// beside it, and the process ends by the signal.
TEST(NativeLibrarian, ASignalToStopGivesTheLibraryBack) {
    Rebuild rebuild;
    std::mt19937 random(7);
    for (int round = 0; round < 4; ++round) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ}) {
            SCOPED_TRACE("signal " + std::to_string(signal) + " round " + std::to_string(round));
            int status = rebuild.runAndSignal(signal, random);
            Bytes now = readFile(rebuild.folder / "t.lib");
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signal);
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0);  // it had finished
            }
            if (now == rebuild.old) {
                EXPECT_TRUE(WIFSIGNALED(status));
                EXPECT_FALSE(fs::exists(rebuild.folder / "t.bak"));
            } else {
                EXPECT_EQ(libraryModules(now), rebuild.newSet);
                EXPECT_EQ(readFile(rebuild.folder / "t.bak"), rebuild.old);
            }
            EXPECT_FALSE(workFilesLeft(rebuild.folder));
            rebuild.reset();
        }
    }
}

// Killed at any instant (SIGKILL cannot be caught, nor can a power cut), the file under the
// library's name is a complete library: the old one or the new one.
TEST(NativeLibrarian, KilledAtAnyInstantTheLibraryIsOldOrNew) {
    Rebuild rebuild;
    std::mt19937 random(11);
    int oldSeen = 0, newSeen = 0;
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        rebuild.runAndSignal(SIGKILL, random);
        const Bytes left = readFile(rebuild.folder / "t.lib");
        auto modules = libraryModules(left);
        ASSERT_TRUE(modules) << "the library is broken";
        EXPECT_TRUE(*modules == rebuild.oldSet || *modules == rebuild.newSet);
        (*modules == rebuild.oldSet ? oldSeen : newSeen)++;
        // The next run takes up whatever the kill left: it ends well, with the library it found
        // as its backup, and nothing is left beside them.
        EXPECT_EQ(waitFor(startCommand(rebuild.folder, rebuild.args)), 0);
        EXPECT_EQ(libraryModules(readFile(rebuild.folder / "t.lib")), rebuild.newSet);
        EXPECT_EQ(readFile(rebuild.folder / "t.bak"), left);
        for (const auto& entry : fs::directory_iterator(rebuild.folder.path)) {
            // (the store's work file of the killed run may stay: its name may be a user's file)
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.find(".$") == std::string::npos && !name.ends_with("~")) << name << " left";
        }
        rebuild.reset();
    }
    EXPECT_GT(oldSeen, 0);  // the kills did come in the middle of runs
}

// A caller that closed standard input, output or error: the run's files never take their
// numbers, so the banner and the messages go nowhere and the library is whole.
TEST(NativeLibrarian, ClosedStandardDescriptorsAreNotTheRunsFiles) {
    const std::set<int> closings[] = {{0, 1, 2}, {1}, {2}, {1, 2}, {0}};
    for (const std::set<int>& closed : closings) {
        for (bool existing : {false, true}) {
            std::string what = existing ? "update, closed" : "new library, closed";
            for (int fd : closed) what += " " + std::to_string(fd);
            SCOPED_TRACE(what);
            Folder folder;
            writeFile(folder / "a.obj", fixture("alpha"));
            writeFile(folder / "b.obj", fixture("beta"));
            if (existing) {
                ASSERT_EQ(runHere(folder, {"n", "+b;"}).code, 0);
            }
            int status = waitFor(startCommand(folder, {"n", "+a", "+nosuch", ";"}, -1, closed));
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), librarian::STATUS_INPUT_LEFT_OUT);  // nosuch.obj is not there
            std::set<std::string> expected{"a"};
            if (existing) expected.insert("b");
            EXPECT_EQ(libraryModules(readFile(folder / "n.lib")), expected);
            EXPECT_FALSE(workFilesLeft(folder));
        }
    }
}

// A library that is there but cannot be opened is not a missing library: the run names it and
// the reason and ends with nothing changed, instead of putting a new library in its place.
TEST(NativeLibrarian, ALibraryThatCannotBeOpenedIsNotMadeAnew) {
    const std::string refused =
        "x.lib: cannot open library (access denied).\r\n***** Fatal error: cannot open library\r\nStatus: 4\r\n";
    for (const char* kind : {"folder", "pipe", "device", "unreadable"}) {
        SCOPED_TRACE(kind);
        Folder folder;
        writeFile(folder / "alpha.obj", fixture("alpha"));
        const fs::path library = folder / "x.lib";
        const std::string what(kind);
        if (what == "folder") fs::create_directory(library);
        if (what == "pipe") {
            ASSERT_EQ(::mkfifo(library.c_str(), 0644), 0);
        }
        // a device here where one may be made, else a link to one (which leads out of the drive)
        if (what == "device" && ::mknod(library.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
            fs::create_symlink("/dev/zero", library);
        Bytes kept{1, 2, 3};
        if (what == "unreadable") {
            writeFile(library, kept);
            fs::permissions(library, fs::perms::none);
        }
        std::string err;
        int code;
        if (what == "unreadable" && ::geteuid() == 0) {
            // root reads any file: the run is made as an ordinary user, who must reach the
            // command and the test's folder (the temporary folder may be a private one)
            Nobody nobody;
            fs::permissions(folder.path, fs::perms::all);
            if (const std::string why = nobody.cannotRunIn(folder.path); !why.empty()) GTEST_SKIP() << why;
            int errPipe[2];
            ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
            pid_t pid = startCommand(folder, {"x", "+alpha;"}, errPipe[1], {}, &nobody.user);
            ::close(errPipe[1]);
            char buffer[4096];
            for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
            ::close(errPipe[0]);
            int status = waitFor(pid);
            ASSERT_TRUE(WIFEXITED(status));
            code = WEXITSTATUS(status);
        } else {
            InProcessResult r = runHere(folder, {"x", "+alpha;"});
            err = r.err;
            code = r.code;
        }
        EXPECT_EQ(code, 4);
        EXPECT_EQ(err, refused);
        EXPECT_FALSE(fs::exists(folder / "x.bak"));
        EXPECT_FALSE(workFilesLeft(folder));
        if (what == "folder") {
            EXPECT_TRUE(fs::is_directory(library));
        }
        if (what == "pipe") {
            EXPECT_TRUE(fs::is_fifo(library));
        }
        if (what == "unreadable") {
            fs::permissions(library, fs::perms::owner_read);
            EXPECT_EQ(readFile(library), kept);
        }
    }
}

// What a run killed at any of its steps can leave beside the library, made by hand: the next run
// takes it up on its own, ends well, and keeps the library it found as the backup.
TEST(NativeLibrarian, TheNextRunTakesUpWhatAKilledRunLeft) {
    const char* states[] = {"the backup is a second name of the library, a work file left",
                            "no backup, a work file left", "a staging name of the backup left",
                            "several work files left"};
    for (const char* state : states) {
        SCOPED_TRACE(state);
        Folder folder;
        writeFile(folder / "alpha.obj", fixture("alpha"));
        writeFile(folder / "beta.obj", fixture("beta"));
        ASSERT_EQ(runHere(folder, {"t", "+beta;"}).code, 0);
        const Bytes old = readFile(folder / "t.lib");
        const Bytes older{1, 2, 3};
        writeFile(folder / "t.bak", older);
        const std::string what(state);
        const Bytes junk(700, 0x55);  // a work file written part of the way, with its mark
        writeLeftover(folder / "t.$00", junk);
        if (what.starts_with("the backup is")) {
            fs::remove(folder / "t.bak");
            fs::create_hard_link(folder / "t.lib", folder / "t.bak");
        }
        if (what.starts_with("no backup")) fs::remove(folder / "t.bak");
        if (what.starts_with("a staging")) {
            fs::remove(folder / "t.$00");
            fs::create_hard_link(folder / "t.lib", folder / "t.bak~");
        }
        if (what.starts_with("several"))
            for (const char* name : {"t.$01", "t.$02", "t.$07"}) writeLeftover(folder / name, junk);
        int status = waitFor(startCommand(folder, {"t", "+alpha;"}));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(libraryModules(readFile(folder / "t.lib")), (std::set<std::string>{"alpha", "beta"}));
        EXPECT_EQ(readFile(folder / "t.bak"), old);
        EXPECT_FALSE(workFilesLeft(folder) && !what.starts_with("several"));
        EXPECT_FALSE(fs::exists(folder / "t.$00"));
    }
}

// Two runs on one library at once, each with a change of its own: the second waits for the
// first, so both changes are in the library and the backup is a whole library.
TEST(NativeLibrarian, TwoRunsOnOneLibraryLoseNoChange) {
    Folder folder;
    std::vector<std::string> build{"t"};
    for (const auto& w : makeObjects(folder, "m", 300)) build.push_back(w);
    build.back() += ";";
    ASSERT_EQ(runHere(folder, build).code, 0);
    const Bytes original = readFile(folder / "t.lib");
    std::set<std::string> expected = namesOf("m", 300);
    expected.erase("m10");
    expected.erase("m20");
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        fs::remove(folder / "t.lib");
        fs::remove(folder / "t.bak");
        writeFile(folder / "t.lib", original);
        pid_t one = startCommand(folder, {"t", "-m10;"});
        pid_t two = startCommand(folder, {"t", "-m20;"});
        EXPECT_EQ(waitFor(one), 0);
        EXPECT_EQ(waitFor(two), 0);
        EXPECT_EQ(libraryModules(readFile(folder / "t.lib")), expected);
        auto backup = libraryModules(readFile(folder / "t.bak"));
        ASSERT_TRUE(backup) << "no whole backup";
        EXPECT_EQ(backup->size(), 299u);  // the library after the first run
        EXPECT_FALSE(workFilesLeft(folder));
    }
}

// Names that cannot be used for a work file (a folder, a link that leads nowhere) are passed
// over; when none is left, the run says in which folder and why, and changes nothing.
TEST(NativeLibrarian, WorkNamesThatCannotBeUsedArePassedOver) {
    auto prepare = [](Folder& folder) {
        writeFile(folder / "many.obj", fixture("many"));
        writeFile(folder / "alpha.obj", fixture("alpha"));
        EXPECT_EQ(runHere(folder, {"t", "+alpha;"}).code, 0);
        return readFile(folder / "t.lib");
    };
    {
        SCOPED_TRACE("some names taken");
        Folder folder;
        prepare(folder);
        fs::create_directory(folder / "VM.TMP");
        fs::create_symlink("nowhere", folder / "VM1.TMP");
        fs::create_directory(folder / "t.$00");
        fs::create_symlink("nowhere", folder / "t.$01");
        InProcessResult r = runHere(folder, {"t", "+many;"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "VM2.TMP has been created.\r\n");
        EXPECT_EQ(libraryModules(readFile(folder / "t.lib")), (std::set<std::string>{"alpha", "many"}));
        EXPECT_TRUE(fs::is_directory(folder / "VM.TMP"));
        EXPECT_TRUE(fs::is_symlink(folder / "VM1.TMP"));
        EXPECT_TRUE(fs::is_directory(folder / "t.$00"));
        EXPECT_TRUE(fs::is_symlink(folder / "t.$01"));
        EXPECT_FALSE(fs::exists(folder / "t.$02"));
        EXPECT_FALSE(fs::exists(folder / "VM2.TMP"));
    }
    struct Case {
        const char* what;
        std::string prefix, suffix;  // the hundred names: prefix, a number, suffix
        std::string err;
    } cases[] = {
        {"every work name of the library", "t.$", "",
         "t.$00 to t.$99: no work file for t.lib can be made in the current folder (access denied).\r\n"
         "***** Fatal error: cannot create new library\r\nStatus: 1\r\n"},
        {"every name of the store's work file", "VM", ".TMP",
         "VM.TMP to VM99.TMP: none can be made in the current folder (access denied).\r\n"
         "***** Fatal error: cannot open VM.TMP\r\nStatus: 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const Bytes before = prepare(folder);
        for (int n = 0; n < 100; ++n) {
            std::string number = c.prefix == "VM" ? (n == 0 ? "" : std::to_string(n)) : (n < 10 ? "0" : "") + std::to_string(n);
            fs::create_directory(folder / (c.prefix + number + c.suffix));
        }
        InProcessResult r = runHere(folder, {"t", "+many;"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(folder / "t.lib"), before);
        EXPECT_FALSE(fs::exists(folder / "t.bak"));
    }
}

// A stop that comes while the new library is put in place is taken after that step: the library
// is the new one with the old as its backup, and a run that ends by the signal says so (or it
// had ended and says that). The signal is sent as soon as the backup's name appears, which is
// inside that step.
TEST(NativeLibrarian, AStopDuringTheCommitSaysTheLibraryWasReplaced) {
    Rebuild rebuild;
    int signalled = 0;
    for (int round = 0; round < 24; ++round) {
        const int signal = std::array{SIGINT, SIGTERM, SIGHUP}[round % 3];
        SCOPED_TRACE("round " + std::to_string(round));
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, rebuild.folder.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        int errPipe[2];
        ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
        pid_t pid = startCommand(rebuild.folder, rebuild.args, errPipe[1]);
        ::close(errPipe[1]);
        std::string err;
        char buffer[4096];
        // Until the backup's name appears, or the run ends without one (its standard error ends).
        for (bool seen = false, ended = false; !seen && !ended;) {
            pollfd fds[2] = {{watch, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
            ASSERT_GT(::poll(fds, 2, -1), 0);
            if (fds[1].revents != 0) {
                const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
                if (n <= 0) ended = true;
                else err.append(buffer, static_cast<size_t>(n));
            }
            if (fds[0].revents == 0) continue;
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(watch, events, sizeof events);
            ASSERT_GT(n, 0);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (name == "t.bak" || name == "t.bak~") seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::kill(pid, signal);
        ::close(watch);
        for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
        ::close(errPipe[0]);
        const int status = waitFor(pid);
        EXPECT_EQ(libraryModules(readFile(rebuild.folder / "t.lib")), rebuild.newSet);
        EXPECT_EQ(readFile(rebuild.folder / "t.bak"), rebuild.old);
        EXPECT_FALSE(workFilesLeft(rebuild.folder));
        if (WIFSIGNALED(status)) {
            ++signalled;
            EXPECT_EQ(WTERMSIG(status), signal);
            const bool told = err.find("t.lib: the new library is in place, the old one is t.bak.\r\n") != std::string::npos ||
                              err.find("stopped after the run had ended; what it did stays done") != std::string::npos;
            EXPECT_TRUE(told) << err;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        rebuild.reset();
    }
    std::printf("%d of 24 runs were stopped at the end of the commit or after it\n", signalled);
}

// Every extract file is checked against the files of the run before anything is written: one
// that would overwrite a file of the run stops the run before the extracts named before it.
TEST(NativeLibrarian, ExtractFilesAreCheckedBeforeAnyIsWritten) {
    Folder folder;
    writeFile(folder / "alpha.obj", fixture("alpha"));
    writeFile(folder / "beta.obj", fixture("beta"));
    ASSERT_EQ(runHere(folder, {"t", "+alpha+beta;"}).code, 0);
    const Bytes before = readFile(folder / "t.lib");
    fs::remove(folder / "alpha.obj");
    fs::remove(folder / "beta.obj");
    fs::create_symlink("t.lib", folder / "beta.obj");  // beta's extract file would be the library
    InProcessResult r = runHere(folder, {"t", "*alpha", "*beta;"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "beta.obj: cannot create extract file (it is a file the run reads or writes).\r\n***** Fatal error: cannot create extract file\r\nStatus: 3\r\n");
    EXPECT_FALSE(fs::exists(folder / "alpha.obj"));
    EXPECT_EQ(readFile(folder / "t.lib"), before);
}

// The limits the README states: one module of 8000 names of 7 characters fits the paged store;
// 7,500 names of 9 characters do not, and that run changes nothing.
TEST(NativeLibrarian, TheStatedLimitsOfOneModule) {
    auto namesOf = [](const char* prefix, int count) {
        std::vector<std::string> names;
        char text[32];
        for (int i = 0; i < count; ++i) {
            std::snprintf(text, sizeof text, "%s%05d", prefix, i);
            names.push_back(text);
        }
        return names;
    };
    auto bigModule = [](const std::string& name, const std::vector<std::string>& publics) {
        Bytes m = concat({theadr(name), segdef(16)});
        for (size_t at = 0; at < publics.size(); at += 100) {  // PUBDEF records of 100 names
            Bytes p = pubdef({publics.begin() + static_cast<long>(at),
                              publics.begin() + static_cast<long>(std::min(at + 100, publics.size()))});
            m.insert(m.end(), p.begin(), p.end());
        }
        Bytes e = modend();
        m.insert(m.end(), e.begin(), e.end());
        return m;
    };
    Folder folder;
    writeFile(folder / "fits.obj", bigModule("fits", namesOf("nm", 8000)));
    writeFile(folder / "over.obj", bigModule("over", namesOf("name", 7500)));
    EXPECT_EQ(runHere(folder, {"a", "+fits;"}).code, 0);
    EXPECT_EQ(libraryModules(readFile(folder / "a.lib")), (std::set<std::string>{"fits"}));
    InProcessResult r = runHere(folder, {"b", "+over;"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("***** Fatal error: no more virtual memory\r\nStatus: 3\r\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder / "b.lib"));
    EXPECT_FALSE(workFilesLeft(folder));
}

// A run that finds another run at work on its library waits, says so and names the process
// that holds the folder, and a stop while it waits ends it with nothing changed. (The other
// run is this test holding the folder.)
TEST(NativeLibrarian, ARunWaitsForAnotherAndCanBeStoppedWhileItWaits) {
    Folder folder;
    writeFile(folder / "alpha.obj", fixture("alpha"));
    writeFile(folder / "beta.obj", fixture("beta"));
    ASSERT_EQ(runHere(folder, {"t", "+alpha;"}).code, 0);
    const Bytes before = readFile(folder / "t.lib");
    const int held = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    pid_t pid = startCommand(folder, {"t", "+beta;"}, errPipe[1]);
    ::close(errPipe[1]);
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    const std::string waiting = "t.lib: waiting for another run of the librarian there to end (the folder is held by process " +
                                std::to_string(::getpid()) + ", " + self + ").\r\n";
    std::string err;
    char buffer[4096];
    while (err.find(waiting) == std::string::npos) {
        const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        err.append(buffer, static_cast<size_t>(n));
    }
    ::kill(pid, SIGTERM);
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
    ::close(errPipe[0]);
    const int status = waitFor(pid);
    ::close(held);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(err, waiting + "***** Fatal error: interrupted\r\nStatus: 1\r\n");
    EXPECT_EQ(readFile(folder / "t.lib"), before);
    EXPECT_FALSE(fs::exists(folder / "t.bak"));
    EXPECT_FALSE(workFilesLeft(folder));
}

// DOS device names name devices in every folder, here as there: a listing or an extract file
// named NUL (any extension) goes nowhere, and the printer's names are refused with words, for
// the native command has no printer. No host file of such a name is made or touched.
TEST(NativeLibrarian, DeviceNamesAreDevicesAndThePrinterIsNotHad) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        int code = 0;  // a listing that cannot be made ends the run with 21
    } cases[] = {
        {"listing to NUL", {"t", "+alpha,", "NUL"}, ""},
        {"listing to nul.lst", {"t", "+alpha,", "nul.lst"}, ""},
        {"extract of a module named NUL", {"t", "*nul;"}, ""},
        {"listing to PRN", {"t", "+alpha,", "PRN"},
         "librarian: PRN names the printer, and the native librarian has no printer; name a file instead\r\n"
         "PRN: cannot create cross reference (access denied).\r\n", 21},
        {"listing to lpt1.lst", {"t", "+alpha,", "sub\\lpt1.lst"},
         "librarian: sub\\lpt1.lst names the printer, and the native librarian has no printer; name a file instead\r\n"
         "sub\\lpt1.lst: cannot create cross reference (access denied).\r\n", 21},
        {"listing to COM1", {"t", "+alpha,", "COM1"}, "COM1: cannot create cross reference (access denied).\r\n", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        fs::create_directory(folder / "sub");
        writeFile(folder / "alpha.obj", fixture("alpha"));
        writeFile(folder / "xul.obj", module("XUL", {"nul_entry"}));
        writeFile(folder / "nul.lst", Bytes{'k'});
        ASSERT_EQ(runHere(folder, {"x", "+xul;"}).code, 0);
        writeFile(folder / "x.lib", withModuleRenamed(readFile(folder / "x.lib"), "xul", "NUL"));
        ASSERT_EQ(runHere(folder, {"t", "+x.lib;"}).code, 0);
        InProcessResult r = runHere(folder, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(folder / "nul.lst"), Bytes{'k'});
        for (const auto& entry : fs::recursive_directory_iterator(folder.path)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "t.lib" || name == "t.bak" || name == "alpha.obj" || name == "xul.obj" ||
                        name == "x.lib" || name == "nul.lst" || name == "sub")
                << name;
        }
    }
}

// A run that ended well has its library in place after a power cut too: the folder that holds
// the library is synced after the new library took its name (seen with strace, where it may run;
// the leak checker of a sanitized build does not work under it).
TEST(NativeLibrarian, TheFolderIsSyncedAfterTheNewLibraryTakesItsName) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot run here";
    Folder folder;
    writeFile(folder / "alpha.obj", fixture("alpha"));
    writeFile(folder / "beta.obj", fixture("beta"));
    for (const char* add : {"+alpha;", "+beta;"}) {  // a new library, then one with a backup
        SCOPED_TRACE(add);
        const fs::path trace = folder / ".trace";
        const std::string command = "cd '" + folder.path.string() + "' && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -y -e trace=fsync,renameat,renameat2,rename -o '" +
                                    trace.string() + "' '" + LIBRARIAN_COMMAND + "' t '" + add + "' </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const Bytes bytes = readFile(trace);
        const std::string calls(bytes.begin(), bytes.end());
        fs::remove(trace);
        const size_t renamed = calls.rfind("t.$00");
        ASSERT_NE(renamed, std::string::npos) << calls;
        const std::string synced = "fsync(";
        const size_t sync = calls.find(synced, renamed);
        ASSERT_NE(sync, std::string::npos) << "no sync after the rename:\n" << calls;
        EXPECT_NE(calls.find("<" + fs::canonical(folder.path).string() + ">) = 0", sync), std::string::npos) << calls;
    }
    EXPECT_EQ(libraryModules(readFile(folder / "t.lib")), (std::set<std::string>{"alpha", "beta"}));
}

// A library named through a symbolic link is the file the link names, as ar has it: that file
// is updated with its backup beside it, the link stays a link, and the run holds the folder of
// that file (a run waits while this test holds it).
TEST(NativeLibrarian, ALibraryNamedThroughALinkIsTheLinksTarget) {
    Folder folder;
    fs::create_directories(folder / "sub");
    writeFile(folder / "alpha.obj", fixture("alpha"));
    writeFile(folder / "beta.obj", fixture("beta"));
    ASSERT_EQ(runHere(folder, {"real", "+alpha;"}).code, 0);
    fs::create_symlink("real.lib", folder / "sym.lib");
    InProcessResult r = runHere(folder, {"sym", "+beta;"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(folder / "sym.lib"));
    EXPECT_EQ(libraryModules(readFile(folder / "real.lib")), (std::set<std::string>{"alpha", "beta"}));
    EXPECT_EQ(libraryModules(readFile(folder / "real.bak")), (std::set<std::string>{"alpha"}));
    EXPECT_FALSE(fs::exists(folder / "sym.bak"));

    ASSERT_EQ(runHere(folder, {"sub\\deep", "+alpha;"}).code, 0);
    fs::create_symlink("sub/deep.lib", folder / "far.lib");
    const int held = ::open((folder / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    pid_t pid = startCommand(folder, {"far", "+beta;"}, errPipe[1]);
    ::close(errPipe[1]);
    std::string err;
    char buffer[4096];
    while (err.find("waiting") == std::string::npos) {
        const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        err.append(buffer, static_cast<size_t>(n));
    }
    ::close(held);  // the run goes on
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
    ::close(errPipe[0]);
    const int status = waitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_NE(err.find("sub\\deep.lib: waiting for another run"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_symlink(folder / "far.lib"));
    EXPECT_EQ(libraryModules(readFile(folder / "sub" / "deep.lib")), (std::set<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(fs::exists(folder / "sub" / "deep.bak"));
    EXPECT_FALSE(fs::exists(folder / "far.bak"));
}

// A user's files under the names of the work file and of the backup's staging name are not
// taken for what a killed run left: they are kept byte for byte, the run says so and takes the
// next names, and the library is updated all the same.
TEST(NativeLibrarian, AUsersFileUnderAWorkNameIsKept) {
    Folder folder;
    writeFile(folder / "alpha.obj", fixture("alpha"));
    writeFile(folder / "beta.obj", fixture("beta"));
    ASSERT_EQ(runHere(folder, {"x", "+alpha;"}).code, 0);
    const Bytes old = readFile(folder / "x.lib");
    const Bytes mine{'m', 'i', 'n', 'e'};
    writeFile(folder / "x.$00", mine);
    writeFile(folder / "x.bak~", mine);
    InProcessResult r = runHere(folder, {"x", "+beta;"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err,
              "x.$00: a file of that name is there that no run of the librarian left; it is kept, and the next name is "
              "taken.\r\n"
              "x.bak~: a file of that name is there that no run of the librarian left; it is kept, and the backup is "
              "staged under another name.\r\n");
    EXPECT_EQ(readFile(folder / "x.$00"), mine);
    EXPECT_EQ(readFile(folder / "x.bak~"), mine);
    EXPECT_FALSE(fs::exists(folder / "x.$01"));
    EXPECT_FALSE(fs::exists(folder / "x.bak~1"));
    EXPECT_EQ(libraryModules(readFile(folder / "x.lib")), (std::set<std::string>{"alpha", "beta"}));
    EXPECT_EQ(readFile(folder / "x.bak"), old);
    // The library in place carries no work-file mark: were it renamed to a work name, it would be kept too.
    EXPECT_LT(::getxattr((folder / "x.lib").c_str(), "user.zeltar.work-file", nullptr, 0), 0);
}

// A listing that cannot be made (a folder by its name, a name outside the drive, a folder that
// takes no file) is said with its name and the reason, the library is written all the same, and
// the run ends with the status of a missing listing. A folder that takes no data is said with
// the host's reason as well.
TEST(NativeLibrarian, AListingThatCannotBeMadeEndsWithItsStatus) {
    struct Case {
        const char* listing;
        std::string err;
    } cases[] = {
        {"sub", "sub: cannot create cross reference (access denied).\r\n"},
        {"..\\out.lst", "..\\out.lst: cannot create cross reference (path not found).\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        Folder folder;
        fs::create_directory(folder / "sub");
        writeFile(folder / "alpha.obj", fixture("alpha"));
        InProcessResult r = runHere(folder, {"t", "+alpha,", c.listing});
        EXPECT_EQ(r.code, librarian::STATUS_NO_LISTING);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(libraryModules(readFile(folder / "t.lib")), (std::set<std::string>{"alpha"}));
        EXPECT_TRUE(fs::is_directory(folder / "sub"));
    }
    if (::geteuid() != 0) GTEST_SKIP() << "the folder that takes no file is tried as root only";
    Folder folder;
    fs::permissions(folder.path, fs::perms::all);
    fs::create_directory(folder / "ro");
    fs::permissions(folder / "ro", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    writeFile(folder / "alpha.obj", fixture("alpha"));
    Nobody nobody;  // not root: the folder holds
    if (const std::string why = nobody.cannotRunIn(folder.path); !why.empty()) GTEST_SKIP() << why;
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    pid_t pid = startCommand(folder, {"t", "+alpha,", "ro\\x.lst"}, errPipe[1], {}, &nobody.user);
    ::close(errPipe[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
    ::close(errPipe[0]);
    const int status = waitFor(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), librarian::STATUS_NO_LISTING) << err;
    EXPECT_NE(err.find("ro\\x.lst: cannot create cross reference (access denied).\r\n"), std::string::npos) << err;
    EXPECT_NE(err.find("is not writable (Permission denied)"), std::string::npos) << err;
    EXPECT_EQ(libraryModules(readFile(folder / "t.lib")), (std::set<std::string>{"alpha"}));
    EXPECT_FALSE(fs::exists(folder / "ro" / "x.lst"));
}
