// Text as the faces show it: whether it is UTF-8, names from wide
// characters, and cuts that split no character. The engine has no text.
#ifndef QV_REPORT_TEXT_H
#define QV_REPORT_TEXT_H

#include <stddef.h>

// Whether text (names, log lines) is UTF-8: always on POSIX; on Windows
// where the program's ANSI code page is (its manifest asks for it, which
// Windows 10 1903 and later grant).
bool TextIsUtf8();

#ifdef _WIN32
// A name of wide characters in the program's ANSI code page, as the file
// layer's calls take it, with WideCharToMultiByte's sizes and result. Never
// by the system's best fit, which makes "\u0141\u00f3d\u017a.ts" of code
// page 1252 "L\u00f3dz.ts", another file's name: a character the code page
// lacks becomes '?', which no Windows name holds, and so does half a
// surrogate pair. Those are mended in wide itself.
int NameFromWide(wchar_t *wide, char *out, int size);
#endif

// How many of the first length bytes of text to keep so that a cut there
// splits no character: length itself, or the start of a UTF-8 sequence
// that would end past it.
inline size_t CutAtCharacter(const char *text, size_t length)
{
    if (!TextIsUtf8())
        return length;
    size_t lead = length;
    while (lead > 0 && length - lead < 4 && ((unsigned char)text[lead - 1] & 0xC0) == 0x80)
        lead--;
    if (lead == 0)
        return length;
    unsigned char c = (unsigned char)text[lead - 1];
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return lead - 1 + need > length ? lead - 1 : length;
}

#endif
