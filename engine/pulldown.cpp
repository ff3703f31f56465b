/*
 * Turns the units that the picture reader delivers into byte changes told through a callback, to
 * add or remove soft pulldown, and runs the file walks that feed it. A scan drives the reader,
 * which calls PulldownUnit; the handlers for sequences, GOPs and pictures patch a copy of a unit's
 * bytes, and ChangeBytes tells those that differ. State gathers in PulldownPlan, so order matters:
 * a GOP header before its pictures, a picture header before its coding extension, PulldownFinish
 * last. Time stamps wait in the plan until a GOP's end fixes their base. A separate walk at the
 * end tells which bits may change, and its masks must agree with the handlers.
 */
#include "engine/pulldown.h"

#include "engine/seqdesc.h"
#include "engine/seqext.h"
#include "engine/walk.h"

#include <string.h>

constexpr uint32_t DVD_GOP_FIELDS = 36;

// The request is copied, and OnSequence later writes the coded rate into that copy's from, so the
// caller's request stays as given. The path in it is still the caller's string.
void PulldownPlanInit(PulldownPlan &plan, const PulldownRequest &req, ByteChangeFn change,
                      void *ctx)
{
    memset(&plan, 0, sizeof plan);
    plan.req = req;
    plan.change = change;
    plan.ctx = ctx;
    if (!req.remove)
        plan.cadence = MakeCadence(req.from, req.to);
    plan.shown = req.remove ? req.from : req.to;  // remove: from is set to the film rate below
}

// Keeps the first reason and place; later ones are dropped. It only records: a handler that does
// not return after it goes on with its unit and may still tell changes. PulldownUnit ignores the
// units that follow.
static void Refuse(PulldownPlan &plan, int why, uint64_t at)
{
    if (!plan.refusal) {
        plan.refusal = why;
        plan.refusedAt = at;
    }
}

// Each byte has a file position of its own, because a header can be split by packet headers and
// its bytes need not be adjacent in the file. Bytes that stay the same are neither told nor
// counted.
static void ChangeBytes(PulldownPlan &plan, const uint8_t *was, const uint8_t *now,
                        const uint64_t *pos, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        if (was[i] == now[i])
            continue;
        plan.counts.bytesChanged++;
        plan.change(plan.ctx, pos[i], was[i], now[i]);
    }
}

// Time stamps -----------------------------------------------------------------

// Ticks from the first displayed picture to display index d after the change.
static uint64_t TicksTo(const PulldownPlan &plan, uint64_t d)
{
    // After removal every picture lasts one frame. With pulldown added the time is counted in
    // fields, two to a frame: from 24000/1001 to 30000/1001, four pictures make ten fields, which
    // is five frame times or 15015 ticks of 90 kHz.
    if (plan.req.remove)
        return TicksFor(d, plan.shown, 1);
    return TicksFor(FieldsBefore(plan.cadence, d), plan.shown, 2);
}

static uint64_t NewPts(const PulldownPlan &plan, uint64_t d)
{
    return (plan.base + TicksTo(plan, d)) % STAMP_WRAP;
}

// Needs the base to be settled. Each stamp is written over a copy of the bytes read, so bits that
// WriteStamp leaves alone compare equal and are not told. The counter rises even when the new
// value equals the old.
static void WriteStamps(PulldownPlan &plan, const HeldStamp &h)
{
    const StampSite &s = h.site;
    uint64_t pts = NewPts(plan, h.display);
    uint8_t now[5];
    memcpy(now, s.pts, 5);
    WriteStamp(now, pts);
    ChangeBytes(plan, s.pts, now, s.ptsPos, 5);
    plan.counts.stamps++;
    if (!s.hasDts)
        return;
    // A B picture is shown as soon as it is decoded, so its DTS is its PTS. An anchor is decoded
    // while the anchor before it is due for display: in coded order I2 B0 B1 P5, P5 takes the new
    // PTS of index 2 as its DTS. The first anchor has none before it and keeps the distance
    // between PTS and DTS that was read; adding STAMP_WRAP before subtracting keeps the unsigned
    // sums from going below zero when one stamp has wrapped.
    uint64_t dts;
    if (h.bPicture)
        dts = pts;
    else if (h.anchorBefore != NO_ANCHOR)
        dts = NewPts(plan, h.anchorBefore);
    else  // the first anchor keeps its gap
        dts = (pts + STAMP_WRAP - (ReadStamp(s.pts) + STAMP_WRAP - ReadStamp(s.dts)) % STAMP_WRAP) %
              STAMP_WRAP;
    memcpy(now, s.dts, 5);
    WriteStamp(now, dts);
    ChangeBytes(plan, s.dts, now, s.dtsPos, 5);
    plan.counts.stamps++;
}

