#include "apps/zeltar/runner.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <system_error>

#include "apps/zeltar/deliveries.h"
#include "condrv/alt_font.h"
#include "host/calls/phone_book.h"
#include "host/folder_lock.h"
#include "host/run/script_driver.h"
#include "host/lines/line_factory.h"
#include "host/run/script.h"
#include "host/printer_file.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "signals/stop_service.h"

namespace zeltar {

namespace {

const char* const DEFAULT_STATION[] = {"condrv x", "linerecv", "telstation"};
// The station editions append to the log on drive B: two of them on one folder would
// overwrite each other's lines.
const char* const LOG_KEEPERS[] = {"TELSTATION", "RXSTATION"};

// $XDG_DATA_HOME/zeltar, or ~/.local/share/zeltar.
std::optional<std::filesystem::path> dataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "zeltar";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".local" / "share" / "zeltar";
    return std::nullopt;
}

machine::BootClock localClock() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    machine::BootClock clock;
    clock.year = uint16_t(local.tm_year + 1900);
    clock.month = uint8_t(local.tm_mon + 1);
    clock.day = uint8_t(local.tm_mday);
    clock.hour = uint8_t(local.tm_hour);
    clock.minute = uint8_t(local.tm_min);
    clock.second = uint8_t(local.tm_sec > 59 ? 59 : local.tm_sec);
    return clock;
}

// A device or another station: codes come when the far end sends them, in real time.
bool isRealLine(const std::string& spec) {
    std::string unused;
    const auto parsed = host::lines::parseLineSpec(spec, unused);
    return parsed && parsed->kind != host::lines::LineSpec::Kind::Simulated && parsed->kind != host::lines::LineSpec::Kind::None;
}

// Whether a file can be made in the folder: 0, or the host's reason. One without a name is made
// where the file system has them; else one under a name of its own, removed at once.
int fileMakingError(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {  // no files without a name here
        const std::string stem = (folder / (".zeltar-check-" + std::to_string(::getpid()) + "-")).string();
        for (int n = 0; n < 10; ++n) {
            const std::string probe = stem + std::to_string(n);
            fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) ::unlink(probe.c_str());
            if (fd >= 0 || errno != EEXIST) break;
        }
    }
    if (fd < 0) return errno;
    ::close(fd);
    // A file made is no byte written: a folder with no block left is full all the same.
    struct statvfs room{};
    if (::statvfs(folder.c_str(), &room) == 0 && (::geteuid() == 0 ? room.f_bfree : room.f_bavail) == 0) return ENOSPC;
    return 0;
}

// The station keeps its log on drive B: a folder where it cannot make its log is said at once,
// with the host's reason, not at the first line received. The folder's permissions do not tell
// (root passes every permission check, yet makes no file in /proc), so a file is made there.
std::optional<std::string> logFolderTrouble(const std::filesystem::path& folder) {
    const int error = fileMakingError(folder);
    if (error == 0) return std::nullopt;
    const char* what = error == ENOSPC || error == EDQUOT ? " is full (" : " is not writable (";
    return "drive B: the folder " + folder.string() + what + std::strerror(error) +
           "); the station cannot keep its log there";
}

// Whether the command line starts a station edition, its program named as the machine finds it.
bool startsLogKeeper(std::string_view commandLine) {
    const std::string name = machine::splitCommandLine(commandLine).program;
    return std::find(std::begin(LOG_KEEPERS), std::end(LOG_KEEPERS), name) != std::end(LOG_KEEPERS);
}

}  // namespace

host::lines::OpenedLine openLine(const std::string& spec, bool interactive, std::string& error,
                                 const host::itelex::ItelexOptions& itelex) {
    auto parsed = host::lines::parseLineSpec(spec, error);
    if (!parsed) return {};
    parsed->itelex = itelex;
    parsed->sim.playGreeting = interactive;  // under --headless the far end sends only what the script says
    return host::lines::openLine(*parsed, error);
}

bool resolveDrives(const Options& options, std::map<char, std::filesystem::path>& drives, std::string& error) {
    drives.clear();
    for (const auto& [letter, folder] : options.drives) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            error = std::string("drive ") + letter + ": " + folder.string() + " is not a folder";
            return false;
        }
        drives[letter] = std::filesystem::canonical(folder, ec);
        if (ec) {
            error = std::string("drive ") + letter + ": " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    for (char letter : {'B', 'C'}) {
        if (drives.count(letter)) continue;
        auto base = dataFolder();
        if (!base) {
            error = std::string("no data folder for drive ") + letter + " (set HOME, or give --drive " + letter + "=DIR)";
            return false;
        }
        std::filesystem::path folder = *base / std::string(1, letter);
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec || !std::filesystem::is_directory(folder)) {
            error = "cannot create the data folder " + folder.string() + (ec ? ": " + ec.message() : "");
            return false;
        }
        drives[letter] = folder;
    }
    return true;
}

