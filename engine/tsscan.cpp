#include "engine/tsscan.h"

#include "engine/continuity.h"
#include "engine/pes.h"

#include <string.h>

constexpr uint8_t SYNC_BYTE = 0x47;
constexpr uint32_t TS_PACKET = 188;
constexpr uint32_t TABLE_PID_LAST = 0x001F;  // PAT, CAT, NIT, SDT, EIT, ...
constexpr uint32_t NULL_PID = 0x1FFF;
constexpr uint8_t VIDEO_FIRST = 0xE0, VIDEO_LAST = 0xEF;

enum {
    PID_PMT = 1,       // named by the PAT
    PID_EXCLUDED = 2,  // a PMT declares it as something other than MPEG-1/2 video
    PID_OTHER = 4,     // its PES packets carry another stream id
    PID_DECLARED = 8,  // a PMT declares it as MPEG-1/2 video
};

enum { TV_WAIT, TV_HEAD, TV_VIDEO, TV_DONE };

void TsWalkerInit(TsWalker &walker, WalkEnv &env, int kind, uint32_t sync)
{
    memset(&walker, 0, sizeof walker);
    walker.pitch = TsPitch(kind);
    walker.prefix = walker.pitch - TS_PACKET;
    walker.nextSync = sync;
    walker.env = &env;
}

// The PID's bytes on both sides of a gap are not one stream: drop what is
// carried and wait for the next PES packet.
static void Break(const TsWalker &walker, TsVideo &video)
{
    const VideoHook *hook = walker.env->video;
    if (hook && hook->gap)
        hook->gap(hook->ctx, video.pid);
    AssemblyBreak(video.tail, UINT64_MAX);  // only trusted packets' bytes were taken
    video.tail.len = 0;
    video.state = TV_WAIT;
    video.fastKey = NO_FAST_KEY;
}

// Payload bytes of a packet without adaptation field.
constexpr uint32_t PLAIN_PAYLOAD = TS_PACKET - 4;

// The four header bytes as one word, in the machine's order.
static uint32_t HeaderWord(const uint8_t *p)
{
    uint32_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// Where the continuity counter (the low half of byte 3) lies in a header word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int CC_SHIFT = 0;
#else
constexpr int CC_SHIFT = 24;
#endif

// The key of the packet after the one whose header word is key: the counter goes on.
static uint32_t NextFastKey(uint32_t key)
{
    uint32_t cc = (key >> CC_SHIFT) + 1;
    return (key & ~(0x0Fu << CC_SHIFT)) | (cc & 0x0F) << CC_SHIFT;
}

static void RefreshFastKey(TsVideo &video)
{
    bool plain = video.state == TV_VIDEO && video.counter.known &&
                 (!video.bounded || video.remain >= PLAIN_PAYLOAD);
    const uint8_t head[4] = {SYNC_BYTE, (uint8_t)(video.pid >> 8), (uint8_t)video.pid,
                             (uint8_t)(0x10 | ((video.counter.cc + 1u) & 0x0F))};
    video.fastKey = plain ? HeaderWord(head) : NO_FAST_KEY;
}

static void LoseSync(TsWalker &walker, uint64_t at)
{
    walker.lost = true;
    walker.lostAt = at;
    walker.sectionOpen = false;
    for (int k = 0; k < walker.videos; k++) {
        Break(walker, walker.video[k]);
        walker.video[k].counter.known = false;
    }
}

// The file offset of the packet whose sync byte is at pos.
static uint64_t PacketStart(const TsWalker &walker, uint64_t pos)
{
    return pos >= walker.prefix ? pos - walker.prefix : 0;
}

static void NoteScrambled(TsWalker &walker, uint32_t pid)
{
    if (!walker.scrambled) {
        walker.scrambled = true;
        walker.scrambledPid = pid;
    }
}

// CRC_32 of ISO/IEC 13818-1 Annex A; a whole section with its CRC gives 0.
struct CrcTable {
    uint32_t t[256];
    constexpr CrcTable() : t()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t crc = i << 24;
            for (int b = 0; b < 8; b++)
                crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            t[i] = crc;
        }
    }
};
static constexpr CrcTable CRC_TABLE;

