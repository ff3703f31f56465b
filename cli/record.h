// The undo record: plain text, written and flushed before a file is
// changed, so that a run cut short at any point can be put back.
//
//   qvpatch undo record 1
//   file SIZE PATH                one section per patched file
//   POS OLDHEX NEWHEX             one line per run of changed bytes
//   end RANGES                    the section is complete
//
// POS is the decimal file offset of the run's first byte; a run has 1 to 8
// bytes. A section without its end line was cut short while planning, before
// anything was written to its file.
#ifndef QV_RECORD_H
#define QV_RECORD_H

#include "engine/fileio.h"
#include "engine/walk.h"

#include <stdint.h>

enum { RECORD_BUFFER = 65536 };

struct RecordWriter {
    FileHandle file;
    uint64_t pos;     // where the buffer goes in the file
    uint32_t used;
    bool failed;
    uint32_t error;   // the system error code of the first failure
    uint64_t ranges;  // of the open section
    char buffer[RECORD_BUFFER];
};

// Creates the record (never over an existing file) with its first line.
bool RecordCreate(RecordWriter *record, const char *path);
// Starts a section for the file at fullPath; returns its offset in the record.
uint64_t RecordBeginFile(RecordWriter *record, uint64_t size, const char *fullPath);
// The runs of bytes a patch changes in one header.
void RecordHeader(RecordWriter *record, const HeaderSite &site, const uint8_t *patched);
// The same for a header with its extensions: the site.siteLen bytes from
// its start code on (the run observer's extensions).
void RecordSite(RecordWriter *record, const HeaderSite &site, const uint8_t *patched);
// Ends the section and flushes the record to the disk. False when any write
// of the record failed.
bool RecordEndFile(RecordWriter *record);
// Flushes what is buffered (a section left open) and closes the record.
void RecordClose(RecordWriter *record);

enum { APPLY_PATCH, APPLY_UNDO };

struct ApplyResult {
    uint64_t written;  // ranges written
    uint64_t already;  // ranges that held the wanted bytes already (undo)
};

// Moves the file of the section at offset in the record from its old bytes
// to its new ones (APPLY_PATCH: each range must hold the old bytes) or back
// (APPLY_UNDO: each must hold the old or the new bytes). Every range is
// checked before the first write and again just before its own; the file is
// flushed at the end. False, with the error printed against shown (or
// the recorded path when null), when it cannot be done; nothing is written
// when the first check fails. path receives the recorded path.
bool ApplySection(FileHandle record, uint64_t offset, int mode, const char *shown,
                  ApplyResult *result, char *path, int pathSize);

// The offsets of the record's complete sections, in order; false when the
// file is no undo record or holds more sections than max.
bool RecordSections(FileHandle record, uint64_t *offsets, int max, int *count);

#endif
