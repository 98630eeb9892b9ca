// A headless machine for the teletype line's scenario tests: a drive C in a fresh folder, a far
// end that can echo what the adapter puts out, and helpers to send codes (keys are typed with a
// machine::Typist).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine/line.h"
#include "machine/machine.h"

namespace scenario {

inline constexpr uint64_t MS = 1'000'000;
inline constexpr uint64_t CHARACTER_NS = 160 * MS;  // one code at 50 baud, 1 start and 2 stop bits
inline constexpr double TICK_NS = 65536.0 / 1193182.0 * 1e9;

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("zeltar-line-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The far end of the line. With `echo`, every code the adapter puts out comes back one
// character time later, as the teleprinter line does.
class FarEnd : public machine::Line {
public:
    explicit FarEnd(bool echo) : echo_(echo) {}
    void attach(machine::Edge& edge) override { edge_ = &edge; }
    void transmit(uint8_t code) override {
        if (!echo_) return;
        edge_->at(edge_->nowNs() + CHARACTER_NS, [this, code] {
            echoTimes.push_back(edge_->nowNs());
            edge_->receive(code);
        });
    }
    std::vector<uint64_t> echoTimes;

private:
    bool echo_;
    machine::Edge* edge_ = nullptr;
};

inline machine::Config configWithDrive(const TempDir& dir) {
    machine::Config config;
    config.drives['C'] = dir.path();
    config.keepRecords = true;  // the scenarios read the codes sent and the port writes
    return config;
}

// Codes from the far end, one every `spacing` ns from `start`.
inline uint64_t scheduleCodes(machine::Machine& pc, uint64_t start, const std::vector<uint8_t>& codes,
                              uint64_t spacing = CHARACTER_NS) {
    uint64_t t = start;
    for (uint8_t code : codes) {
        pc.edge().at(t, [&pc, code] { pc.edge().receive(code); });
        t += spacing;
    }
    return t;
}

inline std::vector<uint8_t> sentCodes(machine::Machine& pc) {
    std::vector<uint8_t> codes;
    for (const auto& s : pc.serial().sentCodes()) codes.push_back(s.code);
    return codes;
}

// Times at which a program wrote a code to the USART's data register.
inline std::vector<uint64_t> dataWriteTimes(machine::Machine& pc, uint16_t dataPort = 0x3FC) {
    std::vector<uint64_t> times;
    for (const auto& w : pc.portWrites())
        if (w.port == dataPort) times.push_back(w.ns);
    return times;
}

inline std::string screenRow(const machine::Machine& pc, int row) {
    machine::ScreenSnapshot s = pc.edge().screen();
    std::string text;
    for (int c = 0; c < machine::SCREEN_COLUMNS; ++c) text += char(s.character(row, c));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

inline platform::FarPtr vector(machine::Machine& pc, uint8_t n) {
    return pc.memory().readFar(platform::vectorSlot(n));
}

}  // namespace scenario
