// Speed of the patch run against a plain read of the same file, on a warm
// page cache. One case per function; a case returns the seconds of one pass.
// Usage: patch_bench [MiB] [rounds] [case]   (defaults 1024, 9, every case)
#include "bench/benchshare.h"
#include "engine/fileio.h"
#include "panel/worker.h"
#include "engine/scan.h"
#include "engine/seqheader.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/headless.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

static uint8_t ChunkBuffer[CHUNK_SIZE];

static void PutHeader(uint8_t *at, uint32_t low)
{
    SeqHeaderWord word = low & 0x3FFF;
    word = SetField(word, FIELD_WIDTH, 352);
    word = SetField(word, FIELD_HEIGHT, 576);
    word = SetField(word, FIELD_ASPECT, 2);
    word = SetField(word, FIELD_FRAME_RATE, 3);
    word = SetField(word, FIELD_BIT_RATE, 6000);
    const uint8_t code[4] = {0x00, 0x00, 0x01, 0xB3};
    memcpy(at, code, 4);
    WriteSeqWord(word, at + 4);
}

// The bench's files: any failure to make one ends it.
static FILE *CreateOrExit(const char *path)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        perror(path);
        exit(1);
    }
    return f;
}

static void WriteOrExit(FILE *f, const uint8_t *bytes, uint32_t n, const char *path)
{
    if (fwrite(bytes, 1, n, f) != n) {
        perror(path);
        exit(1);
    }
}

// Video payload for the container streams: random bytes with start codes
// of other types every few hundred bytes and a sequence header every ~360 KB
// of video, laid out across the payloads as they come, so that packet
// boundaries cut some headers.
struct VideoBytes {
    uint64_t gap;        // bytes from one header to the next, give or take 1000
    uint64_t total = 0;  // video bytes so far
    uint64_t header = 1000, headers = 0;
    uint8_t site[SEQ_SITE_BYTES];
    explicit VideoBytes(uint64_t gap = 360000) : gap(gap) { PutHeader(site, 0); }

    void Fill(uint8_t *data, uint32_t payload)
    {
        for (uint32_t i = 0; i < payload; i += 8) {
            uint64_t x = NextRandom();
            memcpy(data + i, &x, std::min<uint32_t>(8, payload - i));
        }
        for (uint32_t i = (uint32_t)(NextRandom() % 500); i + 4 <= payload;
             i += 1 + NextRandom() % 1000) {
            uint8_t type = (uint8_t)NextRandom();
            data[i] = 0;
            data[i + 1] = 0;
            data[i + 2] = 1;
            data[i + 3] = type == 0xB3 || type >= 0xB9 ? 0x00 : type;
        }
        for (uint32_t i = 3; i < payload; i++)
            if (data[i] == 0xB3 && data[i - 1] == 1 && data[i - 2] == 0 && data[i - 3] == 0)
                data[i] = 0xB5;
        // The header's twelve bytes as far as they fall in this payload.
        while (header < total + payload) {
            for (uint32_t k = 0; k < SEQ_SITE_BYTES; k++)
                if (header + k >= total && header + k < total + payload)
                    data[header + k - total] = site[k];
            if (header + SEQ_SITE_BYTES > total + payload)
                break;
            headers++;
            header += gap + NextRandom() % 1000;
        }
        total += payload;
    }
};

// An elementary-stream-like file: the video bytes of VideoBytes with a
// header every gap bytes. Written in blocks: memory does not grow with the
// size. Returns the number of sequence headers.
static uint64_t MakeStream(const char *path, uint64_t size, uint64_t gap)
{
    FILE *f = CreateOrExit(path);
    const uint32_t BLOCK = 1 << 20;
    static uint8_t block[1 << 20];
    VideoBytes video(gap);
    for (uint64_t pos = 0; pos < size; pos += BLOCK) {
        uint32_t n = (uint32_t)std::min<uint64_t>(BLOCK, size - pos);
        video.Fill(block, n);
        WriteOrExit(f, block, n, path);
    }
    fclose(f);
    return video.headers;
}

