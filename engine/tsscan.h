// The transport-stream walker (ISO/IEC 13818-1 2.4.3): follows 188- or
// 192-byte packets, tells the video PIDs from the PES stream ids and the
// PMTs, and hands the payload of their PES packets to the header assembler,
// so a header cut by a packet header is still found. Headers, adaptation
// fields, PES headers, prefixes and other PIDs are never scanned.
#ifndef QV_TSSCAN_H
#define QV_TSSCAN_H

#include "engine/assemble.h"
#include "engine/continuity.h"
#include "engine/pes.h"
#include "engine/sink.h"

#include <stdint.h>

constexpr int TS_VIDEO_PIDS = 16;   // video PIDs followed at once; any more are left alone
constexpr uint32_t TS_PIDS = 8192;
constexpr uint32_t PSI_SECTION_MAX = 1024;  // ISO/IEC 13818-1 2.4.4.11
constexpr uint32_t NO_FAST_KEY = 0xFFFFFFFFu;

// One video PID's place in its PES packets.
struct TsVideo {
    uint16_t pid;
    Continuity counter;
    uint8_t state;
    bool bounded;
    uint32_t remain;    // video bytes left in a bounded PES packet
    // Bytes 1..3 of a packet that plainly goes on with this PID's video (no
    // adaptation field, no new PES, the next counter), as one number;
    // NO_FAST_KEY while the next packet needs the whole walk.
    uint32_t fastKey;
    uint32_t headLen;   // PES header bytes gathered so far
    uint8_t head[PES_HEADER_MAX];
    uint64_t headPos[PES_HEADER_MAX];  // file position of each, for the picture layer
    VideoTail tail;
};

struct TsWalker {
    uint32_t pitch;
    uint32_t prefix;    // bytes before each sync byte (4 in 192-byte packets)
    uint64_t nextSync;  // file position of the next packet's sync byte
    bool lost;
    uint64_t lostAt;
    bool scrambled;
    uint32_t scrambledPid;
    WalkEnv *env;
    int videos;
    TsVideo video[TS_VIDEO_PIDS];
    uint8_t pidFlags[TS_PIDS];
    uint8_t pidVideo[TS_PIDS];  // 1 + index into video, 0 for none
    uint32_t emitPid;           // PID of the payload being assembled
    bool sectionOpen;           // a PSI section is being gathered on sectionPid
    uint16_t sectionPid;
    uint32_t sectionLen;
    uint8_t section[PSI_SECTION_MAX + 3];
};

// A walker whose first sync byte is at file offset sync.
void TsWalkerInit(TsWalker &walker, WalkEnv &env, int kind, uint32_t sync);

// Walks buf[0..n), the file's bytes from offset on; atEnd when the file ends
// at offset + n. *used is how far the walk got; the bytes from there on
// (fewer than three packets, none when atEnd) must lead the next buffer,
// whose offset is then offset + *used. A WALK_ result.
int TsWalkBuffer(TsWalker &walker, const uint8_t *buf, uint32_t n, uint64_t offset, bool atEnd,
                 uint32_t *used);

// What TsWalkBuffer will leave of a full buffer of n bytes at offset when
// every packet in it lines up; 0 while sync is lost.
uint32_t TsCarryAhead(const TsWalker &walker, uint32_t n, uint64_t offset);

#endif