// Once the earliest displayed picture with a PTS is known, the base keeps
// its PTS, and the stamps held for it are told.
static void SettleBase(PulldownPlan &plan)
{
    // Does nothing once the base is set, or while no picture has carried a stamp, so each GOP's
    // end may call it.
    if (plan.baseKnown || !plan.earliestKnown)
        return;
    plan.baseKnown = true;
    // Works back from the earliest stamped picture to display index 0, so that this picture's PTS
    // comes out unchanged. Removing to 24 frames a second, a picture at index 2 with PTS 9000 lies
    // 7500 ticks in, giving base 1500, and NewPts(2) is 9000 again.
    plan.base = (plan.earliestPts + STAMP_WRAP - TicksTo(plan, plan.earliestDisplay) % STAMP_WRAP) %
                STAMP_WRAP;
    for (uint32_t i = 0; i < plan.held; i++)
        WriteStamps(plan, plan.heldStamps[i]);
    plan.held = 0;
}

// Pictures arrive in coded order, so one with a lower display index may still follow in the same
// GOP. Until the base is settled, stamps are therefore held and the earliest by display index is
// tracked.
static void TakeStamp(PulldownPlan &plan, const StampSite &site, uint64_t at)
{
    HeldStamp h;
    h.display = plan.display;
    h.bPicture = plan.bPicture;
    // Still the previous anchor here, since OnPictureCoding updates lastAnchor only after this
    // call.
    h.anchorBefore = plan.lastAnchorKnown ? plan.lastAnchor : NO_ANCHOR;
    h.site = site;
    if (plan.baseKnown) {
        WriteStamps(plan, h);
        return;
    }
    uint64_t pts = ReadStamp(site.pts);
    if (!plan.earliestKnown || h.display < plan.earliestDisplay) {
        plan.earliestKnown = true;
        plan.earliestDisplay = h.display;
        plan.earliestPts = pts;
    }
    // Bounds heldStamps. temporal_reference has ten bits, so a GOP without repeated references has
    // at most 1024 pictures, which just fit.
    if (plan.held == STAMPS_HELD_MAX) {
        Refuse(plan, REFUSE_GOP_TOO_LONG, at);
        return;
    }
    plan.heldStamps[plan.held++] = h;
}

// The sequence layer -----------------------------------------------------------

static void OnSequence(PulldownPlan &plan, const PicUnit &u)
{
    if (u.len < SEQ_HEADER_BYTES)
        return;  // cut by a break in the stream: nothing known of it
    SeqHeaderWord word = ReadSeqWord(u.bytes);
    SeqDescription described;
    DescribeWord(word, &described);
    uint32_t code = described.frameRateCode;
    if (!plan.seenSequence) {
        plan.seenSequence = true;
        plan.counts.frameRateCode = code;
        // Only 30000/1001 (code 4) and 30 (code 5) can be brought back to a film rate, 24000/1001
        // (code 1) and 24 (code 2). The rate is known only now, so from and shown are filled in
        // here, before any GOP or stamp uses them.
        if (plan.req.remove) {
            if (code != 4 && code != 5)
                Refuse(plan, REFUSE_NOT_FILM_RATE, u.start);
            plan.req.from = FrameRateOf(code);
            plan.shown = FrameRateOf(code == 4 ? 1 : 2);
        } else if (code != FrameRateCodeOf(plan.req.from)) {
            Refuse(plan, REFUSE_NOT_FROM, u.start);
        }
    } else if (code != plan.counts.frameRateCode) {
        // Display times are computed from one rate for the whole stream, so every later header
        // must carry the first one's code.
        Refuse(plan, REFUSE_RATE_CHANGES, u.start);
    }
    plan.counts.sequences++;
    // Makes PulldownUnit demand a sequence extension as the very next unit; seqAt is kept to name
    // this header if it does not come.
    plan.wantSeqExt = true;
    plan.seqAt = u.start;
    uint32_t target = plan.req.remove ? (code == 4 ? 1 : 2) : FrameRateCodeOf(plan.req.to);
    uint8_t now[SEQ_HEADER_BYTES];
    WriteSeqWord(SetField(word, FIELD_FRAME_RATE, target), now);
    ChangeBytes(plan, u.bytes, now, u.pos, SEQ_HEADER_BYTES);
}

