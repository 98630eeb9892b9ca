// Placeholder until the program is written: says so and ends with exit code 1.
#include <string>

#include "setclock/setclock.h"

namespace setclock {
namespace {
class Missing : public platform::Program {
public:
    explicit Missing(const char* name) : name_(name) {}
    int main(platform::Machine& pc, const platform::Args&) override {
        pc.dos().printString(std::string(name_) + " is not built yet\r\n$");
        return 1;
    }
private:
    const char* name_;
};
}  // namespace
std::unique_ptr<platform::Program> makeProgram() { return std::make_unique<Missing>("setclock"); }
}  // namespace setclock