static uint32_t SectionCrc(const uint8_t *p, uint32_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; i++)
        crc = crc << 8 ^ CRC_TABLE.t[(crc >> 24) ^ p[i]];
    return crc;
}

static uint32_t Pid13(const uint8_t *p)
{
    return (uint32_t)(p[0] & 0x1F) << 8 | p[1];
}

// Whether the section is one taken before on its PID; the repeats of a
// table are most of a stream's table packets.
static bool TakenBefore(const TsWalker &walker, uint32_t pid, const uint8_t *s, uint32_t len)
{
    for (const TsTableMemo &memo : walker.memo)
        if (memo.len == len && memo.pid == pid && memcmp(memo.bytes, s, len) == 0)
            return true;
    return false;
}

static void Remember(TsWalker &walker, uint32_t pid, const uint8_t *s, uint32_t len)
{
    TsTableMemo &memo = walker.memo[walker.memoNext];
    walker.memoNext = (walker.memoNext + 1) % TS_TABLE_MEMOS;
    memo.pid = (uint16_t)pid;
    memo.len = (uint16_t)len;
    memcpy(memo.bytes, s, len);
}

// A complete PAT or PMT section (ISO/IEC 13818-1 2.4.4.3, 2.4.4.8).
static void OnSection(TsWalker &walker, uint32_t pid, const uint8_t *s, uint32_t len)
{
    if (TakenBefore(walker, pid, s, len))
        return;
    if (len < 12 || (s[1] & 0x80) == 0 || (s[5] & 1) == 0 || SectionCrc(s, len) != 0)
        return;
    Remember(walker, pid, s, len);
    uint32_t end = len - 4;  // the CRC
    if (pid == 0 && s[0] == 0x00) {
        for (uint32_t k = 8; k + 4 <= end; k += 4) {
            uint32_t program = (uint32_t)s[k] << 8 | s[k + 1], pmt = Pid13(s + k + 2);
            if (program == 0 || pmt <= TABLE_PID_LAST || pmt == NULL_PID)
                continue;
            walker.pidFlags[pmt] |= PID_PMT;
            if (walker.pidVideo[pmt])
                Break(walker, walker.video[walker.pidVideo[pmt] - 1]);
        }
    } else if (pid != 0 && s[0] == 0x02) {
        uint32_t k = 12 + ((uint32_t)(s[10] & 0x0F) << 8 | s[11]);
        while (k + 5 <= end) {
            uint32_t type = s[k], es = Pid13(s + k + 1);
            if (type == 0x01 || type == 0x02) {
                walker.pidFlags[es] |= PID_DECLARED;
            } else {
                walker.pidFlags[es] |= PID_EXCLUDED;
                if (walker.pidVideo[es])
                    Break(walker, walker.video[walker.pidVideo[es] - 1]);
            }
            k += 5 + ((uint32_t)(s[k + 3] & 0x0F) << 8 | s[k + 4]);
        }
    }
}

// Adds bytes to the open section; returns how many belong to it.
static uint32_t GatherSection(TsWalker &walker, const uint8_t *p, uint32_t len)
{
    uint32_t took = 0;
    for (;;) {
        uint32_t total = 3;
        if (walker.sectionLen >= 3)
            total += (uint32_t)(walker.section[1] & 0x0F) << 8 | walker.section[2];
        if (total > sizeof walker.section) {
            walker.sectionOpen = false;
            return len;
        }
        if (walker.sectionLen == total) {
            walker.sectionOpen = false;
            OnSection(walker, walker.sectionPid, walker.section, total);
            return took;
        }
        if (took == len)
            return took;
        uint32_t k = total - walker.sectionLen < len - took ? total - walker.sectionLen : len - took;
        memcpy(walker.section + walker.sectionLen, p + took, k);
        walker.sectionLen += k;
        took += k;
    }
}

