// qvpatch pulldown: soft pulldown added or removed in place. The engine's
// plan (engine/pulldown.h) reads each file once and tells every byte that
// changes, which lands in the file while the plan reads on; a refusal found
// anywhere, a stop or a failed write puts back every byte written, so the
// file is as it was. With --undo the record is a journal: each group of
// writes waits until the record holding its ranges is on the disk.
#include "cli/console.h"
#include "cli/filehash.h"
#include "cli/output.h"
#include "cli/qvpatch.h"
#include "cli/record.h"
#include "cli/words.h"

#include "engine/changes.h"
#include "engine/pulldown.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

static PulldownRequest Pull;
static std::atomic<bool> PullStop;
static PulldownPlan Plan;  // large (the held stamps): not on the stack
static ScanLanes PullLanes;
static RecordWriter PullRecord;
static ChangeWriter PullWriter;

static const char PulldownHelp[] =
    "Usage: qvpatch pulldown [--from R] [--to R] [--bff] [--timecodes restamp|keep|nondrop]\n"
    "                        [--start HH:MM:SS:FF] [--keep-timestamps] [--dry-run]\n"
    "                        [--undo RECORD] FILE...\n"
    "       qvpatch pulldown --remove [--progressive] [--bff] [--timecodes ...]\n"
    "                        [--keep-timestamps] [--dry-run] [--undo RECORD] FILE...\n"
    "\n"
    "Adds soft pulldown (repeat_first_field and top_field_first per picture, the\n"
    "frame rate shown, GOP time codes and PES time stamps to match), or removes\n"
    "it, in place. Rates: 23.976, 24, 25, 29.97, 30, 50, 59.94, 60 or N/D;\n"
    "default --from 23.976 --to 29.97.\n";

static int PullUsage(const char *format, const char *value)
{
    Err("qvpatch: ");
    char text[512];
    snprintf(text, sizeof text, format, value);
    Err("%s\n", text);
    Err("Try 'qvpatch pulldown --help'.\n");
    return EXIT_USAGE;
}

bool IsPulldownLine(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0)
            return false;
        if (argv[i][0] != '-')
            return strcmp(argv[i], "pulldown") == 0;
    }
    return false;
}

// "HH:MM:SS:FF" (';' before FF, as drop-frame time codes are written, too).
static bool ParseTimeCode(const char *text, TimeCode *tc)
{
    unsigned h, m, s, f;
    char sep, tail;
    if (sscanf(text, "%2u:%2u:%2u%c%2u%c", &h, &m, &s, &sep, &f, &tail) != 5)
        return false;
    if ((sep != ':' && sep != ';') || h > 23 || m > 59 || s > 59 || f > 59)
        return false;
    *tc = {sep == ';', h, m, s, f};
    return true;
}

static int TakeRate(const char *value, Rational *rate)
{
    *rate = FrameRateOf(FrameRateCodeFor(value));
    if (!rate->den)
        return PullUsage("'%s' is not a frame rate (23.976, 24, 25, 29.97, 30, 50, 59.94, 60 "
                         "or N/D)", value);
    return -1;
}

