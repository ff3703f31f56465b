// The undo record: plain text, a journal written in the same pass as the
// writes: the old bytes of each group of writes are on the disk before the
// group is written, so that a run cut short at any point can be put back.
//
//   qvpatch undo record 1
//   file SIZE PATH                one section per patched file
//   layer picture                 a pulldown's section (its ranges are of
//                                 the picture layer); none for a patch's
//   POS OLDHEX NEWHEX             one line per run of changed bytes
//   end RANGES kind KIND streams S[,S...] xxh3 HASH
//                                 the section is complete; what the file is
//                                 and the hash of all its bytes before
//   dropped                       instead of end: the plan was given up and
//                                 nothing of it written
//
// POS is the decimal file offset of the run's first byte; a run has 1 to 8
// bytes. The ranges come in the order the engine's walk finds their
// headers. A patch's section whose plan fits one group has its end line on
// the disk before the file's first write; a longer one, and a pulldown's,
// gets it after the last group, so a kill leaves it without one, every
// range written listed. KIND is a KindName, S the PIDs or stream ids of the headers
// (0 in an elementary stream), HASH the file's XXH3-64 in 16 hex digits.
// A record of an older qvpatch ends its sections with "end RANGES" alone.
// The record is data, not a script: undo writes only where the engine's
// walk of the named file finds the field bytes of a sequence header.
#ifndef QV_RECORD_H
#define QV_RECORD_H

#include "engine/fileio.h"
#include "engine/walk.h"

#include <atomic>
#include <stdint.h>

enum { RECORD_BUFFER = 65536, RECORD_STREAMS_MAX = 16 };
// Ranges recorded and not yet written: a group of writes at most.
enum { JOURNAL_RANGES = 8192 };

struct JournalRange {
    uint64_t pos;
    int length;
    uint8_t oldBytes[SEQ_HEADER_BYTES], newBytes[SEQ_HEADER_BYTES];
};

struct RecordWriter {
    const char *path;
    FileHandle file;  // NO_FILE until the record is first written
    uint64_t pos;     // where the buffer goes in the file
    uint32_t used;
    bool failed;
    uint32_t error;   // the system error code of the first failure
    bool created;     // the record's file exists (made by this run)
    bool creating;    // failed is of making it
    bool wroteFile;   // a file was written under this record: it stays
    // The open section: where it begins, its ranges, its headers' streams.
    uint64_t sectionPos;
    uint32_t sectionUsed;
    uint64_t ranges;
    int streamCount;
    uint32_t streams[RECORD_STREAMS_MAX];
    char buffer[RECORD_BUFFER];
    uint32_t pending;  // of journal
    bool journalLost;  // ranges past JOURNAL_RANGES were not kept
    JournalRange journal[JOURNAL_RANGES];
};

// A record to be made at path (never over an existing file) once there is
// something to put in it; nothing is on the disk before.
void RecordStart(RecordWriter *record, const char *path);
// Starts a section for the file at fullPath; returns its offset in the record.
uint64_t RecordBeginFile(RecordWriter *record, uint64_t size, const char *fullPath);
// The open section is a pulldown's: said before its first range.
void RecordLayerPicture(RecordWriter *record);
// The runs of bytes a patch changes in one header (the run's plan).
void RecordHeader(RecordWriter *record, const HeaderSite &site, const uint8_t *patched);
// The same for a header with its extensions: the site.siteLen bytes from
// its start code on (the run observer's extensions).
void RecordSite(RecordWriter *record, const HeaderSite &site, const uint8_t *patched);
// Any n bytes at their positions, as read and as they are to be (the
// picture layer's runs).
void RecordRange(RecordWriter *record, uint32_t stream, const uint8_t *old, const uint64_t *pos,
                 const uint8_t *patched, int n);
// Ends the section with what the file is and its hash, and flushes the
// record to the disk (making it first). A section of no ranges is dropped:
// *empty then, and nothing goes to the disk for it. False when any write of
// the record failed.
// pictures: the ranges are a pulldown's (checked against the picture layer
// on undo).
bool RecordEndFile(RecordWriter *record, int kind, uint64_t hash, bool *empty,
                   bool pictures = false);
// The plan of the open section is given up.
void RecordDropFile(RecordWriter *record);
// Room for a header's ranges (and its extensions') among the pending ones.
inline bool RecordJournalFull(const RecordWriter *record)
{
    return record->pending + 64 > JOURNAL_RANGES;
}
// Writes what is buffered and makes it durable (making the record first);
// false when any write of the record failed.
bool RecordMakeDurable(RecordWriter *record);
// Flushes what is buffered and closes the record; a record under which no
// file was written is removed.
void RecordClose(RecordWriter *record);

