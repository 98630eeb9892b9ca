// What a program gets when DOS starts it, and the base every program derives from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace platform {

// The program's start: its own path, its command line and its memory block.
struct Args {
    std::string programPath;        // argument 0: the DOS path of the program file, e.g. "C:\SETCLOCK.EXE"
    std::string tail;               // the command tail as DOS stores it at PSP:0081h (leading blank kept, no CR)
    std::vector<std::string> words;  // the tail split at blanks and tabs
    uint16_t psp = 0;               // segment of the program prefix; the block starts there
    uint32_t blockBytes = 0;        // size of the program's memory block, the prefix included
};

// Everything a program talks to. One per machine (or one native host for the librarian).
class Machine {
public:
    virtual ~Machine() = default;
    virtual Memory& memory() = 0;
    virtual Ports& ports() = 0;
    virtual Cpu& cpu() = 0;
    virtual Dos& dos() = 0;
    Bios bios() { return Bios(cpu()); }
};

// A program. One instance is made per load; it lives while the program runs and for good once
// it stays resident, so its members are the program's state and its handlers may use them.
class Program {
public:
    virtual ~Program() = default;
    // Bytes of memory the program asks DOS for at load time, the 256-byte prefix included:
    // its code, tables, stack and whatever it places in its own block.
    virtual uint32_t imageBytes() const { return 0x10000; }
    // Returns the exit code, or ends through Dos::exit / stayResident.
    virtual int main(Machine& pc, const Args& args) = 0;
};

}  // namespace platform
