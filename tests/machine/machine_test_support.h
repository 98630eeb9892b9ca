// Small programs of the tests' own and a machine to run them on.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>

#include "machine/machine.h"

namespace machine_test {

using Main = std::function<int(platform::Machine&, const platform::Args&)>;

// A program whose main is the given function; its state lives in what the function captures.
class FnProgram : public platform::Program {
public:
    FnProgram(Main main, uint32_t bytes) : main_(std::move(main)), bytes_(bytes) {}
    uint32_t imageBytes() const override { return bytes_; }
    int main(platform::Machine& pc, const platform::Args& args) override { return main_(pc, args); }

private:
    Main main_;
    uint32_t bytes_;
};

inline machine::Machine::ProgramFactory program(Main main, uint32_t bytes = 0x4000) {
    return [main, bytes] { return std::make_unique<FnProgram>(main, bytes); };
}

// A fresh folder for drive C, removed at the end of the test.
struct TempDrive {
    std::filesystem::path root;
    TempDrive();
    ~TempDrive();
};

machine::Config configWith(const TempDrive& c);

// The text of screen row `row`, trailing blanks removed.
std::string screenRow(const machine::Machine& pc, int row);

}  // namespace machine_test

namespace machine_test {
inline std::string hex4(uint16_t v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04X", v);
    return s;
}
}  // namespace machine_test
