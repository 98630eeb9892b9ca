#include "host/lines/sim_line.h"

#include <string>
#include <utility>
#include <vector>

#include "host/lines/line_text.h"

namespace host::lines {
namespace {

// The simulated far end as a transport: it plays its traffic on the machine's clock, and the
// station's codes reach no one but the line's echo, which the driver gives.
class SimFarEnd final : public LineTransport, public FarEnd {
public:
    explicit SimFarEnd(SimLineOptions options) : options_(options) {}

    bool hasReader() const override { return false; }

    void start(LineSink& sink) override {
        sink_ = &sink;
        for (auto& [codes, atNs] : beforeAttach_) play(std::move(codes), atNs);
        beforeAttach_.clear();
        if (options_.playGreeting) playGreeting(sink.edge().nowNs() + options_.greetingFirstNs);
    }
    void send(uint8_t) override {}

    void sendFromFarEnd(std::vector<uint8_t> codes, uint64_t atNs) override { play(std::move(codes), atNs); }

private:
    void play(std::vector<uint8_t> codes, uint64_t atNs) {
        if (!sink_) {
            beforeAttach_.emplace_back(std::move(codes), atNs);
            return;
        }
        if (codes.empty()) return;
        machine::Edge& edge = sink_->edge();
        auto sendAll = [this, codes = std::move(codes)] {
            for (uint8_t code : codes) sink_->farCode(code, sink_->edge().nowNs());
        };
        if (atNs <= edge.nowNs()) return sendAll();
        std::erase_if(plays_, [](const machine::Timer& t) { return !t.pending(); });  // those played
        plays_.push_back(edge.schedule(atNs, std::move(sendAll)));
    }

    void playGreeting(uint64_t atNs) {
        std::string error;
        auto codes = lineCodesForText(farEndGreeting(), error);
        if (codes) play(std::move(*codes), atNs);
        if (options_.greetingEveryNs > 0)
            nextGreeting_ =
                sink_->edge().schedule(atNs, [this, atNs] { playGreeting(atNs + options_.greetingEveryNs); });
    }

    const SimLineOptions options_;
    LineSink* sink_ = nullptr;
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> beforeAttach_;
    // What is still to be played: called off when the line goes, which may be before the machine.
    std::vector<machine::Timer> plays_;
    machine::Timer nextGreeting_;
};

// No line at all: what the station sends goes nowhere and nothing comes back.
class NoLine final : public LineTransport {
public:
    Echo echo() const override { return Echo::Never; }
    bool hasReader() const override { return false; }
    void start(LineSink&) override {}
    void send(uint8_t) override {}
};

}  // namespace

OpenedLine makeSimLine(SimLineOptions options) {
    auto farEnd = std::make_unique<SimFarEnd>(options);
    OpenedLine opened;
    opened.farEnd = farEnd.get();
    opened.line = std::make_shared<LineDriver>(std::move(farEnd));
    return opened;
}

OpenedLine makeSilentLine() {
    OpenedLine opened;
    opened.line = std::make_shared<LineDriver>(std::make_unique<NoLine>());
    return opened;
}

}  // namespace host::lines
