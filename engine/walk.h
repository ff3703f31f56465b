// Reading a stream file for its sequence headers: one chunk loop for every
// container kind, the kind decided from the first chunk, and one walker per
// kind that hands the headers it finds in video payload to a sink. The
// probe and the patch run both read files through here, so they always
// find the same headers. No heap.
#ifndef QV_WALK_H
#define QV_WALK_H

#include "engine/fileio.h"
#include "engine/lanes.h"
#include "engine/sink.h"

#include <stdint.h>

// Reads the file chunk by chunk into buffer (CHUNK_SIZE bytes) from offset
// 0 and walks it for headers. Only the bytes of a container item cut by a
// chunk's end come again at the front of the next chunk.
void ScanFile(FileHandle file, uint8_t *buffer, const ScanSink &sink, ScanResult *result);

// ScanFile that also hands video's payload and PES headers to video.
void ScanFileVideo(FileHandle file, uint8_t *buffer, const ScanSink &sink, const VideoHook &video,
                   ScanResult *result);

// ScanFile with the chunks read ahead on two lanes (engine/lanes.h): a
// second thread, with a handle of its own on the file at path
// (FileOpenTwin), and the caller's take turns, each reading its next chunk
// while the other walks one. The chunks, the sink's calls and their order
// are ScanFile's; the sink is called from both threads, one call at a time.
// One thread alone if no second one can be had.
void ScanFileAhead(FileHandle file, const char *path, ScanLanes &lanes, const ScanSink &sink,
                   ScanResult *result);

// ScanFileAhead that also hands video's payload and PES headers to video,
// from either lane's thread, one call at a time, in ScanFileVideo's order.
void ScanFileVideoAhead(FileHandle file, const char *path, ScanLanes &lanes, const ScanSink &sink,
                        const VideoHook &video, ScanResult *result);

// The kind of a file from its first n bytes (the whole file when fewer than
// CHUNK_SIZE), and where its walk begins: for a transport stream *start is
// the file offset of its first sync byte, for a program or PES stream that
// of its first pack or packet, 0 otherwise.
int DetectKind(const uint8_t *buf, uint32_t n, uint32_t *start);

// The bytes before the first packet of a file whose walk begins at start:
// the first packet's offset (a 192-byte packet begins with its prefix).
uint32_t LeadingBytes(int kind, uint32_t start);

#endif
