// Program streams for the tests: a builder that records where every video
// payload byte lands (and which bytes no walk reads) and a plain whole-file
// demuxer for streams made elsewhere; the patch a run must make from those
// positions is ExpectedPatch of reference.h.
#ifndef QV_PSBUILD_H
#define QV_PSBUILD_H

#include "panel/worker.h"
#include "engine/seqheader.h"
#include "panel/target.h"
#include "patchrun.h"
#include "reference.h"
#include "report/controls.h"
#include "report/headless.h"
#include "testutil.h"

#include <algorithm>
#include <stdint.h>
#include <stdio.h>
#include <vector>

// PES header forms of a video packet.
enum PesForm {
    PES_MPEG2_NONE,      // 80 00 00
    PES_MPEG2_PTS,       // 80 80 05 + PTS
    PES_MPEG2_PTS_DTS,   // 80 C0 0A + PTS + DTS, then 6 stuffing bytes
    PES_MPEG1_NONE,      // 0F
    PES_MPEG1_STUFF,     // FF FF FF 0F
    PES_MPEG1_STD_PTS,   // STD buffer + PTS
    PES_MPEG1_FULL,      // 16 stuffing + STD buffer + PTS + DTS
    PES_MPEG2_LONG,      // 80 80 FF + PTS + 250 stuffing bytes: the longest header
    PES_FORMS
};

// Byte ranges [first, second) of a file.
typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;

struct PsBuilder {
    Bytes file;
    Positions video;  // file position of each byte of stream E0's payload, in order
    std::vector<size_t> gaps;  // indexes into video where sync was lost before
    Positions second;          // the same for stream E1
    // Bytes whose value no walk of a well-formed stream reads: the bodies of
    // system headers and of packets other than video, and the fields of an
    // MPEG-2 PES header after its header_data_length (skipped by it).
    Ranges unread;

    void Gap() { gaps.push_back(video.size()); }
    void Unread(uint64_t from, uint64_t to)
    {
        if (from < to)
            unread.push_back({from, to});
    }

    void Raw(const Bytes &bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); }

    // ISO/IEC 13818-1 2.5.3.3 with stuffing, or ISO/IEC 11172-1 2.4.3.2.
    void Pack(bool mpeg1 = false, int stuffing = 0)
    {
        if (mpeg1) {
            Raw({0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83});
            return;
        }
        Raw({0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3,
             (uint8_t)(0xF8 | stuffing)});
        for (int i = 0; i < stuffing; i++)
            file.push_back(0xFF);
    }

    void SystemHeader()
    {
        Unread(file.size() + 6, file.size() + 18);
        Raw({0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF, 0xE0,
             0xE0, 0xE8, 0xC0, 0xC0, 0x20});
    }

    // A packet whose payload follows its length field directly (audio is
    // given no PES header extension: its payload is skipped by length anyway).
    void Packet(uint8_t id, const Bytes &payload)
    {
        size_t len = payload.size();
        Raw({0x00, 0x00, 0x01, id, (uint8_t)(len >> 8), (uint8_t)len});
        if (id < 0xE0 || id > 0xEF)
            Unread(file.size(), file.size() + len);
        Raw(payload);
    }

    // Padding packets up to file offset at (at least six bytes on).
    void PadTo(size_t at)
    {
        while (file.size() < at) {
            size_t room = at - file.size();
            size_t len = room >= 60012 ? 60000 : room - 6;
            Packet(0xBE, Bytes(len, 0xFF));
        }
    }

    static Bytes PesHeader(PesForm form)
    {
        const Bytes pts = {0x21, 0x00, 0x01, 0x00, 0x01};
        const Bytes dts = {0x11, 0x00, 0x01, 0x00, 0x01};
        Bytes h;
        auto add = [&h](const Bytes &b) { h.insert(h.end(), b.begin(), b.end()); };
        switch (form) {
        case PES_MPEG2_NONE: add({0x80, 0x00, 0x00}); break;
        case PES_MPEG2_PTS: add({0x80, 0x80, 0x05}); add(pts); break;
        case PES_MPEG2_PTS_DTS:
            add({0x80, 0xC0, 0x10});
            add({0x31, 0x00, 0x01, 0x00, 0x01});
            add(dts);
            add(Bytes(6, 0xFF));
            break;
        case PES_MPEG1_NONE: add({0x0F}); break;
        case PES_MPEG1_STUFF: add({0xFF, 0xFF, 0xFF, 0x0F}); break;
        case PES_MPEG1_STD_PTS: add({0x60, 0x2E}); add(pts); break;
        case PES_MPEG1_FULL:
            add(Bytes(16, 0xFF));
            add({0x60, 0x2E});
            add({0x31, 0x00, 0x01, 0x00, 0x01});
            add(dts);
            break;
        case PES_MPEG2_LONG: add({0x80, 0x80, 0xFF}); add(pts); add(Bytes(250, 0xFF)); break;
        default: break;
        }
        return h;
    }

    // A video packet of stream id (E0 and E1 are recorded); unbounded, its
    // length field is 0 and it runs to the next start code (ISO/IEC
    // 13818-1 2.4.3.7).
    void Video(const Bytes &payload, PesForm form = PES_MPEG2_PTS, uint8_t id = 0xE0,
               bool bounded = true)
    {
        Bytes header = PesHeader(form);
        size_t len = bounded ? header.size() + payload.size() : 0;
        Raw({0x00, 0x00, 0x01, id, (uint8_t)(len >> 8), (uint8_t)len});
        if ((header[0] & 0xC0) == 0x80)
            Unread(file.size() + 3, file.size() + header.size());
        Raw(header);
        Positions *record = id == 0xE0 ? &video : id == 0xE1 ? &second : nullptr;
        if (record)
            for (size_t i = 0; i < payload.size(); i++)
                record->push_back(file.size() + i);
        Raw(payload);
    }
};

