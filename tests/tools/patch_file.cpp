// Probes a stream file and patches every header of the first one's height
// with a new aspect code and bit rate, printing the log. For script tests.
//   patch_file FILE ASPECT BITRATE
#include "panel/worker.h"
#include "engine/seqheader.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/headless.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: patch_file FILE ASPECT BITRATE\n");
        return 2;
    }
    HeadlessReset();
    bool probed = ProbeStream(argv[1]);
    if (probed) {
        SeqHeaderWord target = SetField(ProbedHeader, FIELD_ASPECT, (uint32_t)atoi(argv[2]));
        TargetHeader = SetField(target, FIELD_BIT_RATE, BitRateValueFor((uint32_t)atol(argv[3])));
        CtlSetCheck(PanelWindow, IDC_MODE_ENTIRE, true);
        PatchWorker(argv[1]);
    }
    bool clean = probed;
    char line[1024];
    for (int i = 0; i < HeadlessLogCount(); i++) {
        HeadlessLogLine(i, line, sizeof line);
        printf("%s\n", line);
        if (strstr(line, "wrong resolution") || strstr(line, "out of sync"))
            clean = false;
    }
    return clean && strstr(line, "bytes scanned") ? 0 : 1;
}
