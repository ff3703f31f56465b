// qvpatch over the fault layer (tests/support/fileio_faulty.cpp), for the
// process-level tests of runs cut short:
//   qvpatch_faulty exit-at-write=N|fail-write=N ARGS...
// ends the process before the Nth write (as a kill would), or fails that
// write with ENOSPC, and otherwise runs qvpatch with ARGS.
#include "cli/qvpatch.h"
#include "tests/support/fileio_faulty.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    FileFaults faults;
    if (argc < 2)
        return 2;
    if (strncmp(argv[1], "exit-at-write=", 14) == 0)
        faults.exitAtWrite = atoi(argv[1] + 14);
    else if (strncmp(argv[1], "fail-write=", 11) == 0) {
        faults.failWrite = atoi(argv[1] + 11);
        faults.writeError = ENOSPC;
    } else {
        fprintf(stderr, "qvpatch_faulty: exit-at-write=N or fail-write=N first\n");
        return 2;
    }
    SetFileFaults(faults);
    argv[1] = argv[0];
    return QvpatchMain(argc - 1, argv + 1);
}
