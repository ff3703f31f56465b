// The patch run: rewrites, in place, the sequence headers of a file (the
// first one, or all of the first height): the eight bytes after each start
// code and, where a request has extension values, the fields of the
// sequence and display extensions after it. It takes one request and tells
// one observer what happens; the window and qvpatch word that each in
// their own way.
#ifndef QV_RUN_H
#define QV_RUN_H

#include "engine/fileio.h"
#include "engine/seqext.h"
#include "engine/seqheader.h"
#include "engine/walk.h"

#include <atomic>
#include <stdint.h>

struct RunRequest {
    const char *path;
    SeqHeaderWord target;
    uint32_t fields;  // PATCH_ bits of target that are written
    bool entire;      // every header of the first one's height; else the first only
    bool write;       // false: headers are planned and told, nothing is written
    // Headers that already hold the target are neither written nor counted
    // as patched (summary.unchanged); told to the observer all the same.
    bool skipUnchanged;
    // Read before each chunk: set, the run stops there. May be null.
    const std::atomic<bool> *stop;
    // Values in the sequence and display extensions (and the header's VBV
    // size). With none (ext.fields 0) a run writes the eight header bytes
    // only and walks as it always did; with any, each header is handed
    // with the bytes through its extensions, and a header counts as
    // unchanged only when none of its bytes change.
    ExtTarget ext;
    // The file at path, open already (FileOpenReadWrite when write): the
    // run works on it and leaves it open, so that what a caller probed and
    // hashes is what is patched. Null: the run opens path itself.
    const FileHandle *file;
    // Before each group of writes the size is read again: no write lands
    // past it; with sameSize a file cut or extended since the run began
    // fails the run there (RUN_WRITE_FAILED, FILE_ERROR_SIZE_CHANGED).
    bool sameSize;
};

enum RunEventKind {
    RUN_STARTED,       // the file is open and large enough; count: its size
    RUN_OPEN_FAILED,   // error
    RUN_TOO_SMALL,     // count: the file's size
    RUN_READ_FAILED,   // error (also a size that cannot be read)
    RUN_WRITE_FAILED,  // error; number: the header whose write failed; offset: its chunk
    RUN_REFUSED_KIND,  // kind: a kind that is never written (204-byte packets)
    RUN_OTHER_HEIGHT,  // offset: the header's start code; height, firstHeight
    RUN_LOST_SYNC,     // offset: where sync was lost; count: bytes skipped (told 32 times at most)
    RUN_STOPPED,       // the stop flag was seen before a chunk
    RUN_FIRST_DONE,    // first-header mode: the first header was patched
    RUN_SCANNED,       // read to the end; count: bytes read
};

struct RunEvent {
    int what;
    uint64_t offset;
    uint64_t count;
    uint64_t number;
    uint32_t height, firstHeight;
    uint32_t error;
    int kind;
};

// Every callback may be null. In an entire-file run they are called from
// either of the run's two reading lanes (threads), one call at a time, in
// the order a one-thread run would make them; an event is told only after
// every header write before it has landed.
struct RunObserver {
    // A chunk of n bytes was read, buf[0] at offset; the bytes of a packet
    // cut by the chunk before come again at its front (offset is then below
    // the end of the chunk before). size is the file's.
    void (*chunk)(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n, uint64_t size);
    // A header of the first one's height, number counting them from 1:
    // site.bytes as found, patched the eight bytes that go to site.pos
    // (handed to the writer; a failure of its write is an event later).
    void (*header)(void *ctx, const HeaderSite &site, uint64_t number, const uint8_t *patched);
    void (*event)(void *ctx, const RunEvent &event);
    void *ctx;
    // With request.ext.fields, after header: site.siteLen bytes from the
    // start code on as patched (those at site.sitePos), and what the patch
    // could not do or did beyond the values asked (NOTE_ bits). May be null.
    void (*extensions)(void *ctx, const HeaderSite &site, uint64_t number, const uint8_t *patched,
                       uint32_t notes);
};

enum PatchEnding {
    PATCH_SCANNED,    // read to the end of the file
    PATCH_COMPLETED,  // first-header mode: the first header was patched
    PATCH_ABORTED,    // the stop flag
    PATCH_FAILED,     // cannot open, too small, a failed read or write, a refused kind
};

struct PatchSummary {
    int ending;
    int kind;          // StreamKind, when the file could be read
    uint64_t size;     // of the file, when it could be opened
    uint64_t patched;  // headers patched (or planned)
    uint64_t skipped;  // headers of another height, left as they were
    uint64_t unchanged;  // skipUnchanged: headers that held the target already
    uint32_t error;    // PATCH_FAILED: the system error code; 0 for a file too small or refused
};

// One run over request.path in the calling thread (an entire-file run
// starts two of its own beside it, a second reading lane and the writer,
// and ends them before it returns). No state but the summary. Its buffers
// live on the caller's stack: two read lanes of a chunk each and the
// writer's two groups, about 560 KiB, so a thread that calls it needs a
// stack of 1 MiB or more (the window's worker and qvpatch's main have one).
void PatchStream(const RunRequest &request, const RunObserver &observer, PatchSummary *summary);

#endif