int ParsePulldownLine(int argc, char **argv)
{
    memset(&Options, 0, sizeof Options);
    memset(&Pull, 0, sizeof Pull);
    Options.command = CMD_PULLDOWN;
    Options.files = argv + 1;
    Pull.from = {24000, 1001};
    Pull.to = {30000, 1001};
    Pull.timecodes = TIMECODES_RESTAMP;
    bool fromGiven = false, toGiven = false, seenCommand = false, optionsEnd = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (optionsEnd || arg[0] != '-' || arg[1] == 0) {
            if (!seenCommand && !optionsEnd) {
                seenCommand = true;  // "pulldown"
                continue;
            }
            Options.files[Options.fileCount++] = argv[i];
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            optionsEnd = true;
            continue;
        }
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            Out("%s", PulldownHelp);
            return EXIT_OK;
        }
        bool *flag = strcmp(arg, "--remove") == 0            ? &Pull.remove
                     : strcmp(arg, "--bff") == 0             ? &Pull.bottomFirst
                     : strcmp(arg, "--progressive") == 0     ? &Pull.progressive
                     : strcmp(arg, "--keep-timestamps") == 0 ? &Pull.keepTimestamps
                     : strcmp(arg, "--dry-run") == 0         ? &Options.dryRun
                     : strcmp(arg, "--verbose") == 0 || strcmp(arg, "-v") == 0 ? &Options.verbose
                     : strcmp(arg, "--quiet") == 0 || strcmp(arg, "-q") == 0   ? &Options.quiet
                                                                               : nullptr;
        if (flag) {
            *flag = true;
            continue;
        }
        static const char *const valued[] = {"--from", "--to", "--timecodes", "--start", "--undo"};
        const char *name = nullptr;
        for (const char *v : valued)
            if (strcmp(arg, v) == 0)
                name = v;
        if (!name)
            return PullUsage("pulldown: unknown option '%s'", arg);
        if (i + 1 >= argc)
            return PullUsage("%s needs a value", name);
        const char *value = argv[++i];
        int status = -1;
        if (strcmp(name, "--from") == 0) {
            status = TakeRate(value, &Pull.from);
            fromGiven = true;
        } else if (strcmp(name, "--to") == 0) {
            status = TakeRate(value, &Pull.to);
            toGiven = true;
        } else if (strcmp(name, "--timecodes") == 0) {
            if (strcmp(value, "restamp") == 0)
                Pull.timecodes = TIMECODES_RESTAMP;
            else if (strcmp(value, "keep") == 0)
                Pull.timecodes = TIMECODES_KEEP;
            else if (strcmp(value, "nondrop") == 0)
                Pull.timecodes = TIMECODES_NONDROP;
            else
                status = PullUsage("--timecodes: '%s' is not restamp, keep or nondrop", value);
        } else if (strcmp(name, "--start") == 0) {
            if (!ParseTimeCode(value, &Pull.start))
                status = PullUsage("--start: '%s' is not a time code HH:MM:SS:FF", value);
            Pull.hasStart = true;
        } else {
            if (value[0] == 0 || value[0] == '-')
                status = PullUsage("--undo needs the name of a new undo record, not '%s'", value);
            Options.undoPath = value;
        }
        if (status >= 0)
            return status;
    }
    if (Options.fileCount == 0)
        return PullUsage("no FILE given%s", "");
    if (Options.verbose && Options.quiet)
        return PullUsage("-v and -q exclude each other%s", "");
    if (Options.dryRun && Options.undoPath)
        return PullUsage("--dry-run writes nothing: --undo has nothing to record%s", "");
    if (Pull.remove && (fromGiven || toGiven))
        return PullUsage("--remove takes the rates from the stream: no --from or --to%s", "");
    if (Pull.remove && Pull.hasStart)
        return PullUsage("--start is for adding pulldown%s", "");
    if (!Pull.remove && Pull.progressive)
        return PullUsage("--progressive goes with --remove%s", "");
    if (!Pull.remove && !PulldownPairFits(Pull.from, Pull.to))
        return PullUsage("--from and --to: soft pulldown needs a rate shown above the coded one "
                         "and at most 1.5 times it (e.g. 23.976 to 29.97, 24 to 30, 23.976 to "
                         "25)%s", "");
    if (Pull.hasStart && Pull.timecodes == TIMECODES_KEEP)
        return PullUsage("--start restamps time codes: not with --timecodes keep%s", "");
    return -1;
}

// The plan's changes ---------------------------------------------------------

struct PullRun {
    std::vector<ByteChange> changes;  // in the order told
    bool hashing;
    FileHash hash;
    bool writing;  // the changes go to PullWriter after each chunk's walk
    // Changes told since the walk of the chunk before the last (from
    // windowBefore) and since the last (from windowFrom): only those can
    // lie in the chunk walked now.
    size_t windowBefore, windowFrom;
    std::vector<ByteChange> near;  // scratch: those, by position
    std::vector<ByteChange> mine;  // scratch: the last's in the chunk, by position
    // With --undo: the writes waiting for the record to reach the disk, and
    // whether it failed to (the run is stopped then).
    bool journal;
    std::vector<ChangeItem> waiting;
    bool recordFailed;
};
static PullRun Run;

static void OnChange(void *ctx, uint64_t pos, uint8_t was, uint8_t now)
{
    PullRun &run = *(PullRun *)ctx;
    run.changes.push_back({pos, was, now});
}

