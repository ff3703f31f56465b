// The program's start and its only top-level window: class, window, message
// loop. The window hosts the main panel and sizes itself to it.
#ifndef QV_MAINWND_H
#define QV_MAINWND_H

#include <windows.h>

enum { APP_STRING_MAX = 100 };

extern HINSTANCE AppInstance;             // stored by CreateMainWindow
extern HWND MainWindow;                   // null until CreateMainWindow succeeds
extern char AppTitle[APP_STRING_MAX];     // string 103, the window title
extern char AppClassName[APP_STRING_MAX]; // string 109, the window class name

// Fills AppTitle and AppClassName from the string table of the instance.
void LoadAppStrings(HINSTANCE instance);

// Registers the main window class under AppClassName; the result is not
// looked at (a second registration in one process fails harmlessly).
void RegisterMainClass(HINSTANCE instance);

// Creates, shows and updates the main window. False when it could not be
// created, which includes a panel that could not be created.
bool CreateMainWindow(HINSTANCE instance, int show);

// One message of the loop: the panel's dialog keys first, then the
// accelerators (so they act only where the panel did not take the message),
// then the usual translation and dispatch.
void DispatchLoopMessage(MSG *msg, HACCEL accel);

// Runs the loop until WM_QUIT and returns its exit code.
int RunMessageLoop(HACCEL accel);

#endif
