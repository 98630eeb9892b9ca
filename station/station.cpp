// The two editions of the station terminal as DOS starts them: one Terminal per run.
#include "station/station.h"

#include "station/terminal.h"

namespace station {
namespace {
class StationProgram : public platform::Program {
public:
    explicit StationProgram(const Edition& edition) : edition_(edition) {}
    int main(platform::Machine& pc, const platform::Args& args) override {
        Terminal terminal(pc, args, edition_);
        return terminal.run();
    }

private:
    Edition edition_;
};
}  // namespace

std::unique_ptr<platform::Program> makeTelstation() { return std::make_unique<StationProgram>(TELSTATION); }
std::unique_ptr<platform::Program> makeRxstation() { return std::make_unique<StationProgram>(RXSTATION); }

}  // namespace station
