// The program loader: starts a DOS command line as DOS would (a memory block with its program
// prefix, the program's instance, its main), and ends it: memory, handlers and files go back,
// or the kept part stays resident with its instance for good.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/core.h"
#include "machine/dos_kernel.h"
#include "machine/dos_memory.h"
#include "machine/machine.h"

namespace machine {

class ProgramLoader {
public:
    ProgramLoader(Core& core, MemoryArena& arena, DosKernel& kernel, platform::Machine& pc, const Config& config)
        : core_(core), arena_(arena), kernel_(kernel), pc_(pc), config_(config) {}
    ~ProgramLoader();

    void addProgram(std::string name, Machine::ProgramFactory factory);
    RunResult run(std::string_view commandLine);

    int currentOwner() const;          // the foreground program's id, ROM_OWNER at the prompt
    bool foregroundRunning() const { return foreground_ != nullptr; }
    std::optional<int> placementOwner(uint32_t linear) const;  // who may place a handler there

private:
    struct Process {
        int id = 0;
        std::string name;
        std::unique_ptr<platform::Program> instance;
        uint16_t psp = 0;
        uint32_t paragraphs = 0;
    };
    void say(std::string_view text);  // DOS's own messages, through the BIOS teletype
    std::string ensureProgramFile(const std::string& name);
    void buildPrefix(const Process& p, const std::string& tail);
    void end(std::unique_ptr<Process> p, const ProgramEnd& how);

    Core& core_;
    MemoryArena& arena_;
    DosKernel& kernel_;
    platform::Machine& pc_;
    const Config& config_;
    std::map<std::string, Machine::ProgramFactory> programs_;  // by upper-case name
    std::vector<std::unique_ptr<Process>> residents_;
    Process* foreground_ = nullptr;
    int nextId_ = 1;
};

}  // namespace machine
