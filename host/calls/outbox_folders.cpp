/*
 * Takes telegrams from OUTBOX as delivery jobs and files each one away with its report. ensure()
 * makes the folders, scan() hands out the jobs, and file() takes the report of a finished one and
 * moves its telegram to SENT or FAILED. Between scan() and file() the telegram stays in OUTBOX,
 * and handedOut_ keeps later scans from delivering it twice; stuck_ does the same for a telegram
 * that could not be moved. One that cannot become a job goes straight to FAILED.
 */
#include "host/calls/outbox_folders.h"

#include <algorithm>

#include "host/calls/new_file.h"
#include "host/calls/outbox.h"
#include "host/calls/small_file.h"

namespace host::calls {
namespace fs = std::filesystem;

OutboxFolders::OutboxFolders(const fs::path& driveFolder)
    : outbox_(driveFolder / OUTBOX_FOLDER), sent_(driveFolder / SENT_FOLDER), failed_(driveFolder / FAILED_FOLDER) {}

bool OutboxFolders::ensure(std::string& error) const {
    for (const fs::path& folder : {outbox_, sent_, failed_}) {
        std::error_code why;
        fs::create_directory(folder, why);
        // create_directory() reports no error for a folder that is already there, so the result is
        // looked at as well; symlink_status() does not follow links, so a link to a folder is
        // refused.
        if (why || !fs::is_directory(fs::symlink_status(folder))) {
            error = folder.string() + " cannot be made a folder" + (why ? ": " + why.message() : ": something else has the name");
            return false;
        }
    }
    return true;
}

std::vector<DeliveryJob> OutboxFolders::scan(const PhoneBook& book, std::chrono::system_clock::time_point now,
                                             std::vector<std::string>& problems) {
    struct Ready {
        fs::file_time_type written;
        std::string name;
        bool regular;
    };
    std::vector<Ready> ready;
    std::error_code why;
    // Names are only gathered here, and files are moved after the loop, so the folder does not
    // change under its own listing.
    for (fs::directory_iterator it(outbox_, why), end; !why && it != end; it.increment(why)) {
        const std::string name = it->path().filename().string();
        if (!isOutboxTelegram(name) || handedOut_.count(name) || stuck_.count(name)) continue;
        std::error_code ignored;
        const fs::file_status status = it->symlink_status(ignored);
        if (fs::is_directory(status)) continue;  // a folder of the user's own
        const auto written = fs::last_write_time(it->path(), ignored);
        ready.push_back({written, name, fs::is_regular_file(status)});
    }
    if (why) {
        problems.push_back(outbox_.string() + " cannot be read: " + why.message());
        // A listing broken off halfway is dropped whole; nothing has been handed out yet, so the
        // next scan can start afresh.
        return {};
    }
    std::sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) {
        // Oldest first; the name settles equal times, so that the order is the same at every scan.
        return a.written != b.written ? a.written < b.written : a.name < b.name;
    });

    std::vector<DeliveryJob> jobs;
    for (const Ready& file : ready) {
        if (!file.regular) {
            failAtOnce(file.name, "", "it is not a regular file (a link is not followed)", now, problems);
            continue;
        }
        std::string error;
        // Each of the three steps runs only if the one before it succeeded, so error holds the
        // words of the step that failed.
        const auto content = readSmallFile(outbox_ / file.name, TELEGRAM_MAX_BYTES, "the telegram", error);
        std::optional<OutboxTelegram> telegram;
        if (content) telegram = splitOutboxTelegram(*content, error);
        std::optional<DeliveryJob> job;
        if (telegram) job = prepareDeliveryJob(file.name, telegram->destination, telegram->text, book, error);
        if (!job) {
            failAtOnce(file.name, telegram ? telegram->destination : "", error, now, problems);
            continue;
        }
        // Entered only once the job exists; from here the caller owes a call of file() with the
        // report, or the name stays skipped.
        handedOut_.insert(file.name);
        job->inOutbox = true;
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

void OutboxFolders::failAtOnce(const std::string& name, const std::string& destination, const std::string& why,
                               std::chrono::system_clock::time_point now, std::vector<std::string>& problems) {
    DeliveryReport report;
    report.telegram = name;
    report.destination = destination;
    report.result = DeliveryResult::BadInput;
    report.detail = why;
    report.proof = "no: nothing was sent";
    // Nothing was attempted, so start and end are the same moment and the report has this one
    // step.
    report.start = report.end = now;
    report.steps.push_back({now, "not sent: " + why});
    std::optional<fs::path> moved;
    std::string error;
    if (fileAway(name, failed_, report, moved, error))
        problems.push_back(name + " in " + outbox_.string() + " was not sent (" + why + "): moved to " + moved->string());
    else
        problems.push_back(name + " in " + outbox_.string() + " was not sent (" + why + "): " + error);
}

std::optional<fs::path> OutboxFolders::file(const DeliveryReport& report, std::string& error) {
    std::optional<fs::path> moved;
    // Dropped before the move, whatever comes of it: after a move the name is free for a new
    // telegram, and after a failed one stuck_ holds it back instead.
    handedOut_.erase(report.telegram);
    // None is returned also when the telegram was moved but its report was not written; error then
    // names its new place.
    if (!fileAway(report.telegram, folderFor(report.result), report, moved, error))
        return std::nullopt;
    return moved;
}

const fs::path& OutboxFolders::folderFor(DeliveryResult result) const {
    // Every result but Delivered goes to FAILED.
    return result == DeliveryResult::Delivered ? sent_ : failed_;
}

std::optional<fs::path> OutboxFolders::writeReport(const DeliveryReport& report, std::string& error) const {
    // Writes the report alone and moves nothing, so it uses the telegram's name as it stands in
    // the report.
    return writeNewFile(folderFor(report.result), reportFileName(report.telegram), formatDeliveryReport(report), error);
}

bool OutboxFolders::fileAway(const std::string& name, const fs::path& to, const DeliveryReport& report,
                             std::optional<fs::path>& moved, std::string& error) {
    // The move comes first because it settles the name: if "A.txt" is taken in the folder and the
    // telegram becomes "A-2.txt", the report is named after "A-2.txt" and the two stay together.
    moved = moveToFreeName(outbox_ / name, to, name, error);
    if (!moved) {
        stuck_.insert(name);  // said now; a file that cannot be moved is not delivered again and again
        return false;
    }
    std::string why;
    if (!writeNewFile(to, reportFileName(moved->filename().string()), formatDeliveryReport(report), why)) {
        error = "moved to " + moved->string() + ", but its report was not written: " + why;
        return false;
    }
    return true;
}

}  // namespace host::calls
