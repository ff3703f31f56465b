// Changed bytes of the picture layer landed in the file while the walk that
// finds them goes on: gathered in groups, written by a thread of their own
// (a buffered write costs the kernel a couple of microseconds, about as
// much as walking the packets of a picture), each cluster of neighbouring
// changes read back, checked to hold what the walk read, and written at
// once. The walk never reads again what it has read, so the writes never
// meet it. Without a thread the writes are made where they are handed.
// Fixed size, no heap.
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

// Changes gathered at most before a group is handed.
constexpr uint32_t CHANGES_MAX = 16384;
// Changes this near the first of a cluster are read and written with it.
constexpr uint32_t CHANGE_SPAN = 512;

// Writes changes[0..n), in the order given (the same byte twice: the later
// wins), a cluster at a time: its bytes read, each change's byte checked to
// hold was (back: now), then the cluster written with now (back: was).
// Nothing at or past size is written. Returns how many of the changes
// landed, whole clusters; fewer than n: *error says why (a system error,
// FILE_ERROR_SIZE_CHANGED, or FILE_ERROR_BYTES_CHANGED).
uint32_t WriteChanges(FileHandle file, uint64_t size, const ByteChange *changes, uint32_t n,
                      bool back, uint32_t *error);

struct ChangeWriter {
    FileHandle file;  // written through, by the thread alone once it runs
    uint64_t size;
    ByteChange group[2][CHANGES_MAX];
    uint32_t count[2];
    int gather;       // the group being gathered
    bool handed;      // the other is with the thread
    bool failed;      // a write failed: nothing more is written
    uint32_t error;
    uint64_t landed;  // changes landed, in the order handed
    // Shared with the thread.
    std::atomic<int> state;
    Handoff toThread, toRun;
    uint32_t threadLanded, threadError;
    EngineThread thread;
    bool started, unstartable;
};

// Writes go through file (a handle no other thread uses meanwhile) of size
// bytes.
void ChangeWriterOpen(ChangeWriter &writer, FileHandle file, uint64_t size);
// One change into the group gathered; a full group is handed.
void ChangeWriterAdd(ChangeWriter &writer, const ByteChange &change);
// Hands what is gathered to the thread, unless it still writes the group
// before: the changes then wait for the next hand.
void ChangeWriterHand(ChangeWriter &writer);
// Returns once every change handed or gathered has landed, or a write
// failed (false; none after it written, error says why).
bool ChangeWriterLand(ChangeWriter &writer);
// Ends the thread; every change has landed or been given up before.
void ChangeWriterClose(ChangeWriter &writer);

#endif
