// What a program gets when DOS starts it, and the one shape every program takes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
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

// A program as the loader starts it. One is made per load; it lives while the program runs and
// for good once it stays resident. Programs take the shape below and reach the loader through
// makeProgram.
class Program {
public:
    virtual ~Program() = default;
    // Bytes of memory the program asks DOS for at load time, the 256-byte prefix included:
    // its code, tables, stack and whatever it places in its own block.
    virtual uint32_t imageBytes() const { return 0x10000; }
    // Returns the exit code, or ends through Dos::exit / stayResident.
    virtual int main(Machine& pc, const Args& args) = 0;
};

// The shape of every program: a class P whose members are the program's state,
//
//   class P {
//   public:
//       static constexpr uint32_t IMAGE_BYTES = ...;  // optional; 64 KiB when not given
//       P(Machine& pc, Settings... settings);         // builds the state, touches nothing
//       int main(const Args& args);                   // the program's run
//   };
//
// One P is built per load, when DOS starts the program, and kept while the program runs and for
// good once it stays resident; a second start gets a fresh one. Whatever the run takes over
// (a vector, an open log) is given back by a member's destructor: the loader destroys the
// instance as soon as the run ends, however it ends, before the program's handlers and memory
// go, so the handlers may use the members until then.
template <class P, class... Settings>
class ProgramOf final : public Program {
public:
    explicit ProgramOf(Settings... settings) : settings_(settings...) {}
    uint32_t imageBytes() const override {
        if constexpr (requires { P::IMAGE_BYTES; })
            return P::IMAGE_BYTES;
        else
            return Program::imageBytes();
    }
    int main(Machine& pc, const Args& args) override {
        instance_ = std::apply([&pc](const Settings&... s) { return std::make_unique<P>(pc, s...); }, settings_);
        return instance_->main(args);
    }

private:
    std::tuple<Settings...> settings_;
    std::unique_ptr<P> instance_;
};

template <class P, class... Settings>
std::unique_ptr<Program> makeProgram(Settings... settings) {
    return std::make_unique<ProgramOf<P, Settings...>>(settings...);
}

}  // namespace platform
