// A file layer for fault tests: the real POSIX layer, with failures that a
// test programs in advance (the Nth read or write fails with a given errno,
// the file shrinks before the Nth read, every open fails).
#ifndef QV_FILEIO_FAULTY_H
#define QV_FILEIO_FAULTY_H

#include <stdint.h>

struct FileFaults {
    int openError;          // nonzero: every open fails with this errno
    int failRead;           // 1-based number of the FileReadAt call that fails; 0: none
    int readError;
    int failWrite;          // 1-based number of the FileWriteAt call that fails; 0: none
    int writeError;
    int shrinkBeforeRead;   // before this FileReadAt call the file is cut to shrinkTo
    uint64_t shrinkTo;
    int failSize;           // nonzero: FileGetSize fails with this errno
};

// Programs the faults and zeroes the counters.
void SetFileFaults(const FileFaults &faults);
void ClearFileFaults();

struct FileCalls {
    int opens, reads, writes, closes;
    int openFiles;  // opened and not yet closed
};
FileCalls FileCallCounts();

#endif
