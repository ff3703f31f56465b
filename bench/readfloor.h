// What the benchmarks hold a run against: the file read once in whole
// chunks through the file layer, and the clock they time both with.
#ifndef QV_BENCH_READFLOOR_H
#define QV_BENCH_READFLOOR_H

#include "engine/fileio.h"
#include "engine/sink.h"

#include <chrono>
#include <stdint.h>

inline double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// buffer: CHUNK_SIZE bytes of the caller's.
inline double ReadFloor(const char *path, uint8_t *buffer)
{
    auto began = std::chrono::steady_clock::now();
    FileHandle file = FileOpenRead(path);
    uint64_t pos = 0;
    uint32_t got = 0;
    volatile uint8_t sink = 0;
    do {
        if (!FileReadAt(file, pos, buffer, CHUNK_SIZE, &got))
            break;
        sink = sink ^ buffer[0];
        pos += got;
    } while (got == CHUNK_SIZE);
    FileClose(file);
    return Seconds(began);
}

#endif
