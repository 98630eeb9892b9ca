// A headless ZELTAR machine for station scenarios: boots with drive B in a fresh folder,
// starts the resident receiver, and lets a test schedule keys, far-end traffic and looks at
// the screen at given virtual times before it runs a station edition to its end.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/screen.h"
#include "linerecv/lineblock.h"
#include "machine/machine.h"
#include "machine/typist.h"

namespace station_test {

struct RigOptions {
    bool driveB = true;       // drive B mounted on a fresh folder; false: no drive B at all
    bool echo = true;         // the line returns every code sent, one character time later
    bool receiver = true;     // start linerecv first
};

class StationRig {
public:
    explicit StationRig(RigOptions options = {});
    ~StationRig();

    machine::Machine& pc() { return *pc_; }

    // Virtual time in seconds since the rig started the receiver.
    double now() const;
    void at(double t, std::function<void()> fn);

    // Keys, by the names of machine::scanCodesForKeyName ("tab", "alt+f7", "f10", ...), or
    // ASCII text typed one key after the other `spacing` seconds apart, through one Typist.
    void key(double t, std::string_view name);
    double type(double t, std::string_view ascii, double spacing = 0.05);
    // A byte that the keyboard cannot give as it stands (a cp866 letter): typed as Alt and
    // its decimal value on the keypad, as an operator would.
    void altNumpad(double t, uint8_t byte);

    // Far-end traffic: 5-bit codes arriving one character time apart from t on; returns the
    // time after the last one.
    double lineCodes(double t, const std::vector<uint8_t>& codes);
    // Far-end traffic as cp866 text, encoded as the far end's teleprinter would send it.
    double lineText(double t, std::string_view cp866);
    // Characters put straight into the receiver's ring, as many as fit, topped up as the
    // station drains it: bulk traffic without waiting 160 ms a character.
    void ringFeed(double t, std::string bytes);

    // Runs a station edition to its end ("telstation" or "rxstation" and a command tail).
    machine::RunResult run(std::string_view commandLine = "telstation");

    // Results.
    std::string logBytes() const;  // the log file's bytes, empty when it does not exist
    std::filesystem::path driveBFolder() const { return driveB_; }
    std::vector<uint8_t> sentCodes() const;
    std::vector<double> sentTimes() const;   // when each code was put out
    std::vector<double> echoTimes() const;   // when each echo arrived back
    linerecv::LineBlock* lineBlock();
    platform::FarPtr vector(uint8_t n);
    double characterTime() const;

private:
    void feedRing(const std::shared_ptr<std::string>& rest);
    uint64_t virtualNs(double t) const;

    std::filesystem::path driveB_;
    std::filesystem::path driveC_;
    std::shared_ptr<std::vector<uint64_t>> echoTimes_ = std::make_shared<std::vector<uint64_t>>();
    std::unique_ptr<machine::Machine> pc_;
    std::unique_ptr<machine::Typist> typist_;
    uint64_t origin_ = 0;
};

// Screen helpers.
std::string rowText(const machine::ScreenSnapshot& s, int row, int from = 0, int to = 79);
// cp866 bytes of UTF-8 text.
std::string cp866(std::string_view utf8);

}  // namespace station_test
