/*
 * Turns the --send requests into jobs and carries them out through the one StationDeliveries that
 * RunDeliveries owns. prepareSends comes first, because the constructor takes its jobs and chooses
 * between two ways of working: with jobs it prints a summary of each and stops the machine at the
 * end, without them it may watch the OUTBOX. sendFile feeds later telegrams into the same object,
 * and status reads its results.
 */
#include "apps/zeltar/deliveries.h"

#include "host/calls/delivery_report.h"
#include "host/calls/delivery_result.h"
#include "host/calls/small_file.h"

namespace zeltar {

std::optional<std::vector<host::calls::DeliveryJob>> prepareSends(const Options& options,
                                                                   const host::calls::PhoneBook& book, std::ostream& err) {
    std::vector<std::string> problems;
    auto jobs = host::calls::prepareSendJobs(options.sends, book, problems);
    for (const auto& problem : problems) err << "zeltar: " << problem << '\n';
    if (jobs) return jobs;
    err << "zeltar: nothing was dialled\n";
    return std::nullopt;
}

RunDeliveries::RunDeliveries(const Options& options, const host::calls::PhoneBook& book, host::CallKey& key, machine::Edge& edge,
                             const std::filesystem::path& driveB, std::vector<host::calls::DeliveryJob> jobs,
                             bool watchOutbox, std::ostream& out)
    : book_(book) {
    host::deliveries::StationDeliveries::Settings settings;
    settings.driveB = driveB;
    settings.retry = options.sendRetry;
    settings.book = book;
    // Jobs take precedence: a run that has any does not watch the OUTBOX, even when watchOutbox is
    // true.
    settings.watchOutbox = jobs.empty() && watchOutbox;
    if (!jobs.empty()) {
        settings.reported = [&out](const host::calls::DeliveryReport& report, const std::filesystem::path& filed) {
            out << host::calls::deliverySummary(report);
            if (!filed.empty()) out << " (report: " << filed.string() << ')';
            out << '\n' << std::flush;
        };
        settings.allDone = [&edge] { edge.requestStop(); };
    }
    deliveries_ = std::make_unique<host::deliveries::StationDeliveries>(key, edge, std::move(settings));
    for (auto& job : jobs) deliveries_->add(std::move(job));
    // The callback holds a raw pointer into deliveries_; starting_ is declared after that member,
    // so it is destroyed first.
    starting_ = edge.schedule(edge.nowNs() + DELIVERIES_START_NS, [d = deliveries_.get()] { d->start(); });
}

bool RunDeliveries::sendFile(const std::string& file, const std::string& destination, std::string& why) {
    const std::filesystem::path path(file);
    const auto text = host::calls::readSmallFile(path, host::calls::TELEGRAM_MAX_BYTES, "the telegram", why);
    if (!text) return false;
    auto job = host::calls::prepareDeliveryJob(path.filename().string(), destination, *text, book_, why);
    if (!job) return false;
    deliveries_->add(std::move(*job));
    return true;
}

int RunDeliveries::status() const {
    for (const auto& result : deliveries_->results()) {
        if (!result) return host::calls::exitStatus(host::calls::DeliveryResult::Failed);
        // The order of the results decides, not their gravity: Delivered, Busy, Failed gives the
        // status of Busy.
        if (*result != host::calls::DeliveryResult::Delivered) return host::calls::exitStatus(*result);
    }
    return 0;
}

}  // namespace zeltar
