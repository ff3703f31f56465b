// Soft pulldown added to or removed from a stream in place: the rules that
// decide, per unit of the picture layer (engine/picwalk.h), which flag,
// time-code and time-stamp bits change, and the refusals. The plan learns
// everything in one walk of the file: a picture's display index is its
// GOP's first plus its temporal_reference, and its flags, its GOP's time
// code and its time stamps follow from that index alone. Only the bits of
// those fields are ever changed. No heap.
#ifndef QV_PULLDOWN_H
#define QV_PULLDOWN_H

#include "engine/fileio.h"
#include "engine/lanes.h"
#include "engine/picture.h"
#include "engine/picwalk.h"
#include "engine/sink.h"

#include <atomic>
#include <stdint.h>

enum { TIMECODES_RESTAMP, TIMECODES_KEEP, TIMECODES_NONDROP };

struct PulldownRequest {
    const char *path;
    bool remove;
    Rational from, to;      // add: the film rate and the rate shown
    bool bottomFirst;       // --bff
    bool progressive;       // remove: progressive_sequence set, top_field_first 0
    int timecodes;          // TIMECODES_
    bool hasStart;          // restamp from start rather than the first GOP's own
    TimeCode start;
    bool keepTimestamps;
    const std::atomic<bool> *stop;  // may be null
};

// Why a file is refused; each is told with the offset of the unit it was
// found at.
enum PulldownRefusal {
    REFUSE_NONE,
    REFUSE_MPEG1,
    REFUSE_FIELD_PICTURES,
    REFUSE_INTERLACED,
    REFUSE_DISPLAY_EXT,
    REFUSE_RATE_EXT,
    REFUSE_RATE_CHANGES,
    REFUSE_TEMPORAL_REF,
    REFUSE_NO_GOP,
    REFUSE_HAS_RFF,
    REFUSE_NOT_FROM,
    REFUSE_NOTHING_TO_REMOVE,
    REFUSE_NOT_FILM,
    REFUSE_NOT_FILM_RATE,
    REFUSE_GOP_TOO_LONG,
    REFUSE_NAV_TIMES,
    REFUSE_NO_VIDEO,
};

// Where the plan tells each changed byte: its file position, the byte as
// read and as it is to be. In file order of the units they belong to (a
// PES header's stamps come with its picture's flags).
typedef void (*ByteChangeFn)(void *ctx, uint64_t pos, uint8_t was, uint8_t now);

// Pictures of one GOP held while the time stamps' base is not yet known.
constexpr uint32_t STAMPS_HELD_MAX = 1024;

struct HeldStamp {
    uint64_t display;
    uint64_t anchorBefore;  // display index of the anchor before (an anchor's), or NO_ANCHOR
    bool bPicture;
    StampSite site;
};

struct PulldownCounts {
    uint64_t sequences, gops, pictures;
    uint64_t rffBefore;        // pictures that repeated a field as read
    uint64_t fieldsBefore;     // fields the pictures showed as read
    uint64_t rffAfter;
    uint64_t stamps;           // time stamps moved (PTS and DTS each)
    uint64_t timeCodes;        // GOP time codes rewritten
    uint64_t bytesChanged;
    uint64_t longestGop;       // pictures
    uint64_t longestGopFields; // fields it shows after the change
    uint32_t frameRateCode;    // as read
    bool firstTc, lastTc;
    TimeCode firstTimeCode, lastTimeCode;  // as written (or read when kept)
};

