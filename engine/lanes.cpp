// The chunk loop's reading: on one lane, or on two that take turns.
#include "engine/lanes.h"

#include "engine/handoff.h"
#include "engine/platform.h"

#include <string.h>

// A buffer and the handle it is read through. In a scan that reads ahead,
// a lane also makes the read of the chunk it walks next while the other
// lane walks: len new bytes at pos, put after CARRY_MAX bytes of room.
struct Lane {
    uint8_t *data;
    FileHandle file;
    uint64_t pos;
    uint32_t len;
    bool ok;
    uint32_t got;
    uint32_t error;
};

enum { TURN_END = -1 };

struct Scan {
    const ScanSink *sink;
    ScanResult *result;
    const ChunkWalker *walker;
    const char *path;  // for the second lane's handle
    bool mayAhead;     // a second lane is still to be tried
    int kind;          // the walker's answer for the first chunk
    Lane lane[2];
    bool ahead;        // the second lane runs: every chunk after the first is read ahead
    bool first;
    uint64_t offset;   // file offset of the next chunk's first byte
    uint64_t fresh;    // file offset of its first byte not carried
    const uint8_t *last;  // the chunk walked last, whose end leads the next one
    uint32_t lastN, lastUsed;
    // Between the lanes: whose turn it is to walk. The lane that hands the
    // turn on has put the bytes its chunk leaves before the other's read
    // (carryPlaced), unless they were too many.
    std::atomic<int> turn;
    bool carryPlaced;
    Handoff wake[2];  // each lane's
    EngineThread thread;
};

static bool Fail(Scan &s, int status, uint32_t error)
{
    s.result->status = status;
    s.result->error = error;
    return false;
}

// The next chunk in lane me: the bytes the last chunk left, then new ones.
// Sets *chunk and *got (the new bytes); false when a read failed.
static bool Compose(Scan &s, Lane &me, uint8_t **chunk, uint32_t *got)
{
    uint32_t carried = s.first ? 0 : s.lastN - s.lastUsed;
    const uint8_t *carry = s.first ? me.data : s.last + s.lastUsed;
    uint32_t want = CHUNK_SIZE - carried;
    if (!s.ahead || s.first || carried > CARRY_MAX) {
        // Read now: the carried bytes at the front, the new ones after them.
        *chunk = me.data;
        memmove(me.data, carry, carried);
        if (!FileReadAt(me.file, s.fresh, me.data + carried, want, got))
            return Fail(s, SCAN_READ_FAILED, FileLastError());
        return true;
    }
    // Read ahead: the carried bytes go just before the new ones.
    uint8_t *fresh = me.data + CARRY_MAX;
    *chunk = fresh - carried;
    if (!s.carryPlaced)
        memcpy(*chunk, carry, carried);
    if (!me.ok && me.len > want) {
        // It asked for bytes this chunk does not need: the failure may lie there.
        if (!FileReadAt(me.file, s.fresh, fresh, want, got))
            return Fail(s, SCAN_READ_FAILED, FileLastError());
        return true;
    }
    if (!me.ok)
        return Fail(s, SCAN_READ_FAILED, me.error);
    if (me.got >= want || me.got < me.len) {  // enough, or the file ends in it
        *got = me.got < want ? me.got : want;
        return true;
    }
    uint32_t tail = 0;
    if (!FileReadAt(me.file, me.pos + me.len, fresh + me.len, want - me.len, &tail))
        return Fail(s, SCAN_READ_FAILED, FileLastError());
    *got = me.len + tail;
    return true;
}

static void MakeReadAhead(Lane &me)
{
    me.ok = FileReadAt(me.file, me.pos, me.data + CARRY_MAX, me.len, &me.got);
    me.error = me.ok ? 0 : FileLastError();
}

static void RunLane(Scan &s, int lane);

static void SecondLane(void *arg)
{
    RunLane(*(Scan *)arg, 1);
}

// After the first chunk: starts the second lane, which begins with the
// read of the chunk after it, from pos on. Without a second lane the next
// chunk is read in turn.
static void StartAhead(Scan &s, uint64_t pos, uint32_t n)
{
    if (!s.mayAhead)
        return;
    s.mayAhead = false;
    Lane &second = s.lane[1];
    second.file = FileOpenTwin(s.lane[0].file, s.path, false);
    second.pos = pos;
    second.len = CHUNK_SIZE - s.walker->carryAhead(s.walker->ctx, n, s.offset);
    s.thread.fn = SecondLane;
    s.thread.arg = &s;
    bool woken = HandoffOpen(s.wake[0]);
    woken = HandoffOpen(s.wake[1]) && woken;
    s.ahead = second.file != NO_FILE && woken && ThreadStart(&s.thread);
    if (!s.ahead) {
        FileClose(second.file);
        second.file = NO_FILE;
        HandoffClose(s.wake[0]);
        HandoffClose(s.wake[1]);
    }
}

