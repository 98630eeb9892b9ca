/*
 * Takes queued telegrams through their calls, holding at most one Delivery in current_ at a time.
 * Line events go through forward() to that delivery, and time passes through tick(); both then
 * call settle(), which acts once the delivery has finished and either schedules another try or
 * stores the final result. A new call starts only in tick(), when current_ is empty and no
 * incoming call holds the line. Entries are never removed, so an index from add() stays valid
 * while pointers and references into entries_ may not.
 */
#include "host/calls/delivery_queue.h"

#include "host/calls/utc_time.h"

namespace host::calls {

DeliveryQueue::DeliveryQueue(CallControl& line, const DeliveryClock& clock, SendRetry retry, Finished finished)
    : line_(line), clock_(clock), retry_(retry), finished_(std::move(finished)) {}

std::size_t DeliveryQueue::add(DeliveryJob job) {
    entries_.push_back(Entry{std::move(job), 0, clock_.now(), {}, std::nullopt, std::nullopt});
    return entries_.size() - 1;
}

void DeliveryQueue::forward(const std::function<void(Delivery&)>& event) {
    if (!current_) return;
    event(*current_);
    settle();
}

void DeliveryQueue::settle() {
    if (!current_ || !current_->finished()) return;
    Entry& entry = entries_[currentEntry_];
    // Taking the delivery out of current_ first makes the queue idle before the callback runs,
    // while the object itself lives until settle() returns.
    const std::unique_ptr<Delivery> attempt = std::move(current_);
    DeliveryReport report = attempt->report();
    const CallRecord call = attempt->callRecord();
    ++entry.triesMade;
    if (!entry.firstStart) entry.firstStart = report.start;
    const std::string tryWords = "try " + std::to_string(entry.triesMade) + ": ";
    // triesMade already counts the call just ended, so retry_.count is the number of repeats: with
    // a count of 2, tries 1 and 2 may be repeated and try 3 is final, three calls in all.
    if (worthRetrying(report.result) && entry.triesMade <= retry_.count) {
        entry.due = clock_.now() + retry_.pause;
        for (auto& step : report.steps) entry.earlier.push_back({step.when, tryWords + step.what});
        entry.earlier.push_back({clock_.utcNow(), tryWords + std::string(resultWords(report.result)) + ", called again at " +
                                                      isoUtc(clock_.utcNow() + retry_.pause)});
        const DeliveryJob job = entry.job;  // the callback may add to the queue
        if (finished_) finished_(job, call, nullptr);
        return;
    }
    // The final report covers the whole history: the steps of earlier tries come first, each
    // marked "try N: ", and the start is that of the first call. Other fields, codesSent among
    // them, remain those of the last try. A single try keeps its steps unmarked.
    if (entry.triesMade > 1) {
        std::vector<DeliveryStep> steps = entry.earlier;
        for (auto& step : report.steps) steps.push_back({step.when, tryWords + step.what});
        report.steps = std::move(steps);
        report.start = *entry.firstStart;
    }
    entry.result = report.result;
    // A copy again, because an add() from the callback can reallocate entries_ and leave `entry`
    // dangling. The result is stored beforehand, so done() and results() are already right inside
    // the callback.
    const DeliveryJob job = entry.job;
    if (finished_) finished_(job, call, &report);
}

DeliveryQueue::Entry* DeliveryQueue::nextDue(Steady::time_point now) {
    Entry* next = nullptr;
    // The strict comparison lets the entry added first win when two are due at the same moment.
    for (Entry& entry : entries_)
        if (!entry.result && entry.due <= now && (!next || entry.due < next->due)) next = &entry;
    return next;
}

void DeliveryQueue::tick() {
    if (current_) {
        current_->tick();
        settle();
        // When settle() has just ended the delivery, control falls through and the next one due
        // can dial in the same tick.
        if (current_) return;
    }
    if (lineBusy_) return;
    Entry* next = nextDue(clock_.now());
    if (!next) return;
    // Kept as an index because an add() during the call may move the entries.
    currentEntry_ = std::size_t(next - entries_.data());
    current_ = std::make_unique<Delivery>(next->job, line_, clock_);
    current_->start();
}

std::optional<DeliveryQueue::Steady::time_point> DeliveryQueue::deadline() const {
    if (current_) return current_->deadline();
    if (lineBusy_) return std::nullopt;  // lineFree() and a tick() then
    std::optional<Steady::time_point> soonest;
    for (const Entry& entry : entries_)
        if (!entry.result && (!soonest || entry.due < *soonest)) soonest = entry.due;
    return soonest;
}

bool DeliveryQueue::done() const {
    for (const Entry& entry : entries_)
        if (!entry.result) return false;
    return true;
}

std::vector<std::optional<DeliveryResult>> DeliveryQueue::results() const {
    std::vector<std::optional<DeliveryResult>> out;
    for (const Entry& entry : entries_) out.push_back(entry.result);
    return out;
}

int DeliveryQueue::status() const {
    std::vector<DeliveryResult> all;
    // An entry not yet done counts as Failed, so asking early can give 14 even if every call so
    // far succeeded.
    for (const Entry& entry : entries_) all.push_back(entry.result.value_or(DeliveryResult::Failed));
    return runStatus(all);
}

}  // namespace host::calls
