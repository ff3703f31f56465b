// Reading a stream file for its sequence headers: one chunk loop for every
// container kind, the kind decided from the first chunk, and one walker per
// kind that hands the headers it finds in video payload to a sink. The
// probe and the patch run both read files through here, so they always
// find the same headers. No heap.
#ifndef QV_WALK_H
#define QV_WALK_H

#include "engine/fileio.h"
#include "engine/seqheader.h"

#include <stdint.h>

constexpr uint32_t CHUNK_SIZE = 0x40000;  // read unit of the probe and the patch run

// Bytes of an elementary stream carried from the end of one chunk into the
// next: a header's twelve bytes cut by a chunk end are then seen whole, and
// each start position is scanned exactly once.
constexpr uint32_t CHUNK_OVERLAP = SEQ_SITE_BYTES - 1;

enum StreamKind {
    KIND_ELEMENTARY,  // raw video: every start code in the file
    KIND_PROGRAM,     // begins with a pack header
    KIND_PES,         // begins with a PES packet: a program stream without packs
    KIND_TS188,       // transport stream packets at these pitches
    KIND_TS192,
    KIND_TS204,       // refused: its parity bytes would not match a patch
};

constexpr bool IsTransportKind(int kind)
{
    return kind == KIND_TS188 || kind == KIND_TS192 || kind == KIND_TS204;
}

// Bytes from one packet's sync byte to the next.
constexpr uint32_t TsPitch(int kind)
{
    return kind == KIND_TS192 ? 192 : kind == KIND_TS204 ? 204 : 188;
}

// One sequence header found in video payload.
struct HeaderSite {
    uint64_t start;        // file offset of its start code's first byte
    uint32_t stream;       // PID in a transport stream, stream id in PS/PES, 0 raw
    const uint8_t *bytes;  // the eight header bytes as read
    const uint64_t *pos;   // the file position of each
    // When the sink asks for extensions: the header's bytes from its start
    // code on through the extensions located after it (the bytes their
    // layout is told from, seqext.h), and the file position of each;
    // siteLen 0 otherwise.
    const uint8_t *site;
    const uint64_t *sitePos;
    uint32_t siteLen;
};

struct ScanSink {
    // Before each chunk is read at offset (kind known after the first one):
    // false stops the scan there. May be null.
    bool (*beforeRead)(void *ctx, int kind, uint64_t offset);
    // A chunk of n bytes was read; buf[0] is at offset. May be null.
    void (*chunkRead)(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n);
    // False ends the scan.
    bool (*header)(void *ctx, const HeaderSite &site);
    // Sync was lost at lost and found again at resumed (or the file ends there).
    // May be null.
    void (*resync)(void *ctx, uint64_t lost, uint64_t resumed);
    void *ctx;
    // Each header is handed with the bytes through its extensions: later,
    // once they are read. Off, the walk is as it always was.
    bool extensions;
};

enum ScanStatus {
    SCAN_END,          // read to the end of the file
    SCAN_STOPPED,      // beforeRead said stop
    SCAN_ENDED,        // header said stop
    SCAN_READ_FAILED,  // error holds the system error code
    SCAN_REFUSED,      // a kind that is never written (KIND_TS204)
};

struct ScanResult {
    int status;
    int kind;
    uint32_t error;
    uint64_t scanned;      // SCAN_END: bytes of the file read
    bool scrambled;        // transport stream: a video PID had scrambled packets
    uint32_t scrambledPid;
};

// What a container walker answers for a buffer, and what it is given: the
// file for its read-ahead and the sink for its headers.
enum { WALK_OK, WALK_STOPPED, WALK_READ_FAILED };
struct WalkEnv {
    FileHandle file;
    const ScanSink *sink;
    uint32_t readError;  // WALK_READ_FAILED: the system error code
};

// Reads the file chunk by chunk into buffer (CHUNK_SIZE bytes) from offset
// 0 and walks it for headers. Only the bytes of a container item cut by a
// chunk's end come again at the front of the next chunk.
void ScanFile(FileHandle file, uint8_t *buffer, const ScanSink &sink, ScanResult *result);

// Room before a chunk read ahead for the bytes the chunk before leaves: more
// than any walker leaves (a transport stream fewer than three packets, a
// program stream a PES header of at most 264 bytes, raw video eleven).
constexpr uint32_t CARRY_MAX = 1024;

struct ScanLanes {
    uint8_t bytes[2][CARRY_MAX + CHUNK_SIZE];
};

// ScanFile with the chunks read ahead: a second thread, with a handle of its
// own on the file at path (FileOpenTwin), and the caller's take turns, each
// reading its next chunk while the other walks one. The chunks, the sink's
// calls and their order are ScanFile's; the sink is called from both
// threads, one call at a time. One thread alone if no second one can be had.
void ScanFileAhead(FileHandle file, const char *path, ScanLanes &lanes, const ScanSink &sink,
                   ScanResult *result);

// The kind of a file from its first n bytes; for a transport stream *sync
// is the file offset of its first sync byte.
int DetectKind(const uint8_t *buf, uint32_t n, uint32_t *sync);

#endif
