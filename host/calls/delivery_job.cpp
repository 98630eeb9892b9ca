/*
 * Turns what the operator asked to send into DeliveryJob values, or into words saying why that
 * cannot be done. One function checks a single destination and text: the destination is parsed
 * first, then the text is prepared, and the first check that fails decides the error. The other
 * reads each request's file, passes its bytes through that check and gathers the outcome of the
 * whole batch.
 */
#include "host/calls/delivery_job.h"

#include "host/calls/small_file.h"
#include "host/calls/telegram_text.h"

namespace host::calls {

std::optional<DeliveryJob> prepareDeliveryJob(const std::string& telegramName, std::string_view destination,
                                              std::string_view utf8, const PhoneBook& book, std::string& error) {
    std::string why;
    auto target = parseDialTarget(destination, book, why);
    if (!target) {
        error = "the destination '" + std::string(destination) + "' cannot be dialled: " + why;
        return std::nullopt;
    }
    PreparedTelegram prepared = prepareTelegram(utf8);
    if (!prepared.ok()) {
        error = "characters the station cannot type: " + describeBadCharacters(prepared.bad);
        return std::nullopt;
    }
    // Text made only of spaces and line breaks, such as " \n \n", is refused here, and so is an
    // empty one, since the search then finds nothing either.
    if (prepared.text.find_first_not_of(" \n") == std::string::npos) {
        error = "the telegram has no text";
        return std::nullopt;
    }
    return DeliveryJob{telegramName, std::string(destination), std::move(*target), std::move(prepared.text)};
}

std::optional<std::vector<DeliveryJob>> prepareSendJobs(const std::vector<SendRequest>& requests, const PhoneBook& book,
                                                        std::vector<std::string>& problems) {
    std::vector<DeliveryJob> jobs;
    bool allGood = true;
    for (const auto& request : requests) {
        const std::string which = "--send " + request.destination + " " + request.file.string() + ": ";
        std::string error;
        const auto text = readSmallFile(request.file, TELEGRAM_MAX_BYTES, "the telegram", error);
        std::optional<DeliveryJob> job;
        // An unreadable file leaves `job` empty and keeps the reason readSmallFile wrote, so both
        // kinds of failure reach the same branch below with `error` filled.
        if (text) job = prepareDeliveryJob(request.file.filename().string(), request.destination, *text, book, error);
        if (!job) {
            problems.push_back(which + error);
            allGood = false;
            continue;
        }
        jobs.push_back(std::move(*job));
    }
    // One bad request discards the good jobs too, but only after the loop has collected the
    // problems of the rest. With no requests the result is an empty vector, not nullopt.
    if (!allGood) return std::nullopt;
    return jobs;
}

}  // namespace host::calls
