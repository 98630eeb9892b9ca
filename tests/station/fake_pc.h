// A bare platform for unit tests of the screen primitives: flat memory, a port bus whose
// display status alternates busy/free and notes what was stored between its reads, and a CPU
// that answers the BIOS cursor services.
#pragma once
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace station_test {

class FlatMemory : public platform::Memory {
public:
    FlatMemory() : FlatMemory(std::make_unique<uint8_t[]>(platform::MEMORY_SIZE)) {}

private:
    explicit FlatMemory(std::unique_ptr<uint8_t[]> bytes) : Memory(bytes.get()), bytes_(std::move(bytes)) {}
    std::unique_ptr<uint8_t[]> bytes_;
};

inline constexpr uint32_t SCREEN_LINEAR = 0xB8000;
inline constexpr std::size_t SCREEN_BYTES = 4000;

// Port 3DAh reads busy (1), then free (0), and so on. At each read it counts the screen bytes
// that changed since the previous read, so a test can see whether every store came right
// after a free reading.
class StatusPorts : public platform::Ports {
public:
    explicit StatusPorts(platform::Memory& memory) : memory_(memory) { snapshot(); }
    uint8_t in(uint16_t port) override {
        if (port != 0x3DA) return 0;
        storesBetweenReads.push_back({lastFree_, changedSinceSnapshot()});
        snapshot();
        lastFree_ = !lastFree_;
        return lastFree_ ? 0 : 1;
    }
    void out(uint16_t port, uint8_t value) override { outs.push_back({port, value}); }

    // Starts a new observation: forgets the reads so far and takes a fresh snapshot.
    void reset() {
        storesBetweenReads.clear();
        snapshot();
        lastFree_ = false;
    }
    std::size_t changedSinceSnapshot() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < SCREEN_BYTES; ++i) n += memory_.base()[SCREEN_LINEAR + i] != shadow_[i];
        return n;
    }
    struct Gap {
        bool afterFree;       // the previous read said the display was free
        std::size_t stores;   // screen bytes changed since that read
    };
    std::vector<Gap> storesBetweenReads;
    std::vector<std::pair<uint16_t, uint8_t>> outs;

private:
    void snapshot() { std::memcpy(shadow_, memory_.base() + SCREEN_LINEAR, SCREEN_BYTES); }
    platform::Memory& memory_;
    uint8_t shadow_[SCREEN_BYTES]{};
    bool lastFree_ = false;
};

class CursorCpu : public platform::Cpu {
public:
    void cli() override { enabled_ = false; }
    void sti() override { enabled_ = true; }
    bool interruptsEnabled() const override { return enabled_; }
    void halt() override {}
    void intr(uint8_t n, platform::Regs& r) override {
        if (n != 0x10) return;
        if (r.ah() == 0x01) shape = r.cx;
        if (r.ah() == 0x02) {
            row = r.dh();
            column = r.dl();
            page = r.bh();
        }
    }
    void callInterruptHandler(platform::FarPtr, platform::Regs&) override {}
    platform::FarPtr placeHandler(platform::FarPtr at, platform::Handler) override { return at; }

    uint16_t shape = 0;
    uint8_t row = 0xFF, column = 0xFF, page = 0xFF;

private:
    bool enabled_ = true;
};

}  // namespace station_test