static void OnChunk(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    PullRun &run = *(PullRun *)ctx;
    if (run.hashing && !HashChunk(&run.hash, offset, buf, n))
        run.hashing = false;
}

// A write for the writer, or, with a journal, for after the record.
static void GiveSpan(PullRun &run, uint64_t pos, const uint8_t *bytes, uint32_t len)
{
    if (!run.journal) {
        ChangeWriterSpan(PullWriter, pos, bytes, len);
        return;
    }
    run.waiting.emplace_back();
    ChangeItem &item = run.waiting.back();
    item.pos = pos;
    item.len = len;
    memcpy(item.bytes, bytes, len);
}

static void GiveChange(PullRun &run, const ByteChange &change)
{
    if (!run.journal) {
        ChangeWriterChange(PullWriter, change);
        return;
    }
    run.waiting.emplace_back();
    ChangeItem &item = run.waiting.back();
    item.pos = change.pos;
    item.len = 0;
    item.change = change;
}

// The changes from from to end into the record, by position (runs of
// neighbouring changed bytes).
static void RecordChanges(PullRun &run, size_t from, size_t end)
{
    if (from == end)
        return;
    std::vector<ByteChange> &sorted = run.near;  // free between chunks
    sorted.assign(run.changes.begin() + (long)from, run.changes.begin() + (long)end);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ByteChange &a, const ByteChange &b) { return a.pos < b.pos; });
    std::vector<uint8_t> was(sorted.size()), now(sorted.size());
    std::vector<uint64_t> pos(sorted.size());
    for (size_t i = 0; i < sorted.size(); i++) {
        was[i] = sorted[i].was;
        now[i] = sorted[i].now;
        pos[i] = sorted[i].pos;
    }
    RecordRange(&PullRecord, PulldownStream(Plan), was.data(), pos.data(), now.data(),
                (int)sorted.size());
}

// The waiting writes go to the writer once the record holding them is on
// the disk; a record that cannot be written stops the run before them.
static void ReleaseWaiting(PullRun &run)
{
    if (run.waiting.empty() || run.recordFailed)
        return;
    if (!RecordMakeDurable(&PullRecord)) {
        run.recordFailed = true;
        run.waiting.clear();
        PullStop.store(true);
        return;
    }
    for (const ChangeItem &item : run.waiting) {
        if (item.len)
            ChangeWriterSpan(PullWriter, item.pos, item.bytes, item.len);
        else
            ChangeWriterChange(PullWriter, item.change);
    }
    run.waiting.clear();
    PullRecord.wroteFile = true;
    ChangeWriterHand(PullWriter);
}

// After a chunk's walk: the changes its walk told go to the writer, those
// near each other in the chunk as one span of its bytes with every change
// told in them (the plan tells a picture's flags before its time stamps,
// so by position), each outside it alone.
static void OnChunkWalked(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    PullRun &run = *(PullRun *)ctx;
    if (!run.writing)
        return;
    const std::vector<ByteChange> &c = run.changes;
    size_t from = run.windowFrom, end = c.size();
    uint64_t chunkEnd = offset + n;
    auto byPos = [](const ByteChange &a, const ByteChange &b) { return a.pos < b.pos; };
    run.mine.clear();
    for (size_t i = from; i < end; i++) {
        if (c[i].pos < offset || c[i].pos >= chunkEnd)
            GiveChange(run, c[i]);
        else
            run.mine.push_back(c[i]);
    }
    std::stable_sort(run.mine.begin(), run.mine.end(), byPos);
    run.near.assign(c.begin() + (long)run.windowBefore, c.end());
    std::stable_sort(run.near.begin(), run.near.end(), byPos);
    uint8_t span[SPAN_BYTES];
    for (size_t i = 0; i < run.mine.size();) {
        uint64_t lo = run.mine[i].pos, hi = lo;
        size_t k = i + 1;
        while (k < run.mine.size() && run.mine[k].pos < lo + SPAN_BYTES)
            hi = run.mine[k++].pos;
        uint32_t len = (uint32_t)(hi + 1 - lo);
        memcpy(span, buf + (lo - offset), len);
        auto at = std::lower_bound(run.near.begin(), run.near.end(), lo,
                                   [](const ByteChange &a, uint64_t pos) { return a.pos < pos; });
        for (; at != run.near.end() && at->pos <= hi; ++at)
            span[at->pos - lo] = at->now;
        GiveSpan(run, lo, span, len);
        i = k;
    }
    run.windowBefore = from;
    run.windowFrom = end;
    if (!run.journal) {
        ChangeWriterHand(PullWriter);
        return;
    }
    RecordChanges(run, from, end);
    if (run.waiting.size() >= CHANGE_ITEMS_MAX)
        ReleaseWaiting(run);
}

