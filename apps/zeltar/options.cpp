/*
 * Turns the command line into an Options value, or into one error message and no value.
 * parseOptions walks the arguments once, sending each to addCommandLine or applyOption, which
 * passes the i-Telex names on to applyItelexOption. Checks that involve two options wait until the
 * walk is over, so the order in which options are typed does not matter to them. The first fault
 * ends the parse, and what was gathered up to then is dropped.
 */
#include "apps/zeltar/options.h"

#include "host/calls/dial_target.h"

#include <cctype>
#include <sstream>

#include "apps/zeltar/pin_file.h"
#include "host/calls/dial_target.h"
#include "host/terminal/key_table.h"
#include "platform/dos_calendar.h"

namespace zeltar {

namespace {

// Reads exactly `width` digits at text[pos].
std::optional<int> digits(const std::string& text, std::size_t pos, std::size_t width) {
    // Checked before any character is read, so a field that would run past the end gives no value
    // instead of a read outside the text.
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        // The cast matters for bytes above 127: where char is signed they are negative, and
        // isdigit is undefined for such values.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        // Each digit shifts the earlier ones up a decimal place: "59" gives 5, then 5 * 10 + 9 =
        // 59. Leading zeros do no harm, so "08" gives 8.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// DOS takes the program's name up to a blank or a switch; a command line that is blank or starts
// with a switch would run nothing and end as if a program had ended well.
bool namesAProgram(const std::string& commandLine) {
    const std::size_t start = commandLine.find_first_not_of(" \t");
    // The first character that is not a blank or a tab decides: "condrv x" passes, while "  /c
    // dir" is refused for its slash.
    return start != std::string::npos && commandLine[start] != '/';
}

}  // namespace

// The layout is fixed: in "1991-03-07T09:30" the separators stand at 4, 7, 10 and 13 and the
// fields start at 0, 5, 8, 11 and 14. The length must be exactly 16, so seconds, a time zone or a
// one-digit month are refused. The length test comes first, which keeps the separator tests inside
// the text.
std::optional<machine::BootClock> parseClock(const std::string& text) {
    if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':')
        return std::nullopt;
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
    if (!year || !month || !day || !hour || !minute) return std::nullopt;
    // The order counts: evaluation stops at the first test that holds, so daysInMonth is asked
    // only about a month from 1 to 12 in a year from 1980 to 2099.
    if (*year < 1980 || *year > 2099 || *month < 1 || *month > 12 || *day < 1 ||
        *day > platform::daysInMonth(*year, *month) || *hour > 23 || *minute > 59)
        return std::nullopt;
    machine::BootClock clock;
    // The range checks above make these narrowing casts lossless; the largest year, 2099, needs 16
    // bits, and the other fields fit in 8.
    clock.year = uint16_t(*year);
    clock.month = uint8_t(*month);
    clock.day = uint8_t(*day);
    clock.hour = uint8_t(*hour);
    clock.minute = uint8_t(*minute);
    return clock;
}

namespace {

// A word that is no option: a command line, which must name a program.
bool addCommandLine(const std::string& arg, bool optionsDone, Options& options, std::string& error) {
    // A lone "-" passes this test and counts as a command line. "-x" is refused before the "--"
    // separator but accepted after it, where a leading dash has no meaning as an option.
    if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
        error = "unknown option " + arg;
        return false;
    }
    if (!namesAProgram(arg)) {
        // A blank text gets its own message, since quoting it back would show the user nothing.
        error = arg.find_first_not_of(" \t") == std::string::npos
                    ? "an empty command line names no program"
                    : "the command line `" + arg + "` names no program";
        return false;
    }
    options.commandLines.push_back(arg);
    return true;
}

// The i-Telex options, each with its value: the code, the answerback, the directory, the
// station's number and PIN. The PIN is a secret: no message says it, not even when it is wrong.
bool applyItelexOption(const std::string& name, const std::string& value, Options& options, bool& pinGiven,
                       std::string& error) {
    if (name == "--itelex-code") {
        const auto code = host::itelex::parseCodeChoice(value);
        if (!code) {
            error = "--itelex-code takes ita2, mtk2 or auto, not " + value;
            return false;
        }
        options.itelex.call.code = *code;
    } else if (name == "--answerback") {
        // No message is composed here: `error` is handed to checkAnswerback, and the parse ends
        // with whatever it holds.
        const auto answerback = host::itelex::checkAnswerback(value, error);
        if (!answerback) return false;
        options.itelex.call.answerback = *answerback;
    } else if (name == "--itelex-directory") {
        auto servers = host::itelex::parseDirectoryServers(value, error);
        if (!servers) {
            error = "--itelex-directory: " + error;
            return false;
        }
        options.itelex.directory = std::move(*servers);
    } else if (name == "--itelex-number") {
        // The result goes straight into the option, so a repeated --itelex-number replaces the
        // earlier one, unlike the options below that refuse to be given twice. A failed parse
        // leaves it empty, but then the whole Options value is dropped.
        options.itelex.number = host::itelex::parseNumber(value);
        if (!options.itelex.number) {
            error = "--itelex-number takes the station's number, digits only, not " + value;
            return false;
        }
    } else if (name == "--itelex-listen" || name == "--itelex-centralex") {
        // Both options follow the same rules, so the reference picks the field and the checks are
        // written once. A filled field means the option was given before. The text is kept as
        // typed; parseOptions later builds the line's name from it.
        auto& side = name == "--itelex-listen" ? options.itelexListen : options.itelexCentralex;
        if (side) {
            error = name + " is given twice";
            return false;
        }
        if (value.empty()) {
            error = name + (name == "--itelex-listen" ? " needs [ADDRESS:]PORT" : " needs HOST[:PORT]");
            return false;
        }
        side = value;
    } else if (name == "--itelex-call") {
        if (options.itelex.callAtStart) {
            error = "--itelex-call is given twice";
            return false;
        }
        // The reason is collected apart from `error`, so that the message can put the option and
        // its value in front of it.
        std::string why;
        options.itelex.callAtStart = host::calls::parseAddress(value, why);
        if (!options.itelex.callAtStart) {
            error = "--itelex-call " + value + ": " + why;
            return false;
        }
    } else if (name == "--itelex-redial") {
        // Limiting the text to one or two digits gives the range 0 to 99 and also means that stoi
        // below cannot throw. "07" is taken as 7, while "007", "-1" and an empty value are
        // refused.
        const bool digits = !value.empty() && value.size() <= 2 && value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) {
            error = "--itelex-redial takes how often to dial again, 0 to 99, not " + value;
            return false;
        }
        options.itelex.redials = std::stoi(value);
    } else {  // --itelex-pin, --itelex-pin-file
        // The flag is shared by both ways of giving the PIN, so one of each is refused just like
        // the same option twice. It lives in parseOptions, because it must last from one option to
        // the next.
        if (pinGiven) {
            error = "the i-Telex PIN is given twice (--itelex-pin, --itelex-pin-file)";
            return false;
        }
        pinGiven = true;
        // From here on the PIN's text is handled alike for both options: it is the value itself,
        // or the start of the file that the value names.
        std::string text = value;
        if (name == "--itelex-pin-file") {
            // Only the start of the file is read: a PIN is a few digits on its first line.
            const auto start = readPinFileStart(value, 64, error);
            if (!start) {
                error = "--itelex-pin-file: " + error;
                return false;
            }
            text = *start;
        }
        options.itelex.pin = host::itelex::parsePin(text);
        if (!options.itelex.pin) {
            // The two messages differ on purpose: with --itelex-pin-file the value is a file name
            // and may be shown, with --itelex-pin it is the secret itself.
            error = name == "--itelex-pin" ? "--itelex-pin takes a number from 1 to 65535"
                                           : "--itelex-pin-file: " + value + " does not hold a PIN from 1 to 65535 on its first line";
            return false;
        }
    }
    return true;
}

