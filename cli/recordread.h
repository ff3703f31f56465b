// The undo record read line by line, with the end of the file told apart
// from damage: a read error, a line too long for any record, a NUL byte or
// a last line without its end.
#ifndef QV_RECORDREAD_H
#define QV_RECORDREAD_H

#include "cli/recordformat.h"
#include "cli/system.h"

#include <stddef.h>
#include <stdint.h>

enum {
    LINE_OK,
    LINE_END,          // the end of the file, after a whole line
    LINE_CUT,          // the file ends inside the line (written in part)
    LINE_TOO_LONG,     // longer than any line qvpatch writes
    LINE_NUL,          // holds a NUL byte, which no line of qvpatch has
    LINE_READ_FAILED,  // error
};

// The longest line a record holds: a file line with the longest name.
enum { RECORD_LINE_MAX = CLI_PATH_MAX + 64 };

struct RecordReader {
    FileHandle file;
    uint64_t bufferPos;  // file offset of buffer[0]
    uint32_t length, at;
    uint64_t line;       // the number of the next line, from 1
    uint32_t error;      // LINE_READ_FAILED: the system's code
    char buffer[RECORD_BUFFER];
};

// The sections are listed and checked through the first; an undo matches
// ranges to headers through the second while the third follows the file's
// reads for the hash.
extern RecordReader Reader, MatchReader, HashReader;

// The reader at pos of file, which is the start of line number line.
void ReaderSeek(RecordReader &reader, FileHandle file, uint64_t pos, uint64_t line);
uint64_t ReaderTell(const RecordReader &reader);
// The next line without its end, in line (RECORD_LINE_MAX bytes): LINE_OK,
// or what stopped it.
int ReadLine(RecordReader &reader, char *line);
// The next range of a section; false at its end line, its end or a line
// that is no range.
bool NextRange(RecordReader &reader, RangeLine *range);

#endif
