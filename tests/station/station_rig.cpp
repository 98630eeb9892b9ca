/*
 * Builds a machine on temporary drive folders and turns a test's timetable into events on the
 * machine's edge. Callers give times in seconds; virtualNs adds them to origin_, the virtual time
 * at which set-up ended, and the result methods subtract it again. Keys go through one typist,
 * while far-end codes enter either at the edge, one by one, or straight in the receiver's ring. A
 * test schedules first, then calls run, and reads codes, times and log afterwards.
 */
#include "tests/station/station_rig.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "apps/programs/programs.h"
#include "encoding/encoding.h"
#include "machine/keyboard_layout.h"
#include "machine/line.h"
#include "telecode/telecode.h"

namespace station_test {

namespace fs = std::filesystem;

namespace {

// The teleprinter line as the far end's machine sees it: every code the station sends comes
// back one character time later, unless the test wants a silent line.
class EchoLine : public machine::Line {
public:
    EchoLine(bool echo, std::shared_ptr<std::vector<uint64_t>> echoTimes)
        : echo_(echo), echoTimes_(std::move(echoTimes)) {}
    void attach(machine::Edge& edge) override { edge_ = &edge; }
    void transmit(uint8_t code) override {
        // Before attach there is no edge to schedule on, so a code sent then gets no echo, as on a
        // silent line.
        if (!echo_ || edge_ == nullptr) return;
        machine::Edge* ctx = edge_;
        // The callback captures the edge and the shared time list rather than this, so it does not
        // depend on the line object.
        ctx->at(ctx->nowNs() + characterNs_, [ctx, code, times = echoTimes_] {
            times->push_back(ctx->nowNs());
            ctx->receive(code);
        });
    }
    void configure(const machine::LineFrame& frame) override {
        // A frame with no baud rate keeps the previous character time.
        if (frame.baud > 0) characterNs_ = frame.characterNs();
    }

private:
    bool echo_;
    std::shared_ptr<std::vector<uint64_t>> echoTimes_;
    machine::Edge* edge_ = nullptr;
    uint64_t characterNs_ = machine::LineFrame{}.characterNs();
};

// The process id separates test processes running side by side and the counter separates rigs
// within one; remove_all clears what an earlier process with the same id may have left.
fs::path freshFolder(const char* what) {
    static std::atomic<int> counter{0};
    fs::path p = fs::temp_directory_path() /
                 ("station-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Indexed by digit value, 0 first.
constexpr uint8_t KEYPAD_SCAN[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

}  // namespace

StationRig::StationRig(RigOptions options) {
    driveC_ = freshFolder("c");
    machine::Config config;
    config.drives['C'] = driveC_;
    config.keepRecords = true;  // the scenarios read the codes sent and the port writes
    if (options.driveB) {
        driveB_ = freshFolder("b");
        config.drives['B'] = driveB_;
    }
    pc_ = std::make_unique<machine::Machine>(config);
    programs::addPrograms(*pc_);
    typist_ = std::make_unique<machine::Typist>(pc_->edge());
    pc_->serial().attachLine(std::make_shared<EchoLine>(options.echo, echoTimes_));
    if (options.receiver) {
        machine::RunResult r = pc_->run("linerecv");
        if (!r.resident) throw std::runtime_error("linerecv did not stay resident");
    }
    // Taken after the receiver has started, so its start-up time does not count in the test's
    // seconds.
    origin_ = pc_->edge().nowNs();
}

StationRig::~StationRig() {
    // The typist was built on the machine's edge, so it goes before the machine.
    typist_.reset();
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(driveC_, ec);
    if (!driveB_.empty()) fs::remove_all(driveB_, ec);
}

double StationRig::now() const { return double(pc_->edge().nowNs() - origin_) / 1e9; }

void StationRig::at(double t, std::function<void()> fn) { pc_->edge().at(virtualNs(t), std::move(fn)); }

uint64_t StationRig::virtualNs(double t) const { return origin_ + machine::seconds(t); }

void StationRig::key(double t, std::string_view name) {
    if (!typist_->keyAt(virtualNs(t), name)) throw std::invalid_argument("unknown key name " + std::string(name));
}

// Typing "ab" at 0.5 with spacing 0.05 puts the keys at 0.5 and 0.55 and returns 0.6, the time for
// a next key. Empty text returns t unchanged.
double StationRig::type(double t, std::string_view ascii, double spacing) {
    for (char c : ascii) {
        if (!typist_->textAt(virtualNs(t), std::string_view(&c, 1)))
            throw std::invalid_argument("no key types byte " + std::to_string(uint8_t(c)));
        t += spacing;
    }
    return t;
}

// For 0x85, decimal 133, the sequence is Alt down, press and release of 1, 3 and 3, then Alt up:
// eight scan codes. Alt has to stay down across all the digits.
void StationRig::altNumpad(double t, uint8_t byte) {
    std::vector<uint8_t> scans{platform::SCAN_ALT};
    std::string digits = std::to_string(byte);
    for (char d : digits) {
        scans.push_back(KEYPAD_SCAN[d - '0']);
        scans.push_back(uint8_t(KEYPAD_SCAN[d - '0'] | platform::BREAK_BIT));
    }
    scans.push_back(uint8_t(platform::SCAN_ALT | platform::BREAK_BIT));
    typist_->typeAt(virtualNs(t), {std::move(scans)});
}

double StationRig::characterTime() const {
    uint64_t ns = pc_->serial().characterNs();
    return ns ? double(ns) / 1e9 : 0.16;
}

double StationRig::lineCodes(double t, const std::vector<uint8_t>& codes) {
    // Read once, when scheduling: a later change of line speed does not move these codes.
    double step = characterTime();
    for (uint8_t code : codes) {
        at(t, [this, code] { pc_->edge().receive(code); });
        t += step;
    }
    return t;
}

double StationRig::lineText(double t, std::string_view text) {
    std::vector<uint8_t> codes;
    // Starts at 0 on each call, so no register state carries over from an earlier lineText.
    uint8_t txRegister = 0;
    const auto& table = telecode::encodeTable(telecode::Variant::Cp866);
    for (char c : text)
        telecode::encodeKey(uint8_t(c), txRegister, table, [&](uint8_t code) { codes.push_back(code); });
    return lineCodes(t, codes);
}

void StationRig::ringFeed(double t, std::string bytes) {
    // Shared because feedRing may reschedule itself several times with what is left.
    auto rest = std::make_shared<std::string>(std::move(bytes));
    at(t, [this, rest] { feedRing(rest); });
}

void StationRig::feedRing(const std::shared_ptr<std::string>& rest) {
    linerecv::LineBlock* block = lineBlock();
    std::size_t used = 0;
    while (used < rest->size()) {
        uint16_t next = uint16_t((block->writeIndex + 1) & linerecv::RING_MASK);
        // Equal indexes mean an empty ring, so one slot stays unused and the ring counts as full
        // one step earlier.
        if (next == block->readIndex) break;
        block->ring[block->writeIndex] = uint8_t((*rest)[used++]);
        // Advanced only after the byte is stored, so the index never covers an unwritten slot.
        block->writeIndex = next;
    }
    rest->erase(0, used);
    // What did not fit is tried again 50 ms of virtual time later, even if this pass stored
    // nothing.
    if (!rest->empty()) pc_->edge().at(pc_->edge().nowNs() + machine::seconds(0.05), [this, rest] { feedRing(rest); });
}

machine::RunResult StationRig::run(std::string_view commandLine) { return pc_->run(commandLine); }

std::string StationRig::logBytes() const {
    if (driveB_.empty()) return {};
    for (const auto& entry : fs::directory_iterator(driveB_)) {
        std::string name = entry.path().filename().string();
        // Upper-cased so that the match does not depend on the case the file name has in the host
        // folder.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (name != "TIVOR000.TXT") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    return {};
}

std::vector<double> StationRig::sentTimes() const {
    std::vector<double> times;
    for (const auto& s : pc_->serial().sentCodes()) times.push_back(double(s.ns - origin_) / 1e9);
    return times;
}

std::vector<double> StationRig::echoTimes() const {
    std::vector<double> times;
    for (uint64_t ns : *echoTimes_) times.push_back(double(ns - origin_) / 1e9);
    return times;
}

std::vector<uint8_t> StationRig::sentCodes() const {
    std::vector<uint8_t> codes;
    for (const auto& s : pc_->serial().sentCodes()) codes.push_back(s.code);
    return codes;
}

platform::FarPtr StationRig::vector(uint8_t n) { return pc_->memory().readFar(platform::vectorSlot(n)); }

// Points into the machine's own memory, so feedRing's writes are what the running programs see.
// The vector slot holds the block's address, and a null one means there is no block to use.
linerecv::LineBlock* StationRig::lineBlock() {
    platform::FarPtr p = vector(linerecv::LINE_BLOCK_VECTOR);
    if (p.isNull()) throw std::runtime_error("no LineBlock");
    return pc_->memory().at<linerecv::LineBlock>(p);
}

// Both ends are included: columns 1 to 78 give 78 characters.
std::string rowText(const machine::ScreenSnapshot& s, int row, int from, int to) {
    std::string out;
    for (int c = from; c <= to; ++c) out.push_back(char(s.character(row, c)));
    return out;
}

// Gives one byte per character, so the result's size is also its width in screen columns.
std::string cp866(std::string_view utf8) {
    std::string out;
    for (char32_t ch : encoding::decodeUtf8(utf8)) {
        auto b = encoding::fromUnicode(ch, encoding::Encoding::Cp866);
        if (!b) throw std::invalid_argument("no cp866 byte for a character");
        out.push_back(char(*b));
    }
    return out;
}

}  // namespace station_test
