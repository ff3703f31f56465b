// qvpatch over the fault layer (tests/support/fileio_faulty.cpp), for the
// process-level tests of runs cut short:
//   qvpatch_faulty exit-at-write=N|power-loss-at-write=N|fail-write=N|
//                  tamper-at-write=N:POS|fail-read-from=POS|sigint-at-write=N[,M]|
//                  shrink-at-write=N:SIZE|grow-at-write=N|none ARGS...
// ends the process before the Nth write (as a kill would; as a power loss
// would, where a new file keeps only what was flushed of it), fails that
// write with ENOSPC, or before it changes the byte at POS of the last file
// of ARGS (another writer), fails every read at or after POS with EIO, or
// raises SIGINT in the writing thread just before the Nth write (and the
// Mth: a second Ctrl-C) as a user's Ctrl-C would, or before the Nth write
// cuts the last file of ARGS to SIZE or appends a byte to it (another
// program); otherwise runs qvpatch with ARGS.
#include "cli/qvpatch.h"
#include "tests/support/fileio_faulty.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int TamperCall;
static long TamperPos;
static const char *TamperPath;

static void Tamper(int call)
{
    if (call != TamperCall)
        return;
    FILE *f = fopen(TamperPath, "r+b");
    if (!f || fseek(f, TamperPos, SEEK_SET) != 0)
        _exit(3);
    int c = fgetc(f);
    fseek(f, TamperPos, SEEK_SET);
    fputc(c ^ 0xFF, f);
    fclose(f);
}

static int GrowCall, ShrinkCall;
static long long ShrinkTo;

static void Grow(int call)
{
    if (call != GrowCall)
        return;
    FILE *f = fopen(TamperPath, "ab");
    if (!f || fputc(0, f) == EOF)
        _exit(3);
    fclose(f);
}

static void Shrink(int call)
{
    if (call == ShrinkCall && truncate(TamperPath, (off_t)ShrinkTo) != 0)
        _exit(3);
}

static int InterruptCalls[2];

static void Interrupt(int call)
{
    if (call == InterruptCalls[0] || call == InterruptCalls[1])
        raise(SIGINT);  // delivered before raise returns
}

int main(int argc, char **argv)
{
    FileFaults faults;
    if (argc < 2)
        return 2;
    if (strncmp(argv[1], "exit-at-write=", 14) == 0)
        faults.exitAtWrite = atoi(argv[1] + 14);
    else if (strncmp(argv[1], "power-loss-at-write=", 20) == 0) {
        faults.exitAtWrite = atoi(argv[1] + 20);
        faults.powerLoss = true;
    } else if (strncmp(argv[1], "fail-write=", 11) == 0) {
        faults.failWrite = atoi(argv[1] + 11);
        faults.writeError = ENOSPC;
    } else if (strncmp(argv[1], "fail-read-from=", 15) == 0) {
        faults.failReadFrom = atoll(argv[1] + 15);
        faults.readError = EIO;
    } else if (sscanf(argv[1], "sigint-at-write=%d,%d", &InterruptCalls[0],
                      &InterruptCalls[1]) >= 1) {
        faults.beforeWrite = Interrupt;
    } else if (sscanf(argv[1], "shrink-at-write=%d:%lld", &ShrinkCall, &ShrinkTo) == 2) {
        TamperPath = argv[argc - 1];
        faults.beforeWrite = Shrink;
    } else if (sscanf(argv[1], "grow-at-write=%d", &GrowCall) == 1) {
        TamperPath = argv[argc - 1];
        faults.beforeWrite = Grow;
    } else if (strcmp(argv[1], "none") == 0) {
    } else if (sscanf(argv[1], "tamper-at-write=%d:%ld", &TamperCall, &TamperPos) == 2) {
        TamperPath = argv[argc - 1];
        faults.beforeWrite = Tamper;
    } else {
        fprintf(stderr, "qvpatch_faulty: exit-at-write=N, power-loss-at-write=N, fail-write=N or "
                        "tamper-at-write=N:POS, fail-read-from=POS, sigint-at-write=N[,M], "
                        "shrink-at-write=N:SIZE, grow-at-write=N or none first\n");
        return 2;
    }
    SetFileFaults(faults);
    argv[1] = argv[0];
    return QvpatchMain(argc - 1, argv + 1);
}
