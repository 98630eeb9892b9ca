// The deliveries and the received calls of a running station, wired to its line's call key:
// the telegrams queued (from `zeltar --send`, or found in OUTBOX) are delivered one after
// another through StationCallControl while no other call is up; a call that comes in is
// answered by the line and the delivery waits for it to end; every incoming call that brought
// text is filed in RECEIVED. Each destination's report goes into SENT or FAILED in drive B's
// folder (an OUTBOX telegram moves there with it).
//
// The OUTBOX folder, when watched, is looked at every OUTBOX_SCAN_NS while neither a delivery
// nor another call is up. Machine thread only, from start() on.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/call_key.h"
#include "host/calls/delivery_queue.h"
#include "host/calls/outbox_folders.h"
#include "host/calls/phone_book.h"
#include "host/calls/received_call_recorder.h"
#include "host/deliveries/machine_delivery_clock.h"
#include "host/deliveries/station_call_control.h"
#include "machine/edge.h"

namespace host::deliveries {

class StationDeliveries {
public:
    static constexpr uint64_t OUTBOX_SCAN_NS = 5'000'000'000;
    // How long the next delivery waits, at most, for the line to say the last call is down.
    static constexpr uint64_t LINE_DOWN_WAIT_NS = 10'000'000'000;

    struct Settings {
        std::filesystem::path driveB;
        calls::SendRetry retry;
        calls::PhoneBook book;
        bool watchOutbox = false;
        // Each destination done for good: its report and where it was filed ("" when it could not be).
        std::function<void(const calls::DeliveryReport& report, const std::filesystem::path& filed)> reported;
        // Every destination added is done (not for the OUTBOX's, which keep coming).
        std::function<void()> allDone;
    };

    StationDeliveries(CallKey& key, machine::Edge& edge, Settings settings);
    ~StationDeliveries();
    StationDeliveries(const StationDeliveries&) = delete;
    StationDeliveries& operator=(const StationDeliveries&) = delete;

    // Listens to the key's calls and starts the OUTBOX's watch; the jobs added go as soon as the line is free.
    void start();
    void add(calls::DeliveryJob job);

    bool done() const { return queue_.done(); }
    // The results of the destinations added, in order (none: not done).
    std::vector<std::optional<calls::DeliveryResult>> results() const { return queue_.results(); }

private:
    struct Relay;  // the key's listener, cut off when this goes
    void onEvent(const CallEvent& event);
    void deliveryEvent(const CallEvent& event);
    void otherCallEvent(const CallEvent& event);
    void textEchoed();
    void finished(const calls::DeliveryJob& job, const calls::DeliveryReport* report);
    void holdUntilTheLineIsDown();
    void tickSoon();
    void tick();
    void scanOutbox();
    void say(const std::string& words);

    CallKey& key_;
    machine::Edge& edge_;
    Settings settings_;
    MachineDeliveryClock clock_;
    StationCallControl control_;
    calls::DeliveryQueue queue_;
    calls::OutboxFolders folders_;
    calls::ReceivedCallRecorder received_;
    std::shared_ptr<Relay> relay_;
    bool started_ = false;
    bool otherCallUp_ = false;   // a call this does not make: incoming, or dialled by the operator
    bool incomingUp_ = false;
    bool ourCallDown_ = true;         // the line has said the delivery's call (or dial) is over
    bool holdingForLineDown_ = false;
    bool allDoneSaid_ = false;
    std::size_t added_ = 0;
    machine::Timer tickTimer_, scanTimer_, holdTimer_;
};

}  // namespace host::deliveries
