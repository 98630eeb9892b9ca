// How fast the virtual PC runs a program that polls the keyboard (int 16h function 1) in a
// loop: headless, in virtual seconds per host second; paced in real time, in host CPU share.
// Run by hand: build/bin/bench_machine [headless-virtual-seconds] [real-time-seconds]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "machine/machine.h"
#include "platform/bios.h"

namespace {

// Polls the keyboard until the BIOS tick count has advanced by `ticks`.
class Poller : public platform::Program {
public:
    explicit Poller(uint32_t ticks) : ticks_(ticks) {}
    int main(platform::Machine& pc, const platform::Args&) override {
        platform::Bios bios = pc.bios();
        auto tickCount = [&] { return pc.memory().readWord(platform::BDA_TICK_COUNT); };
        uint16_t start = tickCount();
        while (uint16_t(tickCount() - start) < ticks_) bios.peekKey();
        return 0;
    }

private:
    uint32_t ticks_;
};

uint32_t ticksFor(double seconds) { return uint32_t(seconds * 1193182.0 / 65536.0); }

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double runPolling(bool realTime, double seconds, double& virtualSeconds) {
    machine::Config c;
    c.realTime = realTime;
    machine::Machine pc(c);
    uint32_t ticks = ticksFor(seconds) > 65535 ? 65535 : ticksFor(seconds);
    pc.addProgram("poll", [ticks] { return std::make_unique<Poller>(ticks); });
    auto t0 = std::chrono::steady_clock::now();
    pc.run("poll");
    virtualSeconds = double(pc.edge().nowNs()) / 1e9;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    double headlessSeconds = argc > 1 ? std::atof(argv[1]) : 3000.0;  // at most 65535 ticks
    double realSeconds = argc > 2 ? std::atof(argv[2]) : 10.0;

    double virt = 0;
    double host = runPolling(false, headlessSeconds, virt);
    double speed = virt / host;
    std::printf("headless polling loop: %.0f virtual s in %.3f host s = %.0f virtual s per host s "
                "(goal >= 1000; ratio to goal %.1f)\n", virt, host, speed, speed / 1000.0);

    double cpu0 = cpuSeconds();
    double wall = runPolling(true, realSeconds, virt);
    double share = (cpuSeconds() - cpu0) / wall * 100.0;
    std::printf("real-time polling loop: %.1f virtual s in %.1f wall s, host CPU %.2f%% of one core "
                "(goal < 2%%; ratio goal/share %.1f)\n", virt, wall, share, share > 0 ? 2.0 / share : 999.0);
    return 0;
}
