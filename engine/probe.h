// The probe of a stream file: one verdict that the window and qvpatch each
// word in their own way. Nothing is shown or written here.
#ifndef QV_PROBE_H
#define QV_PROBE_H

#include "engine/fileio.h"
#include "engine/seqdesc.h"
#include "engine/walk.h"

#include <stdint.h>

// Why a file is not patched, in the order the probe tests them.
enum ProbeRefusal {
    PROBE_USABLE,       // a first header was found
    PROBE_OPEN_FAILED,  // error: the system's code
    PROBE_SIZE_FAILED,  // the size could not be read; error
    PROBE_TOO_SMALL,    // fewer bytes than a header has
    PROBE_READ_FAILED,  // error
    PROBE_AUDIO,        // no container, and begins with an MPEG audio frame sync
    PROBE_REFUSED_KIND, // 204-byte transport packets: their parity would not match a patch
    PROBE_SCRAMBLED,    // no header found, and the video PID scrambledPid was scrambled
    PROBE_NO_HEADER,    // no header within the probe's reach
};

struct ProbeVerdict {
    int refusal;
    uint32_t error;         // the system error code of a failed open, size or read
    bool sized;             // size holds the file's size
    uint64_t size;
    int kind;               // StreamKind, once the first chunk was read
    uint64_t packets;       // where the first packet begins; the bytes before are never walked
    uint32_t scrambledPid;  // PROBE_SCRAMBLED
    // PROBE_USABLE: the first header.
    uint64_t start;   // file offset of its start code
    uint32_t stream;  // PID in a transport stream, stream id in PS/PES, 0 raw
    // Its values, read with its extensions from the stream's own bytes
    // (gathered across packets): the version is the sequence extension's.
    SeqDescription first;
};

// Opens the file (for writing too when forWrite, so that a file that cannot
// be written is refused before anything is planned), reads its first chunk
// (a transport or PES stream up to 16 MiB, to its first header) and closes it.
// buffer is the caller's, CHUNK_SIZE bytes.
void ProbeFile(const char *path, bool forWrite, uint8_t *buffer, ProbeVerdict *verdict);
// The same on a file open already (left open): from its size on.
void ProbeHandle(FileHandle file, uint8_t *buffer, ProbeVerdict *verdict);

#endif
