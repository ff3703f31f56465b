// A file layer for fault tests: the real POSIX layer, with failures that a
// test programs in advance (a read or the Nth write fails with an errno,
// the file shrinks before a read, every open fails).
#ifndef QV_FILEIO_FAULTY_H
#define QV_FILEIO_FAULTY_H

#include <stdint.h>

// Reads are chosen by file position rather than by number, so that a
// small read the engine adds (such as a look at the first bytes) does not
// shift them. A failed read stays failed: every read from there on fails.
struct FileFaults {
    int openError = 0;          // nonzero: every open fails with this errno
    int sizeError = 0;          // nonzero: every size query fails with this errno
    int64_t failReadFrom = -1;  // every FileReadAt at or after this position fails
    int readError = 0;
    int failWrite = 0;          // 1-based number of the FileWriteAt call that fails; 0: none
    int writeError = 0;
    int exitAtWrite = 0;        // 1-based FileWriteAt call before which the process ends
    bool powerLoss = false;     //   and new files lose what was written since their last flush
    void (*beforeWrite)(int call) = nullptr;  // before every FileWriteAt: another writer's turn
    bool noThread = false;      // ThreadStart fails: the run writes on its own thread
    int64_t shrinkFrom = -1;    // before the first FileReadAt at or after this position
    uint64_t shrinkTo = 0;      //   the file is cut to shrinkTo
};

// The exit status of a process ended by exitAtWrite, as a shell shows SIGKILL.
constexpr int FAULT_EXIT_STATUS = 137;

// Programs the faults and zeroes the counters.
void SetFileFaults(const FileFaults &faults);
void ClearFileFaults();

struct FileCalls {
    int opens, reads, writes, closes;
    int threads;    // started by the engine
    int openFiles;  // opened and not yet closed
};
FileCalls FileCallCounts();

#endif
