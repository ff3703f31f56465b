#include "cli/qvpatch.h"

#ifdef _WIN32
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

// The arguments come wide and are put in the ANSI code page here, without
// the system's best fit: that would make "Łódź.ts" the name of another file,
// "Lodz.ts". A character the code page lacks becomes '?', which no Windows
// name holds (NameOutsideCodePage); under UTF-8 only a lone surrogate does.
static char *ToCodePage(const wchar_t *arg)
{
    size_t length = wcslen(arg);
    wchar_t *clean = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
    if (!clean)
        return nullptr;
    for (size_t i = 0; i <= length; i++) {
        wchar_t c = arg[i];
        bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        bool paired = high && arg[i + 1] >= 0xDC00 && arg[i + 1] <= 0xDFFF;
        if (paired) {
            clean[i] = c;
            clean[i + 1] = arg[i + 1];
            i++;
            continue;
        }
        clean[i] = high || low ? L'?' : c;
    }
    bool utf8 = GetACP() == CP_UTF8;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int size = WideCharToMultiByte(CP_ACP, flags, clean, -1, NULL, 0, NULL, NULL);
    char *out = size > 0 ? (char *)malloc(size) : nullptr;
    if (out && WideCharToMultiByte(CP_ACP, flags, clean, -1, out, size, utf8 ? NULL : "?",
                                   NULL) != size) {
        free(out);
        out = nullptr;
    }
    free(clean);
    return out;
}

int wmain(int argc, wchar_t **wargv)
{
    char **argv = (char **)calloc(argc + 1, sizeof(char *));
    for (int i = 0; argv && i < argc; i++)
        if (!(argv[i] = ToCodePage(wargv[i])))
            argv = nullptr;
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
