// The resident receiver in a headless machine: installation and its exit codes, codes from the
// line decoded into the ring, the overflow rule and the echo handshake fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linerecv/lineblock.h"
#include "linerecv/linerecv.h"
#include "tests/linerecv/scenario.h"

using linerecv::LineBlock;
using namespace scenario;

namespace {

// Runs the receiver in a headless machine and reads its results straight from machine memory. A
// test calls install(), feeds codes with receive(), then inspects the block that the program
// published through an interrupt vector. Since block() follows that vector, it and ringText() need
// an installed receiver.
class Receiver : public ::testing::Test {
protected:
    // The config is built from dir before pc exists, which works only because dir is declared
    // ahead of pc and config() is static.
    explicit Receiver(bool serialAdapter = true) : pc(config(dir, serialAdapter)) {
        pc.addProgram("linerecv", linerecv::makeProgram);
    }
    static machine::Config config(const TempDir& d, bool serialAdapter) {
        machine::Config c = configWithDrive(d);
        c.serialAdapter = serialAdapter;
        return c;
    }

    // A failed ASSERT here leaves only this helper; the calling test still runs on.
    void install() {
        machine::RunResult r = pc.run("linerecv");
        ASSERT_TRUE(r.resident);
        ASSERT_EQ(r.exitCode, 0);
    }
    // The vector holds the address of data, not of a handler. The reference points into the
    // machine's memory, so a test that keeps it sees later changes and can set fields as a
    // transmitter would.
    LineBlock& block() {
        platform::FarPtr at = vector(pc, linerecv::LINE_BLOCK_VECTOR);
        EXPECT_FALSE(at.isNull());
        return *pc.memory().at<LineBlock>(at);
    }
    // Codes from the far end, then time enough for the last one to be handled.
    void receive(const std::vector<uint8_t>& codes, uint64_t spacing = 2 * MS) {
        // scheduleCodes returns the time one spacing after the last code. With three codes at the
        // default spacing they arrive 1, 3 and 5 ms from now, end is 7 ms, and the machine idles
        // until 8 ms.
        uint64_t end = scheduleCodes(pc, pc.edge().nowNs() + MS, codes, spacing);
        pc.idleUntil(end + MS);
    }
    std::string ringText() {
        LineBlock& b = block();
        std::string text;
        // Walks from readIndex to writeIndex without moving either, so repeated calls see the same
        // characters. Equal indices mean an empty ring, and the mask wraps 32767 to 0.
        for (uint16_t i = b.readIndex; i != b.writeIndex; i = (i + 1) & linerecv::RING_MASK) text += char(b.ring[i]);
        return text;
    }

    // Must stay ahead of pc: it is built first and removed last, so the folder outlives the
    // machine that uses it as drive C.
    TempDir dir;
    machine::Machine pc;
};

TEST_F(Receiver, InstallsProgramsTheAdapterAndPublishesAnEmptyBlock) {
    std::size_t writesBefore = pc.portWrites().size();
    platform::FarPtr oldLineVector = vector(pc, 0x0B);
    install();

    LineBlock& b = block();
    EXPECT_EQ(b.portBase, 0x3F8);
    EXPECT_EQ(b.readIndex, 0);
    EXPECT_EQ(b.writeIndex, 0);
    EXPECT_EQ(b.sendReady, 0);
    EXPECT_EQ(b.echoPending, 0);
    EXPECT_EQ(b.holdTicks, 0);
    EXPECT_FALSE(vector(pc, 0x0B) == oldLineVector);

    // The program's own writes, in order (timer-interrupt acknowledgements left out).
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (std::size_t i = writesBefore; i < pc.portWrites().size(); ++i)
        if (pc.portWrites()[i].port != 0x20) writes.emplace_back(pc.portWrites()[i].port, pc.portWrites()[i].value);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].first, 0x21);
    EXPECT_EQ(writes[0].second & 0x08, 0) << "IRQ 3 unmasked";
    // Only bit 3 of the mask write is checked; with it dropped, the remaining writes can be
    // compared exactly, in order and number, including the repeated 01h.
    writes.erase(writes.begin());
    const std::vector<std::pair<uint16_t, uint8_t>> adapter = {
        {0x3FB, 0x36}, {0x3F8, 0x00}, {0x3F8, 0x0C}, {0x3FB, 0x76}, {0x3F9, 0x00}, {0x3F9, 0x0C},
        {0x3FD, 0x01}, {0x3FD, 0x01}, {0x3FD, 0x40}, {0x3FD, 0xC2}, {0x3FD, 0x05}, {0x278, 0x01}};
    EXPECT_EQ(writes, adapter);
    EXPECT_DOUBLE_EQ(pc.serial().baud(), 50.0);
}

