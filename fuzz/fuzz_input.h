// What the fuzz targets share: the input format that expands a short
// description into a large, mostly zero stream file, a stream file in memory
// (memfd) reached through the real POSIX file layer by path, and the
// probe's reference; the patch references are those of the tests
// (tests/support/reference.h).
#ifndef QV_FUZZ_INPUT_H
#define QV_FUZZ_INPUT_H

#include "tests/support/reference.h"
#include "tests/support/testutil.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// Reads fields from the fuzzer's input; missing bytes read as 0.
struct InputReader {
    const uint8_t *data;
    size_t size;
    size_t at;
    uint8_t Byte();
    uint32_t Uint(int bytes);  // big-endian
    bool Empty() const { return at >= size; }
};

// Largest file the compact form describes: a little over two chunks.
constexpr uint32_t FUZZ_FILE_MAX = 2 * 0x40000 + 8192;

// The rest of the input as a stream file. First byte even: the remaining
// bytes are the file. Odd: a compact description: 3 bytes of file size
// (modulo FUZZ_FILE_MAX + 1), a fill byte, then records of
//   kind (bits 0-1: anchor 0 / 262144 / 524277 / end of file;
//         bit 2: a start code 00 00 01 B3 first),
//   2 bytes of signed distance from the anchor, 1 byte length, the bytes,
// each placed at anchor + distance and cut to the file.
Bytes ExpandStreamFile(InputReader &in);

// A file that lives in memory, opened by the engine through its path
// (/proc/self/fd/N) with the real POSIX file layer.
struct MemFile {
    int fd;
    char path[64];
};
bool MemFileCreate(MemFile *file, const char *name);
bool MemFileSet(MemFile *file, const Bytes &bytes);
Bytes MemFileGet(const MemFile *file);

// The probe's reference: the first start position in [from, end), end
// when none (reads up to end + 2).
uint32_t RefFindSeqStart(const uint8_t *buf, uint32_t from, uint32_t end);

// Dies with a message when a property does not hold.
#define FUZZ_CHECK(cond, ...)                                        \
    do {                                                             \
        if (!(cond))                                                 \
            FuzzFail(__FILE__, __LINE__, #cond, Format(__VA_ARGS__)); \
    } while (0)
[[noreturn]] void FuzzFail(const char *file, int line, const char *cond, const std::string &why);

#endif
