// The virtual ZELTAR PC: 1 MiB of memory with the vector table and the BIOS data area, the port
// bus with its devices, a small ROM BIOS and DOS kernel, the virtual clock and the program loader.
// Tests and the runner build one, add programs, drive keys, line and clock, and read the results.
//
// How to use it (tests and the runner):
//   machine::Config c;  c.drives['C'] = dirC;  c.drives['B'] = dirB;   // headless by default
//   machine::Machine pc(c);
//   pc.addProgram("linerecv", linerecv::makeProgram);                  // or programs::addPrograms(pc)
//   pc.serial().attachLine(line);                                       // a machine::Line, optional
//   machine::Edge& edge = pc.edge();                                     // time, keys, screen, notices
//   machine::Typist keys(edge);  keys.keyAt(machine::seconds(1.5), "enter");  // keys at a time
//   edge.at(machine::seconds(9), [&] { edge.requestStop(); });          // or let the program end
//   machine::RunResult r = pc.run("linerecv");                          // returns when it ends/stays
//   pc.idleUntil(machine::seconds(20));                                 // residents keep running
//   edge.screen(), edge.nowNs(), pc.memory(), pc.video().bells() ...
//   pc.portWrites(), pc.serial().sentCodes(), pc.printer().printed()   // with c.keepRecords set
// Scheduled functions run on the machine thread at safe points; they may scan keys, receive line
// codes, read memory and schedule more, but must not call programs' platform services.
// Line back ends, front ends, the script driver and the runner's time, stop, notices and printer
// go through pc.edge() (machine/edge.h); keys are typed through a machine::Typist on it
// (machine/typist.h), which waits at a full key buffer.
//
// Time: every platform call (port in/out, cli/sti, intr, callInterruptHandler, placeHandler and
// each DOS call) costs 1 us of virtual time and is a safe point: due events and posted work run,
// then pending hardware interrupts are delivered if IF is set and the 8259 lets them through.
// A program waits when int 16h function 0 finds no key (DOS key reads use it too) or when it
// polls int 16h function 1 three times in a row and makes no other platform call in between
// (it only looks at memory); a loop that also does port I/O, a BIOS or DOS call, or a cli/sti
// to take something out of a handler's queue is working and never waits. ScriptDriver, the clock then jumps to the next event; in real time
// (Config.realTime) the machine sleeps until that event's wall time, a post() or requestStop(),
// and nothing else wakes the program (the host hook is called before it sleeps, every hook
// interval while it runs, and at once when a front end asks with callHostHookSoon(), also in the
// middle of a sleep). A busy program is never more than 1 ms ahead of the wall clock.
//
// The edge's requestStop() is sticky: the foreground program unwinds at its next safe point outside any
// interrupt handler (destructors run; RunResult.stopped), idleUntil() returns, and later run()
// calls return stopped at once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/edge.h"
#include "machine/line.h"
#include "machine/screen.h"
#include "platform/program.h"