enum { APPLY_PATCH, APPLY_UNDO };

struct ApplyResult {
    uint64_t written;    // ranges written
    uint64_t already;    // ranges that held the wanted bytes already (undo)
    uint64_t attempted;  // writes tried on the file, failed ones too
    bool stopped;        // the stop flag ended the writes
    uint64_t lastPos;    // the offset of the last range written
    uint64_t toRestore;  // undo's check: ranges that hold their new bytes
};

// What the writes of a patch look at as they go: a stop flag read before
// each range, and their place in the file. Any may be null.
struct ApplyWatch {
    const std::atomic<bool> *stop;
    void (*progress)(void *ctx, uint64_t pos, uint64_t size);
    void *ctx;
};

// Writes the pending ranges of the open section (durable in the record
// before, RecordMakeDurable) to file, open for writing, and empties them:
// each range must hold its old bytes. Every range is checked before the
// first write and again just before its own; result adds up over the
// calls of one file (zeroed by the caller first). The file is not flushed
// here. False, with the error printed against shown, when it cannot be
// done; nothing of the group is written when the first check fails.
bool ApplyJournal(RecordWriter *record, FileHandle file, uint64_t size, const char *shown,
                  const ApplyWatch *watch, ApplyResult *result);

struct RecordSection {
    uint64_t offset;
    uint64_t line;  // of its file line, from 1
    bool cut;       // no end line: the record ends inside it, or damage does
};

// Where a record is damaged, the first place: what (a LINE_ code of
// recordread.h or a DAMAGE_ one) and the line; none when what is 0.
enum {
    DAMAGE_NO_LINE = 16,  // a line that is none of a record's
    DAMAGE_NO_END,        // a section without its end line before the next one
    DAMAGE_COUNT,         // an end line that counts other ranges than its section's
    DAMAGE_FILE_LINE_CUT, // the record ends inside a file line
};
struct RecordDamage {
    int what;
    uint64_t line;
    uint64_t sectionLine;  // DAMAGE_NO_END: the section's file line
    uint64_t counted, held;  // DAMAGE_COUNT
    uint32_t error;        // LINE_READ_FAILED
};

enum { RECORD_NONE, RECORD_EMPTY, RECORD_READ };

// The record's sections to undo, in order (complete ones, and those that
// the record's end or damage cuts), as far as max: RECORD_READ, with the
// first damage in *damage; RECORD_EMPTY for a file of 0 bytes or of the
// first line alone (a run killed before it wrote a section); RECORD_NONE
// for a file that is no undo record.
int RecordSections(FileHandle record, RecordSection *sections, int max, int *count,
                   RecordDamage *damage);

enum { UNDO_CHECK, UNDO_WRITE, UNDO_CHECK_AND_WRITE, UNDO_DRY_RUN };
enum {
    UNDO_DONE,            // checked (and written) as asked
    UNDO_FILE_REFUSED,    // this file is left as it is (or a write failed)
    UNDO_RECORD_REFUSED,  // a range lies where no patch writes: the record is not to be trusted
    UNDO_CUT,             // written as far as the cut section goes (told)
    UNDO_STOPPED,         // the stop flag ended the writes (result says how far)
};

// Puts the file of a section back (UNDO_CHECK: only checks; UNDO_WRITE:
// writes, checked before; UNDO_DRY_RUN: checks through a handle that only
// reads). The check reads the file once: the engine's walk must find every
// range inside the field bytes of one of its sequence headers (of the
// recorded kind and streams, each change one a patch could make) and the
// file with the ranges put back must have the recorded hash (unless
// force). Each refusal is told (held back while HoldUndoErrors); nothing
// is written to a file that is refused. The writes look at watch (may be
// null) before each range. path receives the recorded path.
int UndoSection(FileHandle record, const RecordSection &section, int mode, bool force,
                const ApplyWatch *watch, ApplyResult *result, char *path, int pathSize);

// The path a section names ("?" when its file line is damaged).
void SectionPath(FileHandle record, const RecordSection &section, char *path, int pathSize);

// While held, the refusals of UndoSection are kept, the first of each
// call, instead of printed ("PATH: reason").
void HoldUndoErrors(bool hold);
const char *HeldUndoError();

#endif
