// Changed bytes of the picture layer landed in the file while the walk that
// finds them goes on, by a thread of their own: a buffered write costs the
// kernel a couple of microseconds, about what walking the packets of a
// picture costs, so side by side the two cost what the longer one does.
// The walk hands a picture's changes as one span of the bytes it read with
// the changes made in them, a single write; a change it no longer holds
// the bytes around (a time stamp held until its GOP ended) goes as one
// byte, read back and checked before it is written. The walk never reads
// again what it has read, so the writes never meet it. Without a thread
// the writes are made where they are handed. Fixed size, no heap.
#ifndef QV_CHANGES_H
#define QV_CHANGES_H

#include "engine/fileio.h"
#include "engine/handoff.h"
#include "engine/platform.h"

#include <atomic>
#include <stdint.h>

// One byte: its file position, as read and as it is to be.
struct ByteChange {
    uint64_t pos;
    uint8_t was, now;
};

// Bytes of one span at most: a PES header's time stamps and the picture
// coding extension after it, and the headers between, fit.
constexpr uint32_t SPAN_BYTES = 192;

// Writes changes[0..n), in the order given (the same byte twice: the second
// is checked against what the first made it), a cluster of neighbours at a
// time: its bytes read, each change's byte checked to hold was, then the
// cluster written with now. Nothing at
// or past size is written. Returns how many of the changes landed, whole
// clusters; fewer than n: *error says why (a system error,
// FILE_ERROR_SIZE_CHANGED, or FILE_ERROR_BYTES_CHANGED).
uint32_t WriteChanges(FileHandle file, uint64_t size, const ByteChange *changes, uint32_t n,
                      uint32_t *error);

// Puts back changes[0..n), landed or not, last first: a byte that holds
// now gets was again, one that holds was is left; any other value fails
// with FILE_ERROR_BYTES_CHANGED and nothing of its cluster is written. A
// change at or past size (the file's now) is gone with the bytes cut off.
// Returns how many, counted from the end, were put back or found so.
uint32_t PutBackChanges(FileHandle file, uint64_t size, const ByteChange *changes, uint32_t n,
                        uint32_t *error);

// One write: len bytes known at pos (a span), or, len 0, a change to read
// back and check first.
struct ChangeItem {
    uint64_t pos;
    uint32_t len;
    ByteChange change;
    uint8_t bytes[SPAN_BYTES];
};

// Items gathered at most before a group is handed.
constexpr uint32_t CHANGE_ITEMS_MAX = 2048;

struct ChangeWriter {
    FileHandle file;  // written through, by the thread alone once it runs
    uint64_t size;
    ChangeItem group[2][CHANGE_ITEMS_MAX];
    uint32_t count[2];
    int gather;       // the group being gathered
    bool handed;      // the other is with the thread
    bool failed;      // a write failed: nothing more is written
    uint32_t error;
    // Shared with the thread: the handed group while it writes; how that
    // went once it has.
    GroupThread thread;
    bool threadOk;
    uint32_t threadError;
};

// Writes go through file (a handle no other thread uses meanwhile) of size
// bytes.
void ChangeWriterOpen(ChangeWriter &writer, FileHandle file, uint64_t size);
// Items into the group gathered; a full group is handed. A span's len
// bytes at pos, as read with the changes made in them:
void ChangeWriterSpan(ChangeWriter &writer, uint64_t pos, const uint8_t *bytes, uint32_t len);
// or one change, read back and checked when it is written.
void ChangeWriterChange(ChangeWriter &writer, const ByteChange &change);
// Hands what is gathered to the thread, unless it still writes the group
// before: the items then wait for the next hand (waking a thread that
// slept would take longer than the walk of a chunk).
void ChangeWriterHand(ChangeWriter &writer);
// Returns once every item handed or gathered has been written, or a write
// failed (false; none after it written, error says why). Before each group
// the file's size is read again; another than size fails it
// (FILE_ERROR_SIZE_CHANGED), nothing of it written.
bool ChangeWriterLand(ChangeWriter &writer);
// Ends the thread; every item has landed or been given up before.
void ChangeWriterClose(ChangeWriter &writer);

#endif
