// The continuity_counter rule of ISO/IEC 13818-1 2.4.3.3, packet by packet:
// each row is a PID's packets from its first one, with the answer expected
// for each and the counter the last one leaves.
#include "engine/continuity.h"

#include <gtest/gtest.h>

namespace {

// The values are the two bits of adaptation_field_control, so BOTH is PAYLOAD | ADAPTATION. They
// reach CcPacket unchanged and must keep these numbers.
enum { PAYLOAD = 1, ADAPTATION = 2, BOTH = 3, RESERVED = 0 };
// Separate bits, so a row can combine them in Pkt::flags; the test loop turns each one into its
// own bool.
enum { DISC = 1, TEI = 2, TOO_LONG = 4 };  // what else a packet's header says

// One packet and the answer due after all the packets before it in the row; flags 0 means a plain
// header.
struct Pkt {
    uint8_t cc;
    uint8_t control;
    int flags;
    int answer;
};

// count must match the packets written out and be at most 6. Unused entries are zero-filled, and a
// larger count would feed them in as RESERVED packets with counter 0.
struct Case {
    const char *name;
    Pkt packets[6];
    int count;
    // Ignored when known is false, so the 0 in such a row is only a filler.
    uint8_t lastCc;  // the counter left, when known
    bool known;
};

// Rows tell two kinds of break apart by the packet that follows. After a jump the new counter is
// kept: 5, 7 breaks, then 8 goes on. After a transport error no counter is kept: 5, a damaged 6,
// then 11 goes on although it follows neither.
const Case CASES[] = {
    {"the first packet starts the PID", {{5, PAYLOAD, 0, CC_GOES_ON}}, 1, 5, true},
    {"a discontinuity on the first packet breaks nothing",
     {{9, PAYLOAD, DISC, CC_GOES_ON}, {10, PAYLOAD, 0, CC_GOES_ON}}, 2, 10, true},
    {"counters in order, adaptation field and payload too",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {6, BOTH, 0, CC_GOES_ON}, {7, PAYLOAD, 0, CC_GOES_ON}}, 3, 7, true},
    {"15 wraps to 0",
     {{14, PAYLOAD, 0, CC_GOES_ON}, {15, PAYLOAD, 0, CC_GOES_ON}, {0, PAYLOAD, 0, CC_GOES_ON}}, 3, 0,
     true},
    {"a repeated packet is a duplicate once",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {5, PAYLOAD, 0, CC_REPEAT}, {6, PAYLOAD, 0, CC_GOES_ON}}, 3, 6,
     true},
    {"a second repeat breaks, and counts on from there",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {5, PAYLOAD, 0, CC_REPEAT}, {5, PAYLOAD, 0, CC_BREAK},
      {5, PAYLOAD, 0, CC_REPEAT}, {6, PAYLOAD, 0, CC_GOES_ON}}, 5, 6, true},
    {"a jump breaks and restarts the count",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {7, PAYLOAD, 0, CC_BREAK}, {8, PAYLOAD, 0, CC_GOES_ON}}, 3, 8, true},
    {"a counter that goes back breaks",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {4, PAYLOAD, 0, CC_BREAK}}, 2, 4, true},
    {"a discontinuity indicator takes any counter, and breaks",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {12, BOTH, DISC, CC_BREAK}, {13, PAYLOAD, 0, CC_GOES_ON}}, 3, 13,
     true},
    {"a discontinuity indicator on the next counter still breaks",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {6, BOTH, DISC, CC_BREAK}}, 2, 6, true},
    {"a discontinuity indicator on a repeat is no duplicate",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {5, BOTH, DISC, CC_BREAK}, {6, PAYLOAD, 0, CC_GOES_ON}}, 3, 6, true},
    {"adaptation-only packets leave the counter",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {5, ADAPTATION, 0, CC_GOES_ON}, {9, ADAPTATION, 0, CC_GOES_ON},
      {6, PAYLOAD, 0, CC_GOES_ON}}, 4, 6, true},
    {"reserved adaptation_field_control 00 leaves the counter",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {3, RESERVED, 0, CC_GOES_ON}, {6, PAYLOAD, 0, CC_GOES_ON}}, 3, 6,
     true},
    {"an adaptation-only discontinuity breaks; the next counter is new",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {5, ADAPTATION, DISC, CC_BREAK}, {2, PAYLOAD, 0, CC_GOES_ON},
      {3, PAYLOAD, 0, CC_GOES_ON}}, 4, 3, true},
    {"a transport error breaks; the next counter is new",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {6, PAYLOAD, TEI, CC_BREAK}, {11, PAYLOAD, 0, CC_GOES_ON}}, 3, 11,
     true},
    {"a transport error on a PID's first packet starts nothing",
     {{6, PAYLOAD, TEI, CC_BREAK}}, 1, 0, false},
    {"an adaptation field too long breaks; the next counter is new",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {6, BOTH, TOO_LONG, CC_BREAK}, {0, PAYLOAD, 0, CC_GOES_ON},
      {1, PAYLOAD, 0, CC_GOES_ON}}, 4, 1, true},
    {"after a transport error a repeat of the counter before is no duplicate",
     {{5, PAYLOAD, 0, CC_GOES_ON}, {5, PAYLOAD, TEI, CC_BREAK}, {5, PAYLOAD, 0, CC_GOES_ON},
      {5, PAYLOAD, 0, CC_REPEAT}}, 4, 5, true},
};

TEST(Continuity, AnswersEachPacketOfAPid)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so no counter carries over from the row before; within a row it
        // must live across all packets.
        Continuity state = CC_NEW;
        for (int i = 0; i < c.count; i++) {
            const Pkt &k = c.packets[i];
            // Filled by position: the last three are all bools, so a swapped pair would still
            // compile.
            CcPacket packet = {k.cc, k.control, (k.flags & DISC) != 0, (k.flags & TEI) != 0,
                               (k.flags & TOO_LONG) != 0};
            // Call this exactly once per packet, in order, since it updates state. EXPECT lets the
            // row run on after a wrong answer, so later mismatches may only follow from the first.
            EXPECT_EQ(ContinuityNext(&state, packet), k.answer) << "packet " << i;
        }
        EXPECT_EQ(state.known, c.known);
        // Without a known counter, state.cc has no expected value.
        if (c.known) {
            EXPECT_EQ(state.cc, c.lastCc);
        }
    }
}

}  // namespace