namespace {

// The script read and prepared before the machine starts; a fault in it is the usage error.
bool prepareTheScript(const Options& options, bool lineHasFarEnd, std::optional<host::run::PreparedScript>& prepared,
                      std::string& error) {
    if (!options.script) return true;
    try {
        prepared = host::run::prepareScript(host::run::loadScript(*options.script), lineHasFarEnd);
    } catch (const host::run::ScriptError& e) {
        error = options.script->string() + ": " + e.what();
        return false;
    }
    return true;
}

std::unique_ptr<host::run::ScriptDriver> startTheScript(machine::Edge& edge, const Options& options,
                                                        host::run::PreparedScript prepared,
                                                        const host::lines::OpenedLine& opened,
                                                        const host::calls::PhoneBook& phoneBook) {
    host::run::ScriptDriver::Options headlessOptions;
    headlessOptions.farEnd = opened.farEnd;
    headlessOptions.callKey = opened.callKey.get();
    headlessOptions.phoneBook = &phoneBook;
    headlessOptions.scriptName = options.script->string();
    headlessOptions.font = condrv::altFont();  // screenshots show 80h-FFh as the console driver draws them
    auto driver = std::make_unique<host::run::ScriptDriver>(edge, std::move(prepared), headlessOptions);
    driver->start();
    return driver;
}

void stopTheHeadlessRunInTime(machine::Edge& edge, const host::run::ScriptDriver* driver, std::ostream& err) {
    bool hasEnd = driver && driver->script().hasEnd();
    if (!hasEnd) {
        uint64_t stopNs = (driver ? driver->script().lastNs() : 0) + HEADLESS_GRACE_NS;
        const char* const why = driver ? "zeltar: the script has no `end`; the headless run stops here\n"
                                       : "zeltar: --headless needs a script (--script FILE) to type keys and end the "
                                         "run; without one it stops here, 60 seconds in\n";
        edge.at(stopNs, [&edge, &err, why] {
            if (edge.stopRequested()) return;
            err << why;
            edge.requestStop();
        });
    }
}

// The phone book of --phonebook: each line it skips is named on `err`, and the station starts;
// a file that cannot be read at all is refused.
bool loadThePhoneBook(const Options& options, host::calls::PhoneBook& book, std::ostream& err, std::string& error) {
    if (!options.phoneBook) return true;
    std::vector<std::string> problems;
    auto loaded = host::calls::PhoneBook::load(*options.phoneBook, problems, error);
    if (!loaded) {
        error = "--phonebook " + options.phoneBook->string() + ": " + error;
        return false;
    }
    for (const std::string& problem : problems)
        err << "zeltar: " << options.phoneBook->string() << ": " << problem << "\n";
    book = std::move(*loaded);
    return true;
}

// Runs the command lines in turn; a machine fault ends them, and its words are kept in `fault`
// to be said once the front end has given the terminal back.
int runTheCommandLines(machine::Machine& pc, const std::vector<std::string>& commandLines,
                       const host::run::ScriptDriver* driver, std::optional<std::string>& fault) {
    machine::Edge& edge = pc.edge();
    int exitCode = 0;
    try {
        for (const std::string& commandLine : commandLines) {
            if (edge.stopRequested()) break;
            machine::RunResult result = pc.run(commandLine);
            if (result.stopped) {
                exitCode = 0;
                break;
            }
            if (result.notFound) {
                edge.report("no program for the command line `" + commandLine + "`");
                exitCode = 1;
                continue;
            }
            exitCode = result.exitCode;
        }
        // The last program has ended; commands of the script still to come run first, at the
        // DOS prompt, with resident programs going on.
        if (driver && !driver->allRun() && !edge.stopRequested())
            pc.idleUntil(std::max(edge.nowNs(), driver->script().lastNs()) + 1'000'000);
    } catch (const platform::MachineFault& e) {
        fault = e.what();
    } catch (const platform::MemoryFault& e) {
        fault = std::string("machine fault: ") + e.what();
    } catch (const std::exception& e) {
        fault = std::string("the machine stopped: ") + e.what();
    }
    return exitCode;
}

}  // namespace

