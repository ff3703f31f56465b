/*
 * Computes a file's XXH3-64 hash from chunks given in file order or from reads of its own.
 * HashBegin comes first, HashChunk or HashFrom then move hashedTo forward, and HashEnd gives the
 * value. Because hashedTo marks what is already in, a hash begun with chunks can be completed by
 * HashFrom.
 */
#include "cli/filehash.h"

#include "cli/filehash_avx2.h"

#include "engine/scan.h"
#include "engine/walk.h"

#include <string.h>

// Header only: nothing to link, on Windows too.
#define XXH_INLINE_ALL
#include <xxhash.h>

// The header reserves plain bytes for the state; this stops the build if the library's struct
// outgrows them.
static_assert(sizeof(XXH3_state_t) <= sizeof(FileHash::state), "the state fits");

static XXH3_state_t *State(FileHash *hash)
{
    return (XXH3_state_t *)hash->state;
}

static void UpdateBaseline(void *state, const uint8_t *p, size_t n)
{
    XXH3_64bits_update((XXH3_state_t *)state, p, n);
}

// The widest update the processor runs, chosen once: the hash is most of
// what a run with a record does beyond the read.
static void Update(FileHash *hash, const uint8_t *p, size_t n)
{
    static void (*update)(void *, const uint8_t *, size_t) = nullptr;
    if (!update) {
#ifdef QV_HASH_AVX2
        update = (SupportedSeqSearches() & SEQ_SEARCH_AVX2) ? HashUpdateAvx2 : UpdateBaseline;
#else
        update = UpdateBaseline;
#endif
    }
    update(hash->state, p, n);
}

void HashBegin(FileHash *hash)
{
    hash->hashedTo = 0;
    XXH3_64bits_reset(State(hash));
}

static uint8_t PutBackCopy[CHUNK_SIZE + CARRY_MAX];

bool HashChunk(FileHash *hash, uint64_t offset, const uint8_t *buf, uint32_t n,
               HashPutBack putBack, void *ctx)
{
    // A hash cannot take bytes out of order, so a gap is refused and the state stays as it was.
    if (offset > hash->hashedTo)
        return false;
    uint64_t end = offset + n;
    if (end <= hash->hashedTo)
        return true;
    // With hashedTo 1000, a chunk of 200 bytes at 900 skips 100 and adds the last 100.
    uint32_t skip = (uint32_t)(hash->hashedTo - offset);
    const uint8_t *fresh = buf + skip;
    uint32_t len = n - skip;
    // putBack works on a copy, so the caller's buffer stays unchanged. This loop runs len down to
    // 0, which makes the steps after it do nothing.
    while (putBack && len) {
        uint32_t part = len < sizeof PutBackCopy ? len : (uint32_t)sizeof PutBackCopy;
        memcpy(PutBackCopy, fresh, part);
        putBack(ctx, hash->hashedTo, PutBackCopy, part);
        Update(hash, PutBackCopy, part);
        hash->hashedTo += part;
        fresh += part;
        len -= part;
    }
    if (len)
        Update(hash, fresh, len);
    hash->hashedTo += len;
    return true;
}

uint64_t HashEnd(FileHash *hash)
{
    return (uint64_t)XXH3_64bits_digest(State(hash));
}

static uint8_t PassBuffer[CHUNK_SIZE];
static FileHash PassHash;

bool HashFrom(FileHash *hash, FileHandle file, uint32_t *error)
{
    for (;;) {
        uint32_t got = 0;
        if (!FileReadAt(file, hash->hashedTo, PassBuffer, CHUNK_SIZE, &got)) {
            *error = FileLastError();
            return false;
        }
        HashChunk(hash, hash->hashedTo, PassBuffer, got);
        // A short read marks the end. A file ending exactly on a chunk boundary takes one more
        // read, of 0 bytes.
        if (got < CHUNK_SIZE)
            return true;
    }
}

bool HashWholeFile(FileHandle file, uint64_t *hash, uint32_t *error)
{
    HashBegin(&PassHash);
    if (!HashFrom(&PassHash, file, error))
        return false;
    *hash = HashEnd(&PassHash);
    return true;
}
