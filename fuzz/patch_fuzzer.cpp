// The patch run on arbitrary files, both modes and any target, through the
// real POSIX file layer. Every run is compared with a plain reference
// patcher over the original bytes: the file it leaves, every log line, the
// header count and the last progress text.
#include "container_check.h"
#include "fuzz_input.h"

#include "tests/support/patchrun.h"

#include "panel/worker.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/headless.h"

#include <stdlib.h>
#include <string.h>

static MemFile FuzzFile;

// Fills the stack below this frame with start codes and headers, so that a
// run that used bytes of its chunk buffer beyond those read would find them.
__attribute__((noinline)) static void PoisonStack()
{
    uint8_t area[CHUNK_SIZE + 65536];
    static const uint8_t site[12] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x07, 0x77, 0x23,
                                     0x08, 0x8B, 0xA3, 0x83};
    for (size_t i = 0; i + sizeof site <= sizeof area; i += sizeof site)
        memcpy(area + i, site, sizeof site);
    __asm__ volatile("" : : "r"(area) : "memory");
}

// First index at or after from where the two (equally long) files differ.
static size_t NextDifference(const Bytes &a, const Bytes &b, size_t from)
{
    const size_t block = 4096;
    size_t n = a.size() < b.size() ? a.size() : b.size();
    while (from < n) {
        size_t len = n - from < block ? n - from : block;
        if (memcmp(a.data() + from, b.data() + from, len) != 0)
            break;
        from += len;
    }
    for (; from < n; from++)
        if (a[from] != b[from])
            return from;
    return a.size();
}

// Every changed byte lies in the eight bytes after some start code of the
// original. (Elementary streams only: in a program stream a header may be
// cut by packet headers, so its bytes need not follow its start code.)
static void CheckWritesInsideHeaders(const Bytes &original, const Bytes &after)
{
    FUZZ_CHECK(after.size() == original.size(), "size %zu became %zu", original.size(),
               after.size());
    for (size_t i = NextDifference(original, after, 0); i < original.size();
         i = NextDifference(original, after, i + 1)) {
        // Some start code s of the original with s + 4 <= i < s + 12 <= size.
        bool inside = false;
        for (size_t s = i >= 11 ? i - 11 : 0; s + 4 <= i && !inside; s++)
            inside = s + 12 <= original.size() && RefIsSeqStart(&original[s]);
        FUZZ_CHECK(inside, "byte %zu changed outside any header (%02X -> %02X)", i, original[i],
                   after[i]);
    }
}

static void CheckAgainstReference(const RunResult &run, const Bytes &original, const Bytes &after,
                                  bool entire, uint64_t target)
{
    RefRun ref = ElementaryRun(original, target, entire, FuzzFile.path);

    // Whole file, byte for byte.
    FUZZ_CHECK(after.size() == ref.file.size(), "size %zu, expected %zu", after.size(),
               ref.file.size());
    size_t wrong = NextDifference(after, ref.file, 0);
    FUZZ_CHECK(wrong == after.size(), "byte %zu is %02X, expected %02X (was %02X)", wrong,
               after[wrong], ref.file[wrong], original[wrong]);

    // Each range written holds the merge of its original header and the
    // target, unless a later overlapping range wrote over part of it.
    size_t changed = 0;
    for (size_t i = NextDifference(after, original, 0); i < after.size();
         i = NextDifference(after, original, i + 1))
        changed++;
    if (!entire)
        FUZZ_CHECK(changed <= 8, "first-header mode changed %zu bytes", changed);
    for (size_t r = 0; r < ref.ranges.size(); r++) {
        uint64_t at = ref.ranges[r];
        bool overlapped = r + 1 < ref.ranges.size() && ref.ranges[r + 1] < at + 8;
        if (overlapped)
            continue;
        uint64_t merged = RefMerge(RefReadWord(&original[at]), target);
        FUZZ_CHECK(RefReadWord(&after[at]) == merged, "range at %llu holds %016llX, not %016llX",
                   (unsigned long long)at, (unsigned long long)RefReadWord(&after[at]),
                   (unsigned long long)merged);
    }

    // The log: the same lines in the same order, ending as the run ended.
    const std::vector<std::string> &log = run.log;
    FUZZ_CHECK(HeadlessLogCount() == (int)ref.log.size(), "%d log lines, expected %zu (last \"%s\")",
               HeadlessLogCount(), ref.log.size(), log.empty() ? "" : log.back().c_str());
    for (size_t i = 0; i < log.size(); i++)
        FUZZ_CHECK(log[i] == ref.log[i], "log line %zu is \"%s\", expected \"%s\"", i,
                   log[i].c_str(), ref.log[i].c_str());

    // The counter shows how many headers were written: a header written
    // twice would count twice although the file looks the same.
    const std::string &count = run.countText;
    std::string expectedCount = ref.patched ? Format("%llu", (unsigned long long)ref.patched) : "";
    FUZZ_CHECK(count == expectedCount, "IDC_SEQ_COUNT \"%s\", expected \"%s\"", count.c_str(),
               expectedCount.c_str());

    if (ref.scanned) {
        const std::string &bytes = run.bytesText;
        std::string expected = Format("%llu/%zu bytes", (unsigned long long)ref.lastChunkOffset,
                                      original.size());
        FUZZ_CHECK(bytes == expected, "IDC_BYTES \"%s\", expected \"%s\"", bytes.c_str(),
                   expected.c_str());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (FuzzFile.path[0] == 0 && !MemFileCreate(&FuzzFile, "patch"))
        return 0;
    InputReader in = {data, size, 0};
    uint8_t flags = in.Byte();
    bool entire = flags & 1;
    uint64_t target = ((uint64_t)in.Uint(4) << 32) | in.Uint(4);
    Bytes original = ExpandStreamFile(in);
    if (!MemFileSet(&FuzzFile, original))
        return 0;

    // On this thread, so that the worker's stack lies in the poisoned part.
    RunOptions options;
    options.ownThread = false;
    options.setup = PoisonStack;
    RunResult run = PatchRun(FuzzFile.path, target, entire, options);
    std::string fault = RunEndingFault(run, FuzzFile.path);
    FUZZ_CHECK(fault.empty(), "%s", fault.c_str());

    Bytes after = MemFileGet(&FuzzFile);
    uint32_t sync = 0;
    size_t head = original.size() < CHUNK_SIZE ? original.size() : CHUNK_SIZE;
    int kind = original.size() >= 8 ? DetectKind(original.data(), (uint32_t)head, &sync)
                                    : KIND_ELEMENTARY;
    if (kind != KIND_ELEMENTARY) {
        // Demultiplexed: ps_fuzzer and ts_fuzzer check built streams exactly.
        CheckAnyContainerRun(run, original, after, entire, kind);
    } else {
        CheckWritesInsideHeaders(original, after);
        CheckAgainstReference(run, original, after, entire, target);
    }
    return 0;
}