static void OnSequenceExtension(PulldownPlan &plan, const PicUnit &u)
{
    if (u.len < SEQ_EXT_BYTES)
        return;
    SeqExtWord word = ReadExtWord(u.bytes, SEQ_EXT_BYTES);
    // A nonzero extension scales the rate, and frame_rate_code alone would no longer give it.
    if (GetField(word, EXT_FRAME_RATE_EXT) != 0)
        Refuse(plan, REFUSE_RATE_EXT, u.start);
    plan.chroma = GetField(word, EXT_CHROMA);
    // In a progressive sequence repeat_first_field repeats whole frames, not fields, so adding
    // pulldown must clear progressive_sequence. Removing sets it only on request and otherwise
    // leaves it as read.
    SeqExtWord patched = word;
    if (!plan.req.remove)
        patched = SetField(word, EXT_PROGRESSIVE, 0);
    else if (plan.req.progressive)
        patched = SetField(word, EXT_PROGRESSIVE, 1);
    uint8_t now[SEQ_EXT_BYTES];
    WriteExtWord(patched, now, SEQ_EXT_BYTES);
    ChangeBytes(plan, u.bytes, now, u.pos, SEQ_EXT_BYTES);
}

// GOPs ------------------------------------------------------------------------

static uint64_t FieldsShown(const PulldownPlan &plan, uint64_t d)
{
    return plan.req.remove ? 2 * d : FieldsBefore(plan.cadence, d);
}

// The open GOP ends: its temporal_references must be 0 to n-1.
static void CloseGop(PulldownPlan &plan, uint64_t at)
{
    // Also run by PulldownFinish, where there may have been no GOP at all.
    if (!plan.inGop)
        return;
    uint32_t n = plan.gopPictures;
    // OnPicture refuses repeated references, so n distinct ones with a maximum of n-1 must be
    // exactly 0 to n-1. References 0, 1, 3 give n = 3 and maximum 3, and are refused. An empty GOP
    // passes.
    if (n && plan.gopMaxRef != n - 1)
        Refuse(plan, REFUSE_TEMPORAL_REF, at);
    if (n > plan.counts.longestGop) {
        plan.counts.longestGop = n;
    }
    // A difference of running totals, because how many fields a GOP shows depends on where in the
    // cadence it starts.
    uint64_t fields = FieldsShown(plan, plan.gopFirst + n) - FieldsShown(plan, plan.gopFirst);
    if (fields > plan.counts.longestGopFields)
        plan.counts.longestGopFields = fields;
    // Advances only after the totals above have used the old value; the next GOP's display indexes
    // start here.
    plan.gopFirst += n;
    plan.gopPictures = 0;
    plan.gopMaxRef = 0;
    memset(plan.refsSeen, 0, sizeof plan.refsSeen);
    SettleBase(plan);
}

