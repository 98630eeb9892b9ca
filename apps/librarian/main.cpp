// The librarian as a native Linux command over the host's files:
//     librarian [--drive X=DIR]... [library [operations [, listing]]]
// The command words are the librarian's own command; what they leave out is asked for.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "native/native_dos.h"
#include "signals/stop_service.h"
#include "librarian/librarian.h"

namespace {

constexpr const char* USAGE =
    "usage: librarian [--drive X=DIR]... [library[/pagesize:N] [operations] [, listing]]\n"
    "  --drive X=DIR  drive letter X names the folder DIR (other letters: the current folder)\n"
    "  A backslash in a path separates folders, as on DOS.\n"
    "Exit status: 0; 20 an input was left out, 21 no listing could be made (the library was\n"
    "written); the low byte of a fatal error's status (255 when that byte is 0: an invalid\n"
    "object module); 2 for a bad option or a drive folder that is not there (nothing was done).\n";

// The program after its run, left to the end of the process (volatile: the store is kept).
platform::Program* volatile finishedProgram = nullptr;

// A standard descriptor that the caller closed is opened on /dev/null, as shells and daemons
// do: otherwise the first file the run opens (the new library) would take its number and get
// the banner and the messages written into it.
void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0) _exit(2);  // no /dev/null: nothing has been read or written yet
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// The command as given: the drives it names and the librarian's own words.
struct Command {
    std::map<char, std::filesystem::path> drives;
    std::vector<std::string> words;
};

// Options come first; the first other word starts the librarian's command. None, with the exit
// status in `status`, when the process ends here: help, a bad option, a drive folder that is not
// there (nothing has been done).
std::optional<Command> readCommand(int argc, char** argv, int& status) {
    Command command;
    status = 2;
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            status = 0;
            return std::nullopt;
        }
        std::string_view value;
        if (arg == "--drive") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "librarian: --drive needs a value X=DIR\n%s", USAGE);
                return std::nullopt;
            }
            value = argv[++i];
        } else if (arg.starts_with("--drive=")) {
            value = arg.substr(8);
        } else if (arg == "--") {
            ++i;
            break;
        } else if (arg.starts_with("--")) {
            // Only this command's own options start with "--": in the librarian's command a
            // word starts with a name, "@", or an operation ("-", "-+", "-*"), never with "--".
            std::fprintf(stderr, "librarian: unknown option %.*s\nTry librarian --help.\n", static_cast<int>(arg.size()),
                         arg.data());
            return std::nullopt;
        } else {
            break;
        }
        auto drive = native::parseDriveOption(value);
        if (!drive) {
            std::fprintf(stderr, "librarian: bad drive option '%.*s' (use --drive X=DIR)\n",
                         static_cast<int>(value.size()), value.data());
            return std::nullopt;
        }
        command.drives[drive->first] = drive->second;
    }
    for (; i < argc; ++i) command.words.emplace_back(argv[i]);
    // A drive folder that is not there is refused now, not at the first file the command names.
    for (const auto& [letter, folder] : command.drives) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            std::fprintf(stderr, "librarian: drive %c: %s is not a folder\n", letter, folder.c_str());
            return std::nullopt;
        }
    }
    return command;
}

// Runs the librarian over the command's drives: its exit status, unless it was stopped by a
// signal (then the process ends by that signal).
int runLibrarian(const Command& command) {
    platform::Args args;
    args.programPath = "LIBRARIAN.EXE";
    for (const auto& w : command.words) args.tail += " " + w;
    args.words = command.words;

    native::NativeDos::catchStopSignals();
    int code = 0;
    bool runEnded = false;  // the run returned, rather than leaving through exit
    {
        native::NativeDos dos(command.drives);
        native::NativeMachine pc(dos);
        auto program = librarian::makeProgram();
        try {
            code = program->main(pc, args);
            runEnded = true;
        } catch (const native::NativeExit& e) {
            code = e.code;
        }
        // The run is over and the process ends: the librarian's tables (one entry for each
        // name of the library) go with it instead of being taken apart one by one. They hold
        // no file and write nothing when they go. The pointer stays where a leak checker sees it.
        finishedProgram = program.release();
    }
    // Stopped by a signal: the run has undone its work; the process ends by that signal, so
    // that a shell or a caller sees how it ended.
    // A stop that came after the run's last call found its work done: it is not undone.
    if (signals::stopSignal() && runEnded)
        std::fputs("librarian: stopped after the run had ended; what it did stays done\r\n", stderr);
    signals::endIfStopped();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    openClosedStandardDescriptors();
    int status = 0;
    const auto command = readCommand(argc, argv, status);
    if (!command) return status;
    return runLibrarian(*command);
}
