// The header assembler asked for extensions: video bytes cut into ranges at
// every place, between bytes of other packets, must give each header with
// the bytes through its extensions and each byte's file position, as the
// contiguous stream has them; without extensions, exactly the twelve bytes
// as before.
#include "engine/assemble.h"

#include "tests/support/testutil.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

struct Collector {
    std::vector<Bytes> sites;
    std::vector<std::vector<uint64_t>> pos;
};

int Collect(void *ctx, const uint8_t *site, const uint64_t *pos, uint32_t n)
{
    Collector &c = *(Collector *)ctx;
    c.sites.push_back(Bytes(site, site + n));
    c.pos.push_back(std::vector<uint64_t>(pos, pos + n));
    return EMIT_OK;
}

const Bytes EXT = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
const Bytes DISPLAY = {0x00, 0x00, 0x01, 0xB5, 0x23, 0x05, 0x05, 0x05, 0x0B, 0x42, 0x12, 0x00};
const Bytes GOP = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};

// A video stream: headers of every shape (MPEG-1, an extension, a display
// extension, quantiser matrices, stuffing) among picture-like bytes.
Bytes VideoStream(std::mt19937 &rng)
{
    Bytes v;
    auto filler = [&](size_t n) {
        for (size_t i = 0; i < n; i++)
            v.push_back((uint8_t)(1 + rng() % 255));
    };
    for (int h = 0; h < 24; h++) {
        filler(rng() % 300);
        int shape = h % 6;
        uint32_t low = shape == 3 ? 0x2383 | 2 : shape == 4 ? 0x2381 : 0x2380;
        Bytes header = SeqHeaderBytes(720, 576, 2, 3, 20000 + h, low);
        v.insert(v.end(), header.begin(), header.end());
        if (shape == 3)
            filler(64);  // intra matrix, its last bit 1: a non-intra one follows
        if (shape == 3 || shape == 4) {
            if (shape == 3)
                v.back() |= 1;
            filler(64);
        }
        if (shape == 5)
            v.insert(v.end(), {0, 0, 0, 0});
        if (shape != 0)
            v.insert(v.end(), EXT.begin(), EXT.end());
        if (shape == 2 || shape == 3 || shape == 5)
            v.insert(v.end(), DISPLAY.begin(), DISPLAY.end());
        v.insert(v.end(), GOP.begin(), GOP.end());
    }
    Bytes last = SeqHeaderBytes(352, 288, 8, 3, 2875);
    v.insert(v.end(), last.begin(), last.end());  // ends the stream with only its twelve bytes
    v.insert(v.end(), EXT.begin(), EXT.begin() + 7);  // and part of an extension
    return v;
}

// What the contiguous stream gives: each header's bytes through the
// extensions located in the bytes after it.
void Expected(const Bytes &v, const std::vector<uint64_t> &pos, bool extensions,
              Collector *out)
{
    for (size_t s = 0; s + SEQ_SITE_BYTES <= v.size(); s++) {
        if (!IsSeqStartCode(v.data() + s))
            continue;
        uint32_t n = SEQ_SITE_BYTES;
        if (extensions) {
            uint32_t avail = (uint32_t)std::min<size_t>(EXT_SITE_MAX, v.size() - s);
            SeqLayout layout;
            LocateExtensions(v.data() + s, avail, true, &layout);
            n = layout.seen;
        }
        out->sites.push_back(Bytes(v.begin() + s, v.begin() + s + n));
        out->pos.push_back(std::vector<uint64_t>(pos.begin() + s, pos.begin() + s + n));
    }
}

struct Range {
    uint32_t at, len;
};

