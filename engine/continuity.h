// The continuity_counter rule of a transport stream's PID (ISO/IEC 13818-1
// 2.4.3.3), in one place: whether a packet's payload goes on from the
// last one's, repeats it, or lies beyond a gap.
#ifndef QV_CONTINUITY_H
#define QV_CONTINUITY_H

#include <stdint.h>

// One PID's counter as its packets so far leave it.
struct Continuity {
    uint8_t cc;     // the counter of its last packet with payload
    bool known;     // false: the next packet with payload starts it anew
    bool repeated;  // that packet repeated its predecessor's counter
};

// What a packet's header says of its place in the PID.
struct CcPacket {
    uint8_t cc;               // continuity_counter
    uint8_t control;          // adaptation_field_control: 01 payload, 10 adaptation field, 11 both
    bool discontinuity;       // discontinuity_indicator
    bool transportError;      // transport_error_indicator
    bool adaptationTooLong;   // adaptation_field_length beyond the packet
};

enum {
    CC_GOES_ON,  // the PID's bytes go on: take the packet's payload, if it has one
    CC_REPEAT,   // a duplicate of the last packet: its bytes are already taken
    CC_BREAK,    // the bytes before and after it are not one stream: drop what
                 // is carried, then take the packet's payload, if it has one
};

// A PID that no packet has started yet.
constexpr Continuity CC_NEW = {0, false, false};

// The answer for packet, the next of the PID whose counter is *state, and
// *state as it leaves it. A packet whose header cannot be trusted (a
// transport error, an adaptation field too long) breaks, and the counter
// of the packet after it is taken as new. A packet without payload (10,
// and the reserved 00) leaves the counter where it is. A payload packet
// that repeats the counter once is a duplicate; a second repeat, a jump or
// a discontinuity_indicator breaks and restarts the count from its counter.
int ContinuityNext(Continuity *state, const CcPacket &packet);

#endif
