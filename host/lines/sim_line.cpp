#include "host/lines/sim_line.h"

#include <algorithm>
#include <string>

#include "host/lines/line_text.h"

namespace host::lines {

SimLine::SimLine() : SimLine(Options{}) {}
SimLine::SimLine(Options options) : options_(options) {}

void SimLine::attach(machine::Edge& edge) {
    edge_ = &edge;
    for (auto& [codes, atNs] : beforeAttach_) sendFromFarEnd(std::move(codes), atNs);
    beforeAttach_.clear();
    if (options_.playGreeting) playGreeting(edge.nowNs() + options_.greetingFirstNs);
}

void SimLine::configure(const machine::LineFrame& frame) {
    if (const uint64_t ns = frame.characterNs(); ns > 0) characterNs_ = ns;
}

// The adapter has just shifted the code's last stop bit out; on a teleprinter loop the station's
// own receiver has taken in the same bits meanwhile, so the echo is complete now, unless the line
// was still carrying something else.
void SimLine::transmit(uint8_t code) {
    if (edge_) offer(code & 0x1F, edge_->nowNs());
}

void SimLine::sendFromFarEnd(std::vector<uint8_t> codes, uint64_t atNs) {
    if (!edge_) {
        beforeAttach_.emplace_back(std::move(codes), atNs);
        return;
    }
    if (codes.empty()) return;
    auto sendAll = [this, codes = std::move(codes)] {
        for (uint8_t code : codes) offer(code & 0x1F, edge_->nowNs() + characterNs_);
    };
    if (atNs > edge_->nowNs()) edge_->at(atNs, std::move(sendAll));
    else sendAll();
}

// A code reaches the adapter at `arrivalNs`, or one character time after the code ahead of it in
// the line's queue.
void SimLine::offer(uint8_t code, uint64_t arrivalNs) {
    uint64_t arrival = arrivalNs;
    if (anyArrival_) arrival = std::max(arrival, lastArrivalNs_ + characterNs_);
    lastArrivalNs_ = arrival;
    anyArrival_ = true;
    edge_->at(arrival, [this, code] { edge_->receive(code); });
}

void SimLine::playGreeting(uint64_t atNs) {
    std::string error;
    auto codes = lineCodesForText(farEndGreeting(), error);
    if (codes) sendFromFarEnd(std::move(*codes), atNs);
    if (options_.greetingEveryNs > 0)
        edge_->at(atNs, [this, atNs] { playGreeting(atNs + options_.greetingEveryNs); });
}

}  // namespace host::lines
