// The control surface: the few operations through which the panel's wording
// of the engine's values (panel/) writes texts into, and reads settings
// from, numbered controls of the two dialogs.
// On Windows these are window messages (synchronous across threads); the
// headless build keeps the same state in memory. Chosen at build time.
#ifndef QV_SURFACE_H
#define QV_SURFACE_H

#include <atomic>
#include <stdint.h>

#ifdef QV_SURFACE_WIN32
#include <windows.h>
typedef HWND CtlWindow;
#else
struct HeadlessWindow;
typedef HeadlessWindow *CtlWindow;
#ifndef MB_OK
#define MB_OK              0x00000000u
#define MB_ICONINFORMATION 0x00000040u
#endif
#endif

// Handles stored when the windows are created; null while a window is absent.
extern CtlWindow PanelWindow;     // main panel, dialog 129
// The worker takes the progress dialog at its start while the UI thread may
// be closing it.
extern std::atomic<CtlWindow> ProgressWindow;  // progress dialog 142 while it is open
extern CtlWindow LogWindow;       // list box IDC_LOG of the panel

// Every operation does nothing when the window or control does not exist.
void CtlSetText(CtlWindow dlg, int id, const char *text);
bool CtlIsChecked(CtlWindow dlg, int id);
void CtlSetCheck(CtlWindow dlg, int id, bool checked);
// Unsigned, success flag ignored: empty, unreadable or too large reads as 0.
uint32_t CtlGetUInt(CtlWindow dlg, int id);
void CtlSetUInt(CtlWindow dlg, int id, uint32_t value);
// Copies at most size - 1 bytes and a terminator; a cut ends on a whole
// character. On Win32 a text is read as its first 1,040 characters at most.
void CtlGetText(CtlWindow dlg, int id, char *buf, int size);

void ProgressSetRange(CtlWindow dlg, int id, int low, int high);
void ProgressSetColors(CtlWindow dlg, int id, uint32_t background, uint32_t bar);
void ProgressSetPos(CtlWindow dlg, int id, int pos);

// Message box owned by the main panel; returns when it is closed.
void ShowMessageBox(const char *text, const char *caption, unsigned style);

// Posts a private message (wParam and lParam 0).
void PostToWindow(CtlWindow window, unsigned msg);

// Appends a line as the new last item of a list box and scrolls it into view.
void LogAppend(CtlWindow list, const char *line);

#endif