static void OnGop(PulldownPlan &plan, const PicUnit &u)
{
    if (u.len < GOP_BYTES)
        return;
    // Must come before gopAt is replaced, so that a refusal names the GOP that ended, and before
    // gopFirst is used for the new time code.
    CloseGop(plan, plan.gopAt);
    plan.inGop = true;
    plan.gopAt = u.start;
    plan.counts.gops++;
    PicWord word = ReadExtWord(u.bytes, GOP_BYTES);
    TimeCode tc = GetTimeCode(word);
    if (plan.req.timecodes == TIMECODES_KEEP) {
        if (!plan.counts.firstTc)
            plan.counts.firstTimeCode = tc;
        plan.counts.firstTc = plan.counts.lastTc = true;
        plan.counts.lastTimeCode = tc;
        return;
    }
    // Only the first GOP's time code, or the requested start, is taken as a starting point. Later
    // codes are computed from the display index, so jumps in the codes read are not carried over.
    if (!plan.tcKnown) {
        plan.tcKnown = true;
        plan.tcBase = TimeCodeBase(plan.shown);
        plan.tcDrop = DropFrameRate(plan.shown) && plan.req.timecodes != TIMECODES_NONDROP;
        plan.tcFrom = TimeCodeToFrames(plan.req.hasStart ? plan.req.start : tc, plan.tcBase,
                                       plan.tcDrop);
    }
    // Half the fields shown before the GOP, rounded down: frames at the rate shown.
    uint64_t frames = plan.req.remove ? plan.gopFirst : FieldsBefore(plan.cadence, plan.gopFirst) / 2;
    // For example, 24 to 30 with a second GOP starting at index 12: 30 fields lie before it, 15
    // frames, so a non-drop start of 01:00:00:00 gives 01:00:00:15.
    TimeCode made = FramesToTimeCode(plan.tcFrom + frames, plan.tcBase, plan.tcDrop);
    uint8_t now[GOP_BYTES];
    WriteExtWord(SetTimeCode(word, made), now, GOP_BYTES);
    ChangeBytes(plan, u.bytes, now, u.pos, GOP_BYTES);
    plan.counts.timeCodes++;
    if (!plan.counts.firstTc)
        plan.counts.firstTimeCode = made;
    plan.counts.firstTc = plan.counts.lastTc = true;
    plan.counts.lastTimeCode = made;
}

// Pictures ----------------------------------------------------------------------

static void OnPicture(PulldownPlan &plan, const PicUnit &u)
{
    if (u.len < PICTURE_BYTES)
        return;
    if (plan.pictureOpen)
        Refuse(plan, REFUSE_MPEG1, plan.pictureAt);  // a picture without its coding extension
    // Without a GOP header there is no first index to add the reference to, so the picture has no
    // display index.
    if (!plan.inGop) {
        Refuse(plan, REFUSE_NO_GOP, u.start);
        return;
    }
    PicWord word = ReadExtWord(u.bytes, PICTURE_BYTES);
    uint32_t ref = GetField(word, PIC_TEMPORAL_REF);
    // One bit per reference in refsSeen: reference 13 is bit 5 of byte 1. The 128 bytes cover all
    // 1024 values of the ten-bit field.
    uint8_t bit = (uint8_t)(1u << (ref & 7));
    if (plan.refsSeen[ref >> 3] & bit)
        Refuse(plan, REFUSE_TEMPORAL_REF, u.start);
    plan.refsSeen[ref >> 3] |= bit;
    if (ref > plan.gopMaxRef)
        plan.gopMaxRef = ref;
    plan.gopPictures++;
    plan.counts.pictures++;
    plan.pictureOpen = true;
    plan.pictureAt = u.start;
    // If the first GOP had 12 pictures, reference 2 in the second is display index 14.
    plan.display = plan.gopFirst + ref;
    plan.bPicture = GetField(word, PIC_CODING_TYPE) == CODING_B;
    plan.pictureStamp = nullptr;
    if (u.stamp) {
        // The stamp is used only when the coding extension arrives as a later unit, so it is
        // copied. pictureStamp then points into the plan itself, which must not be moved or copied
        // in between.
        plan.stampCopy = *u.stamp;
        plan.pictureStamp = &plan.stampCopy;
    }
}