// Splits v into ranges of random lengths (1 to maxLen), lays them out in
// buffers of bufSize with other packets' bytes (decoy start codes among
// them) before each, and assembles them.
void Assemble(const Bytes &v, std::mt19937 &rng, uint32_t maxLen, uint32_t bufSize,
              bool extensions, Collector *got, std::vector<uint64_t> *pos)
{
    static VideoTail tail;
    memset(&tail, 0, sizeof tail);
    pos->clear();
    uint64_t fileBase = 0;
    size_t done = 0;
    while (done < v.size()) {
        Bytes buf;
        std::vector<Range> ranges;
        while (done < v.size() && buf.size() + 400 < bufSize) {
            size_t junk = rng() % 20;
            for (size_t i = 0; i < junk; i++)
                buf.push_back((uint8_t)rng());
            if (rng() % 4 == 0) {
                Bytes decoy = SeqHeaderBytes(100, 100, 1, 1, 1);
                buf.insert(buf.end(), decoy.begin(), decoy.end());
            }
            uint32_t len = 1 + rng() % maxLen;
            if (len > v.size() - done)
                len = (uint32_t)(v.size() - done);
            ranges.push_back({(uint32_t)buf.size(), len});
            for (uint32_t i = 0; i < len; i++)
                pos->push_back(fileBase + buf.size() + i);
            buf.insert(buf.end(), v.begin() + done, v.begin() + done + len);
            done += len;
        }
        Assembly as;
        AssemblyInit(as, buf.data(), (uint32_t)buf.size(), Collect, got, extensions);
        for (const Range &r : ranges)
            ASSERT_EQ(AssembleVideo(as, tail, r.at, r.len, fileBase + r.at), EMIT_OK);
        ASSERT_EQ(AssemblyFinish(as, tail, done == v.size()), EMIT_OK);
        fileBase += buf.size();
    }
}

TEST(AssembleExtensions, EverySplitGivesTheContiguousSites)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        Bytes v = VideoStream(rng);
        for (bool extensions : {false, true}) {
            uint32_t maxLen = seed % 4 == 0 ? 3 : seed % 4 == 1 ? 40 : seed % 4 == 2 ? 184 : 2000;
            Collector got, want;
            std::vector<uint64_t> pos;
            Assemble(v, rng, maxLen, 4096, extensions, &got, &pos);
            Expected(v, pos, extensions, &want);
            ASSERT_EQ(got.sites.size(), want.sites.size()) << seed << " " << extensions;
            for (size_t i = 0; i < want.sites.size(); i++) {
                EXPECT_EQ(got.sites[i], want.sites[i]) << seed << " site " << i;
                EXPECT_EQ(got.pos[i], want.pos[i]) << seed << " site " << i;
            }
        }
    }
}

TEST(AssembleExtensions, ABreakKeepsOnlyTheBytesBeforeIt)
{
    Bytes v = SeqHeaderBytes(720, 576, 2, 3, 20000, 0x2380);  // no matrices
    v.insert(v.end(), EXT.begin(), EXT.end());
    for (uint32_t cut = 1; cut <= 22; cut++) {
        static VideoTail tail;
        memset(&tail, 0, sizeof tail);
        Collector got;
        Assembly as;
        AssemblyInit(as, v.data(), (uint32_t)v.size(), Collect, &got, true);
        ASSERT_EQ(AssembleVideo(as, tail, 0, cut, 1000), EMIT_OK);
        AssemblyBreak(tail, 1000 + cut);  // nothing after cut is the stream's
        tail.len = 0;
        ASSERT_EQ(AssemblyFinish(as, tail, false), EMIT_OK);
        if (cut < 12) {
            EXPECT_TRUE(got.sites.empty()) << cut;
            continue;
        }
        ASSERT_EQ(got.sites.size(), 1u) << cut;
        EXPECT_EQ(got.sites[0], Bytes(v.begin(), v.begin() + cut)) << cut;
        // Only a whole extension counts; the header goes without one.
        SeqLayout layout;
        LocateExtensions(got.sites[0].data(), cut, true, &layout);
        EXPECT_EQ(layout.seqExt, cut == 22 ? 16u : 0u) << cut;
    }
}

}  // namespace