struct PulldownPlan {
    PulldownRequest req;
    const PicReader *reader;  // during the walk: the picture layer's, which follows one stream
    ByteChangeFn change;
    void *ctx;
    Cadence cadence;
    Rational shown;           // the rate time stamps and time codes count at after the change
    int refusal;
    uint64_t refusedAt;
    PulldownCounts counts;
    // Sequence layer.
    bool seenSequence;
    bool wantSeqExt;          // a header came; its extension must come next
    uint64_t seqAt;
    uint32_t chroma;
    // GOPs and pictures.
    bool inGop;
    uint64_t gopAt;           // its header's start code
    uint64_t gopFirst;        // display index of the open GOP's first picture
    uint32_t gopPictures;
    uint32_t gopMaxRef;
    uint8_t refsSeen[128];    // temporal_references of the open GOP, a bit each
    bool pictureOpen;         // a picture header waits for its coding extension
    uint64_t pictureAt;
    uint64_t display;         // of that picture
    bool bPicture;
    const StampSite *pictureStamp;
    StampSite stampCopy;
    uint64_t tcFrom;          // frames of the first time code at the shown rate
    bool tcKnown;
    uint32_t tcBase;
    bool tcDrop;
    // Time stamps.
    bool baseKnown;
    uint64_t base;
    bool firstAnchorSeen;
    uint64_t lastAnchor;      // display index of the last anchor in coded order
    bool lastAnchorKnown;
    uint32_t held;
    HeldStamp heldStamps[STAMPS_HELD_MAX];
    bool earliestKnown;
    uint64_t earliestDisplay, earliestPts;
};

constexpr uint64_t NO_ANCHOR = ~0ull;
// The offset of a refusal that is of the whole stream, not of one place.
constexpr uint64_t WHOLE_STREAM = ~0ull;

// The stream a walk's changes are of (PID, stream id, 0 raw) once its
// first payload is seen: what an undo record names.
inline uint32_t PulldownStream(const PulldownPlan &plan)
{
    return plan.reader && plan.reader->stream != NO_STREAM ? plan.reader->stream : 0;
}

// A plan for req (rates checked by the caller: PulldownPairFits).
void PulldownPlanInit(PulldownPlan &plan, const PulldownRequest &req, ByteChangeFn change,
                      void *ctx);
// One unit of the picture layer, in stream order.
void PulldownUnit(PulldownPlan &plan, const PicUnit &unit);
// The end of the stream: the last GOP closed, the held stamps told, and the
// refusals that need the whole stream.
void PulldownFinish(PulldownPlan &plan);

enum { PULLDOWN_DONE, PULLDOWN_REFUSED, PULLDOWN_FAILED, PULLDOWN_STOPPED };

struct PulldownResult {
    int ending;
    int kind;
    int refusal;
    uint64_t refusedAt;
    uint32_t error;       // PULLDOWN_FAILED: the system error code (0: refused kind)
    uint64_t size;
    uint32_t stream;      // the video stream followed (PID, stream id, 0 raw)
    PulldownCounts counts;
};

typedef void (*PlanChunkFn)(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n);

// Reads the file at req.path once and tells the plan's changes; nothing is
// written. buffer holds CHUNK_SIZE bytes; the plan lives with the caller
// (it is large: the held stamps).
// chunk (may be null) sees every chunk read, as ScanSink's chunkRead.
void PlanPulldown(const PulldownRequest &req, PulldownPlan &plan, uint8_t *buffer,
                  ByteChangeFn change, PlanChunkFn chunk, void *ctx, PulldownResult *result);

// PlanPulldown over file, the caller's handle on req.path (held open, and
// locked when it is to be written), with the chunks read ahead on two
// lanes (ScanFileVideoAhead): change and chunk are called from either
// lane's thread, one call at a time, in PlanPulldown's order. Each chunk
// is told before its walk, so what change told before it lies in chunks
// already read: the caller may write those bytes while the walk goes on.
// walked (may be null) sees each chunk again after its walk, as ScanSink's
// chunkWalked: the changes told since the chunk before lie in it, or
// before it (the time stamps of a first GOP, held until its end).
void PlanPulldownAhead(const PulldownRequest &req, PulldownPlan &plan, FileHandle file,
                       ScanLanes &lanes, ByteChangeFn change, PlanChunkFn chunk,
                       PlanChunkFn walked, void *ctx, PulldownResult *result);

// The bits a pulldown may change, as the walk finds them: for each byte of
// the followed stream that holds some, its file position, those bits and
// the byte as read. Undo's check of a record accepts changes there alone.
typedef void (*PulldownBitsFn)(void *ctx, uint64_t pos, uint8_t mask, uint8_t value);
void WalkPulldownBits(FileHandle file, uint8_t *buffer, PulldownBitsFn bits, PlanChunkFn chunk,
                      void *ctx, ScanResult *result);

#endif