TEST_F(Receiver, CodesLandDecodedInTheRing) {
    install();
    // Т Е С Т, figure shift, 1 2 3, Ч, Cyrillic shift, А, then Enter's CR and LF.
    receive({16, 1, 5, 16, 4, 27, 23, 19, 1, 10, 0, 3, 8, 2});
    // Fourteen codes give twelve characters, as the shifts 27 and 0 store nothing. Code 1 appears
    // as 85h before the figure shift and as "1" after it.
    EXPECT_EQ(ringText(), "\x92\x85\x91\x92 123\x97\x80\r\r");
    // lastReceived keeps the raw line code, not the decoded character.
    EXPECT_EQ(block().lastReceived, 2);
}

TEST_F(Receiver, FullRingDropsTheOldestCharacter) {
    install();
    // Letters Е А С in turn, so every position says which character it holds.
    const uint8_t cycle[3] = {1, 3, 5};
    const uint8_t letter[3] = {0x85, 0x80, 0x91};
    std::vector<uint8_t> codes;
    // One slot stays unused so that full differs from empty: 32767 characters fill the ring with
    // writeIndex still short of readIndex.
    for (int i = 0; i < 32767; ++i) codes.push_back(cycle[i % 3]);
    receive(codes, MS);
    EXPECT_EQ(block().readIndex, 0);
    EXPECT_EQ(block().writeIndex, 32767);

    // 32767 % 3 is 1, so this sends code 3 (80h). It goes into slot 32767, writeIndex wraps to 0
    // and meets readIndex, which moves on to 1 and gives up the character in slot 0.
    receive({cycle[32767 % 3]});
    LineBlock& b = block();
    EXPECT_EQ(b.writeIndex, 0);
    EXPECT_EQ(b.readIndex, 1);
    EXPECT_EQ(b.ring[32767], letter[32767 % 3]) << "the newest went into the last slot";
    std::string text = ringText();
    ASSERT_EQ(text.size(), 32767u);
    EXPECT_EQ(uint8_t(text.front()), letter[1]) << "the second character is now the oldest";
    EXPECT_EQ(uint8_t(text.back()), letter[32767 % 3]);
}