static void OnPictureCoding(PulldownPlan &plan, const PicUnit &u)
{
    // An extension with no picture header open is passed over. One cut short leaves the picture
    // open, and the next picture header then refuses the stream.
    if (!plan.pictureOpen || u.len < PIC_EXT_BYTES)
        return;
    plan.pictureOpen = false;
    PicWord word = ReadExtWord(u.bytes, PIC_EXT_BYTES);
    // Display indexes count whole frames, one picture each; field pictures would put two pictures
    // in one frame.
    if (GetField(word, PCE_STRUCTURE) != FRAME_PICTURE) {
        Refuse(plan, REFUSE_FIELD_PICTURES, plan.pictureAt);
        return;
    }
    bool progressive = GetField(word, PCE_PROGRESSIVE), framePred = GetField(word, PCE_FRAME_PRED);
    uint32_t rff = GetField(word, PCE_RFF);
    plan.counts.rffBefore += rff;
    plan.counts.fieldsBefore += 2 + rff;
    PicWord patched;
    const PulldownRequest &req = plan.req;
    if (!req.remove) {
        if (rff)
            Refuse(plan, REFUSE_HAS_RFF, plan.pictureAt);
        // A picture not marked progressive is still accepted when frame_pred_frame_dct says it was
        // coded by frames alone.
        if (!progressive && !framePred)
            Refuse(plan, REFUSE_INTERLACED, plan.pictureAt);
        bool repeat = RepeatsField(plan.cadence, plan.display);
        // Field order depends on the display index: a picture shown as top, bottom, top must be
        // followed by one that starts with its bottom field. progressive_frame is set below
        // because repeat_first_field is allowed only with it in such a sequence.
        patched = SetField(word, PCE_TFF, TopFirst(plan.cadence, plan.display, req.bottomFirst));
        patched = SetField(patched, PCE_RFF, repeat);
        patched = SetField(patched, PCE_PROGRESSIVE, 1);
        patched = SetField(patched, PCE_CHROMA_420, plan.chroma == 1);  // 4:2:0 only (6.3.10)
        plan.counts.rffAfter += repeat;
    } else {
        if (!progressive)
            Refuse(plan, REFUSE_INTERLACED, plan.pictureAt);
        patched = SetField(word, PCE_RFF, 0);
        // In a progressive sequence top_field_first no longer names a field but helps tell how
        // many times the frame is shown, so it must be 0 there.
        patched = SetField(patched, PCE_TFF, req.progressive || req.bottomFirst ? 0 : 1);
    }
    uint8_t now[PIC_EXT_BYTES];
    WriteExtWord(patched, now, PIC_EXT_BYTES);
    ChangeBytes(plan, u.bytes, now, u.pos, PIC_EXT_BYTES);
    if (plan.pictureStamp && !req.keepTimestamps)
        TakeStamp(plan, *plan.pictureStamp, plan.pictureAt);
    // Comes after TakeStamp, or an anchor would find itself as the anchor before it and get a DTS
    // equal to its PTS.
    if (!plan.bPicture) {
        plan.lastAnchor = plan.display;
        plan.lastAnchorKnown = true;
    }
}

void PulldownUnit(PulldownPlan &plan, const PicUnit &u)
{
    if (plan.refusal)
        return;
    bool ext = u.code == EXTENSION_START_CODE && u.len >= 1;
    uint32_t id = ext ? u.bytes[0] >> 4 : 0;
    // The flag is cleared whatever the unit is: only the unit directly after a sequence header
    // counts. Anything but a sequence extension there marks the stream as MPEG-1, which has no
    // flags to repeat fields.
    if (plan.wantSeqExt) {
        plan.wantSeqExt = false;
        if (!(ext && id == EXT_ID_SEQUENCE)) {
            Refuse(plan, REFUSE_MPEG1, plan.seqAt);
            return;
        }
        OnSequenceExtension(plan, u);
        return;
    }
    switch (u.code) {
    case 0xB3:
        OnSequence(plan, u);
        break;
    case GOP_START_CODE:
        OnGop(plan, u);
        break;
    case PICTURE_START_CODE:
        OnPicture(plan, u);
        break;
    case EXTENSION_START_CODE:
        // The number of offsets in a picture display extension depends on the repeat and field
        // flags, so changing those bits would change how the extension is parsed.
        if (id == EXT_ID_PICTURE_DISPLAY)
            Refuse(plan, REFUSE_DISPLAY_EXT, u.start);
        else if (id == EXT_ID_PICTURE_CODING)
            OnPictureCoding(plan, u);
        break;
    default:
        break;
    }
}

