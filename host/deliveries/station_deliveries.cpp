#include "host/deliveries/station_deliveries.h"

#include "encoding/encoding.h"

namespace host::deliveries {

struct StationDeliveries::Relay {
    StationDeliveries* to = nullptr;
};

StationDeliveries::StationDeliveries(CallKey& key, machine::Edge& edge, Settings settings)
    : key_(key),
      edge_(edge),
      settings_(std::move(settings)),
      clock_(edge),
      control_(key, edge, [this] { textEchoed(); }),
      queue_(control_, clock_, settings_.retry,
             [this](const calls::DeliveryJob& job, const calls::CallRecord&, const calls::DeliveryReport* report) {
                 finished(job, report);
             }),
      folders_(settings_.driveB),
      received_(settings_.driveB),
      relay_(std::make_shared<Relay>()) {}

StationDeliveries::~StationDeliveries() { relay_->to = nullptr; }

void StationDeliveries::start() {
    started_ = true;
    relay_->to = this;
    key_.listen([relay = relay_](const CallEvent& event) {
        if (relay->to) relay->to->onEvent(event);
    });
    if (settings_.watchOutbox) {
        std::string error;
        if (!folders_.ensure(error)) say("the OUTBOX is not watched: " + error);
        else scanTimer_ = edge_.schedule(edge_.nowNs(), [this] { scanOutbox(); });
    }
    tickSoon();
}

void StationDeliveries::add(calls::DeliveryJob job) {
    queue_.add(std::move(job));
    ++added_;
    allDoneSaid_ = false;
    tickSoon();
}

void StationDeliveries::onEvent(const CallEvent& event) {
    // A call that comes in, or one the operator dials, while no delivery is under way is not
    // the delivery's; the queue waits for it to end.
    if (queue_.calling() && !event.incoming && !otherCallUp_) deliveryEvent(event);
    else otherCallEvent(event);
    tickSoon();
}

void StationDeliveries::deliveryEvent(const CallEvent& event) {
    using Kind = CallEvent::Kind;
    using Failure = CallEvent::Failure;
    switch (event.kind) {
    case Kind::Dialling:
    case Kind::LookingUp:
    case Kind::Calling: break;
    case Kind::Connected:
        queue_.connected({event.software, event.textStation, event.host, event.port});
        break;
    case Kind::NotThrough:
        ourCallDown_ = true;
        switch (event.failure) {
        case Failure::Busy: queue_.busy(); break;
        case Failure::NotFound: queue_.notFound(event.reason); break;
        case Failure::Rejected: queue_.rejected(event.reason); break;
        case Failure::Cancelled: queue_.callEnded(calls::CallEnding::Here, event.reason); break;
        case Failure::Absent:
        case Failure::None: queue_.absent(event.reason); break;
        }
        break;
    case Kind::FarText: {
        const std::u32string text = encoding::decodeUtf8(event.text);
        control_.farCharacters(text.size());
        for (char32_t ch : text) queue_.codeReceived(ch);
        break;
    }
    case Kind::OwnEchoed: control_.ownCodeEchoed(); break;
    case Kind::Ended:
        ourCallDown_ = true;
        queue_.callEnded(event.byUs ? calls::CallEnding::Here : calls::CallEnding::FarEnd, event.reason);
        break;
    }
}

void StationDeliveries::otherCallEvent(const CallEvent& event) {
    using Kind = CallEvent::Kind;
    switch (event.kind) {
    case Kind::Dialling:
    case Kind::Connected:
        if (!otherCallUp_) queue_.lineBusyWithIncomingCall();
        otherCallUp_ = true;
        if (event.kind == Kind::Connected && event.incoming) {
            incomingUp_ = true;
            std::optional<uint32_t> number;
            if (event.number) number = event.number;
            received_.started(clock_.utcNow(), number, event.host + ":" + std::to_string(event.port), event.software);
        }
        break;
    case Kind::FarText:
        if (incomingUp_) received_.received(event.text);
        break;
    case Kind::NotThrough:
    case Kind::Ended: {
        if (incomingUp_) {
            std::string error;
            const auto file = received_.ended(clock_.utcNow(), error);
            if (file) say("the call is filed in " + file->string());
            else if (!error.empty()) say("the call could not be filed: " + error);
        }
        incomingUp_ = false;
        otherCallUp_ = false;
        holdingForLineDown_ = false;
        queue_.lineFree();
        break;
    }
    default: break;
    }
}

void StationDeliveries::textEchoed() {
    queue_.textEchoed();
    tickSoon();
}

void StationDeliveries::finished(const calls::DeliveryJob& job, const calls::DeliveryReport* report) {
    if (!ourCallDown_) holdUntilTheLineIsDown();
    if (!report) return;  // called again later
    std::string error;
    if (!folders_.ensure(error)) {
        say("the report on " + report->telegram + " could not be written: " + error);
        if (settings_.reported) settings_.reported(*report, {});
        return;
    }
    const auto filed = job.inOutbox ? folders_.file(*report, error) : folders_.writeReport(*report, error);
    if (!filed) say("the report on " + report->telegram + " could not be written: " + error);
    if (settings_.reported) settings_.reported(*report, filed ? *filed : std::filesystem::path());
}

// A delivery that ended its call (or gave up its dial) before the line said it was down: the
// next one waits for the line's word, else its dial would meet the old call, and the old call's
// end would be taken for the new one's.
void StationDeliveries::holdUntilTheLineIsDown() {
    if (holdingForLineDown_) return;
    holdingForLineDown_ = true;
    queue_.lineBusyWithIncomingCall();
    holdTimer_ = edge_.schedule(edge_.nowNs() + LINE_DOWN_WAIT_NS, [this] {
        if (!holdingForLineDown_) return;
        holdingForLineDown_ = false;
        if (!otherCallUp_) queue_.lineFree();
        tickSoon();
    });
}

void StationDeliveries::tickSoon() {
    if (!started_) return;  // nothing dials before the line's events are heard
    tickTimer_ = edge_.schedule(edge_.nowNs(), [this] { tick(); });
}

void StationDeliveries::tick() {
    const uint64_t dialsBefore = control_.dials();
    queue_.tick();
    if (control_.dials() != dialsBefore) ourCallDown_ = !control_.dialRefusal().empty();
    if (control_.dials() != dialsBefore && !control_.dialRefusal().empty()) {
        // The line would not dial (a call came in just now, a line that makes no calls): said as
        // the dial's refusal, so that the destination is tried again later.
        const std::string why = control_.dialRefusal();
        tickTimer_ = edge_.schedule(edge_.nowNs(), [this, why] {
            queue_.rejected("the line did not dial: " + why);
            tickSoon();
        });
        return;
    }
    if (added_ > 0 && queue_.done() && !allDoneSaid_) {
        allDoneSaid_ = true;
        if (settings_.allDone) settings_.allDone();
    }
    if (const auto deadline = queue_.deadline())
        tickTimer_ = edge_.schedule(clock_.nsAt(*deadline), [this] { tick(); });
}

void StationDeliveries::scanOutbox() {
    if (!queue_.calling() && !otherCallUp_) {
        std::vector<std::string> problems;
        auto jobs = folders_.scan(settings_.book, clock_.utcNow(), problems);
        for (const auto& problem : problems) say(problem);
        for (auto& job : jobs) queue_.add(std::move(job));
        if (!jobs.empty()) tickSoon();
    }
    scanTimer_ = edge_.schedule(edge_.nowNs() + OUTBOX_SCAN_NS, [this] { scanOutbox(); });
}

void StationDeliveries::say(const std::string& words) { edge_.report(words); }

}  // namespace host::deliveries
