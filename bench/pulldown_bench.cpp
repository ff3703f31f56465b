// Speed of qvpatch pulldown, without and with an undo record, against a
// plain read of the same file, on a warm page cache: a synthetic 23.976
// MPEG-2 stream in a transport stream (GOPs of twelve pictures, I B B P,
// each picture in a PES packet with PTS and DTS, ~20 KB of slice bytes
// each). Passes alternate add and remove, so
// every pass changes the flags, time codes and time stamps of every picture.
// Usage: pulldown_bench [MiB] [rounds]   (defaults 1024, 9)
#include "bench/benchshare.h"
#include "engine/fileio.h"
#include "engine/picture.h"
#include "engine/sink.h"

#include <algorithm>
#include <chrono>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static uint8_t ChunkBuffer[CHUNK_SIZE];

typedef std::vector<uint8_t> Bytes;

static void Put(Bytes &b, std::initializer_list<uint8_t> v)
{
    b.insert(b.end(), v.begin(), v.end());
}

// One picture's elementary bytes; a GOP's first carries the sequence header,
// its extension and the GOP header (time code of the frames before, 24 fps).
static void PictureBytes(Bytes &b, uint64_t gop, uint32_t k, uint32_t ref)
{
    b.clear();
    if (k == 0) {
        Put(b, {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x21, 0x13, 0x88, 0x23, 0x83});
        Put(b, {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
        uint64_t frames = gop * 12;
        uint32_t f = (uint32_t)(frames % 24), s = (uint32_t)(frames / 24 % 60),
                 m = (uint32_t)(frames / 1440 % 60), h = (uint32_t)(frames / 86400 % 24);
        uint32_t v = h << 19 | m << 13 | 1u << 12 | s << 6 | f;
        Put(b, {0x00, 0x00, 0x01, 0xB8, (uint8_t)(v >> 17), (uint8_t)(v >> 9), (uint8_t)(v >> 1),
                (uint8_t)((v & 1) << 7)});
    }
    uint32_t type = k == 0 ? 1 : ref % 3 == 2 ? 2 : 3;
    Put(b, {0x00, 0x00, 0x01, 0x00, (uint8_t)(ref >> 2), (uint8_t)(ref << 6 | type << 3), 0xFF,
            0xF8});
    Put(b, {0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80});
    Put(b, {0x00, 0x00, 0x01, 0x01});
    size_t n = 16000 + NextRandom() % 8000;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t r = NextRandom() | 0x8080808080808080ull;  // no zero byte: no start code
        for (int j = 0; j < 8; j++)
            b.push_back((uint8_t)(r >> (8 * j)));
    }
}

static void Stamp(uint8_t *p, uint8_t prefix, uint64_t v)
{
    p[0] = (uint8_t)(prefix << 4 | ((v >> 30) & 7) << 1 | 1);
    p[1] = (uint8_t)(v >> 22);
    p[2] = (uint8_t)(((v >> 15) & 0x7F) << 1 | 1);
    p[3] = (uint8_t)(v >> 7);
    p[4] = (uint8_t)((v & 0x7F) << 1 | 1);
}

// Writes the stream; returns its pictures.
static uint64_t MakeStream(const char *path, uint64_t size)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        perror(path);
        exit(1);
    }
    static const uint32_t order[12] = {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10};
    uint64_t written = 0, pictures = 0;
    uint8_t cc = 0;
    Bytes es, pes;
    for (uint64_t gop = 0; written < size; gop++) {
        for (uint32_t k = 0; k < 12; k++, pictures++) {
            uint32_t ref = order[k];
            PictureBytes(es, gop, k, ref);
            uint64_t d = gop * 12 + ref, pts = 90000 + d * 3754, dts = 90000 - 3754 + pictures * 3754;
            bool anchor = k == 0 || ref % 3 == 2;
            pes.assign({0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, (uint8_t)(anchor ? 0xC0 : 0x80),
                        (uint8_t)(anchor ? 10 : 5)});
            uint8_t s[10];
            Stamp(s, anchor ? 3 : 2, pts);
            Stamp(s + 5, 1, dts);
            pes.insert(pes.end(), s, s + (anchor ? 10 : 5));
            pes.insert(pes.end(), es.begin(), es.end());
            for (size_t at = 0; at < pes.size();) {
                uint8_t packet[188];
                size_t take = std::min<size_t>(184, pes.size() - at);
                packet[0] = 0x47;
                packet[1] = (uint8_t)((at == 0 ? 0x40 : 0) | 0x01);
                packet[2] = 0x00;
                size_t stuff = 184 - take;
                packet[3] = (uint8_t)((stuff ? 0x30 : 0x10) | (cc++ & 0x0F));
                size_t p = 4;
                if (stuff) {
                    packet[4] = (uint8_t)(stuff - 1);
                    if (stuff > 1)
                        packet[5] = 0x00;
                    memset(packet + 6, 0xFF, stuff > 2 ? stuff - 2 : 0);
                    p += stuff;
                }
                memcpy(packet + p, pes.data() + at, take);
                at += take;
                if (fwrite(packet, 1, 188, f) != 188) {
                    perror(path);
                    exit(1);
                }
                written += 188;
            }
        }
    }
    fclose(f);
    return pictures;
}

