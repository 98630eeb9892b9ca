// What the operator reads of each event of a call: a table of events and what is known of the
// call, and the sentence each makes.
#include "host/lines/itelex/itelex_sentences.h"

#include <gtest/gtest.h>

namespace host::itelex {
namespace {

using Kind = Call::Event::Kind;

// Facts of a call this station made: `answered` keeps its default, so the table expects "connected
// to" and no word on a next call. The default code is the one whose sentence names ITA2; only the
// `mtk2` row changes it.
CallFacts calling() {
    CallFacts f;
    f.farEnd = "127.0.0.1:134";
    f.answerback = "ZELTAR 1";
    return f;
}
// Starts from calling(), so far end and answerback stay the same in both directions. `answered`
// turns "connected to" into "call from"; `next` and `port` together add "waiting for the next call
// on port 4711", expected only after events that end the call.
CallFacts answering() {
    CallFacts f = calling();
    f.answered = true;
    f.next = CallFacts::Next::WaitOnPort;
    f.port = 4711;
    return f;
}

// The counts are picked for their grammar: 2 unsent gives "2 codes not sent", 1 gives "1 code not
// sent", and 30 and 1 do the same for seconds. An empty text has its own wording: a nameless
// Connected says so, an EndedByFarEnd without a reason drops the brackets. `held` serves twice:
// its unsent codes are told when the call ends, but not at WhoAreYou, where the call goes on.
TEST(ItelexSentences, EachEventSaysWhatHappenedAndWhatComesNext) {
    CallFacts mtk2 = calling();
    mtk2.code = FarCode::Mtk2;
    CallFacts dialled = answering();
    dialled.dialled = "12";
    CallFacts held = answering();
    held.unsent = 2;
    CallFacts oneHeld = calling();
    oneHeld.unsent = 1;
    CallFacts relayed = calling();
    relayed.answered = true;
    relayed.farEnd = "a caller through the centralex relay 192.0.2.1:49491";
    relayed.next = CallFacts::Next::WaitThroughRelay;
    const struct {
        Call::Event event;
        CallFacts facts;
        const char* says;
    } cases[] = {
        {{Kind::Connected, "i-Telex 99"}, calling(),
         "i-Telex: connected to 127.0.0.1:134 (i-Telex 99); ITA2: Cyrillic goes out in Latin letters"},
        {{Kind::Connected, ""}, mtk2,
         "i-Telex: connected to 127.0.0.1:134 (its software gave no name); the codes pass as they are (MTK-2)"},
        {{Kind::Connected, "X"}, dialled,
         "i-Telex: call from 127.0.0.1:134 (X), extension 12 dialled; ITA2: Cyrillic goes out in Latin letters"},
        {{Kind::TextCaller, {}}, answering(),
         "i-Telex: text call from 127.0.0.1:134 (no i-Telex packets: plain text both ways)"},
        {{Kind::Rejected, "the far station is busy (occ)"}, calling(),
         "i-Telex: 127.0.0.1:134 rejected the call: the far station is busy (occ)"},
        {{Kind::EndedByFarEnd, ""}, answering(),
         "i-Telex: 127.0.0.1:134 ended the call; waiting for the next call on port 4711"},
        {{Kind::EndedByFarEnd, "nc"}, held,
         "i-Telex: 127.0.0.1:134 ended the call (\"nc\"); 2 codes not sent; waiting for the next call on port 4711"},
        {{Kind::Malformed, "a bad packet"}, calling(), "i-Telex: malformed packet from 127.0.0.1:134: a bad packet; call rejected"},
        {{Kind::Lost, {}}, oneHeld, "i-Telex: connection to 127.0.0.1:134 lost; 1 code not sent"},
        {{Kind::Silent, {}, 30}, calling(), "i-Telex: nothing heard from 127.0.0.1:134 for 30 seconds; call ended"},
        {{Kind::Silent, {}, 1}, relayed,
         "i-Telex: nothing heard from a caller through the centralex relay 192.0.2.1:49491 for 1 second; call ended; "
         "waiting for the next call through the relay"},
        {{Kind::OnlyHeartbeats, {}, 3}, answering(),
         "i-Telex: 127.0.0.1:134 sent nothing but heartbeats for 3 seconds; call ended; waiting for the next call on port 4711"},
        {{Kind::Stalled, {}}, calling(), "i-Telex: 127.0.0.1:134 printed nothing while 1024 codes waited; call ended"},
        {{Kind::WhoAreYou, {}}, held, "i-Telex: 127.0.0.1:134 asked who we are; the answerback went out: ZELTAR 1"},
    };
    // The whole sentence must match, punctuation included. A mismatch doesn't stop the loop, so
    // one run shows every row that differs.
    for (const auto& c : cases) EXPECT_EQ(sentence(c.event, c.facts), c.says);
}

}  // namespace
}  // namespace host::itelex