// The payload of a PAT or PMT packet: the end of a section begun earlier,
// then the sections that begin here (ISO/IEC 13818-1 2.4.4.2).
static void FeedSection(TsWalker &walker, uint32_t pid, bool unitStart, const uint8_t *p,
                        uint32_t len)
{
    bool open = walker.sectionOpen && walker.sectionPid == pid;
    if (!unitStart) {
        if (open)
            GatherSection(walker, p, len);
        return;
    }
    if (len == 0)
        return;
    uint32_t pointer = p[0];
    if (open)
        GatherSection(walker, p + 1, pointer < len - 1 ? pointer : len - 1);
    for (uint32_t k = 1 + pointer; k < len && p[k] != 0xFF;) {
        walker.sectionOpen = true;
        walker.sectionPid = (uint16_t)pid;
        walker.sectionLen = 0;
        k += GatherSection(walker, p + k, len - k);
        if (walker.sectionOpen)
            break;  // goes on in the next packet
    }
}

// 00 00 01 and a video stream id.
static bool IsVideoPesStart(const uint8_t *p)
{
    return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01 && p[3] >= VIDEO_FIRST &&
           p[3] <= VIDEO_LAST;
}

// Gathers the PES header at the front of a video PID's payload; returns
// how many of the len bytes at p belong to it. The header may be cut by
// packets of the PID.
static uint32_t GatherPesHeader(TsVideo &video, const uint8_t *p, uint32_t len, uint64_t base)
{
    uint32_t k = 0;
    for (;;) {
        if (video.headLen >= 6) {
            uint32_t field = (uint32_t)video.head[4] << 8 | video.head[5], head = 0;
            int r = ParsePesHeader(video.head, video.headLen, field, true, &head);
            if (r == ITEM_BAD || !IsVideoPesStart(video.head)) {
                video.state = TV_WAIT;
                return len;
            }
            if (r == ITEM_OK) {
                video.state = TV_VIDEO;
                video.bounded = field != 0;
                video.remain = video.bounded ? 6 + field - head : 0;
                if (video.bounded && video.remain == 0)
                    video.state = TV_DONE;
                return k;
            }
        }
        if (k == len)
            return k;
        if (video.headLen == PES_HEADER_MAX) {
            video.state = TV_WAIT;
            return len;
        }
        video.headPos[video.headLen] = base + k;
        video.head[video.headLen++] = p[k++];
    }
}

static int EmitHeader(void *ctx, const uint8_t *site, const uint64_t *pos, uint32_t n)
{
    TsWalker &walker = *(TsWalker *)ctx;
    const ScanSink &sink = *walker.env->sink;
    HeaderSite found = {pos[0], walker.emitPid, site + 4, pos + 4,
                        sink.extensions ? site : nullptr, sink.extensions ? pos : nullptr,
                        sink.extensions ? n : 0};
    return sink.header(sink.ctx, found) ? EMIT_OK : WALK_STOPPED;
}

// The video PID a packet with a PES start makes known; -1 when it is not one.
static int NewVideoPid(TsWalker &walker, uint32_t pid, const uint8_t *payload, uint32_t len)
{
    if (len < 4 || payload[0] != 0x00 || payload[1] != 0x00 || payload[2] != 0x01)
        return -1;
    if (!IsVideoPesStart(payload)) {
        walker.pidFlags[pid] |= PID_OTHER;
        return -1;
    }
    if (walker.videos == TS_VIDEO_PIDS)
        return -1;
    int slot = walker.videos++;
    walker.pidVideo[pid] = (uint8_t)(slot + 1);
    TsVideo &video = walker.video[slot];
    memset(&video, 0, sizeof video);
    video.pid = (uint16_t)pid;
    video.state = TV_WAIT;
    video.fastKey = NO_FAST_KEY;
    return slot;
}

// What a packet's header and adaptation field say of it.
struct PacketHead {
    uint32_t pid;
    bool unitStart;
    bool scrambled;
    bool payload;    // it has payload that can be trusted
    uint32_t start;  // where in the packet its payload begins
    CcPacket cc;
};

