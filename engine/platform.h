// The platform layer: the clock, the engine's threads and what they sleep
// on. Win32 (platform_win32.cpp) or POSIX (platform_posix.cpp), chosen at
// build time, beside the file layer (fileio.h).
#ifndef QV_PLATFORM_H
#define QV_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// Milliseconds from a steady clock, for pacing progress updates.
uint64_t MonotonicMs();

// A thread of the engine's own beside the caller's. The caller fills fn and
// arg and keeps the struct until ThreadJoin; false when no thread can be had.
struct EngineThread {
    void (*fn)(void *arg);
    void *arg;
    intptr_t native;
};
bool ThreadStart(EngineThread *thread);
void ThreadJoin(EngineThread *thread);
// Lets a started thread end on its own, never joined. The struct is still
// kept until the thread has called its fn.
void ThreadDetach(EngineThread *thread);

// What a thread of the engine sleeps on until another rings it: a count of
// rings (a semaphore), so a ring before the sleep is not lost.
struct EngineBell {
    alignas(16) unsigned char opaque[64];
};
bool BellOpen(EngineBell *bell);
void BellClose(EngineBell *bell);
void BellWait(EngineBell *bell);
void BellRing(EngineBell *bell);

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
