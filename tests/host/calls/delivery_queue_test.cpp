/*
 * Drives a DeliveryQueue through one or two jobs and checks which calls it makes, when it repeats
 * them and with which status it ends. A fixture ties the queue to a fake line and clock and
 * collects what the queue's callback hands out. Jobs are added first, then the line runs until the
 * queue is done or has made a given number of calls. The last test reads the retry setting from
 * its text form.
 */
#include <gtest/gtest.h>

#include "host/calls/delivery_queue.h"
#include "host/calls/send_retry.h"
#include "tests/host/calls/fake_far_end.h"

namespace host::calls {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::FarEnd;

// The number keeps the jobs apart: 11111 gives the telegram "t11111.txt". As no short name is set,
// the target reads "number 11111", which is what the tests find among the dials.
DeliveryJob jobTo(uint32_t number) {
    DeliveryJob job;
    job.telegram = "t" + std::to_string(number) + ".txt";
    job.destination = std::to_string(number);
    job.target.kind = DialTarget::Kind::Number;
    job.target.number = number;
    job.text = "TEXT\n";
    return job;
}

FarEnd busyOne() {
    FarEnd far;
    far.answer = FarEnd::Answer::Busy;
    return far;
}

// The order of the members matters: the line is built on the clock, the queue on both, and the
// queue's callback fills calls and reports. The queue is therefore built last and destroyed first.
// The callback holds this, so a Deliveries must stay where it was built.
struct Deliveries {
    FakeClock clock;
    FakeLine<DeliveryQueue> line;
    std::vector<CallRecord> calls;
    std::vector<DeliveryReport> reports;
    DeliveryQueue queue;

    Deliveries(std::vector<FarEnd> farEnds, SendRetry retry)
        : line(clock, std::move(farEnds)),
          queue(line, clock, retry, [this](const DeliveryJob&, const CallRecord& call, const DeliveryReport* report) {
              calls.push_back(call);
              // A call that will be tried again comes without a report, so there can be more calls
              // than reports.
              if (report) reports.push_back(*report);
          }) {
        line.attach(queue);
    }
    std::vector<std::string> dialled() const {
        std::vector<std::string> out;
        for (const auto& d : line.dialled) out.push_back(d.target);
        return out;
    }
};

TEST(DeliveryQueue, CallsABusyDestinationAgainAfterTheOthers) {
    // The fake's far ends answer the dials in turn: busy, delivered (the second destination), delivered.
    Deliveries run({busyOne(), FarEnd{}, FarEnd{}}, SendRetry{3, std::chrono::minutes(5)});
    run.queue.add(jobTo(11111));
    run.queue.add(jobTo(22222));
    run.line.run([&] { return run.queue.done(); });
    EXPECT_EQ(run.dialled(), (std::vector<std::string>{"number 11111", "number 22222", "number 11111"}));
    ASSERT_EQ(run.line.dialled.size(), 3u);
    EXPECT_GE(run.line.dialled[2].when - run.line.dialled[0].when, std::chrono::minutes(5));
    EXPECT_EQ(run.calls.size(), 3u);  // every call for the log, the busy one too
    // Three calls but two reports: first the one for 22222, then one for 11111 that joins the
    // steps of both its tries.
    ASSERT_EQ(run.reports.size(), 2u);
    const DeliveryReport& retried = run.reports[1];
    EXPECT_EQ(retried.telegram, "t11111.txt");
    EXPECT_EQ(retried.result, DeliveryResult::Delivered);
    EXPECT_EQ(retried.start, testing::UTC_START);  // from the first try
    EXPECT_EQ(retried.steps.front().what, "try 1: dialled number 11111");
    EXPECT_EQ(retried.steps.back().what, "try 2: ended the call");
    // The busy first try no longer counts once the second has delivered.
    EXPECT_EQ(run.queue.status(), 0);
}

TEST(DeliveryQueue, EndsWithTheStatusOfTheFirstNotDelivered) {
    const struct {
        const char* what;
        // A single far end answers all the dials of its case. With three retries, two jobs make 2
        // * (1 + 3) = 8 calls, each of them busy.
        std::vector<FarEnd> farEnds;
        SendRetry retry;
        std::size_t dials;
        // 10 is the status for busy. In the last case the second job's success does not hide it.
        int status;
    } cases[] = {
        {"busy every time: one call and three more", {busyOne()}, SendRetry{3, std::chrono::minutes(5)}, 2 * 4, 10},
        {"no retry wanted", {busyOne()}, SendRetry{0, std::chrono::minutes(5)}, 2, 10},
        {"the first busy, the second delivered", {busyOne(), FarEnd{}}, SendRetry{0, std::chrono::minutes(1)}, 2, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Deliveries run(c.farEnds, c.retry);
        run.queue.add(jobTo(11111));
        run.queue.add(jobTo(22222));
        run.line.run([&] { return run.queue.done(); });
        EXPECT_EQ(run.line.dialled.size(), c.dials);
        EXPECT_EQ(run.queue.status(), c.status);
    }
}

// A call that comes in while a retry waits is answered; the retry dials once it has ended.
TEST(DeliveryQueue, WaitsForAnIncomingCallToEnd) {
    Deliveries run({busyOne(), FarEnd{}}, SendRetry{1, std::chrono::minutes(5)});
    run.queue.add(jobTo(11111));
    // Stops after the busy first call, while the one retry is still waiting for its time.
    run.line.run([&] { return run.calls.size() == 1; });
    run.queue.lineBusyWithIncomingCall();
    EXPECT_FALSE(run.queue.deadline());  // nothing to do while the call is up
    // 20 minutes take the retry well past its pause of 5, so only the incoming call holds it back.
    run.clock.advanceTo(run.clock.now() + std::chrono::minutes(20));
    run.queue.tick();
    EXPECT_EQ(run.line.dialled.size(), 1u);
    EXPECT_FALSE(run.queue.calling());
    run.queue.lineFree();
    run.queue.tick();
    EXPECT_TRUE(run.queue.calling());
    run.line.run([&] { return run.queue.done(); });
    EXPECT_EQ(run.queue.status(), 0);
}

TEST(SendRetry, ReadsCountAndMinutes) {
    std::string error;
    const auto retry = parseSendRetry("4,10", error);
    ASSERT_TRUE(retry) << error;
    EXPECT_EQ(retry->count, 4);
    EXPECT_EQ(retry->pause, std::chrono::minutes(10));
    EXPECT_EQ(SendRetry{}.count, 3);
    EXPECT_EQ(SendRetry{}.pause, std::chrono::minutes(5));
    // Missing or extra parts, a sign, letters, a leading blank and numbers that are too large are
    // all refused; 1441 minutes is one more than a day.
    for (const char* bad : {"", "4", "4,", ",5", "-1,5", "4,5,6", "100,5", "4,1441", "a,b", " 4,5"}) {
        // Cleared so that the message of the case before cannot pass for this one.
        error.clear();
        EXPECT_FALSE(parseSendRetry(bad, error)) << bad;
        EXPECT_NE(error.find("COUNT,MINUTES"), std::string::npos) << bad;
    }
}

}  // namespace
}  // namespace host::calls