// These names must match the branches of applyItelexOption. Its last branch takes whatever the
// others did not, so a name added here without a branch there would be treated as a PIN.
bool isItelexOption(const std::string& name) {
    return name == "--itelex-code" || name == "--answerback" || name == "--itelex-directory" ||
           name == "--itelex-number" || name == "--itelex-pin" || name == "--itelex-pin-file" ||
           name == "--itelex-listen" || name == "--itelex-centralex" || name == "--itelex-call" ||
           name == "--itelex-redial";
}

// The option args[i] (`--name` or `--name=value`); a value it needs and lacks is the next
// argument, and `i` moves past it.
bool applyOption(const std::vector<std::string>& args, std::size_t& i, Options& options, bool& pinGiven,
                 std::string& error) {
    const std::string& arg = args[i];
    std::string name = arg, value;
    // Tells "--script=" from "--script": the first has an empty value and does not reach for the
    // next argument, the second does.
    bool hasValue = false;
    // The split is at the first '=', so later ones stay in the value: "--drive=C=/srv/c" gives the
    // name "--drive" and the value "C=/srv/c".
    if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasValue = true;
    }
    // Has to run before `value` is used, since in the two-argument form the value is still empty
    // until then. The next argument is taken whatever it looks like, even when it starts with
    // dashes. Moving `i` keeps parseOptions from reading the value again as a command line.
    auto takeValue = [&]() -> bool {
        if (hasValue) return true;
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        value = args[++i];
        return true;
    };
    auto noValue = [&]() -> bool {
        if (hasValue) error = name + " takes no value";
        return !hasValue;
    };
    // An optional that holds an empty path would count as given, so an empty name is refused here
    // for all the options that take a file.
    auto takeFileName = [&](std::optional<std::filesystem::path>& into) -> bool {
        if (!takeValue()) return false;
        if (value.empty()) {
            error = name + " needs a file name";
            return false;
        }
        into = value;
        return true;
    };
    if (name == "--help") {
        if (!noValue()) return false;
        // Help does not cut the parse short: a bad option anywhere else on the line still fails
        // it, and main then prints the error instead of the usage text.
        options.help = true;
    } else if (name == "--headless") {
        if (!noValue()) return false;
        options.headless = true;
    } else if (name == "--script") {
        if (!takeFileName(options.script)) return false;
    } else if (name == "--line") {
        if (!takeValue()) return false;
        options.line = value;
    } else if (name == "--drive") {
        if (!takeValue()) return false;
        // Three characters are the least that can hold a letter, '=' and a folder: "C=" is
        // refused, "C=/" passes. The length is tested first, so the two index reads stay in range.
        // Whether the folder exists is not looked at here.
        if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0]))) {
            error = "--drive takes X=FOLDER (a drive letter, '=' and a folder), not " + value;
            return false;
        }
        // Upper-cased before the lookup, so that "c=/one" and "C=/two" count as the same drive and
        // the second is refused.
        char letter = char(std::toupper(static_cast<unsigned char>(value[0])));
        if (options.drives.count(letter)) {
            error = std::string("drive ") + letter + " is given twice";
            return false;
        }
        options.drives[letter] = value.substr(2);
    } else if (name == "--printer") {
        if (!takeFileName(options.printer)) return false;
    } else if (name == "--phonebook") {
        if (!takeFileName(options.phoneBook)) return false;
    } else if (name == "--itelex-find") {
        if (!takeValue()) return false;
        // The text is stored unjudged, even when empty; main tests whether the option was given,
        // and findCommand has a status of its own for a bad text.
        options.find = value;
    } else if (name == "--trace") {
        if (!takeFileName(options.trace)) return false;
    } else if (name == "--trace-max") {
        if (!takeValue()) return false;
        const bool digits = !value.empty() && value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
        // Anything but one to four digits becomes 0, which the range test below refuses, so one
        // message serves both faults. The limit of four digits also keeps stoul from throwing.
        const unsigned long mb = digits ? std::stoul(value) : 0;
        if (mb < 1 || mb > 1024) {
            error = "--trace-max takes a size in MB from 1 to 1024, not " + value;
            return false;
        }
        // Shifting by 20 multiplies by 1,048,576: 4 MB becomes 4,194,304 bytes, and the upper
        // limit of 1024 becomes 1,073,741,824.
        options.traceMaxBytes = uint64_t(mb) << 20;
    } else if (name == "--clock") {
        if (!takeValue()) return false;
        options.clock = parseClock(value);
        if (!options.clock) {
            error = "--clock takes a date and time YYYY-MM-DDTHH:MM between 1980 and 2099, not " + value;
            return false;
        }
    } else if (name == "--send") {
        // Two values: the destination and the telegram's file.
        if (hasValue || i + 2 >= args.size()) {
            // The form with '=' is refused because it can carry just one value and this option
            // needs two.
            error = "--send takes a DESTINATION and a FILE: --send 12345 telegram.txt";
            return false;
        }
        // Both values are copied before `i` moves. With --send at index 0, they come from 1 and 2,
        // `i` ends at 2, and the loop in parseOptions steps on to 3.
        host::calls::SendRequest request{args[i + 1], args[i + 2]};
        i += 2;
        if (request.destination.empty() || request.file.empty()) {
            error = "--send takes a DESTINATION and a FILE, neither empty";
            return false;
        }
        // Requests keep the order in which they were typed, and a repeated --send adds to the list
        // instead of replacing the earlier one.
        options.sends.push_back(std::move(request));
        options.headless = true;  // delivered without the terminal
    } else if (name == "--send-retry") {
        if (!takeValue()) return false;
        const auto retry = host::calls::parseSendRetry(value, error);
        if (!retry) return false;
        options.sendRetry = *retry;
    } else if (isItelexOption(name)) {
        // takeValue must come first: it fills `value`, and if it fails, its own message stands and
        // applyItelexOption is not called.
        return takeValue() && applyItelexOption(name, value, options, pinGiven, error);
    } else {
        error = "unknown option " + name;
        return false;
    }
    return true;
}

}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
    Options options;
    // Set before the walk, so that an --answerback on the command line overwrites it.
    options.itelex.call.answerback = host::itelex::defaultAnswerback();
    bool optionsDone = false;
    bool pinGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument, a lone "-" and words with a single dash go to addCommandLine, which
        // refuses what is not a command line. Once "--" has been seen everything goes there, so a
        // second "--" is itself taken as a command line.
        if (optionsDone || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!addCommandLine(arg, optionsDone, options, error)) return std::nullopt;
        } else if (arg == "--") {
            optionsDone = true;
        } else if (!applyOption(args, i, options, pinGiven, error)) {
            return std::nullopt;
        }
    }
    // --line itelex answers as --itelex-listen or --itelex-centralex says: the same lines as the
    // older forms itelex-listen: and itelex-centralex:, which dial too.
    if (options.itelexListen || options.itelexCentralex) {
        // The comparison is exact: a line that already carries a target or an address, such as
        // "itelex:12345", cannot be combined with these two options.
        if (options.line != "itelex") {
            error = "--itelex-listen and --itelex-centralex go with --line itelex";
            return std::nullopt;
        }
        if (options.itelexListen && options.itelexCentralex) {
            error = "a station answers on its own port (--itelex-listen) or through a relay (--itelex-centralex), "
                    "not both";
            return std::nullopt;
        }
        options.line = options.itelexListen ? "itelex-listen:" + *options.itelexListen
                                            : "itelex-centralex:" + *options.itelexCentralex;
    }
    const bool itelexLine = options.line == "itelex" || options.line.starts_with("itelex:") ||
                            options.line.starts_with("itelex-listen:") || options.line.starts_with("itelex-centralex:");
    if (options.itelex.callAtStart && !itelexLine) {
        error = "--itelex-call goes with --line itelex";
        return std::nullopt;
    }
    // The colon in the prefix matters: "itelex-listen:" does not start with "itelex:", so a
    // station that answers calls may still use --itelex-call.
    if (options.itelex.callAtStart && options.line.starts_with("itelex:")) {
        error = "--itelex-call and --line itelex:TARGET each name the call at start: give one";
        return std::nullopt;
    }
    // Plain "itelex" and "itelex:TARGET" do not count here, so a number or a PIN given with either
    // of them is refused.
    const bool registers = options.line.starts_with("itelex-listen:") || options.line.starts_with("itelex-centralex:");
    if ((options.itelex.number || options.itelex.pin) && !registers) {
        error = "--itelex-number and --itelex-pin go with --line itelex and --itelex-listen or --itelex-centralex";
        return std::nullopt;
    }
    // True when exactly one of the two is there. Having neither is allowed, and an answering line
    // then simply carries no number and no PIN.
    if (options.itelex.number.has_value() != options.itelex.pin.has_value()) {
        error = "the station's --itelex-number and its PIN (--itelex-pin-file or --itelex-pin) go together";
        return std::nullopt;
    }
    return options;
}