static const char *RefusalText(int why)
{
    switch (why) {
    case REFUSE_MPEG1:
        return "MPEG-1 video (or a picture without its picture coding extension): soft pulldown "
               "is MPEG-2's";
    case REFUSE_FIELD_PICTURES:
        return "field pictures (picture_structure not frame): their fields cannot be repeated";
    case REFUSE_INTERLACED:
        return "an interlaced picture (progressive_frame 0 and frame_pred_frame_dct 0 when "
               "adding, progressive_frame 0 when removing)";
    case REFUSE_DISPLAY_EXT:
        return "a picture display extension: its size follows the flags, so it cannot change in "
               "place";
    case REFUSE_RATE_EXT:
        return "frame_rate_extension is not 0";
    case REFUSE_RATE_CHANGES:
        return "the frame_rate_code changes within the file";
    case REFUSE_TEMPORAL_REF:
        return "a GOP whose temporal_references are not 0 to n-1: display order cannot be told";
    case REFUSE_NO_GOP:
        return "a picture before any GOP header: display order and time codes cannot be told";
    case REFUSE_HAS_RFF:
        return "the stream already repeats fields (repeat_first_field set): remove it first "
               "(--remove)";
    case REFUSE_NOT_FROM:
        return "the stream's frame rate is not the --from rate";
    case REFUSE_NOTHING_TO_REMOVE:
        return "no picture repeats a field: there is no pulldown to remove";
    case REFUSE_NOT_FILM:
        return "the fields shown do not give a film rate (four fifths of the coded rate) "
               "within 0.5 %";
    case REFUSE_NOT_FILM_RATE:
        return "the frame rate is not 29.97 or 30, which soft film is shown at";
    case REFUSE_GOP_TOO_LONG:
        return "more than 1024 time-stamped pictures before the first GOP ends";
    case REFUSE_NAV_TIMES:
        return "DVD navigation packs hold times that new time stamps would contradict; "
               "--keep-timestamps patches the flags alone";
    case REFUSE_NO_VIDEO:
        return "no MPEG-2 pictures found";
    }
    return "refused";
}

static void RateText(Rational r, char *out, size_t size)
{
    if (r.den == 1)
        snprintf(out, size, "%u", r.num);
    else
        snprintf(out, size, "%.3f", (double)r.num / r.den);
}

static void TimeCodeText(const TimeCode &tc, char *out, size_t size)
{
    snprintf(out, size, "%02u:%02u:%02u%c%02u", tc.hours, tc.minutes, tc.seconds,
             tc.drop ? ';' : ':', tc.pictures);
}

// Every change told put back, last first (those that never landed hold
// their old bytes still); false (told) when that failed.
static bool PutBack(const char *path, FileHandle file, uint64_t size)
{
    uint32_t error = 0;
    uint64_t now = size;
    if (FileGetSize(file, &now) && now < size)
        size = now;  // cut by another program: what lay past its end is gone
    size_t n = Run.changes.size();
    size_t done = PutBackChanges(file, size, Run.changes.data(), (uint32_t)n, &error);
    if (done == n)
        return true;
    uint64_t lo = ~0ull, hi = 0;
    for (size_t i = 0; i < n - done; i++) {
        lo = std::min(lo, Run.changes[i].pos);
        hi = std::max(hi, Run.changes[i].pos);
    }
    char text[256];
    SystemErrorText(error, text, sizeof text);
    FileError(path, "what was written could not all be put back (%s): the file may hold new "
                    "flags, time codes or time stamps between offsets %llu and %llu",
              text, (unsigned long long)lo, (unsigned long long)hi);
    return false;
}

// The hash of the whole file as it was: what the chunks hashed, and the
// rest read now (nothing past what was walked is written).
static bool HashAsRead(FileHandle file, uint64_t size, uint64_t *hash)
{
    uint32_t error = 0;
    if (!Run.hashing || (Run.hash.hashedTo != size && !HashFrom(&Run.hash, file, &error)))
        return false;
    *hash = HashEnd(&Run.hash);
    return true;
}

