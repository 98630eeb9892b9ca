#include "host/lines/sim_line.h"

#include <string>
#include <utility>

#include "host/lines/line_text.h"

namespace host::lines {

// The simulated far end as a transport: it plays its traffic on the machine's clock, and the
// station's codes reach no one but the line's echo, which the driver gives.
class SimFarEnd final : public LineTransport {
public:
    explicit SimFarEnd(SimLine::Options options) : options_(options) {}

    bool hasReader() const override { return false; }

    void start(LineSink& sink) override {
        sink_ = &sink;
        for (auto& [codes, atNs] : beforeAttach_) play(std::move(codes), atNs);
        beforeAttach_.clear();
        if (options_.playGreeting) playGreeting(sink.edge().nowNs() + options_.greetingFirstNs);
    }
    void send(uint8_t) override {}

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
        if (atNs > edge.nowNs()) edge.at(atNs, std::move(sendAll));
        else sendAll();
    }

private:
    void playGreeting(uint64_t atNs) {
        std::string error;
        auto codes = lineCodesForText(farEndGreeting(), error);
        if (codes) play(std::move(*codes), atNs);
        if (options_.greetingEveryNs > 0)
            sink_->edge().at(atNs, [this, atNs] { playGreeting(atNs + options_.greetingEveryNs); });
    }

    const SimLine::Options options_;
    LineSink* sink_ = nullptr;
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> beforeAttach_;
};

SimLine::SimLine() : SimLine(Options{}) {}
SimLine::SimLine(Options options) : LineDriver(std::make_unique<SimFarEnd>(options)) {}

void SimLine::sendFromFarEnd(std::vector<uint8_t> codes, uint64_t atNs) {
    static_cast<SimFarEnd&>(transport()).play(std::move(codes), atNs);
}

}  // namespace host::lines
