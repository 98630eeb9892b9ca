#include "host/lines/itelex/itelex_centralex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host::itelex {
namespace {

using Kind = CentralexLink::Event::Kind;

struct Link {
    CentralexLink link{4711, 0x3039, CentralexLimits{.heartbeatEvery = 3, .dropAfter = 7, .confirmWithin = 5}};
    CentralexLink::Output out;
    Link() { link.start(out); }
    void give(const std::string& bytes) { link.received(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out); }
    std::vector<uint8_t> said() {
        std::vector<uint8_t> bytes(out.toRelay.begin(), out.toRelay.end());
        out.toRelay.clear();
        return bytes;
    }
    bool happened(Kind kind) const {
        for (const auto& e : out.events)
            if (e.kind == kind) return true;
        return false;
    }
};

TEST(ItelexCentralex, RegistersWaitsWithHeartbeatsAndTakesACall) {
    Link l;
    // Type 0x81, six bytes, low byte first: 4711 is 0x1267 and goes as 67 12 00 00, then 0x3039 as
    // 39 30.
    EXPECT_EQ(l.said(), (std::vector<uint8_t>{0x81, 0x06, 0x67, 0x12, 0x00, 0x00, 0x39, 0x30}));
    l.give(std::string{char(0x82), 0});
    EXPECT_TRUE(l.happened(Kind::Confirmed));
    EXPECT_EQ(l.link.state(), CentralexLink::State::Waiting);
    // heartbeatEvery is 3, so the third tick brings exactly one heartbeat, type 0 and length 0.
    for (int s = 0; s < 3; ++s) l.link.tick(l.out);
    EXPECT_EQ(l.said(), (std::vector<uint8_t>{0x00, 0x00}));
    // The relay's heartbeats keep the link; the call's first packets come in the same chunk.
    l.give(std::string{0, 0} + std::string{char(0x83), 0} + std::string{0x07, 2, 1, 0});
    EXPECT_TRUE(l.happened(Kind::Call));
    EXPECT_EQ(l.said(), (std::vector<uint8_t>{0x84, 0x00}));
    EXPECT_EQ(l.out.forCall, (std::string{0x07, 2, 1, 0}));
    EXPECT_FALSE(l.out.hangUp);
    // Twenty quiet seconds are far past dropAfter, 7.
    for (int s = 0; s < 20; ++s) l.link.tick(l.out);  // the call is the call's business now
    EXPECT_FALSE(l.out.hangUp);
}

TEST(ItelexCentralex, ASilentRelayARefusalAndAClosedLinkEndIt) {
    {
        Link l;
        l.give(std::string{char(0x82), 0});
        for (int s = 0; s < 7; ++s) l.link.tick(l.out);
        EXPECT_FALSE(l.out.hangUp);
        l.link.tick(l.out);
        EXPECT_TRUE(l.happened(Kind::Silent));
        EXPECT_TRUE(l.out.hangUp);
    }
    // The relay refuses the station's number and PIN: its error packet or a reject, "na"
    // being a wrong PIN or a number it does not have (not an extension, as in a call).
    for (const std::string& refusal : {std::string{char(0xFF), 2, 'n', 'a'}, std::string{0x04, 3, 'n', 'a', 0}}) {
        Link l;
        l.give(refusal);
        ASSERT_TRUE(l.happened(Kind::Refused));
        EXPECT_EQ(l.out.events.back().detail, "wrong PIN or number not registered (na)");
        EXPECT_TRUE(l.out.hangUp);
    }
    {
        Link l;
        l.link.connectionClosed(l.out);
        EXPECT_TRUE(l.happened(Kind::Closed));
    }
}

// A relay that keeps talking without getting anywhere holds the link only so long: before its
// confirm, heartbeats or a packet dripped a byte a second end it at the confirm's deadline;
// after it, bytes that never make a whole packet are no sign of life.
TEST(ItelexCentralex, ADrippingRelayEndsTheLinkAtItsDeadline) {
    const struct {
        const char* what;
        bool confirmed;
        std::string drip;  // one byte of it each second, over and over
        int endsAfter;     // seconds
        Kind kind;
    } cases[] = {
        {"heartbeats without a confirm", false, std::string{0, 0}, 6, Kind::Unconfirmed},
        {"a confirm that never ends", false, std::string{char(0x82), char(200)} + std::string(60, 'x'), 6,
         Kind::Unconfirmed},
        {"a packet that never ends, after the confirm", true, std::string{0x07, char(255)} + std::string(60, 'x'), 8,
         Kind::Silent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Link l;
        if (c.confirmed) l.give(std::string{char(0x82), 0});
        for (int s = 0; s < c.endsAfter; ++s) {
            EXPECT_FALSE(l.out.hangUp) << "after " << s << " s";
            l.give(std::string(1, c.drip[std::size_t(s) % c.drip.size()]));
            l.link.tick(l.out);
        }
        EXPECT_TRUE(l.happened(c.kind));
        EXPECT_TRUE(l.out.hangUp);
    }
}

}  // namespace
}  // namespace host::itelex