void PulldownFinish(PulldownPlan &plan)
{
    if (plan.wantSeqExt)
        Refuse(plan, REFUSE_MPEG1, plan.seqAt);
    CloseGop(plan, plan.gopAt);
    if (plan.refusal)
        return;
    if (!plan.seenSequence || !plan.counts.pictures) {
        Refuse(plan, REFUSE_NO_VIDEO, WHOLE_STREAM);
        return;
    }
    SettleBase(plan);
    if (!plan.req.remove)
        return;
    // Past this test at least one picture had a repeated field, so fieldsBefore is not zero in the
    // division below.
    if (!plan.counts.rffBefore) {
        Refuse(plan, REFUSE_NOTHING_TO_REMOVE, WHOLE_STREAM);
        return;
    }
    // The film rate the fields give: frames * (2 * rate coded) / fields,
    // within 0.5 % of four fifths of the rate coded.
    double ratio = 2.0 * (double)plan.counts.pictures / (double)plan.counts.fieldsBefore;
    // Full 3:2 pulldown shows 4 pictures in 10 fields, 8 / 10 = 0.8. For 1000 pictures, 500
    // repeats give 0.8 and pass, while 480 give 2000 / 2480 = 0.806, above the limit of 0.804, and
    // are refused.
    if (ratio < 0.8 * 0.995 || ratio > 0.8 * 1.005)
        Refuse(plan, REFUSE_NOT_FILM, WHOLE_STREAM);
}

// The walk --------------------------------------------------------------------------

struct PlanWalk {
    PulldownPlan *plan;
    const std::atomic<bool> *stop;
    // Tells a requested stop from a refusal, since PlanBeforeRead ends the scan with false for
    // both.
    bool stopped;
    PlanChunkFn chunk;
    void *ctx;
    PlanChunkFn walked;
};

static void PlanChunkWalked(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    PlanWalk &w = *(PlanWalk *)ctx;
    if (w.walked)
        w.walked(w.ctx, offset, buf, n);
}

static void PlanChunkRead(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    PlanWalk &w = *(PlanWalk *)ctx;
    if (w.chunk)
        w.chunk(w.ctx, offset, buf, n);
}

static bool PlanBeforeRead(void *ctx, int, uint64_t)
{
    PlanWalk &w = *(PlanWalk *)ctx;
    // Looked at once per chunk, before the read, so a chunk already under way is finished first.
    if (w.stop && w.stop->load()) {
        w.stopped = true;
        return false;
    }
    return w.plan->refusal == REFUSE_NONE;  // a refusal needs no more of the file
}

static bool PlanHeader(void *, const HeaderSite &)
{
    return true;  // the picture layer's reader sees sequence headers itself
}

static void PlanUnit(void *ctx, const PicUnit &unit)
{
    // ctx is the plan here, as given to PicReaderInit, while the sink's callbacks get the
    // PlanWalk.
    PulldownUnit(*(PulldownPlan *)ctx, unit);
}