static void ReadPacketHead(const uint8_t *p, PacketHead *h)
{
    h->pid = Pid13(p + 1);
    h->unitStart = p[1] & 0x40;
    h->scrambled = (p[3] >> 6) != 0;
    h->cc.cc = p[3] & 0x0F;
    h->cc.control = (p[3] >> 4) & 3;
    h->cc.discontinuity = false;
    h->cc.transportError = p[1] & 0x80;
    h->cc.adaptationTooLong = false;
    h->start = 4;
    if (h->cc.control & 2) {
        uint32_t length = p[4];
        if (length > (h->cc.control == 3 ? 182u : 183u)) {
            h->cc.adaptationTooLong = true;
        } else {
            h->start = 5 + length;
            h->cc.discontinuity = length > 0 && (p[5] & 0x80);
        }
    }
    h->payload = (h->cc.control & 1) && !h->cc.adaptationTooLong && !h->cc.transportError;
}

// The video slot a packet belongs to, -1 for none: a PAT or PMT packet is
// gathered here, and a video PES packet that begins on a PID not yet
// followed makes it one. Nothing of a packet with a transport error is
// trusted but its PID.
static int VideoSlot(TsWalker &walker, const PacketHead &h, const uint8_t *payload, uint32_t len)
{
    int slot = walker.pidVideo[h.pid] - 1;
    if (h.cc.transportError)
        return slot;
    if (h.pid == 0 || (walker.pidFlags[h.pid] & PID_PMT)) {
        if (h.payload && !h.scrambled)
            FeedSection(walker, h.pid, h.unitStart, payload, len);
        return -1;
    }
    if (h.pid <= TABLE_PID_LAST || (walker.pidFlags[h.pid] & (PID_EXCLUDED | PID_OTHER)))
        return -1;
    if (slot >= 0)
        return slot;
    if (h.payload && h.scrambled && (walker.pidFlags[h.pid] & PID_DECLARED))
        NoteScrambled(walker, h.pid);
    if (!h.payload || h.scrambled || !h.unitStart)
        return -1;
    return NewVideoPid(walker, h.pid, payload, len);
}

// The payload of a video packet that goes on with its PID: its PES header
// where one begins, then the video bytes to the assembler.
static int TakeVideo(TsWalker &walker, Assembly &as, TsVideo &video, const PacketHead &h,
                     const uint8_t *buf, uint32_t from, uint64_t offset)
{
    uint32_t len = TS_PACKET - h.start;
    if (h.scrambled) {
        NoteScrambled(walker, h.pid);
        Break(walker, video);
        return EMIT_OK;
    }
    if (h.unitStart) {
        video.state = TV_HEAD;
        video.headLen = 0;
    }
    const VideoHook *hook = walker.env->video;
    if (video.state == TV_HEAD) {
        uint32_t head = GatherPesHeader(video, buf + from, len, offset + from);
        from += head;
        len -= head;
        if (video.state != TV_HEAD && video.state != TV_WAIT && hook && hook->pesHeader)
            hook->pesHeader(hook->ctx, h.pid, video.head, video.headPos, video.headLen);
    }
    if (video.state != TV_VIDEO || len == 0)
        return EMIT_OK;
    if (video.bounded) {
        if (len > video.remain)
            len = video.remain;
        video.remain -= len;
        if (video.remain == 0)
            video.state = TV_DONE;  // what follows in this PES is not video
    }
    walker.emitPid = h.pid;
    if (hook && hook->payload)
        hook->payload(hook->ctx, h.pid, buf + from, len, offset + from);
    return AssembleVideo(as, video.tail, from, len, offset + from);
}

// One trusted packet at buf[at] (its sync byte), file position offset + at.
// Out of line: the short way of WalkPacket stays small enough to inline.
__attribute__((noinline)) static int OnPacket(TsWalker &walker, Assembly &as, const uint8_t *buf,
                                              uint32_t at, uint64_t offset)
{
    const uint8_t *p = buf + at;
    PacketHead h;
    ReadPacketHead(p, &h);
    if (h.pid == NULL_PID)
        return EMIT_OK;
    int slot = VideoSlot(walker, h, p + h.start, TS_PACKET - h.start);
    if (slot < 0)
        return EMIT_OK;
    TsVideo &video = walker.video[slot];
    int answer = ContinuityNext(&video.counter, h.cc);
    if (answer == CC_BREAK)
        Break(walker, video);
    if (answer == CC_REPEAT || !h.payload)
        return EMIT_OK;
    return TakeVideo(walker, as, video, h, buf, at + h.start, offset);
}

