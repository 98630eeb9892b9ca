// OUTBOX, SENT and FAILED in drive B's folder, as the station works them while no call is up:
// scan() picks the telegrams ready in OUTBOX (the files outbox.h takes: written elsewhere and
// renamed in), oldest first; file() moves one to SENT (delivered) or FAILED with its report
// beside it. A file is moved, never copied and removed, and never over another: a name taken
// in SENT or FAILED gets the next free one ("X-2.txt"), and its report follows that name.
// A file that cannot become a delivery (no destination on its first line, a destination that
// cannot be read, characters the station cannot type, not a regular file, too large) goes to
// FAILED at once, with a report that says why.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/calls/delivery_job.h"
#include "host/calls/delivery_report.h"

namespace host::calls {

class OutboxFolders {
public:
    explicit OutboxFolders(const std::filesystem::path& driveFolder);

    // Creates the three folders that are missing; false with `error` in words.
    bool ensure(std::string& error) const;

    // The telegrams newly ready (their jobs `inOutbox`), oldest first; a file handed out before and not filed since
    // is not handed out again. What went to FAILED at once, and what could not be read or
    // moved, is said in `problems`. `now` dates the reports of the files that failed at once.
    std::vector<DeliveryJob> scan(const PhoneBook& book, std::chrono::system_clock::time_point now,
                                  std::vector<std::string>& problems);

    // Moves the telegram `report.telegram` to SENT when it was delivered, else to FAILED, and
    // writes its report beside it. The telegram's new path, or none with `error` in words (the
    // file stays in OUTBOX and is not handed out again).
    std::optional<std::filesystem::path> file(const DeliveryReport& report, std::string& error);
    // Where a report goes: SENT for a delivered telegram, else FAILED.
    const std::filesystem::path& folderFor(DeliveryResult result) const;

    // Writes the report of a telegram that stays where it is (`zeltar --send`, a file the
    // operator sent) into SENT when it was delivered, else into FAILED. Its path, or none with
    // `error` in words.
    std::optional<std::filesystem::path> writeReport(const DeliveryReport& report, std::string& error) const;

    const std::filesystem::path& outbox() const { return outbox_; }
    const std::filesystem::path& sent() const { return sent_; }
    const std::filesystem::path& failed() const { return failed_; }

private:
    bool fileAway(const std::string& name, const std::filesystem::path& to, const DeliveryReport& report,
                  std::optional<std::filesystem::path>& moved, std::string& error);
    void failAtOnce(const std::string& name, const std::string& destination, const std::string& why,
                    std::chrono::system_clock::time_point now, std::vector<std::string>& problems);

    std::filesystem::path outbox_, sent_, failed_;
    std::set<std::string> handedOut_;  // in OUTBOX still, being delivered
    std::set<std::string> stuck_;      // could not be moved: said once, left alone
};

}  // namespace host::calls
