// What the benchmarks share: the read a run is held against (the file once
// in whole chunks through the file layer), the clock, and the generator of
// their synthetic streams.
#ifndef QV_BENCH_BENCHSHARE_H
#define QV_BENCH_BENCHSHARE_H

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

// xorshift64: the same streams on every run.
inline uint64_t NextRandom()
{
    static uint64_t state = 0x9E3779B97F4A7C15ull;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

#endif
