#include "fuzz_input.h"

#include "engine/patch.h"
#include "engine/stream.h"
#include "report/headless.h"
#include "report/log.h"

#include <stdarg.h>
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
        int64_t at = anchors[kind & 3] + (int16_t)in.Uint(2);
        uint32_t len = in.Byte();
        Bytes piece;
        if (kind & 4)
            piece = {0x00, 0x00, 0x01, 0xB3};
        for (uint32_t i = 0; i < len && !in.Empty(); i++)
            piece.push_back(in.Byte());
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
    bytes.resize(done);
    return bytes;
}

bool RefIsSeqStart(const uint8_t *p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3;
}

uint64_t RefReadWord(const uint8_t *p)
{
    uint64_t word = 0;
    for (int i = 0; i < 8; i++)
        word = word * 256 + p[i];
    return word;
}

// Width, height, aspect, frame rate and bit rate: bits 63..14.
uint64_t RefMerge(uint64_t found, uint64_t target)
{
    const uint64_t fromTarget = ~(uint64_t)0 << 14;
    return (target & fromTarget) | (found & ~fromTarget);
}

uint32_t RefFindSeqStart(const uint8_t *buf, uint32_t from, uint32_t end)
{
    for (uint32_t j = from; j < end; j++)
        if (RefIsSeqStart(buf + j))
            return j;
    return end;
}

static uint32_t RefHeight(uint64_t word)
{
    return (uint32_t)(word >> 40) & 0xFFF;
}

// The chunk whose scan tests start position p: chunk k begins at
// k * (CHUNK_SIZE - CHUNK_OVERLAP) and tests the positions before the next one.
static uint64_t ChunkOffsetOf(uint64_t p)
{
    uint64_t step = CHUNK_SIZE - CHUNK_OVERLAP;
    return p / step * step;
}

RefRun RefPatchRun(const Bytes &original, bool entire, uint64_t target, const char *path)
{
    RefRun run;
    run.file = original;
    run.patched = 0;
    run.scanned = false;
    run.lastChunkOffset = 0;
    run.log.push_back("");
    run.log.push_back(Format("Scan [%s]...", path));
    uint64_t size = original.size();
    if (size < 8) {
        run.log.push_back(Format("File %s is not a valid MPEG2 File!", path));
        return run;
    }
    run.scanned = true;
    bool first = true;
    uint32_t firstHeight = 0;
    for (uint64_t j = 0; j + 12 <= size; j++) {
        // Skip to the next B3 that could end a start code at j or later.
        const void *b3 = memchr(&original[j + 3], 0xB3, size - 8 - (j + 3));
        if (!b3)
            break;
        j = (uint64_t)((const uint8_t *)b3 - original.data()) - 3;
        if (!RefIsSeqStart(&original[j]))
            continue;
        uint64_t word = RefReadWord(&original[j + 4]);
        if (first) {
            firstHeight = RefHeight(word);
            first = false;
        }
        if (RefHeight(word) != firstHeight) {
            run.log.push_back(Format("Offset %08llX:", (unsigned long long)j));
            run.log.push_back(Format("Seq. Header with wrong resolution %d != %d",
                                     (int)firstHeight, (int)RefHeight(word)));
            continue;
        }
        uint64_t merged = RefMerge(word, target);
        for (int i = 0; i < 8; i++)
            run.file[j + 4 + i] = (uint8_t)(merged >> (56 - 8 * i));
        run.ranges.push_back(j + 4);
        run.patched++;
        if (!entire) {
            run.log.push_back("Patch completed");
            run.lastChunkOffset = ChunkOffsetOf(j);
            return run;
        }
    }
    run.log.push_back(Format("%llu bytes scanned", (unsigned long long)size));
    // The last read is the first one that comes back short.
    uint64_t step = CHUNK_SIZE - CHUNK_OVERLAP;
    uint64_t k = 0;
    while (k * step + CHUNK_SIZE <= size)
        k++;
    run.lastChunkOffset = k * step;
    return run;
}

std::string Format(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void FuzzFail(const char *file, int line, const char *cond, const std::string &why)
{
    fprintf(stderr, "%s:%d: property failed: %s\n  %s\n", file, line, cond, why.c_str());
    abort();
}

std::vector<std::string> FuzzLogLines()
{
    std::vector<std::string> lines;
    int count = HeadlessLogCount();
    for (int i = 0; i < count; i++) {
        char line[LOG_LINE_MAX + 16];
        HeadlessLogLine(i, line, sizeof line);
        lines.push_back(line);
    }
    return lines;
}
