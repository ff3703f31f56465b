// Headless control surface: texts, check states, progress values, log lines
// and posted messages held in memory instead of in windows. The surface of
// the engine tests, the benchmark, the fuzzers and the coming console front
// end; the tests build it with a request hook (QV_HEADLESS_HOOK), the others
// without.
#include "report/headless.h"
#include "report/log.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

enum { MAX_CONTROLS = 48, MAX_TEXT = 260, MAX_POSTS = 8, MAX_LOG_LINES = 8192 };

struct HeadlessControl {
    int id;
    char text[MAX_TEXT];
    bool checked;
    HeadlessProgressState progress;
};

// controls fills from the front in order of first use, so the entries below controlCount are live.
// postMsg[i] and postCount[i] belong together, and a zero count marks a free slot.
struct HeadlessWindow {
    bool open;
    int controlCount;
    HeadlessControl controls[MAX_CONTROLS];
    uint64_t requests;
    unsigned postMsg[MAX_POSTS];
    int postCount[MAX_POSTS];
};

static HeadlessWindow HeadlessWindows[3];
HeadlessWindow *const HeadlessPanel = &HeadlessWindows[0];
HeadlessWindow *const HeadlessProgress = &HeadlessWindows[1];
HeadlessWindow *const HeadlessLog = &HeadlessWindows[2];

// Null until HeadlessReset points them at the three windows; before that, a control operation
// through them finds no window and does nothing.
CtlWindow PanelWindow;
std::atomic<CtlWindow> ProgressWindow;
CtlWindow LogWindow;

static char LogLines[MAX_LOG_LINES][LOG_LINE_MAX];
static int LogLineCount;
static HeadlessMessageBox MessageBoxSeen;
#ifdef QV_HEADLESS_HOOK
static HeadlessRequestHook RequestHook;
#endif

// A spin lock: the twin must build for every target without a threads library.
static std::atomic_flag SurfaceLock = ATOMIC_FLAG_INIT;

namespace {
// Held while a public function touches the shared state. It is not recursive: a second Guard on
// the same thread spins forever, so the helpers below take none and rely on their caller's.
// Acquire and release make one holder's writes visible to the next.
struct Guard {
    Guard() { while (SurfaceLock.test_and_set(std::memory_order_acquire)) {} }
    ~Guard() { SurfaceLock.clear(std::memory_order_release); }
};
}

static void CopyText(char *out, size_t size, const char *text)
{
    if (size == 0)
        return;
    snprintf(out, size, "%s", text);
}

// One control operation or log line reached an open window.
static void CountRequest(HeadlessWindow *window, int id)
{
    window->requests++;
#ifdef QV_HEADLESS_HOOK
    // The hook runs with SurfaceLock held, so it must not call a function that takes a Guard; it
    // would wait for itself.
    if (RequestHook)
        RequestHook(window, id);
#else
    (void)id;
#endif
}

// Finds or adds a control; null when the window is closed or full.
static HeadlessControl *Control(HeadlessWindow *window, int id)
{
    if (!window || !window->open)
        return NULL;
    // Counted before the lookup, so a request that finds the table full still counts, while one to
    // a closed window does not.
    CountRequest(window, id);
    for (int i = 0; i < window->controlCount; i++)
        if (window->controls[i].id == id)
            return &window->controls[i];
    // The 49th distinct id gets null; the setters then drop the value and the getters report
    // unchecked, 0 or "".
    if (window->controlCount == MAX_CONTROLS)
        return NULL;
    HeadlessControl *control = &window->controls[window->controlCount++];
    memset(control, 0, sizeof *control);
    control->id = id;
    return control;
}

void HeadlessReset()
{
    Guard guard;
    memset(HeadlessWindows, 0, sizeof HeadlessWindows);
    for (HeadlessWindow &window : HeadlessWindows)
        window.open = true;
    LogLineCount = 0;
    memset(&MessageBoxSeen, 0, sizeof MessageBoxSeen);
#ifdef QV_HEADLESS_HOOK
    RequestHook = NULL;
#endif
    PanelWindow = HeadlessPanel;
    ProgressWindow = HeadlessProgress;
    LogWindow = HeadlessLog;
}

void HeadlessSetOpen(HeadlessWindow *window, bool open)
{
    Guard guard;
    // Closing keeps the controls and the counts, so HeadlessGetText and its like can still read
    // what was set before.
    window->open = open;
}

void CtlSetText(CtlWindow dlg, int id, const char *text)
{
    Guard guard;
    if (HeadlessControl *control = Control(dlg, id))
        CopyText(control->text, sizeof control->text, text);
}

bool CtlIsChecked(CtlWindow dlg, int id)
{
    Guard guard;
    // Asking counts as a request too, and adds an unknown control, which starts unchecked.
    HeadlessControl *control = Control(dlg, id);
    return control && control->checked;
}

void CtlSetCheck(CtlWindow dlg, int id, bool checked)
{
    Guard guard;
    if (HeadlessControl *control = Control(dlg, id))
        control->checked = checked;
}

// GetDlgItemInt, unsigned: leading blanks, then digits only, no overflow.
static uint32_t ParseUInt(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text == 0)
        return 0;
    uint64_t value = 0;
    for (; *text; text++) {
        if (*text < '0' || *text > '9')
            return 0;
        value = value * 10 + (uint64_t)(*text - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit product cannot overflow. "4294967295" passes; "4294967296" gives 0.
        if (value > 0xFFFFFFFFu)
            return 0;
    }
    return (uint32_t)value;
}