namespace machine {

inline constexpr uint64_t NS_PER_SECOND = 1'000'000'000ull;
inline constexpr uint64_t seconds(double s) { return uint64_t(s * 1e9 + 0.5); }

struct BootClock {
    uint16_t year = 1990;
    uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct Config {
    bool serialAdapter = true;  // BIOS word 0040:0000h holds 3F8h; false: it holds 0
    bool zeltarVideo = true;    // the adapter with the encoding switch on 3DBh/3DCh; false: a plain one
    std::map<char, std::filesystem::path> drives;  // upper-case drive letter -> host folder
    char currentDrive = 'C';
    BootClock clock;            // the DOS date and time at boot
    bool realTime = false;      // interactive pacing against wall-clock time; false: headless fast-forward
    // Tests: keep every port write, code sent and byte printed, for portWrites(),
    // serial().sentCodes() and printer().printed(), which refuse to answer otherwise. These
    // records grow with running time, so a station that runs for months keeps none.
    bool keepRecords = false;
};

// A DOS command line taken apart as run() takes it: the program's name up to a blank, tab or
// switch, in capitals, its path and extension dropped; the tail is what follows the name.
struct CommandLineParts {
    bool named = false;    // something was typed where the name goes
    std::string program;   // may be empty though `named` (a path alone)
    std::size_t tailStart = 0;
};
CommandLineParts splitCommandLine(std::string_view commandLine);

// How a program run ended.
struct RunResult {
    int exitCode = 0;
    bool resident = false;  // it stayed resident (31h or int 27h)
    bool stopped = false;   // requestStop() ended it (the script's `end`)
    bool notFound = false;  // no program of that name
    bool noMemory = false;  // DOS found no block large enough for the program
};

struct PortWrite {
    uint64_t ns;
    uint16_t port;
    uint8_t value;
};

class Keyboard;
class SerialAdapter;
class Video;
class Printer;

class Machine final : public platform::Machine {
public:
    explicit Machine(Config config);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // platform::Machine: what a running program talks to.
    platform::Memory& memory() override;
    platform::Ports& ports() override;
    platform::Cpu& cpu() override;
    platform::Dos& dos() override;

    // --- Programs ---
    using ProgramFactory = std::function<std::unique_ptr<platform::Program>()>;
    // `name` is the program's name as typed (matched case-insensitively); its file is
    // <current drive>:\NAME.EXE, created in the drive folder as a stub when it is missing.
    void addProgram(std::string name, ProgramFactory factory);
    // Runs one DOS command line ("condrv x") to its end, as typed at the DOS prompt. Resident
    // programs stay. Throws platform::MachineFault when the machine faults.
    RunResult run(std::string_view commandLine);

    // Lets virtual time pass with no foreground program, as the DOS prompt does while it waits
    // for a key: interrupts are delivered, resident handlers run. Returns early once the edge's
    // requestStop() has ended the run (which also ends the foreground program's run at its next
    // safe point, its destructors running; run() then reports stopped).
    void idleUntil(uint64_t ns);

    // The one interface of line back ends, front ends, the script driver and the runner: time
    // and the run, keys, the screen, the line, notices and the printer's bytes.
    Edge& edge();
    const Edge& edge() const;

    // --- Devices ---
    Keyboard& keyboard();
    SerialAdapter& serial();
    Video& video();
    Printer& printer();
    const std::vector<PortWrite>& portWrites() const;  // every OUT since boot, in order (keepRecords)

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The keyboard controller: scan codes raise IRQ 1 and are read at port 60h by the BIOS.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual void scan(uint8_t code) = 0;  // one make or break code arrives now
    virtual std::size_t bufferedKeys() const = 0;  // keys waiting in the BIOS buffer
};

// The ZELTAR serial adapter (8253 + 8251 at the BIOS base port, IRQ 3).
class SerialAdapter {
public:
    virtual ~SerialAdapter() = default;
    // The line is attached to the machine's edge; none attached: codes put out vanish.
    virtual void attachLine(std::shared_ptr<machine::Line> line) = 0;
    struct Sent {
        uint64_t ns;
        uint8_t code;
    };
    virtual const std::vector<Sent>& sentCodes() const = 0;  // every code put out, with its time (keepRecords)
    virtual double baud() const = 0;                          // as the 8253 and 8251 are programmed, 0 before
    virtual uint64_t characterNs() const = 0;                 // one character time at that speed
};

class Video {
public:
    virtual ~Video() = default;
    virtual bool altEncoding() const = 0;
    virtual bool displayOn() const = 0;
    virtual uint8_t modeControl() const = 0;  // last byte written to 3D8h
    virtual uint64_t bells() const = 0;       // bells rung (BIOS teletype BEL, full key buffer)
};

class Printer {
public:
    virtual ~Printer() = default;
    virtual const std::vector<uint8_t>& printed() const = 0;  // every byte printed since boot (keepRecords)
};

}  // namespace machine