// The defaults, limits and exit statuses in this text are written out by hand, so a change to one
// of them in the code must be repeated here. The list of keys is different: it is appended from
// the terminal's own key table.
std::string usage() {
    return "Usage: zeltar [options] [COMMANDLINE]...\n"
           "Boots the virtual ZELTAR PC and runs each COMMANDLINE in order as DOS would, resident\n"
           "programs staying. With none, starts the station: condrv x, linerecv, telstation.\n"
           "\n"
           "  --headless         no display; the clock runs as fast as the host allows and only the\n"
           "                     script types keys or sends far-end traffic; with a real line (a\n"
           "                     device, tcp: or listen:) it runs at real time, as the line does\n"
           "  --script FILE      timed keys, line traffic, screen dumps and the end of the run\n"
           "  --line LINE        the teleprinter line: sim (simulated, echoes every code; default),\n"
           "                     none, a serial device such as /dev/ttyUSB0, tcp:HOST:PORT or\n"
           "                     listen:[ADDRESS:]PORT (two stations on one line), or itelex (a\n"
           "                     station of the i-Telex network that answers and dials). A member's\n"
           "                     usual set-up: --line itelex --itelex-listen 0.0.0.0:134\n"
           "                     --itelex-number N --itelex-pin-file FILE (reachable by others,\n"
           "                     registered in the directory, dialling on demand). The older forms\n"
           "                     itelex:HOST[:PORT][/EXT], itelex:NUMBER, itelex-listen:[ADDRESS:]PORT\n"
           "                     and itelex-centralex:HOST[:PORT] still work\n"
           "  --itelex-listen [ADDRESS:]PORT  answer i-Telex calls on PORT (on 127.0.0.1 unless an\n"
           "                     address is given; 0.0.0.0 for every address)\n"
           "  --itelex-centralex HOST[:PORT]  answer them through a centralex relay instead (port\n"
           "                     49491 unless given; needs --itelex-number and the PIN)\n"
           "  --itelex-call TARGET  dial TARGET once at start: a NUMBER (looked up in the directory)\n"
           "                     or HOST[:PORT][/EXT]; F11 ends a call, or dials the last target again\n"
           "  --itelex-redial N  a busy or absent far end is dialled again by itself up to N times,\n"
           "                     30 seconds apart (default 0); F11 or another dial stops it\n"
           "  --itelex-code ita2|mtk2|auto  the code spoken with i-Telex far ends: auto (default)\n"
           "                     speaks ITA2, sending Cyrillic as Latin letters, unless the far end\n"
           "                     runs this software; mtk2 sends every code as it is\n"
           "  --answerback TEXT  the station's answerback, sent when an ITA2 far end asks who it is\n"
           "                     (default: ZELTAR and the host name, up to 20 characters)\n"
           "  --itelex-directory HOST[:PORT][,...]  the directory servers for dialling a number and\n"
           "                     for registering (default: the network's public ones, port 11811)\n"
           "  --itelex-number N  the station's number: with --itelex-listen its port is registered\n"
           "                     in the directory at start and every hour; with --itelex-centralex\n"
           "                     the relay knows the station by it\n"
           "  --itelex-pin-file FILE  the PIN that goes with the number, on the file's first line\n"
           "  --itelex-pin PIN   the same on the command line (other users may see it: prefer the file);\n"
           "                     the PIN is never shown, logged or echoed\n"
           "  --phonebook FILE   short names for dialling (Ctrl+A d, a script's dial): a CSV file\n"
           "                     with the header name,target,answerback,note; Ctrl+A p shows it\n"
           "  --itelex-find TEXT  searches the directory for stations whose name has every word of\n"
           "                     TEXT, prints them (number, name, type, host, port, extension) and\n"
           "                     ends: 0 found, 1 none, 3 no server answered (within 15 seconds)\n"
           "  --send DESTINATION FILE  delivers the telegram in FILE (UTF-8) to\n"
           "                     DESTINATION (a short name of the phone book, a number or\n"
           "                     HOST[:PORT][/EXT]) without the terminal, then ends; repeat it\n"
           "                     for more, one after another. The line (an i-Telex one) says how\n"
           "                     the station reaches the network. The reports go into\n"
           "                     SENT or FAILED in drive B's folder; the statuses are below\n"
           "  --send-retry COUNT,MINUTES  busy and absent destinations are called again\n"
           "                     COUNT more times, MINUTES apart, others first (default 3,5)\n"
           "  --drive X=DIR      mounts folder DIR as drive X (repeatable); B and C default to\n"
           "                     $XDG_DATA_HOME/zeltar/B and .../C (~/.local/share/zeltar/...)\n"
           "  --clock YYYY-MM-DDTHH:MM  the DOS date and time at boot (default: the host's local time)\n"
           "  --printer FILE     appends what the programs print to FILE (default: it goes nowhere)\n"
           "  --trace FILE       writes every event of the line to FILE (readable by you only): codes\n"
           "                     both ways, i-Telex packets, directory and relay exchanges, notices\n"
           "  --trace-max MB     the trace's size at most, with its one older file FILE.1 (default 4)\n"
           "  --help             this text\n"
           "\n"
           "Exit status: the exit code of the last program that ended (0 when the script ended the\n"
           "run; 1 for a command line whose program does not exist); 2 nothing was started: bad\n"
           "options (an empty COMMANDLINE among them), a bad script, a drive folder that is not\n"
           "there, a drive B folder another station holds or a station cannot write (read-only,\n"
           "full), a --printer, --trace, --phonebook or i-Telex PIN file that cannot be read or\n"
           "written, or a line that cannot be had; 3 machine fault; 4 a dump or screenshot not\n"
           "written. --itelex-find: 0 found, 1 none, 3 no server answered, 2 bad options.\n"
           "With --send: 0 delivered, 10 busy, 11 absent or not found, 12 wrong station,\n"
           "13 no answerback, 14 failed (the call ended before the proof), 2 bad options or a\n"
           "telegram the code cannot carry (nothing dialled); with several, the status of the\n"
           "first not delivered.\n"
           "SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU or SIGXFSZ stop the\n"
           "run in order, then zeltar ends by that signal (a second one ends it at once), with a\n"
           "display, without one and under --headless. A closed pipe on standard error stops nothing.\n"
           "\n"
           "At the terminal (UTF-8, xterm-compatible, 80 x 25 or larger; a row more shows a key\n"
           "hint and the line's notices):\n" +
           host::terminal::keyTableText(2);
}

}  // namespace zeltar
