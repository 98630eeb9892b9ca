// Telegrams delivered one after another over the station's one line. Each destination is
// called in the order given; a busy or absent one is called again on the SendRetry schedule,
// and the destinations due before it go first. While a call that came in is up
// (lineBusyWithIncomingCall() to lineFree()) no delivery starts; the waiting one goes once the
// line is free.
//
// The wiring feeds the line's events in as it would to one Delivery (they go to the one
// under way, if any), calls tick() at least at deadline() (tick() is also where the next
// delivery dials: never from inside an event), and is told through `Finished` of each call
// made (for the call log) and of each destination done for good (its report for SENT or FAILED;
// its steps hold the earlier tries too).
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/calls/delivery.h"
#include "host/calls/send_retry.h"

namespace host::calls {

class DeliveryQueue {
public:
    using Steady = std::chrono::steady_clock;
    // `call`: the call's line for the log; `report`: the destination's final report, or none
    // when it is called again later.
    using Finished = std::function<void(const DeliveryJob& job, const CallRecord& call, const DeliveryReport* report)>;

    DeliveryQueue(CallControl& line, const DeliveryClock& clock, SendRetry retry, Finished finished);

    // Queues a destination, due now; its index among those added.
    std::size_t add(DeliveryJob job);

    void lineBusyWithIncomingCall() { lineBusy_ = true; }
    void lineFree() { lineBusy_ = false; }  // then tick(): the delivery waiting may dial

    // Events for the delivery under way (ignored when there is none).
    void connected(const ConnectedCall& far) { forward([&](Delivery& d) { d.connected(far); }); }
    void busy() { forward([](Delivery& d) { d.busy(); }); }
    void absent(const std::string& reason) { forward([&](Delivery& d) { d.absent(reason); }); }
    void notFound(const std::string& reason) { forward([&](Delivery& d) { d.notFound(reason); }); }
    void rejected(const std::string& reason) { forward([&](Delivery& d) { d.rejected(reason); }); }
    void codeReceived(char32_t ch) { forward([&](Delivery& d) { d.codeReceived(ch); }); }
    void textEchoed() { forward([](Delivery& d) { d.textEchoed(); }); }
    void callEnded(CallEnding how, const std::string& reason) { forward([&](Delivery& d) { d.callEnded(how, reason); }); }
    // Time-outs of the delivery under way; then, with the line free, the next one due dials.
    void tick();

    // When tick() must come next; none when everything is done.
    std::optional<Steady::time_point> deadline() const;
    // A delivery's call is being made or is up (an incoming call would find the line busy).
    bool calling() const { return current_ != nullptr; }
    // Every destination added is done for good.
    bool done() const;
    // The results of the destinations done, in the order added (those not done yet: none).
    std::vector<std::optional<DeliveryResult>> results() const;
    // The run's status: the first destination not delivered (runStatus); only once done().
    int status() const;

private:
    struct Entry {
        DeliveryJob job;
        int triesMade = 0;
        Steady::time_point due;
        std::vector<DeliveryStep> earlier;  // the steps of the tries before
        std::optional<std::chrono::system_clock::time_point> firstStart;
        std::optional<DeliveryResult> result;
    };

    void forward(const std::function<void(Delivery&)>& event);
    void settle();
    Entry* nextDue(Steady::time_point now);

    CallControl& line_;
    const DeliveryClock& clock_;
    SendRetry retry_;
    Finished finished_;
    std::vector<Entry> entries_;
    std::unique_ptr<Delivery> current_;
    std::size_t currentEntry_ = 0;
    bool lineBusy_ = false;
};

}  // namespace host::calls