uint32_t CtlGetUInt(CtlWindow dlg, int id)
{
    Guard guard;
    HeadlessControl *control = Control(dlg, id);
    return control ? ParseUInt(control->text) : 0;
}

void CtlSetUInt(CtlWindow dlg, int id, uint32_t value)
{
    Guard guard;
    if (HeadlessControl *control = Control(dlg, id))
        snprintf(control->text, sizeof control->text, "%u", (unsigned)value);
}

void CtlGetText(CtlWindow dlg, int id, char *buf, int size)
{
    // Must come before the cast to size_t below, which would turn -1 into a huge size.
    if (size <= 0)
        return;
    Guard guard;
    HeadlessControl *control = Control(dlg, id);
    CopyText(buf, (size_t)size, control ? control->text : "");
}

void ProgressSetRange(CtlWindow dlg, int id, int low, int high)
{
    Guard guard;
    if (HeadlessControl *control = Control(dlg, id)) {
        control->progress.low = low;
        control->progress.high = high;
        control->progress.rangeSet = true;
    }
}

void ProgressSetColors(CtlWindow dlg, int id, uint32_t background, uint32_t bar)
{
    Guard guard;
    if (HeadlessControl *control = Control(dlg, id)) {
        control->progress.background = background;
        control->progress.bar = bar;
        control->progress.colorsSet = true;
    }
}

void ProgressSetPos(CtlWindow dlg, int id, int pos)
{
    Guard guard;
    if (HeadlessControl *control = Control(dlg, id)) {
        // The progress bar clamps to its range, as msctls_progress32 does.
        HeadlessProgressState &p = control->progress;
        // Without a range the bar runs from 0 to 100. With 1 to 100 set, 0 is stored as 1 and 150
        // as 100. A range set later does not move a stored position.
        int low = p.rangeSet ? p.low : 0, high = p.rangeSet ? p.high : 100;
        p.pos = pos < low ? low : pos > high ? high : pos;
    }
}

void ShowMessageBox(const char *text, const char *caption, unsigned style)
{
    Guard guard;
    // Returns at once instead of waiting for an answer. The next box overwrites the texts, so
    // count is what tells how many there were.
    MessageBoxSeen.count++;
    CopyText(MessageBoxSeen.text, sizeof MessageBoxSeen.text, text);
    CopyText(MessageBoxSeen.caption, sizeof MessageBoxSeen.caption, caption);
    MessageBoxSeen.style = style;
}

void PostToWindow(CtlWindow window, unsigned msg)
{
    Guard guard;
    if (!window || !window->open)
        return;
    for (int i = 0; i < MAX_POSTS; i++) {
        // Slots fill in order and stay taken until a reset, so a known message is met before the
        // first free slot and keeps a single one. A ninth distinct message is dropped.
        if (window->postCount[i] == 0 || window->postMsg[i] == msg) {
            window->postMsg[i] = msg;
            window->postCount[i]++;
            return;
        }
    }
}

void LogAppend(CtlWindow list, const char *line)
{
    Guard guard;
    if (!list || !list->open)
        return;
    CountRequest(list, 0);
    if (LogLineCount < MAX_LOG_LINES)
        CopyText(LogLines[LogLineCount], LOG_LINE_MAX, line);
    LogLineCount++;
}

void HeadlessGetText(HeadlessWindow *window, int id, char *out, size_t size)
{
    Guard guard;
    const char *text = "";
    // Searched without Control, so that looking at the result neither counts as a request nor adds
    // a control. An unknown id gives "".
    for (int i = 0; i < window->controlCount; i++)
        if (window->controls[i].id == id)
            text = window->controls[i].text;
    CopyText(out, size, text);
}

HeadlessProgressState HeadlessGetProgress(HeadlessWindow *window, int id)
{
    Guard guard;
    for (int i = 0; i < window->controlCount; i++)
        if (window->controls[i].id == id)
            return window->controls[i].progress;
    HeadlessProgressState none;
    memset(&none, 0, sizeof none);
    return none;
}

int HeadlessLogCount()
{
    Guard guard;
    return LogLineCount;
}

void HeadlessLogLine(int index, char *out, size_t size)
{
    Guard guard;
    // LogLineCount goes on past the lines that were stored, so both bounds are needed: after 9000
    // lines, 8191 is the last index with a text.
    CopyText(out, size, index >= 0 && index < LogLineCount && index < MAX_LOG_LINES
                            ? LogLines[index] : "");
}

#ifdef QV_HEADLESS_HOOK
void HeadlessSetRequestHook(HeadlessRequestHook hook)
{
    Guard guard;
    // HeadlessReset clears the hook, so it has to be set after the reset.
    RequestHook = hook;
}
#endif

uint64_t HeadlessRequests(HeadlessWindow *window)
{
    Guard guard;
    return window->requests;
}

int HeadlessPostCount(HeadlessWindow *window, unsigned msg)
{
    Guard guard;
    for (int i = 0; i < MAX_POSTS; i++)
        if (window->postCount[i] && window->postMsg[i] == msg)
            return window->postCount[i];
    return 0;
}

HeadlessMessageBox HeadlessLastMessageBox()
{
    Guard guard;
    // The copy is made before the Guard is released, so text, caption and style come from the same
    // box.
    return MessageBoxSeen;
}
