#include "machine/system_timer.h"

#include "platform/port_map.h"

namespace machine {

namespace {
constexpr uint64_t PIT_HZ = platform::PIT_INPUT_HZ;
constexpr uint64_t DIVISOR = platform::BIOS_TICK_DIVISOR;
}  // namespace

// n * DIVISOR * 1e9 / PIT_HZ, in parts that do not overflow 64 bits for centuries of ticks.
uint64_t tickTime(uint64_t n) {
    constexpr uint64_t NUMERATOR = DIVISOR * NS_PER_SECOND;
    constexpr uint64_t whole = NUMERATOR / PIT_HZ, rest = NUMERATOR % PIT_HZ;
    return n * whole + n * rest / PIT_HZ;
}

// ns * PIT_HZ / (DIVISOR * 1e9), in parts that do not overflow 64 bits.
uint64_t ticksIn(uint64_t ns) {
    const uint64_t clocks = ns / NS_PER_SECOND * PIT_HZ;
    const uint64_t clockFraction = ns % NS_PER_SECOND * PIT_HZ;  // in 1e-9 timer clocks
    return clocks / DIVISOR + (clocks % DIVISOR * NS_PER_SECOND + clockFraction) / (DIVISOR * NS_PER_SECOND);
}

void SystemTimer::scheduleTick(uint64_t n) {
    core_.nextTick(tickTime(n), tickTime(n + NAP_TICKS - 1));
    core_.at(tickTime(n), [this, n] {
        core_.pic().raise(platform::IRQ_TIMER);
        scheduleTick(n + 1);
    });
}

}  // namespace machine
