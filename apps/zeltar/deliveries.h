// The runner's deliveries: `--send DESTINATION FILE` prepared before the machine starts (a
// telegram the station cannot type, a destination that cannot be read: the bad-usage status
// before any call), then, on a line that makes calls, the telegrams delivered and the calls that
// come in filed; with a front end the OUTBOX is watched instead.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "apps/zeltar/options.h"
#include "host/call_key.h"
#include "host/calls/phone_book.h"
#include "host/deliveries/station_deliveries.h"
#include "machine/edge.h"

namespace zeltar {

// The deliveries begin this long after boot, once the station program is up to type them.
inline constexpr uint64_t DELIVERIES_START_NS = 3'000'000'000;

// The jobs of every --send; none, with each fault said on `err`, when any cannot be used.
std::optional<std::vector<host::calls::DeliveryJob>> prepareSends(const Options& options,
                                                                   const host::calls::PhoneBook& book, std::ostream& err);

class RunDeliveries {
public:
    // `jobs` (from prepareSends) are delivered and the run stopped when they are done, each
    // one's summary said on `out`; with none and `watchOutbox`, the OUTBOX is watched (its
    // destinations read with `book`).
    RunDeliveries(const Options& options, const host::calls::PhoneBook& book, host::CallKey& key, machine::Edge& edge, const std::filesystem::path& driveB,
                  std::vector<host::calls::DeliveryJob> jobs, bool watchOutbox, std::ostream& out);
    // Machine thread: `file` (relative to the folder zeltar was started in) read, prepared for
    // `destination` and added to the deliveries; false with `why` when it cannot be, and then
    // nothing is sent.
    bool sendFile(const std::string& file, const std::string& destination, std::string& why);
    // The run's status for --send: that of the first destination not delivered (one the run
    // ended before: failed).
    int status() const;

private:
    const host::calls::PhoneBook& book_;
    std::unique_ptr<host::deliveries::StationDeliveries> deliveries_;
    machine::Timer starting_;
};

}  // namespace zeltar