TEST_F(Receiver, EchoHandshakeRules) {
    install();
    struct Case {
        const char* what;
        uint8_t lastSent, echoPending, sendReady, holdTicks;  // as a transmitter left them
        uint8_t code;                                          // what comes from the line
        uint8_t wantSendReady, wantHoldTicks;
        std::string wantStored;
    };
    // An awaited echo sets sendReady and leaves holdTicks alone; other codes clear sendReady and
    // set holdTicks to 10. Whether a character is stored depends only on the code being a shift or
    // not.
    const Case cases[] = {
        {"the awaited echo releases the sender", 16, 1, 0, 17, 16, 1, 17, "\x92"},
        {"a foreign code holds the sender", 16, 1, 0, 17, 3, 0, 10, "\x80"},
        {"lastSent without a pending echo is foreign", 16, 0, 1, 0, 16, 0, 10, "\x92"},
        {"an awaited shift echo releases, stores nothing", 27, 1, 0, 20, 27, 1, 20, ""},
        {"a foreign shift holds, stores nothing", 16, 0, 1, 0, 0, 0, 10, ""},
        {"a shift equal to lastSent without pending echo holds", 31, 0, 1, 0, 31, 0, 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Code 0 passes through the handshake as well, so it has to come before the fields are
        // set. Without it, the 27 of one case would leave later cases in the figure register.
        receive({0});  // back to the Cyrillic register
        LineBlock& b = block();
        // Empties the ring without resetting it, so ringText() shows this case's character alone.
        b.readIndex = b.writeIndex;
        b.lastSent = c.lastSent;
        b.echoPending = c.echoPending;
        b.sendReady = c.sendReady;
        b.holdTicks = c.holdTicks;
        receive({c.code});
        EXPECT_EQ(b.lastReceived, c.code);
        EXPECT_EQ(b.echoPending, 0);
        EXPECT_EQ(b.sendReady, c.wantSendReady);
        EXPECT_EQ(b.holdTicks, c.wantHoldTicks);
        EXPECT_EQ(ringText(), c.wantStored);
    }
}

TEST_F(Receiver, CharacterWaitingBeforeInstallationIsDiscarded) {
    pc.edge().receive(3);
    install();
    // Installation reads the waiting code into lastReceived but puts nothing in the ring, so only
    // the later 5 shows up as 91h.
    EXPECT_EQ(block().lastReceived, 3);
    receive({5});
    EXPECT_EQ(ringText(), "\x91");
}

TEST_F(Receiver, SecondStartEndsWithTwoAndTheFirstKeepsReceiving) {
    install();
    receive({16, 1});
    platform::FarPtr blockAt = vector(pc, linerecv::LINE_BLOCK_VECTOR);
    platform::FarPtr lineVector = vector(pc, 0x0B);
    std::size_t writesBefore = pc.portWrites().size();

    machine::RunResult second = pc.run("linerecv");
    EXPECT_FALSE(second.resident);
    EXPECT_EQ(second.exitCode, 2);
    EXPECT_TRUE(vector(pc, linerecv::LINE_BLOCK_VECTOR) == blockAt);
    EXPECT_TRUE(vector(pc, 0x0B) == lineVector);
    for (std::size_t i = writesBefore; i < pc.portWrites().size(); ++i)
        EXPECT_EQ(pc.portWrites()[i].port, 0x20) << "only interrupt acknowledgements";

    receive({5, 16});
    // Two characters from before the second start and two from after it stand in one ring, so the
    // first copy's block and indices were left intact.
    EXPECT_EQ(ringText(), "\x92\x85\x91\x92");
}

TEST_F(Receiver, ConsumerTakesCharactersInOrder) {
    install();
    receive({3, 25});
    LineBlock& b = block();
    EXPECT_EQ(linerecv::takeCharacter(pc.cpu(), b), 0x80);
    EXPECT_EQ(linerecv::takeCharacter(pc.cpu(), b), 0x81);
    // An empty ring gives nullopt and leaves readIndex at 2.
    EXPECT_EQ(linerecv::takeCharacter(pc.cpu(), b), std::nullopt);
    EXPECT_EQ(b.readIndex, 2);
    EXPECT_TRUE(pc.cpu().interruptsEnabled());
}

class ReceiverWithoutAdapter : public Receiver {
protected:
    ReceiverWithoutAdapter() : Receiver(false) {}
};

// The missing adapter decides the exit code: 1, not the 2 of a second start, although the vector
// is occupied. The foreign pointer must survive unchanged.
TEST_F(ReceiverWithoutAdapter, EndsWithOneEvenWhenVectorSixtyIsTaken) {
    const platform::FarPtr taken(0x1234, 0x0010);
    pc.memory().writeFar(platform::vectorSlot(linerecv::LINE_BLOCK_VECTOR), taken);
    platform::FarPtr lineVector = vector(pc, 0x0B);
    std::size_t writesBefore = pc.portWrites().size();

    machine::RunResult r = pc.run("linerecv");
    EXPECT_FALSE(r.resident);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(vector(pc, linerecv::LINE_BLOCK_VECTOR) == taken);
    EXPECT_TRUE(vector(pc, 0x0B) == lineVector);
    for (std::size_t i = writesBefore; i < pc.portWrites().size(); ++i) EXPECT_EQ(pc.portWrites()[i].port, 0x20);
}

TEST_F(ReceiverWithoutAdapter, EndsWithOneWithTheVectorFree) {
    machine::RunResult r = pc.run("linerecv");
    EXPECT_EQ(r.exitCode, 1);
    // A failed start publishes no block, so the vector stays null.
    EXPECT_TRUE(vector(pc, linerecv::LINE_BLOCK_VECTOR).isNull());
}

}  // namespace
