// In-process harness for the whole program: the real main window, panel and
// dialogs run on the test's thread, which is the UI thread, and the patch
// worker runs on its own thread as in the program. Test actions that must
// happen inside a modal dialog's loop run from a thread timer ("ticks") or
// from spies on controls, both on the UI thread.
#ifndef QV_E2E_HARNESS_H
#define QV_E2E_HARNESS_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Creates the main window as WinMain does (strings, class, window, the
// accelerators); the program's state starts as after a program start.
void StartProgram();
// Waits for a worker that may still run, then destroys the main window.
void StopProgram();

// Runs the program's message loop until done() holds; false on timeout.
bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 20000);
// Runs the loop for the given time.
void PumpFor(int ms);

// Called every few milliseconds on the UI thread while any loop runs (the
// main loop or a modal dialog's); null stops it. Not re-entered.
void OnTick(std::function<void()> tick);

// Calls before(msg, wp, lp) ahead of the control's own procedure, until
// Unspy or RemoveSpies (StopProgram does it).
void Spy(HWND control, std::function<void(UINT, WPARAM, LPARAM)> before);
void Unspy(HWND control);
void RemoveSpies();

// A click as the button itself reports it (BM_CLICK).
void Click(HWND dlg, int id);
// Types a path into the path box and leaves it, which commits it.
void CommitPath(const std::string &path);
// The panel's option buttons as a user sets them.
void Choose(std::initializer_list<int> ids);

std::string Text(HWND dlg, int id);
std::vector<std::string> PanelLog();
// The log lines from index from to the end.
std::vector<std::string> LogSince(size_t from);

// The open progress dialog, null when none is open (or it is closing).
HWND ProgressDialog();

// Presses "Patch now!" and runs the loop until the progress dialog has
// opened and closed again (and the panel has logged "Ready"). act(dlg, tick)
// runs on every tick while the dialog is open, tick counting from 0. A
// dialog still open after timeoutMs is closed as a double "Abort" would
// close it, and the result is false.
bool PatchNowAndWait(const std::function<void(HWND, int)> &act, int timeoutMs = 20000);

#endif