static double CaseRead(const char *path)
{
    return ReadFloor(path, ChunkBuffer);
}

static int Pass;

// One pass of qvpatch pulldown, adding or removing in turn; with record
// the undo record goes there (made anew each pass).
static double CasePulldown(const char *path, const char *record = nullptr)
{
    bool remove = Pass++ % 2;
    std::vector<char *> args = {(char *)"qvpatch", (char *)"pulldown", (char *)"-q"};
    if (remove) {
        args.push_back((char *)"--remove");
        args.push_back((char *)"--progressive");
    }
    if (record) {
        unlink(record);
        args.push_back((char *)"--undo");
        args.push_back((char *)record);
    }
    args.push_back((char *)path);
    args.push_back(nullptr);
    auto began = std::chrono::steady_clock::now();
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, QV_QVPATCH, nullptr, nullptr, args.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "qvpatch pulldown failed on %s\n", path);
        exit(1);
    }
    return Seconds(began);
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int main(int argc, char **argv)
{
    uint64_t mib = argc > 1 ? strtoull(argv[1], NULL, 10) : 1024;
    int rounds = argc > 2 ? atoi(argv[2]) : 9;
    if (mib == 0 || rounds <= 0) {
        fprintf(stderr, "usage: %s [MiB] [rounds]\n", argv[0]);
        return 2;
    }
    const char *tmp = getenv("TMPDIR");
    // A name of this run's own: two runs at once must not share a file.
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-pulldown-bench." +
                       std::to_string((long)getpid()) + ".ts";
    uint64_t size = mib << 20;
    uint64_t pictures = MakeStream(path.c_str(), size);
    printf("pulldown: %llu MiB transport stream, %llu pictures, %d pairs of rounds\n",
           (unsigned long long)mib, (unsigned long long)pictures, rounds);
    sync();
    CaseRead(path.c_str());  // warms the page cache
    if (rounds % 2)
        rounds++;  // add and remove alike, and the file as made at the end
    // Pairs of a read and a pass, with and without an undo record.
    std::string record = path + ".undo";
    struct Line {
        const char *name;
        const char *record;
        std::vector<double> reads, runs, ratios;
    } lines[2] = {{"qvpatch pulldown", nullptr, {}, {}, {}},
                  {"qvpatch pulldown --undo", record.c_str(), {}, {}, {}}};
    for (Line &l : lines) {
        for (int i = 0; i < rounds; i++) {
            l.reads.push_back(CaseRead(path.c_str()));
            l.runs.push_back(CasePulldown(path.c_str(), l.record));
            l.ratios.push_back(l.runs.back() / l.reads.back());
        }
    }
    unlink(record.c_str());
    double m = (double)mib;
    for (Line &l : lines)
        printf("%-24s read %7.3f s %6.0f MiB/s  pulldown %7.3f s %6.0f MiB/s  pair ratios "
               "%.2f-%.2f\n",
               l.name, Median(l.reads), m / Median(l.reads), Median(l.runs), m / Median(l.runs),
               *std::min_element(l.ratios.begin(), l.ratios.end()),
               *std::max_element(l.ratios.begin(), l.ratios.end()));
    if (!getenv("QV_BENCH_KEEP"))  // kept, for a profile of one run
        unlink(path.c_str());
    else
        printf("kept: %s\n", path.c_str());
    printf("qvpatch pulldown --undo/read ratio: %.2f\n", Median(lines[1].ratios));
    printf("qvpatch pulldown/read ratio: %.2f\n", Median(lines[0].ratios));
    return 0;
}