// A packet that OnPacket would leave at once, whatever its header says:
// the null PID, and PIDs that are neither tables nor video to follow.
static bool PassedOver(const TsWalker &walker, uint32_t pid)
{
    uint32_t flags = walker.pidFlags[pid];
    if (pid == NULL_PID)
        return true;
    if (pid == 0 || (flags & PID_PMT))
        return false;
    return pid <= TABLE_PID_LAST || (flags & (PID_EXCLUDED | PID_OTHER));
}

// How a run of quiet packets ended.
enum {
    RUN_NONE,    // the first was not quiet
    RUN_HALTED,  // at a packet that goes on plainly but is not quiet
    RUN_ENDED,   // after its last packet: the next does not go on plainly
};

// How far ahead a run of plain packets asks for their headers.
constexpr uint32_t PREFETCH_PACKETS = 8;

// The packets from the one at *at that go on plainly and that QuietKeep
// takes, none waiting: the search found no site before the payload's last
// three bytes (sites: the next one it found), and the tail the last packet
// left (*tailLen bytes, fewer than four) makes no code with the first
// bytes. Packets between them that the walk would leave at once are passed
// over. *key is the header word of the packet at *at. On return *at and
// *key are those of the packet the run halted at, or of the last one it
// took when it ended, and then *next is the key of the packet after it;
// *taken is the last one taken, and *tailLen the tail it left.
// Out of line, to have the registers to itself: most packets of a stream
// are walked here. From key to key only the counter changes.
template <bool BOUNDED>
__attribute__((noinline)) static int QuietRun(const TsWalker &walker, const uint8_t *buf,
                                             uint32_t *at, uint32_t *taken, uint32_t *key,
                                             uint32_t *next, uint32_t *remain, uint32_t *tailLen,
                                             uint32_t sites, uint32_t limit, uint32_t pitch)
{
    constexpr uint32_t CC_ONE = 1u << CC_SHIFT, CC_MASK = 0x0Fu << CC_SHIFT;
    constexpr uint32_t QUIET_SPAN = 4 + PLAIN_PAYLOAD - TAIL_CODE_MAX;
    if (sites < QUIET_SPAN)
        return RUN_NONE;
    // The last packet whose payload ends three bytes before sites or more,
    // and the end of the packets whose next sync byte is before limit.
    const uint32_t lastQuiet = sites - QUIET_SPAN;
    const uint32_t trusted = limit > pitch ? limit - pitch : 0;
    const uint32_t start = *at, base = *key & ~CC_MASK;
    uint32_t i = start, last = start, cc = *key & CC_MASK, left = *remain, tail = *tailLen;
    int ran = RUN_HALTED;
    for (;;) {
        if (i > lastQuiet || (tail && TailJoinsCode(tail, buf + i + 4)))
            break;
        // The search has left the chunk in the second-level cache; the
        // headers a few packets on are asked for now, before their loads.
        // A prefetch never faults, so one past the buffer is harmless.
        __builtin_prefetch((const void *)((uintptr_t)buf + i + PREFETCH_PACKETS * pitch));
        tail = CodeBegunBefore(buf + i + TS_PACKET);
        uint32_t after = base | ((cc + CC_ONE) & CC_MASK);
        if (BOUNDED) {
            left -= PLAIN_PAYLOAD;
            if (left < PLAIN_PAYLOAD)
                after = NO_FAST_KEY;  // no header word
        }
        // The next packet of the PID, past those the walk would leave at
        // once (other streams, null packets), each trusted as the walk
        // trusts it.
        uint32_t j = i + pitch;
        bool goesOn = false;
        while (j < trusted && buf[j + pitch] == SYNC_BYTE) {
            if (HeaderWord(buf + j) == after) {
                goesOn = true;
                break;
            }
            uint32_t pid = Pid13(buf + j + 1);
            if (walker.pidVideo[pid] != 0 || !PassedOver(walker, pid))
                break;
            j += pitch;
        }
        if (!goesOn) {
            *next = after;
            ran = RUN_ENDED;
            break;
        }
        last = i;
        i = j;
        cc = after & CC_MASK;
    }
    if (i == start && ran == RUN_HALTED)
        return RUN_NONE;
    *taken = ran == RUN_HALTED ? last : i;
    *at = i;
    *key = base | cc;
    *remain = left;
    *tailLen = tail;
    return ran;
}

