// Inspection side of the headless control surface, for the tests, the
// benchmark and tools. All state lives in fixed tables guarded by one lock,
// so a worker thread and a test thread may use it at once.
#ifndef QV_HEADLESS_H
#define QV_HEADLESS_H

#include "report/surface.h"

#include <stddef.h>
#include <stdint.h>

extern HeadlessWindow *const HeadlessPanel;
extern HeadlessWindow *const HeadlessProgress;
extern HeadlessWindow *const HeadlessLog;

// Empties every control, the log, the counters and the message-box record,
// opens all three windows and points PanelWindow, ProgressWindow and
// LogWindow at them.
void HeadlessReset();
// A closed window ignores every operation, as a destroyed dialog does.
void HeadlessSetOpen(HeadlessWindow *window, bool open);

// Copies a control's text ("" when it was never set) into out.
void HeadlessGetText(HeadlessWindow *window, int id, char *out, size_t size);
struct HeadlessProgressState {
    int low, high, pos;
    uint32_t background, bar;
    bool rangeSet, colorsSet;
};
HeadlessProgressState HeadlessGetProgress(HeadlessWindow *window, int id);

// Log lines in logged order. Lines past the table's capacity are counted
// but not kept.
int HeadlessLogCount();
void HeadlessLogLine(int index, char *out, size_t size);

// Control operations addressed to a window since the last reset.
uint64_t HeadlessRequests(HeadlessWindow *window);

#ifdef QV_HEADLESS_HOOK
// The tests' build only: called for every counted request (id 0 for a log
// line), inside the lock; it must not use the surface. Lets a test act at a
// chosen point of a run. Reset clears it.
typedef void (*HeadlessRequestHook)(HeadlessWindow *window, int id);
void HeadlessSetRequestHook(HeadlessRequestHook hook);
#endif
// How often msg was posted to a window since the last reset.
int HeadlessPostCount(HeadlessWindow *window, unsigned msg);

struct HeadlessMessageBox {
    int count;
    char text[256];
    char caption[256];
    unsigned style;
};
HeadlessMessageBox HeadlessLastMessageBox();

#endif