static void RecordError(const char *path, const char *what)
{
    char text[256];
    SystemErrorText(PullRecord.error, text, sizeof text);
    FileError(Options.undoPath, "cannot write the undo record (%s); %s %s", text, path, what);
}

// The record's section once the writes are over: ended with the hash when
// the file keeps them, dropped when they were all put back (and the record
// then kept only for the files before it).
static bool EndSection(const char *path, FileHandle file, uint64_t size, int kind, bool kept,
                       bool wroteBefore)
{
    if (!kept) {
        RecordDropFile(&PullRecord);
        PullRecord.wroteFile = wroteBefore;
        return true;
    }
    uint64_t hash = 0;
    bool empty = false;
    if (!HashAsRead(file, size, &hash)) {
        FileError(path, "cannot read it for the undo record's hash; the record's section stays "
                        "cut short, which undo still puts back");
        return false;
    }
    if (!RecordEndFile(&PullRecord, kind, hash, &empty, true)) {
        RecordError(path, "changed; 'qvpatch undo' puts back the ranges the record holds");
        return false;
    }
    return true;
}

// The plan of path, its changes landing as it reads on (Run.writing): the
// file held locked and written through that handle, read through a twin;
// with a journal each group only once the record holding it is on the
// disk. Unless the plan is done and every change landed, what landed is
// put back. Returns the status when the file's run has ended with a
// message told, -1 to go on and report the result.
static int PlanFileRun(const char *path, const PulldownRequest &req, PulldownResult *result)
{
    char full[CLI_PATH_MAX];
    if (Run.journal && (!FullPath(path, full, sizeof full) || strpbrk(full, "\r\n"))) {
        FileError(path, "the name cannot go in an undo record");
        return EXIT_FAILED;
    }
    FileHandle file = Run.writing ? FileOpenReadWrite(path) : FileOpenRead(path);
    FileHandle reader = file != NO_FILE && Run.writing ? FileOpenTwin(file, path, false) : file;
    uint64_t size = 0;
    if (file == NO_FILE || reader == NO_FILE || !FileGetSize(file, &size)) {
        char text[256];
        SystemErrorText(FileLastError(), text, sizeof text);
        FileError(path, "%s: %s", Run.writing ? "cannot open for writing" : "cannot open", text);
        if (reader != file)
            FileClose(reader);
        FileClose(file);
        return EXIT_FAILED;
    }
    if (Run.writing)
        ChangeWriterOpen(PullWriter, file, size);
    bool wroteBefore = PullRecord.wroteFile;
    if (Run.journal) {
        RecordBeginFile(&PullRecord, size, full);
        RecordLayerPicture(&PullRecord);
    }
    Run.windowBefore = Run.windowFrom = 0;
    Run.waiting.clear();
    Run.recordFailed = false;
    PlanPulldownAhead(req, Plan, reader, PullLanes, OnChange, OnChunk, OnChunkWalked, &Run,
                      result);
    if (reader != file)
        FileClose(reader);
    int status = -1;
    if (Run.writing) {
        // Told after the last chunk's walk: the stream's end, the held stamps.
        size_t from = Run.windowFrom, end = Run.changes.size();
        if (result->ending == PULLDOWN_DONE) {
            for (size_t i = from; i < end; i++)
                GiveChange(Run, Run.changes[i]);
            if (Run.journal) {
                RecordChanges(Run, from, end);
                ReleaseWaiting(Run);
            }
        }
        bool landed = ChangeWriterLand(PullWriter);
        ChangeWriterClose(PullWriter);
        // A stop asked for while the last writes land is a stop all the
        // same: what they wrote is put back, as at any other write.
        if (result->ending == PULLDOWN_DONE && !Run.recordFailed && PullStop.load())
            result->ending = PULLDOWN_STOPPED;
        bool kept = landed && !Run.recordFailed && result->ending == PULLDOWN_DONE;
        bool back = kept || PutBack(path, file, size);
        if (Run.recordFailed) {
            PullStop.store(false);  // the run's own stop, not the user's
            RecordError(path, back ? "not changed" : "only partly put back");
            status = EXIT_FAILED;
        } else if (!landed) {
            char text[256];
            SystemErrorText(PullWriter.error, text, sizeof text);
            bool cut = PullWriter.error == FILE_ERROR_SIZE_CHANGED;
            FileError(path, "cannot write: %s%s", text,
                      !back ? "" : cut ? "; what was written is put back"
                                       : "; what was written is put back, the file is as it was");
            status = EXIT_FAILED;
        } else if (!back) {
            status = EXIT_FAILED;
        }
        if (Run.journal && !Run.recordFailed &&
            !EndSection(path, file, size, result->kind, !back || kept, wroteBefore))
            status = EXIT_FAILED;
    }
    FileClose(file);
    return status;
}