// Most packets of a video PID go on with its payload plainly: those take
// a short way with the same effect as OnPacket's, and one that follows
// another of its PID goes on in the same loop while the next packet is
// trusted (its next sync byte before limit) and as plain. *at is the last
// packet walked.
__attribute__((always_inline)) inline static int WalkPacket(TsWalker &walker, Assembly &as,
                                                            const uint8_t *buf, uint32_t *at,
                                                            uint32_t limit, uint64_t offset)
{
    uint32_t i = *at;
    const uint8_t *p = buf + i;
    uint32_t word = HeaderWord(p);
    uint32_t pid = Pid13(p + 1);
    int slot = walker.pidVideo[pid] - 1;
    int r = EMIT_OK;
    if (slot >= 0 && word == walker.video[slot].fastKey) {
        TsVideo &video = walker.video[slot];
        const uint32_t pitch = walker.pitch;
        const bool bounded = video.bounded;
        uint32_t remain = video.remain, key = word, next;
        // The tail as the short way of the assembler leaves it, stored
        // before the assembler is called and at the run's end.
        uint32_t waiting = video.tail.waiting, tailLen = video.tail.len;
        uint64_t tailAt = 0;
        bool quiet = false;
        const VideoHook *hook = walker.env->video;
        const bool told = hook && hook->payload;
        for (;;) {
            if (waiting == 0 && tailLen <= TAIL_CODE_MAX && !told) {
                uint32_t last = i;
                int ran = bounded ? QuietRun<true>(walker, buf, &i, &last, &key, &next, &remain,
                                                   &tailLen, as.next, limit, pitch)
                                  : QuietRun<false>(walker, buf, &i, &last, &key, &next, &remain,
                                                    &tailLen, as.next, limit, pitch);
                if (ran != RUN_NONE) {
                    // The tail is the end of the last packet the run took.
                    tailAt = offset + last + TS_PACKET - tailLen;
                    quiet = true;
                }
                if (ran == RUN_ENDED)
                    break;
            }
            // ContinuityNext's answer for it, known from the key: it goes on.
            if (bounded)
                remain -= PLAIN_PAYLOAD;
            next = bounded && remain < PLAIN_PAYLOAD ? NO_FAST_KEY : NextFastKey(key);
            uint32_t from = i + 4;
            if (told)
                hook->payload(hook->ctx, pid, buf + from, PLAIN_PAYLOAD, offset + from);
            int keep = QuietKeep(as, waiting, tailLen, from, PLAIN_PAYLOAD);
            if (keep >= 0) {
                tailLen = (uint32_t)keep;
                tailAt = offset + from + PLAIN_PAYLOAD - tailLen;
                quiet = true;
            } else {
                if (quiet)
                    KeepQuietTail(video.tail, tailLen, tailAt);
                quiet = false;
                walker.emitPid = pid;
                r = AssembleVideo(as, video.tail, from, PLAIN_PAYLOAD, offset + from);
                waiting = video.tail.waiting;
                tailLen = video.tail.len;
                if (r != EMIT_OK)
                    break;
            }
            uint32_t j = i + pitch;
            if (j + pitch >= limit || buf[j + pitch] != SYNC_BYTE || HeaderWord(buf + j) != next)
                break;  // a key of NO_FAST_KEY is no header word
            i = j;
            key = next;
        }
        if (quiet)
            KeepQuietTail(video.tail, tailLen, tailAt);
        video.counter.cc = (uint8_t)((key >> CC_SHIFT) & 0x0F);
        video.counter.repeated = false;
        video.remain = remain;
        if (bounded && remain == 0)
            video.state = TV_DONE;  // what follows in this PES is not video
        video.fastKey = next;
        *at = i;
        return r;
    }
    if (slot < 0 && PassedOver(walker, pid))
        return EMIT_OK;
    r = OnPacket(walker, as, buf, i, offset);
    slot = walker.pidVideo[pid] - 1;
    if (slot >= 0)
        RefreshFastKey(walker.video[slot]);
    return r;
}

