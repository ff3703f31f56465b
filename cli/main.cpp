#include "cli/qvpatch.h"

#ifdef _WIN32
#include "report/text.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

// The arguments come wide and are put in the code page here, never by the
// system's best fit, which could make a name another file's.
int wmain(int argc, wchar_t **wargv)
{
    char **argv = (char **)calloc(argc + 1, sizeof(char *));
    for (int i = 0; argv && i < argc; i++) {
        int size = NameFromWide(wargv[i], NULL, 0);
        argv[i] = size > 0 ? (char *)malloc(size) : nullptr;
        if (!argv[i] || NameFromWide(wargv[i], argv[i], size) != size)
            argv = nullptr;
    }
    if (!argv) {
        fputs("qvpatch: no memory for the command line\n", stderr);
        return EXIT_FAILED;
    }
    return QvpatchMain(argc, argv);
}
#else
int main(int argc, char **argv)
{
    return QvpatchMain(argc, argv);
}
#endif