// After lane me's walk, before it hands the turn on: the bytes its chunk
// leaves go before the other lane's read (which does not touch them), so
// that its own buffer is free for the chunk after the next, which the
// other lane's chunk, when full, is followed by. False when the bytes
// left do not fit there: the other lane takes them from this buffer, and
// this lane reads its next chunk in its turn.
static bool PlanAhead(Scan &s, int me)
{
    Lane &lane = s.lane[me];
    uint32_t carried = s.lastN - s.lastUsed;
    s.carryPlaced = carried <= CARRY_MAX;
    lane.pos = s.fresh + (CHUNK_SIZE - carried);
    lane.len = 0;
    if (!s.carryPlaced) {
        lane.ok = true;  // read in turn, as a read ahead that got nothing
        lane.got = 0;
        return false;
    }
    memcpy(s.lane[1 - me].data + CARRY_MAX - carried, s.last + s.lastUsed, carried);
    lane.len = CHUNK_SIZE - s.walker->carryAhead(s.walker->ctx, CHUNK_SIZE, s.offset);
    return true;
}

// One chunk in lane me, from the stop check to its walk. False when the
// scan has ended there (the result says how).
static bool Step(Scan &s, int me)
{
    const ScanSink &sink = *s.sink;
    Lane &lane = s.lane[me];
    if (sink.beforeRead && !sink.beforeRead(sink.ctx, s.kind, s.offset))
        return Fail(s, SCAN_STOPPED, 0);
    uint8_t *buf = nullptr;
    uint32_t got = 0;
    if (!Compose(s, lane, &buf, &got))
        return false;
    uint32_t n = (s.first ? 0 : s.lastN - s.lastUsed) + got;
    bool atEnd = n < CHUNK_SIZE;
    if (s.first) {
        s.kind = s.walker->start(s.walker->ctx, buf, n);
        if (s.kind == KIND_TS204) {
            if (sink.chunkRead)
                sink.chunkRead(sink.ctx, s.offset, buf, n);
            return Fail(s, SCAN_REFUSED, 0);
        }
    }
    if (!atEnd && !s.ahead)
        StartAhead(s, s.fresh + got, n);
    // Told once the next read is asked for: what the sink does with the
    // bytes (a display, a hash) overlaps that read.
    if (sink.chunkRead)
        sink.chunkRead(sink.ctx, s.offset, buf, n);
    uint32_t used = 0, error = 0;
    int r = s.walker->walk(s.walker->ctx, lane.file, buf, n, s.offset, atEnd, &used, &error);
    if (r != WALK_OK)
        return Fail(s, r == WALK_STOPPED ? SCAN_ENDED : SCAN_READ_FAILED, error);
    if (sink.chunkWalked)
        sink.chunkWalked(sink.ctx, s.offset, buf, n);
    if (atEnd) {
        s.result->status = SCAN_END;
        s.result->scanned = s.offset + n;
        return false;
    }
    s.first = false;
    s.fresh += got;
    s.last = buf;
    s.lastN = n;
    s.lastUsed = used;
    s.offset += used;
    return true;
}

struct LaneWait {
    Scan *s;
    int lane;
};

static bool MyTurn(void *arg)
{
    LaneWait &w = *(LaneWait *)arg;
    int turn = w.s->turn.load();
    return turn == TURN_END || turn == w.lane;
}

static void SetTurn(Scan &s, int turn)
{
    s.turn.store(turn);
    for (int lane = 0; lane < 2 && s.ahead; lane++)
        if (turn == TURN_END || turn == lane)
            HandoffNotify(s.wake[lane]);
}

// A lane's part: the first lane walks the first chunk and starts the
// second, which reads the next one; then, while the scan reads ahead, the
// lanes take turns, each reading the chunk after the other's while the
// other walks. A lane hands the turn on only after its walk, and reads
// into its buffer only once the bytes its chunk leaves are out of it.
static void RunLane(Scan &s, int me)
{
    LaneWait wait = {&s, me};
    bool walk = me == 0;
    bool read = me == 1;
    for (;;) {
        if (read)
            MakeReadAhead(s.lane[me]);
        if (!walk) {
            HandoffWait(s.wake[me], MyTurn, &wait, SPINS_TURN);
            if (s.turn.load() == TURN_END)
                return;
        }
        if (!Step(s, me)) {
            SetTurn(s, TURN_END);
            return;
        }
        walk = !s.ahead;
        read = s.ahead && PlanAhead(s, me);
        if (s.ahead)
            SetTurn(s, 1 - me);
    }
}

void ReadChunks(FileHandle file, const char *path, uint8_t *first, uint8_t *second,
                const ScanSink &sink, const ChunkWalker &walker, ScanResult *result)
{
    Scan s;
    memset(result, 0, sizeof *result);
    s.sink = &sink;
    s.result = result;
    s.walker = &walker;
    s.path = path;
    s.mayAhead = second != nullptr;
    s.kind = KIND_ELEMENTARY;
    s.lane[0] = Lane();
    s.lane[0].data = first;
    s.lane[0].file = file;
    s.lane[1] = Lane();
    s.lane[1].data = second;
    s.lane[1].file = NO_FILE;
    s.ahead = false;
    s.first = true;
    s.offset = s.fresh = 0;
    s.last = nullptr;
    s.lastN = s.lastUsed = 0;
    s.turn.store(0);
    s.carryPlaced = false;
    RunLane(s, 0);
    if (s.ahead) {
        ThreadJoin(&s.thread);
        FileClose(s.lane[1].file);
        HandoffClose(s.wake[0]);
        HandoffClose(s.wake[1]);
    }
    result->kind = s.kind;
}