// The walk of file for the plan: on two lanes with lanes, else in buffer.
static void PlanWalkFile(const PulldownRequest &req, PulldownPlan &plan, FileHandle file,
                     uint8_t *buffer, ScanLanes *lanes, ByteChangeFn change, PlanChunkFn chunk,
                     PlanChunkFn walked, void *ctx, PulldownResult *result)
{
    memset(result, 0, sizeof *result);
    PulldownPlanInit(plan, req, change, ctx);
    if (!FileGetSize(file, &result->size)) {
        result->ending = PULLDOWN_FAILED;
        result->error = FileLastError();
        return;
    }
    PicReader reader;
    PicReaderInit(reader, PlanUnit, &plan);
    // Lets PulldownStream name the followed stream from within the change callback. The reader
    // lives on this stack frame, so the pointer is good only until the function returns.
    plan.reader = &reader;
    VideoHook hook = PicReaderHook(reader);
    PlanWalk w = {&plan, req.stop, false, chunk, ctx, walked};
    ScanSink sink = {PlanBeforeRead, PlanChunkRead, PlanHeader, nullptr, &w, false,
                     PlanChunkWalked};
    ScanResult scan;
    if (lanes)
        ScanFileVideoAhead(file, req.path, *lanes, sink, hook, &scan);
    else
        ScanFileVideo(file, buffer, sink, hook, &scan);
    result->kind = scan.kind;
    result->stream = reader.stream == NO_STREAM ? 0 : reader.stream;
    // An error code of 0 tells a refused kind of file from a failed read. This return and the one
    // for a stop leave the counts in result at zero.
    if (scan.status == SCAN_READ_FAILED || scan.status == SCAN_REFUSED) {
        result->ending = PULLDOWN_FAILED;
        result->error = scan.status == SCAN_READ_FAILED ? scan.error : 0;
        return;
    }
    if (w.stopped) {
        result->ending = PULLDOWN_STOPPED;
        return;
    }
    // The reader is finished first, so that any unit it still delivers reaches the plan before the
    // last GOP is closed. Refusals found from here on come after changes have been told, so a
    // caller can count on those changes only when the ending is PULLDOWN_DONE.
    if (!plan.refusal) {
        PicReaderFinish(reader);
        PulldownFinish(plan);
    }
    if (!plan.refusal && reader.navTimes && !req.keepTimestamps)
        Refuse(plan, REFUSE_NAV_TIMES, WHOLE_STREAM);
    result->counts = plan.counts;
    result->refusal = plan.refusal;
    result->refusedAt = plan.refusedAt;
    result->ending = plan.refusal ? PULLDOWN_REFUSED : PULLDOWN_DONE;
}

static void PlanFile(const PulldownRequest &req, PulldownPlan &plan, FileHandle file,
                     uint8_t *buffer, ScanLanes *lanes, ByteChangeFn change, PlanChunkFn chunk,
                     PlanChunkFn walked, void *ctx, PulldownResult *result)
{
    PlanWalkFile(req, plan, file, buffer, lanes, change, chunk, walked, ctx, result);
    plan.reader = nullptr;  // the walk's, gone with it
}

void PlanPulldown(const PulldownRequest &req, PulldownPlan &plan, uint8_t *buffer,
                  ByteChangeFn change, PlanChunkFn chunk, void *ctx, PulldownResult *result)
{
    FileHandle file = FileOpenRead(req.path);
    if (file == NO_FILE) {
        // PlanWalkFile, which otherwise clears the result, is not reached on this path.
        memset(result, 0, sizeof *result);
        result->ending = PULLDOWN_FAILED;
        result->error = FileLastError();
        return;
    }
    PlanFile(req, plan, file, buffer, nullptr, change, chunk, nullptr, ctx, result);
    FileClose(file);
}

void PlanPulldownAhead(const PulldownRequest &req, PulldownPlan &plan, FileHandle file,
                       ScanLanes &lanes, ByteChangeFn change, PlanChunkFn chunk,
                       PlanChunkFn walked, void *ctx, PulldownResult *result)
{
    PlanFile(req, plan, file, nullptr, &lanes, change, chunk, walked, ctx, result);
}

// The bits of each unit a plan may write --------------------------------------------

struct BitsWalk {
    // What the bit walk remembers between units: a trimmed form of the plan's state, with no
    // request, cadence or refusals.
    PulldownBitsFn bits;
    PlanChunkFn chunk;
    void *ctx;
    bool wantSeqExt;
    bool pictureOpen;
    bool stamped;
    StampSite stamp;
};