// 0x47 at p and at the next two packets' places.
static bool LinesUp(const uint8_t *buf, uint32_t p, uint32_t pitch)
{
    return buf[p] == SYNC_BYTE && buf[p + pitch] == SYNC_BYTE && buf[p + 2 * pitch] == SYNC_BYTE;
}

int TsWalkBuffer(TsWalker &walker, const uint8_t *buf, uint32_t n, uint64_t offset, bool atEnd,
                 uint32_t *used)
{
    const ScanSink &sink = *walker.env->sink;
    const uint32_t pitch = walker.pitch;
    Assembly as;
    AssemblyInit(as, buf, n, EmitHeader, &walker, sink.extensions);
    uint32_t i = (uint32_t)(walker.nextSync - offset);
    for (;;) {
        if (walker.lost) {
            // Three packets in a row are taken as sync found again. Where
            // the prefix of 192-byte packets begins with 0x47 too, the sync
            // byte is the later of two such places four bytes apart, as when
            // the stream was first told.
            uint32_t q = i, need = 2 * pitch + walker.prefix;
            while (q + need < n && !(LinesUp(buf, q, pitch) &&
                                     !(walker.prefix && LinesUp(buf, q + walker.prefix, pitch))))
                q++;
            if (q + need >= n) {
                if (atEnd) {
                    if (sink.resync)
                        sink.resync(sink.ctx, walker.lostAt, offset + n);
                    i = n;
                } else {
                    i = q;
                }
                break;
            }
            if (sink.resync)
                sink.resync(sink.ctx, walker.lostAt, PacketStart(walker, offset + q));
            walker.lost = false;
            i = q;
        }
        // A packet is trusted when the next sync byte follows at the pitch.
        if (i < n && buf[i] == SYNC_BYTE) {
            while (i + pitch < n && buf[i + pitch] == SYNC_BYTE) {
                int r = WalkPacket(walker, as, buf, &i, n, offset);
                if (r != EMIT_OK) {
                    *used = i;
                    return r;
                }
                i += pitch;
            }
        }
        bool last = i + pitch >= n;  // its next sync byte is not in the buffer
        if (last && !atEnd)
            break;
        // ... or when the file ends before it; one cut by the end of the
        // file is not scanned.
        if (last && i + TS_PACKET > n) {
            i = n;
            break;
        }
        if (!last || buf[i] != SYNC_BYTE) {
            LoseSync(walker, PacketStart(walker, offset + i));
            i++;
            continue;
        }
        int r = WalkPacket(walker, as, buf, &i, 0, offset);  // the file's last packet
        if (r != EMIT_OK) {
            *used = i;
            return r;
        }
        i += pitch;
    }
    walker.nextSync = offset + i;
    *used = i;
    for (int k = 0; k < walker.videos && sink.extensions; k++) {
        walker.emitPid = walker.video[k].pid;
        int r = AssemblyFinish(as, walker.video[k].tail, atEnd);
        if (r != EMIT_OK)
            return r;
    }
    return WALK_OK;
}

uint32_t TsCarryAhead(const TsWalker &walker, uint32_t n, uint64_t offset)
{
    if (walker.lost || walker.nextSync < offset || walker.nextSync - offset >= n)
        return 0;
    uint32_t i = (uint32_t)(walker.nextSync - offset), pitch = walker.pitch;
    if (i + pitch < n)  // the walk stops at the first packet whose next sync byte is not in the buffer
        i += (n - pitch - i + pitch - 1) / pitch * pitch;
    return n - i;
}
