// The whole-file hash an undo record keeps of each file's original bytes:
// XXH3-64 (xxHash), far faster than the file can be read. Fed with the
// chunks a run reads anyway, or by a pass of its own.
#ifndef QV_FILEHASH_H
#define QV_FILEHASH_H

#include "engine/fileio.h"

#include <stdint.h>

struct FileHash {
    uint64_t hashedTo;  // the file's bytes before this are in the hash
    alignas(64) unsigned char state[1024];  // XXH3_state_t, kept out of this header
};

// Puts back the bytes an undo changed, in a copy of n file bytes from pos.
typedef void (*HashPutBack)(void *ctx, uint64_t pos, uint8_t *bytes, uint32_t n);

void HashBegin(FileHash *hash);
// A chunk of n bytes at offset, chunks in file order: only its bytes from
// hashedTo on are taken (a run's chunk repeats the tail of the one before),
// through putBack first when it is not null. False when the chunk leaves a
// gap after hashedTo.
bool HashChunk(FileHash *hash, uint64_t offset, const uint8_t *buf, uint32_t n,
               HashPutBack putBack = nullptr, void *ctx = nullptr);
uint64_t HashEnd(FileHash *hash);

// The rest of the open file into hash, from hashedTo on. False with the
// system error code when a read fails.
bool HashFrom(FileHash *hash, FileHandle file, uint32_t *error);

// The hash of the whole open file, in a pass of its own. False with the
// system error code when a read fails.
bool HashWholeFile(FileHandle file, uint64_t *hash, uint32_t *error);

#endif
