#include "engine/continuity.h"

int ContinuityNext(Continuity *state, const CcPacket &packet)
{
    if (packet.transportError || packet.adaptationTooLong) {
        state->known = false;  // its counter is no more trusted than the rest of it
        return CC_BREAK;
    }
    if (!(packet.control & 1)) {
        // No payload: the counter stays, but a discontinuity announced here
        // is one all the same.
        if (!packet.discontinuity)
            return CC_GOES_ON;
        state->known = false;
        return CC_BREAK;
    }
    int answer = CC_GOES_ON;
    if (state->known) {
        if (packet.cc == state->cc && !state->repeated && !packet.discontinuity) {
            state->repeated = true;
            return CC_REPEAT;
        }
        if (packet.discontinuity || packet.cc != ((state->cc + 1) & 0x0F))
            answer = CC_BREAK;
    }
    state->cc = packet.cc;
    state->known = true;
    state->repeated = false;
    return answer;
}
