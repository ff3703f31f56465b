// What the container walkers share with the chunk loop that drives them:
// the read unit, the stream kinds, the headers they find and the sink they
// hand them to. No code: the walkers include this, the chunk loop includes
// them.
#ifndef QV_SINK_H
#define QV_SINK_H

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

// Where a scan hands what it finds. ScanFile calls every member on the
// caller's thread; ScanFileAhead calls each from either lane's thread (the
// caller's or its second one), one call at a time and in ScanFile's order,
// so a member needs no lock of its own but must not keep to one thread.
struct ScanSink {
    // Before each chunk is read at offset (kind known after the first one):
    // false stops the scan there. May be null. Either lane's thread.
    bool (*beforeRead)(void *ctx, int kind, uint64_t offset);
    // A chunk of n bytes was read; buf[0] is at offset. May be null. Either
    // lane's thread.
    void (*chunkRead)(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n);
    // False ends the scan. Either lane's thread.
    bool (*header)(void *ctx, const HeaderSite &site);
    // Sync was lost at lost and found again at resumed (or the file ends there).
    // May be null. Either lane's thread.
    void (*resync)(void *ctx, uint64_t lost, uint64_t resumed);
    void *ctx;
    // Each header is handed with the bytes through its extensions: later,
    // once they are read. Off, the walk is as it always was.
    bool extensions;
    // After a chunk's walk: its n bytes as read, buf[0] at offset (as
    // chunkRead told them). May be null. Either lane's thread.
    void (*chunkWalked)(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n);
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
    uint64_t start;        // where the first packet begins; the bytes before are not walked
    bool scrambled;        // transport stream: a video PID had scrambled packets
    uint32_t scrambledPid;
};

// What a container walker answers for a buffer, and what it is given: the
// file for its read-ahead and the sink for its headers.
enum { WALK_OK, WALK_STOPPED, WALK_READ_FAILED };

// What a walk hands over of the video streams beyond their sequence headers
// (the picture layer's reader, engine/picwalk.h): every payload byte once,
// in file order per stream, and the PES headers before them. Called on the
// walking thread. Members may be null.
struct VideoHook {
    // len video bytes of stream at p, the first at file position pos.
    void (*payload)(void *ctx, uint32_t stream, const uint8_t *p, uint32_t len, uint64_t pos);
    // The PES header of a video packet of stream: its len bytes and the
    // file position of each (cut by packets in a transport stream).
    void (*pesHeader)(void *ctx, uint32_t stream, const uint8_t *head, const uint64_t *pos,
                      uint32_t len);
    // The bytes of stream before and after this point are not one stream.
    void (*gap)(void *ctx, uint32_t stream);
    // Program streams: the payload of a private stream 2 packet (DVD
    // navigation), len of its bytes as far as the buffer holds them.
    void (*navPacket)(void *ctx, const uint8_t *payload, uint32_t len);
    // Before a buffer's walk: every payload handed until the next call lies
    // in buf[0..n), so a reader may search it ahead of them.
    void (*buffer)(void *ctx, const uint8_t *buf, uint32_t n);
    void *ctx;
};

struct WalkEnv {
    FileHandle file;
    const ScanSink *sink;
    uint32_t readError;  // WALK_READ_FAILED: the system error code
    const VideoHook *video;  // null but for a walk of the picture layer
};

// Room before a chunk read ahead for the bytes the chunk before leaves: more
// than any walker leaves (a transport stream fewer than three packets, a
// program stream a PES header of at most 264 bytes, raw video eleven).
constexpr uint32_t CARRY_MAX = 1024;

#endif