static int PulldownOne(const char *path)
{
    Run.changes.clear();
    Run.hashing = Options.undoPath != nullptr;
    if (Run.hashing)
        HashBegin(&Run.hash);
    Run.writing = !Options.dryRun;
    Run.journal = Options.undoPath != nullptr;
    PulldownRequest req = Pull;
    req.path = path;
    req.stop = &PullStop;
    PulldownResult result;
    int status = PlanFileRun(path, req, &result);
    if (status >= 0)
        return status;
    if (result.ending == PULLDOWN_FAILED) {
        if (result.error == 0) {
            FileError(path, "transport stream of 204-byte packets: never written (their parity "
                            "bytes would no longer match)");
        } else {
            char text[256];
            SystemErrorText(result.error, text, sizeof text);
            FileError(path, "cannot read: %s", text);
        }
        return EXIT_FAILED;
    }
    if (result.ending == PULLDOWN_STOPPED) {
        FileError(path, "stopped (%s); nothing of it changed", StopName());
        return StopStatus();
    }
    if (result.ending == PULLDOWN_REFUSED) {
        if (result.refusedAt == WHOLE_STREAM)
            FileError(path, "not changed: %s", RefusalText(result.refusal));
        else
            FileError(path, "not changed: %s (at offset %llu)", RefusalText(result.refusal),
                      (unsigned long long)result.refusedAt);
        return EXIT_FAILED;
    }
    const PulldownCounts &c = result.counts;
    if (!Pull.remove && Pull.to.num == 30000 && Pull.to.den == 1001 && c.longestGopFields > 36)
        Out("%s: warning: a GOP of %llu film frames shows %llu fields, past DVD's 36\n",
            ShownName(path),
            (unsigned long long)c.longestGop, (unsigned long long)c.longestGopFields);
    if (Options.quiet)
        return EXIT_OK;
    char before[16], after[16], first[16] = "-", last[16] = "-";
    RateText(FrameRateOf(c.frameRateCode), before, sizeof before);
    RateText(Pull.remove ? Plan.shown : Pull.to, after, sizeof after);
    if (c.firstTc) {
        TimeCodeText(c.firstTimeCode, first, sizeof first);
        TimeCodeText(c.lastTimeCode, last, sizeof last);
    }
    Out("%s: pulldown %s (%s -> %s frames/s): %llu pictures in %llu GOPs, %llu repeat a field; "
        "%llu time codes (%s to %s), %llu time stamps; %llu bytes %s%s\n",
        ShownName(path), Pull.remove ? "removed" : "added", before, after,
        (unsigned long long)c.pictures,
        (unsigned long long)c.gops, (unsigned long long)c.rffAfter,
        (unsigned long long)c.timeCodes, first, last, (unsigned long long)c.stamps,
        (unsigned long long)c.bytesChanged, Options.dryRun ? "to change" : "changed",
        Options.dryRun ? " (dry run: nothing written)" : "");
    return EXIT_OK;
}

int CommandPulldown()
{
    uint32_t exists = 0;
    if (Options.undoPath && PathExists(Options.undoPath, &exists)) {
        FileError(Options.undoPath, "cannot create the undo record: it exists; nothing changed");
        return EXIT_FAILED;
    }
    if (Options.undoPath)
        RecordStart(&PullRecord, Options.undoPath);
    CatchStop(&PullStop);
    int status = EXIT_OK;
    for (int i = 0; i < Options.fileCount && !PullStop.load(); i++) {
        int one = PulldownOne(Options.files[i]);
        if (one != EXIT_OK && status != StopStatus())
            status = one;
    }
    if (PullStop.load())
        status = StopStatus();
    if (Options.undoPath)
        RecordClose(&PullRecord);
    return status;
}