static void TellBits(BitsWalk &w, const uint8_t *bytes, const uint64_t *pos, const uint8_t *mask,
                     uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (mask[i])
            w.bits(w.ctx, pos[i], mask[i], bytes[i]);
}

// Follows the same unit order as PulldownUnit but refuses nothing; units that do not fit are
// passed over. A handler that starts writing another bit needs it added to the masks here, or
// undo's check will not accept that change.
static void BitsUnit(void *ctx, const PicUnit &u)
{
    BitsWalk &w = *(BitsWalk *)ctx;
    static const uint8_t SEQ_MASK[4] = {0, 0, 0, 0x0F};           // frame_rate_code
    static const uint8_t SEQ_EXT_MASK[2] = {0, 0x08};             // progressive_sequence
    static const uint8_t GOP_MASK[4] = {0xFF, 0xFF, 0xFF, 0x80};  // time_code
    static const uint8_t PCE_MASK[5] = {0, 0, 0, 0x83, 0x80};     // TFF, RFF, chroma_420_type; progressive_frame
    // Leaves out the prefix and marker bits: 3 + 8 + 7 + 8 + 7 bits are the 33 of a time stamp.
    static const uint8_t STAMP_MASK[5] = {0x0E, 0xFF, 0xFE, 0xFF, 0xFE};
    bool ext = u.code == EXTENSION_START_CODE && u.len >= 1;
    uint32_t id = ext ? u.bytes[0] >> 4 : 0;
    bool afterSeq = w.wantSeqExt;
    w.wantSeqExt = false;
    if (afterSeq && ext && id == EXT_ID_SEQUENCE && u.len >= 2) {
        TellBits(w, u.bytes, u.pos, SEQ_EXT_MASK, 2);
    } else if (u.code == 0xB3 && u.len == SEQ_HEADER_BYTES) {
        TellBits(w, u.bytes, u.pos, SEQ_MASK, 4);
        w.wantSeqExt = true;
    } else if (u.code == GOP_START_CODE && u.len == GOP_BYTES) {
        TellBits(w, u.bytes, u.pos, GOP_MASK, 4);
    } else if (u.code == PICTURE_START_CODE && u.len == PICTURE_BYTES) {
        w.pictureOpen = true;
        w.stamped = u.stamp != nullptr;
        if (u.stamp)
            w.stamp = *u.stamp;
    } else if (ext && id == EXT_ID_PICTURE_CODING && w.pictureOpen && u.len >= PIC_EXT_BYTES) {
        w.pictureOpen = false;
        TellBits(w, u.bytes, u.pos, PCE_MASK, 5);
        // Told with the coding extension, the point where the plan moves stamps. The request is
        // not known here, so stamp bits are included even for a run that kept its time stamps.
        if (w.stamped) {
            TellBits(w, w.stamp.pts, w.stamp.ptsPos, STAMP_MASK, 5);
            if (w.stamp.hasDts)
                TellBits(w, w.stamp.dts, w.stamp.dtsPos, STAMP_MASK, 5);
        }
    }
}

static void BitsChunkRead(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    BitsWalk &w = *(BitsWalk *)ctx;
    if (w.chunk)
        w.chunk(w.ctx, offset, buf, n);
}

void WalkPulldownBits(FileHandle file, uint8_t *buffer, PulldownBitsFn bits, PlanChunkFn chunk,
                      void *ctx, ScanResult *result)
{
    BitsWalk w;
    memset(&w, 0, sizeof w);
    w.bits = bits;
    w.chunk = chunk;
    w.ctx = ctx;
    PicReader reader;
    PicReaderInit(reader, BitsUnit, &w);
    VideoHook hook = PicReaderHook(reader);
    ScanSink sink = {nullptr, BitsChunkRead, PlanHeader, nullptr, &w, false, nullptr};
    ScanFileVideo(file, buffer, sink, hook, result);
    // Only a scan that reached the end finishes the reader; after any other status the bits told
    // cover just part of the stream, so the caller must check result->status.
    if (result->status == SCAN_END)
        PicReaderFinish(reader);
}