int run(const Options& options, const ProgramSet& addPrograms, FrontEnd* frontEnd, std::ostream& err, std::ostream& out) {
    auto usageError = [&](const std::string& message) {
        err << "zeltar: " << message << '\n';
        return EXIT_BAD_USAGE;
    };

    std::string error;
    host::calls::PhoneBook phoneBook;
    if (!loadThePhoneBook(options, phoneBook, err, error)) return usageError(error);
    std::optional<std::vector<host::calls::DeliveryJob>> sends;  // every telegram checked before any call
    if (!options.sends.empty() && !(sends = prepareSends(options, phoneBook, err))) return EXIT_BAD_USAGE;
    machine::Config config;
    if (!resolveDrives(options, config.drives, error)) return usageError(error);
    // The i-Telex line keeps its call log beside the station's log, in drive B's folder.
    host::itelex::ItelexOptions itelex = options.itelex;
    itelex.callLogFolder = config.drives.at('B');
    const host::lines::OpenedLine opened = openLine(options.line, !options.headless, error, itelex);
    if (!opened) return usageError(error);
    if (sends && !opened.callKey)
        return usageError("--send needs a line that makes calls: the i-Telex line (--line itelex and its options)");
    host::lines::FarEnd* const farEnd = opened.farEnd;
    const std::shared_ptr<machine::Line> line = opened.line;
    if (options.trace) {
        auto trace = host::lines::LineTrace::open(*options.trace, options.traceMaxBytes, error);
        if (!trace) return usageError(error);
        trace->now("line: --line " + options.line);
        opened.line->traceTo(std::move(trace));
    }

    std::optional<host::run::PreparedScript> prepared;
    if (!prepareTheScript(options, farEnd != nullptr, prepared, error)) return usageError(error);

    std::vector<std::string> commandLines = options.commandLines;
    if (commandLines.empty()) commandLines.assign(std::begin(DEFAULT_STATION), std::end(DEFAULT_STATION));
    host::FolderLock logFolder;  // held until the run ends
    const bool keepsALog = std::any_of(commandLines.begin(), commandLines.end(), startsLogKeeper);
    // A station started on a drive B it cannot write would lose the first telegram and end
    // with a run-time error; it is refused at once, as a missing folder is.
    if (keepsALog)
        if (const auto trouble = logFolderTrouble(config.drives.at('B'))) return usageError(*trouble);
    if (keepsALog && !logFolder.take(config.drives.at('B')))
        return usageError("the drive B folder " + config.drives.at('B').string() +
                          " is in use by another station (two stations appending to its log would lose each "
                          "other's lines); give this one a folder of its own with --drive B=DIR");
    host::PrinterFile printerFile;
    if (options.printer && !printerFile.open(*options.printer, error)) return usageError(error);
    config.currentDrive = 'C';
    config.clock = options.clock ? *options.clock : localClock();
    // A real line cannot be fast-forwarded: its far end sends in real time, so a headless run on
    // one runs at real time too (and a script's times are seconds of the wall clock).
    config.realTime = !options.headless || isRealLine(options.line);

    int exitCode = 0;
    std::optional<std::string> fault;  // said once the front end has given the terminal back
    std::unique_ptr<host::run::ScriptDriver> driver;
    {
        machine::Machine pc(config);
        machine::Edge& edge = pc.edge();
        // From here a stop signal stops the programs in order, whatever the front end.
        const signals::StopRequest stopRequest([&edge] { edge.post([&edge] { edge.requestStop(); }); });
        addPrograms(pc);
        // Notices are the front end's to show; without one they go to `err` as they come. One that
        // cannot be written (a pipe whose reader has gone) is dropped; each later one is tried.
        edge.onNotice([frontEnd, &err](const std::string& message) {
            err.clear();
            if (frontEnd) frontEnd->notice(message, err);
            else err << "zeltar: " << message << '\n' << std::flush;
        });
        if (options.printer)
            edge.onPrinted([&printerFile, &edge](uint8_t byte) {
                if (auto trouble = printerFile.take(byte)) edge.report(*trouble);
            });
        pc.serial().attachLine(line);
        if (prepared) driver = startTheScript(edge, options, std::move(*prepared), opened, phoneBook);
        if (options.headless && !sends) stopTheHeadlessRunInTime(edge, driver.get(), err);
        // Telegrams delivered and calls filed, on a line that makes calls.
        std::optional<RunDeliveries> deliveries;
        if (opened.callKey)
            deliveries.emplace(options, phoneBook, *opened.callKey, edge, config.drives.at('B'),
                               sends ? std::move(*sends) : std::vector<host::calls::DeliveryJob>{}, frontEnd != nullptr, out);
        if (frontEnd) {
            if (opened.callKey) frontEnd->useCallKey(opened.callKey.get());
            frontEnd->useDialling(&phoneBook, options.itelex.directory);
            if (deliveries)
                frontEnd->useDeliveries([d = &*deliveries](const std::string& file, const std::string& destination, std::string& why) {
                    return d->sendFile(file, destination, why);
                });
            frontEnd->start(edge);
        }

        exitCode = runTheCommandLines(pc, commandLines, driver.get(), fault);
        if (sends && !fault) exitCode = deliveries->status();
        if (frontEnd) frontEnd->stop();
        if (fault) err << "zeltar: " << *fault << '\n';
        line->detach();  // the line's own threads end before the machine they post to
        edge.onNotice(nullptr);  // the front end may go before the machine
    }
    if (fault) return EXIT_MACHINE_FAULT;
    if (driver && !driver->failures().empty()) return EXIT_FILE_NOT_WRITTEN;
    return exitCode;
}

}  // namespace zeltar
