/*
 * Tells whether text is UTF-8 and, on Windows, converts wide names to the ANSI code page.
 */
#include "report/text.h"

#ifdef _WIN32
#include <windows.h>

bool TextIsUtf8()
{
    return GetACP() == CP_UTF8;
}

int NameFromWide(wchar_t *wide, char *out, int size)
{
    for (wchar_t *p = wide; *p; p++) {
        bool high = *p >= 0xD800 && *p <= 0xDBFF, low = *p >= 0xDC00 && *p <= 0xDFFF;
        // A whole pair is stepped over; D83D before 'a' becomes '?'.
        if (high && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
            p++;
        else if (high || low)
            *p = L'?';
    }
    bool utf8 = GetACP() == CP_UTF8;
    // For UTF-8 the call fails if given this flag or a default character.
    return WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, out, size,
                               utf8 ? NULL : "?", NULL);
}
#else
bool TextIsUtf8()
{
    return true;
}
#endif