// The generator of the random stream tests.
struct TestRandom {
    uint32_t seed;
    uint32_t operator()(uint32_t range)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    }
};

// At least n bytes of video made mostly of start-code bytes, so partial and
// whole start codes fall anywhere, with headers of two heights among them.
inline Bytes RandomVideo(TestRandom &next, size_t n)
{
    const uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0xB3, 0xB3, 0x2D, 0x24};
    Bytes es;
    while (es.size() < n) {
        if (next(40) == 0) {
            Bytes site = SeqHeaderBytes(720, next(5) ? 576 : 480, 2, 3, next(0x3FFFF));
            es.insert(es.end(), site.begin(), site.end());
        } else {
            es.push_back(next(3) ? alphabet[next(sizeof alphabet)] : (uint8_t)next(256));
        }
    }
    return es;
}

// Video bytes with no start code in them.
inline Bytes Filler(size_t n, uint8_t seed = 0x5A)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(0x80 | ((seed + i * 37) & 0x7F));
    return b;
}

inline Bytes Concat(const Bytes &a, const Bytes &b)
{
    Bytes c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

inline Bytes Slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + (long)from, b.begin() + (long)to);
}

// The positions of stream E0's payload bytes, by a plain whole-file walk
// that trusts every length (for well-formed streams only); items, when
// given, receives the offset of every pack, packet and end code.
inline Positions DemuxVideo(const Bytes &d, std::vector<size_t> *items = nullptr)
{
    Positions video;
    size_t i = 0, n = d.size();
    while (i + 4 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
        uint8_t code = d[i + 3];
        if (items)
            items->push_back(i);
        if (code == 0xBA) {
            i += (d[i + 4] >> 6) == 1 ? 14 + (d[i + 13] & 7) : 12;
            continue;
        }
        if (code == 0xB9) {
            i += 4;
            continue;
        }
        size_t end = i + 6 + ((size_t)d[i + 4] << 8 | d[i + 5]);
        if (code == 0xE0) {
            size_t k = i + 6;
            if ((d[k] >> 6) == 2) {
                k = i + 9 + d[i + 8];
            } else {
                while (d[k] == 0xFF)
                    k++;
                if ((d[k] >> 6) == 1)
                    k += 2;
                k += (d[k] >> 4) == 2 ? 5 : (d[k] >> 4) == 3 ? 10 : 1;
            }
            for (size_t p = k; p < end && p < n; p++)
                video.push_back(p);
        }
        i = end;
    }
    return video;
}

// The video positions of a file cut at cut whose walk begins at start (in
// the uncut file's offsets): those from start on, as offsets in the cut file.
inline Positions CutVideo(const Positions &video, uint64_t cut, uint64_t start)
{
    Positions kept;
    for (uint64_t pos : video)
        if (pos >= start)
            kept.push_back(pos - cut);
    return kept;
}

// The whole file in one read (the sanitizer builds make a byte-wise read slow).
inline Bytes ReadBack(const std::string &path)
{
    Bytes bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    fclose(file);
    return bytes;
}

// The target of the crafted tests: 480x576, 16:9, 25 frames/s, 8 Mbit/s.
inline SeqHeaderWord TestTarget()
{
    return SeqWord(480, 576, 3, 3, 20000);
}

// An offset as the log writes it.
inline std::string Hex(uint64_t v)
{
    char text[32];
    snprintf(text, sizeof text, "%08llX", (unsigned long long)v);
    return text;
}

inline std::string OutOfSyncLine(uint64_t lost, uint64_t skipped)
{
    return "Offset " + Hex(lost) + ": out of sync, " + std::to_string(skipped) + " bytes skipped";
}

// A run whose stop was asked for before it began.
inline void RunStopped(const std::string &path)
{
    RunOptions stopped;
    stopped.stopFirst = true;
    RunPatch(path, TestTarget(), true, stopped);
    StopRequested = false;
}

inline int CountLines(const std::string &part)
{
    int count = 0;
    for (const std::string &line : LogLines())
        count += line.find(part) != std::string::npos;
    return count;
}

#endif
