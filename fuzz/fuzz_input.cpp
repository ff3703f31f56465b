/*
 * Turns fuzzer bytes into a stream file, holds it in memory behind a path, and supplies a plain
 * search and a fatal check. The fields of a compact description are drawn through InputReader,
 * whose position only moves forward. MemFileCreate must succeed before MemFileSet or MemFileGet,
 * which work on its descriptor.
 */
#include "fuzz_input.h"

#include "engine/walk.h"
#include "engine/walk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

uint8_t InputReader::Byte()
{
    return at < size ? data[at++] : 0;
}

uint32_t InputReader::Uint(int bytes)
{
    uint32_t value = 0;
    // With only 0x01 left, Uint(2) gives 0x0100.
    for (int i = 0; i < bytes; i++)
        value = (value << 8) | Byte();
    return value;
}

Bytes ExpandStreamFile(InputReader &in)
{
    if (in.Empty())
        return Bytes();
    uint8_t form = in.Byte();
    if ((form & 1) == 0)
        return Bytes(in.data + in.at, in.data + in.size);

    uint32_t size = in.Uint(3) % (FUZZ_FILE_MAX + 1);
    Bytes file(size, in.Byte());
    const int64_t anchors[4] = {0, CHUNK_SIZE, 2 * (int64_t)CHUNK_SIZE - CHUNK_OVERLAP, size};
    while (!in.Empty()) {
        uint8_t kind = in.Byte();
        // Distance bytes FF FE mean -2, so kind 5 puts its start code at 262142, split across the
        // first chunk's end.
        int64_t at = anchors[kind & 3] + (int16_t)in.Uint(2);
        uint32_t len = in.Byte();
        Bytes piece;
        if (kind & 4)
            piece = {0x00, 0x00, 0x01, 0xB3};
        for (uint32_t i = 0; i < len && !in.Empty(); i++)
            piece.push_back(in.Byte());
        // Bounds are tested per byte, so a piece that crosses either end of the file keeps its
        // inside part; later records overwrite earlier ones.
        for (size_t i = 0; i < piece.size(); i++)
            if (at + (int64_t)i >= 0 && at + (int64_t)i < (int64_t)size)
                file[(size_t)(at + (int64_t)i)] = piece[i];
    }
    return file;
}

bool MemFileCreate(MemFile *file, const char *name)
{
    file->fd = memfd_create(name, 0);
    if (file->fd < 0)
        return false;
    snprintf(file->path, sizeof file->path, "/proc/self/fd/%d", file->fd);
    return true;
}

bool MemFileSet(MemFile *file, const Bytes &bytes)
{
    // Emptying first keeps a longer previous input from leaving its tail behind.
    if (ftruncate(file->fd, 0) != 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(file->fd, bytes.data() + done, bytes.size() - done, (off_t)done);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

Bytes MemFileGet(const MemFile *file)
{
    off_t size = lseek(file->fd, 0, SEEK_END);
    Bytes bytes(size > 0 ? (size_t)size : 0);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(file->fd, bytes.data() + done, bytes.size() - done, (off_t)done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    // Drops the zero bytes left over if reading stopped early.
    bytes.resize(done);
    return bytes;
}

uint32_t RefFindSeqStart(const uint8_t *buf, uint32_t from, uint32_t end)
{
    for (uint32_t j = from; j < end; j++)
        if (RefIsSeqStart(buf + j))
            return j;
    return end;
}

void FuzzFail(const char *file, int line, const char *cond, const std::string &why)
{
    fprintf(stderr, "%s:%d: property failed: %s\n  %s\n", file, line, cond, why.c_str());
    // Aborting makes the fuzzer record the input as a crash.
    abort();
}