// A program stream of 2048-byte packs (a pack header, a video packet, and
// in one pack of eight an audio packet), whose video carries the same kind
// of bytes as MakeStream with a sequence header every ~360 KB of video;
// packet boundaries cut some headers. Returns the number of headers.
static uint64_t MakeProgramStream(const char *path, uint64_t size)
{
    FILE *f = CreateOrExit(path);
    const uint32_t PACK = 2048, BLOCK = 1 << 20;  // BLOCK is a whole number of packs
    static uint8_t block[1 << 20];
    VideoBytes video;
    for (uint64_t pos = 0; pos < size; pos += BLOCK) {
        uint32_t n = (uint32_t)std::min<uint64_t>(BLOCK, size - pos);
        for (uint32_t i = 0; i < n; i += 8) {
            uint64_t x = NextRandom();
            memcpy(block + i, &x, std::min<uint32_t>(8, n - i));
        }
        for (uint32_t at = 0; at + PACK <= n; at += PACK) {
            uint8_t *p = block + at;
            const uint8_t pack[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                      0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
            memcpy(p, pack, sizeof pack);
            uint32_t audio = NextRandom() % 8 == 0 ? 200 : 0;
            uint32_t payload = PACK - 14 - 14 - (audio ? 14 + audio : 0);
            uint8_t *v = p + 14;
            const uint8_t pes[14] = {0x00, 0x00, 0x01, 0xE0, (uint8_t)((payload + 8) >> 8),
                                     (uint8_t)(payload + 8), 0x80, 0x80, 0x05, 0x21,
                                     0x00, 0x01, 0x00, 0x01};
            memcpy(v, pes, sizeof pes);
            video.Fill(v + 14, payload);
            if (audio) {
                uint8_t *a = v + 14 + payload;
                const uint8_t apes[14] = {0x00, 0x00, 0x01, 0xC0, (uint8_t)((audio + 8) >> 8),
                                          (uint8_t)(audio + 8), 0x80, 0x80, 0x05, 0x21,
                                          0x00, 0x01, 0x00, 0x01};
                memcpy(a, apes, sizeof apes);
            }
        }
        WriteOrExit(f, block, n, path);
    }
    fclose(f);
    return video.headers;
}

// A transport stream of 188-byte packets: a PAT and a PMT, then video on PID
// 0x100 in unbounded PES packets of about 200 KB, and one packet in ten of
// audio on PID 0x101; the video as in MakeProgramStream, so packet headers
// cut many sequence headers. Returns the number of headers.
static uint64_t MakeTransportStream(const char *path, uint64_t size)
{
    FILE *f = CreateOrExit(path);
    const uint32_t PACKET = 188, BLOCK = PACKET * 5000;
    static uint8_t block[PACKET * 5000];
    // PAT (program 1 -> PMT PID 0x1000) and PMT (0x100 MPEG-2 video, 0x101 MPEG audio).
    static const uint8_t pat[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01,
                                  0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
    static const uint8_t pmt[] = {0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0xB0, 0x17, 0x00, 0x01,
                                  0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00, 0x02, 0xE1, 0x00,
                                  0xF0, 0x00, 0x04, 0xE1, 0x01, 0xF0, 0x00, 0x0D, 0xA9, 0x28, 0x41};
    VideoBytes video;
    uint8_t videoCc = 0, audioCc = 0;
    uint64_t pesStart = 0;
    for (uint64_t pos = 0; pos < size; pos += BLOCK) {
        uint32_t n = (uint32_t)std::min<uint64_t>(BLOCK, size - pos);
        for (uint32_t at = 0; at < n; at += PACKET) {
            uint8_t *p = block + at;
            uint32_t room = std::min<uint32_t>(PACKET, n - at);
            if (room < PACKET) {  // the file ends with part of a packet
                memset(p, 0xFF, room);
                break;
            }
            if (pos + at < 2 * PACKET) {
                memset(p, 0xFF, PACKET);
                memcpy(p, pos + at == 0 ? pat : pmt, pos + at == 0 ? sizeof pat : sizeof pmt);
                continue;
            }
            if (NextRandom() % 10 == 0) {
                p[0] = 0x47, p[1] = 0x01, p[2] = 0x01, p[3] = (uint8_t)(0x10 | audioCc++ % 16);
                for (uint32_t i = 4; i < PACKET; i += 8) {
                    uint64_t x = NextRandom();
                    memcpy(p + i, &x, std::min<uint32_t>(8, PACKET - i));
                }
                continue;
            }
            bool unitStart = video.total >= pesStart;
            p[0] = 0x47, p[1] = (uint8_t)(unitStart ? 0x41 : 0x01), p[2] = 0x00;
            p[3] = (uint8_t)(0x10 | videoCc++ % 16);
            uint8_t *data = p + 4;
            uint32_t payload = PACKET - 4;
            if (unitStart) {
                const uint8_t pes[14] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80,
                                         0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
                memcpy(data, pes, sizeof pes);
                data += sizeof pes;
                payload -= sizeof pes;
                pesStart = video.total + 200000;
            }
            video.Fill(data, payload);
        }
        WriteOrExit(f, block, n, path);
    }
    fclose(f);
    return video.headers;
}

// (1) The file read once in whole chunks through the file layer.
static double CaseRead(const char *path)
{
    return ReadFloor(path, ChunkBuffer);
}

// (2) PatchWorker in entire-file mode on the headless surface. Every pass
// patches every header again (the height stays 576).
static double CasePatchWorker(const char *path)
{
    HeadlessReset();
    CtlSetCheck(PanelWindow, IDC_MODE_ENTIRE, true);
    StopRequested = false;
    auto began = std::chrono::steady_clock::now();
    ClaimPatchRun();
    PatchWorker(path);
    return Seconds(began);
}

// (4) qvpatch patch as a process, with or without an undo record. The aspect
// goes back and forth between passes, so every pass changes every header
// (a record of unchanged headers would be empty).
static const char *UndoRecordPath;  // the undo record's path, or null
static int CliPass;
// The VBV size instead of the aspect: a value of the sequence layer beyond
// the header's five fields, so the run walks with each header's extensions.
static bool CliVbv;

// A process run to its end, its output to /dev/null: false when it could
// not be started or failed. *cpu is its user and system time.
static bool RunProcess(const char *program, char **args, double *wall, double *cpu)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto began = std::chrono::steady_clock::now();
    pid_t pid;
    int status = 0;
    struct rusage usage;
    bool ok = posix_spawnp(&pid, program, &actions, nullptr, args, environ) == 0 &&
              wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0;
    *wall = Seconds(began);
    posix_spawn_file_actions_destroy(&actions);
    *cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
    return ok;
}

// The qvpatch patch command line of a pass.
static void QvpatchArgs(const char *path, char **args)
{
    bool odd = CliPass++ % 2;
    char *all[] = {(char *)"qvpatch", (char *)"patch", (char *)"-q",
                   (char *)(CliVbv ? "--vbv" : "--aspect"),
                   (char *)(CliVbv ? (odd ? "100" : "112") : (odd ? "4:3" : "16:9")),
                   (char *)"--undo", (char *)UndoRecordPath, (char *)path, nullptr};
    memcpy(args, all, sizeof all);
    if (!UndoRecordPath) {
        args[5] = (char *)path;
        args[6] = nullptr;
    } else
        unlink(UndoRecordPath);
}

static double CaseQvpatch(const char *path)
{
    char *args[9];
    QvpatchArgs(path, args);
    double wall, cpu;
    if (!RunProcess(QV_QVPATCH, args, &wall, &cpu)) {
        fprintf(stderr, "qvpatch failed on %s\n", path);
        exit(1);
    }
    return wall;
}

// (3) The same patch by a plain loop: every position compared byte by byte,
// chunks re-read with an eleven-byte overlap.
static double CaseReferenceLoop(const char *path)
{
    auto began = std::chrono::steady_clock::now();
    FileHandle file = FileOpenReadWrite(path);
    uint64_t offset = 0;
    bool haveFirst = false;
    uint32_t firstHeight = 0;
    for (;;) {
        uint32_t n = 0;
        if (!FileReadAt(file, offset, ChunkBuffer, CHUNK_SIZE, &n))
            break;
        for (uint32_t j = 0; j + SEQ_SITE_BYTES <= n; j++) {
            if (ChunkBuffer[j] != 0x00 || ChunkBuffer[j + 1] != 0x00 || ChunkBuffer[j + 2] != 0x01 ||
                ChunkBuffer[j + 3] != 0xB3)
                continue;
            SeqHeaderWord word = ReadSeqWord(ChunkBuffer + j + 4);
            uint32_t height = GetField(word, FIELD_HEIGHT);
            if (!haveFirst) {
                firstHeight = height;
                haveFirst = true;
            }
            if (height != firstHeight)
                continue;
            uint8_t bytes[SEQ_HEADER_BYTES];
            WriteSeqWord(MergeSeqWord(word, TargetHeader), bytes);
            FileWriteAt(file, offset + j + 4, bytes, SEQ_HEADER_BYTES);
        }
        if (n < CHUNK_SIZE)
            break;
        offset += n - (SEQ_SITE_BYTES - 1);
    }
    FileClose(file);
    return Seconds(began);
}

// (5) What a cold run cannot go below: the chunks read as in (1), and the
// eight bytes after every start code written back unchanged (a write
// costs the same whatever its bytes) by a second thread, as the run's
// writer does; no walk, no waiting for the writes. Against (1) it is the
// kernel's cost of the writes themselves.
struct FloorWrite {
    uint64_t pos;
    uint8_t bytes[SEQ_HEADER_BYTES];
};
static FloorWrite FloorRing[4096];
static std::atomic<uint32_t> FloorHead, FloorTail;
static std::atomic<bool> FloorDone;

static void FloorWriter(FileHandle file)
{
    for (;;) {
        uint32_t t = FloorTail.load();
        if (t == FloorHead.load()) {
            if (FloorDone.load())
                return;
            std::this_thread::yield();
            continue;
        }
        const FloorWrite &w = FloorRing[t % 4096];
        FileWriteAt(file, w.pos, w.bytes, SEQ_HEADER_BYTES);
        FloorTail.store(t + 1);
    }
}

static double CaseWriteFloor(const char *path)
{
    auto began = std::chrono::steady_clock::now();
    FileHandle file = FileOpenReadWrite(path);
    FloorHead.store(0);
    FloorTail.store(0);
    FloorDone.store(false);
    std::thread writer(FloorWriter, file);
    uint64_t offset = 0;
    for (;;) {
        uint32_t n = 0;
        if (!FileReadAt(file, offset, ChunkBuffer, CHUNK_SIZE, &n))
            break;
        uint32_t end = n >= SEQ_SITE_BYTES ? n - (SEQ_SITE_BYTES - 1) : 0;
        for (uint32_t j = FindSeqStart(ChunkBuffer, 0, end); j < end; j = FindSeqStart(ChunkBuffer, j + 1, end)) {
            uint32_t h = FloorHead.load();
            while (h - FloorTail.load() >= 4096)
                std::this_thread::yield();
            FloorRing[h % 4096].pos = offset + j + 4;
            memcpy(FloorRing[h % 4096].bytes, ChunkBuffer + j + 4, SEQ_HEADER_BYTES);
            FloorHead.store(h + 1);
        }
        if (n < CHUNK_SIZE)
            break;
        offset += n - (SEQ_SITE_BYTES - 1);
    }
    FloorDone.store(true);
    writer.join();
    FileClose(file);
    return Seconds(began);
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Writes back the file's pages and drops them, so the next pass reads the disk.
static void DropCache(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

static double Measure(const char *name, double (*run)(const char *), const char *path,
                      uint64_t size, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; i++)
        times.push_back(run(path));
    double median = Median(times);
    printf("%-34s median %7.3f s  %8.0f MiB/s\n", name, median,
           (double)size / (1 << 20) / median);
    fflush(stdout);
    return median;
}

// Read and patch passes interleaved, read, patch, read, patch, ...: a drift
// of the machine moves both sides of a pair alike. Prints the medians and
// the spread of the pair ratios; returns the median pair ratio.
static double MeasurePairs(const char *name, const char *path, uint64_t size, int rounds,
                           uint64_t headers, bool cold, double (*patch)(const char *) = CasePatchWorker)
{
    std::vector<double> reads, patches, ratios;
    if (!cold)
        CaseRead(path);  // warms the page cache
    for (int i = 0; i < rounds; i++) {
        if (cold)
            DropCache(path);
        reads.push_back(CaseRead(path));
        if (cold)
            DropCache(path);
        patches.push_back(patch(path));
        ratios.push_back(patches.back() / reads.back());
    }
    double mib = (double)size / (1 << 20);
    printf("%-22s read %7.3f s %6.0f MiB/s  patch %7.3f s %6.0f MiB/s  pair ratios %.2f-%.2f\n",
           name, Median(reads), mib / Median(reads), Median(patches), mib / Median(patches),
           *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()));
    char seqs[32];
    HeadlessGetText(HeadlessProgress, IDC_SEQ_COUNT, seqs, sizeof seqs);
    if (patch == CasePatchWorker && strtoull(seqs, NULL, 10) != headers)
        printf("warning: PatchWorker counted %s of %llu headers\n", seqs,
               (unsigned long long)headers);
    fflush(stdout);
    return Median(ratios);
}

// (6) Whole processes: qvpatch patch against cat reading the same file to
// /dev/null, in turn, cat first; the wall and CPU ratios pair by pair.
// Returns the median pair ratios.
static void MeasureProcesses(const char *name, const char *path, uint64_t size, int rounds,
                             double *wallRatio, double *cpuRatio)
{
    std::vector<double> cats, patches, catCpus, patchCpus, walls, cpus;
    char *cat[] = {(char *)"cat", (char *)path, nullptr};
    char *args[9];
    double wall, cpu;
    RunProcess("cat", cat, &wall, &cpu);  // warms the page cache
    for (int i = 0; i < rounds; i++) {
        if (!RunProcess("cat", cat, &wall, &cpu)) {
            fprintf(stderr, "cat failed on %s\n", path);
            exit(1);
        }
        cats.push_back(wall);
        catCpus.push_back(cpu);
        QvpatchArgs(path, args);
        if (!RunProcess(QV_QVPATCH, args, &wall, &cpu)) {
            fprintf(stderr, "qvpatch failed on %s\n", path);
            exit(1);
        }
        patches.push_back(wall);
        patchCpus.push_back(cpu);
        walls.push_back(patches.back() / cats.back());
        cpus.push_back(patchCpus.back() / std::max(catCpus.back(), 1e-6));
    }
    double mib = (double)size / (1 << 20);
    printf("%-22s cat %7.3f s %6.0f MiB/s cpu %6.3f s  qvpatch %7.3f s %6.0f MiB/s cpu %6.3f s"
           "  pair ratios wall %.2f-%.2f cpu %.2f-%.2f\n",
           name, Median(cats), mib / Median(cats), Median(catCpus), Median(patches),
           mib / Median(patches), Median(patchCpus), *std::min_element(walls.begin(), walls.end()),
           *std::max_element(walls.begin(), walls.end()),
           *std::min_element(cpus.begin(), cpus.end()), *std::max_element(cpus.begin(), cpus.end()));
    fflush(stdout);
    *wallRatio = Median(walls);
    *cpuRatio = Median(cpus);
}

typedef uint64_t (*MakeFn)(const char *path, uint64_t size);

static uint64_t MakeDense(const char *path, uint64_t size)
{
    return MakeStream(path, size, 40000);  // an intra-only or low-rate stream
}

static uint64_t MakeElementary(const char *path, uint64_t size)
{
    return MakeStream(path, size, 360000);
}

int main(int argc, char **argv)
{
    uint64_t mib = argc > 1 ? strtoull(argv[1], NULL, 10) : 1024;
    int rounds = argc > 2 ? atoi(argv[2]) : 9;
    const char *only = argc > 3 ? argv[3] : nullptr;  // one case by name
    if (mib == 0 || rounds <= 0) {
        fprintf(stderr, "usage: %s [MiB] [rounds]\n", argv[0]);
        return 2;
    }
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench.XXXXXX";
    if (!mkdtemp(&dir[0])) {
        perror("mkdtemp");
        return 1;
    }
    uint64_t size = mib << 20;
    TargetHeader = SetField(SetField(SetField(0x2383 & 0x3FFF, FIELD_WIDTH, 720), FIELD_HEIGHT,
                                     576), FIELD_BIT_RATE, 20000);
    printf("%llu MiB per stream, %d pairs of rounds each, search %s\n", (unsigned long long)mib,
           rounds, SeqSearchName(ChooseSeqSearch(SEQ_SEARCH_ALL)));

    struct Case {
        const char *name, *file, *line;
        MakeFn make;
        bool cold;
        double ratio;
    } cases[] = {
        {"dense", "dense.m2v", "dense patch/read ratio", MakeDense, false, 0},
        {"transport stream", "stream.ts", "transport stream patch/read ratio", MakeTransportStream,
         false, 0},
        {"program stream", "stream.mpg", "program stream patch/read ratio", MakeProgramStream,
         false, 0},
        {"elementary, cold", "cold.m2v", "cold patch/read ratio", MakeElementary, true, 0},
        {"elementary", "stream.m2v", "patch/read ratio", MakeElementary, false, 0},
    };
    double cliRatio = 0, cliUndoRatio = 0, cliVbvRatio = 0, floorRatio = 0;
    double processWall = 0, processCpu = 0;
    for (Case &c : cases) {
        if (only && strcmp(only, c.name) != 0)
            continue;
        std::string path = dir + "/" + c.file;
        uint64_t headers = c.make(path.c_str(), size);
        printf("%s: %llu sequence headers\n", c.name, (unsigned long long)headers);
        sync();  // no writeback of the new file during the rounds
        c.ratio = MeasurePairs(c.name, path.c_str(), size, rounds, headers, c.cold);
        if (c.make == MakeTransportStream)
            MeasureProcesses("transport, processes", path.c_str(), size, rounds, &processWall,
                             &processCpu);
        if (c.cold)
            floorRatio = MeasurePairs("cold, writes alone", path.c_str(), size, rounds, headers, true,
                                      CaseWriteFloor);
        if (!c.cold && c.make == MakeElementary) {
            std::string record = dir + "/stream.undo";
            cliRatio = MeasurePairs("qvpatch patch", path.c_str(), size, rounds, headers, false,
                                    CaseQvpatch);
            UndoRecordPath = record.c_str();
            cliUndoRatio = MeasurePairs("qvpatch patch --undo", path.c_str(), size, rounds,
                                        headers, false, CaseQvpatch);
            UndoRecordPath = nullptr;
            unlink(record.c_str());
            CliVbv = true;
            cliVbvRatio = MeasurePairs("qvpatch patch --vbv", path.c_str(), size, rounds, headers,
                                       false, CaseQvpatch);
            CliVbv = false;
            double patch = Measure("PatchWorker, entire file", CasePatchWorker, path.c_str(), size, 3);
            double plain = Measure("reference byte loop", CaseReferenceLoop, path.c_str(), size, 3);
            printf("reference/PatchWorker: %.2f\n", plain / patch);
        }
        unlink(path.c_str());
    }
    rmdir(dir.c_str());

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak memory (maxrss): %ld KiB\n", usage.ru_maxrss);
    if (cliRatio > 0) {
        printf("qvpatch patch --undo/read ratio: %.2f\n", cliUndoRatio);
        printf("qvpatch patch --vbv/read ratio: %.2f\n", cliVbvRatio);
        printf("qvpatch patch/read ratio: %.2f\n", cliRatio);
    }
    if (floorRatio > 0)
        printf("cold read and writes alone/read ratio: %.2f\n", floorRatio);
    if (processWall > 0) {
        printf("transport stream qvpatch/cat process cpu ratio: %.2f\n", processCpu);
        printf("transport stream qvpatch/cat process wall ratio: %.2f\n", processWall);
    }
    for (const Case &c : cases)
        if (!only || !strcmp(only, c.name))
            printf("%s: %.2f\n", c.line, c.ratio);
    return 0;
}
