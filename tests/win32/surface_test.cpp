// The Win32 control surface against real windows and controls under Wine:
// a top-level window standing in for the main panel, with a sorted list box
// as the log.
#include "panel/stream.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/log.h"
#include "report/surface.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Vista's comctl32 messages; the headers hide them below _WIN32_WINNT 0x0600.
#ifndef PBM_GETBKCOLOR
#define PBM_GETBKCOLOR (WM_USER + 14)
#define PBM_GETBARCOLOR (WM_USER + 15)
#endif

const int IDC_TEST_CHECK3 = 1100;  // a three-state check box, not one of the program's
// Client height of the log in rows: more than the three lines that must fit without scrolling, far
// fewer than the 30 that must overflow it.
const int LOG_VISIBLE_LINES = 5;

// For a child window the menu argument of CreateWindowEx carries the control id, which is how
// GetDlgItem and the Ctl functions find the control later.
HWND Child(HWND parent, const char *cls, const char *text, DWORD style, int id, int y, int h = 20)
{
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, y, 300, h, parent,
                           (HMENU)(INT_PTR)id, GetModuleHandleA(NULL), NULL);
}

// The panel's control kinds, made with their real classes and styles.
HWND CreatePanel()
{
    // A window class lasts for the whole process while every test builds a panel of its own, so
    // registration runs only on the first call.
    static bool registered = false;
    if (!registered) {
        // The progress bar class comes from comctl32 and must be registered before the bar is
        // created below; the other controls are built into user32.
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&icc);
        WNDCLASSA wc = {};
        // The panel has no behaviour of its own: messages sent or posted to it get the default
        // handling.
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = "QvSurfaceTest";
        RegisterClassA(&wc);
        registered = true;
    }
    // Created without WS_VISIBLE, so nothing appears on screen until a test shows the panel,
    // although the children carry WS_VISIBLE.
    HWND panel = CreateWindowExA(0, "QvSurfaceTest", "surface test", WS_OVERLAPPEDWINDOW, 0, 0,
                                 400, 700, NULL, NULL, GetModuleHandleA(NULL), NULL);
    if (!panel)
        return NULL;
    Child(panel, "EDIT", "", ES_AUTOHSCROLL | WS_BORDER, IDC_PATH, 10);
    Child(panel, "EDIT", "", ES_NUMBER | WS_BORDER, IDC_SIZE_CUSTOM_WIDTH, 35);
    Child(panel, "EDIT", "", ES_NUMBER | WS_BORDER, IDC_RATE_CUSTOM_VALUE, 60);
    // WS_GROUP opens a radio group that runs until the next control with the style, here the
    // three-state box, so the two aspect buttons form one group.
    Child(panel, "BUTTON", " 4:3", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, IDC_ASPECT_4_3, 85);
    Child(panel, "BUTTON", "16:9", BS_AUTORADIOBUTTON, IDC_ASPECT_16_9, 110);
    Child(panel, "BUTTON", "3", BS_AUTO3STATE | WS_GROUP, IDC_TEST_CHECK3, 135);
    const int fields[] = {IDC_INFO_BITRATE, IDC_INFO_SIZE, IDC_INFO_FILESIZE, IDC_INFO_FRAMERATE,
                          IDC_INFO_ASPECT};
    for (int i = 0; i < 5; i++)
        Child(panel, "STATIC", "0", SS_RIGHT, fields[i], 160 + 25 * i);
    Child(panel, PROGRESS_CLASSA, "", PBS_SMOOTH, IDC_PROGRESS, 290);
    HWND log = Child(panel, "LISTBOX", "", LBS_SORT | LBS_HASSTRINGS | WS_VSCROLL | WS_BORDER,
                     IDC_LOG, 320, 200);
    // Room for a few lines only, so that the log has to scroll.
    LRESULT itemHeight = SendMessageA(log, LB_GETITEMHEIGHT, 0, 0);
    RECT outer, inner;
    GetWindowRect(log, &outer);
    GetClientRect(log, &inner);
    // A client rectangle starts at 0, so its bottom is its height and the difference is what the
    // borders take. With 16-pixel items and a 2-pixel frame the box becomes 16 * 5 + 2 = 82 pixels
    // high, exactly five rows.
    int frame = (outer.bottom - outer.top) - inner.bottom;
    SetWindowPos(log, NULL, 0, 0, 300, (int)itemHeight * LOG_VISIBLE_LINES + frame,
                 SWP_NOMOVE | SWP_NOZORDER);
    return panel;
}

// Within one process GetWindowText sends WM_GETTEXT, so a call from another thread waits until the
// window's thread answers. The text is cut at 1023 characters.
std::string Text(HWND window)
{
    char text[1024] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::vector<std::string> ListLines(HWND list)
{
    std::vector<std::string> lines;
    LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++) {
        char line[1024] = "";
        LRESULT length = SendMessageA(list, LB_GETTEXTLEN, (WPARAM)i, 0);
        // LB_GETTEXT takes no buffer size, so the length is asked first. A line that would not
        // fit, or an error (negative), is listed as an empty string and the indices still match
        // the box.
        if (length >= 0 && length < (LRESULT)sizeof line)
            SendMessageA(list, LB_GETTEXT, (WPARAM)i, (LPARAM)line);
        lines.push_back(line);
    }
    return lines;
}

// Gives each test a fresh panel and publishes it through the globals that the reporting code works
// on. The tests call that code with the globals but inspect the controls through panel and list.
class Surface : public ::testing::Test {
protected:
    HWND panel = NULL;
    HWND list = NULL;

    void SetUp() override
    {
        panel = CreatePanel();
        ASSERT_TRUE(panel != NULL);
        list = GetDlgItem(panel, IDC_LOG);
        ASSERT_TRUE(list != NULL);
        PanelWindow = panel;
        LogWindow = list;
        // There is no separate progress dialog here; the panel, which has a progress bar of its
        // own, takes its place.
        ProgressWindow = panel;
    }

    void TearDown() override
    {
        // Destroying the panel destroys its controls too. A test that has already destroyed it
        // sets panel to NULL to skip this.
        if (panel)
            DestroyWindow(panel);
        // The globals outlive the fixture, so they are cleared lest the next test start with
        // handles of dead windows.
        PanelWindow = ProgressWindow = LogWindow = NULL;
    }

    std::string Field(int id) { return Text(GetDlgItem(panel, id)); }
};

TEST_F(Surface, LogKeepsLoggedOrderInASortedListBox)
{
    // Without the sort style the order check below would prove nothing: a plain list box keeps the
    // order of adding anyway. Sorted, "a" would come before "b".
    ASSERT_TRUE(GetWindowLongA(list, GWL_STYLE) & LBS_SORT);
    LogPrintf(LogWindow, "b");
    LogPrintf(LogWindow, "a");
    LogPrintf(LogWindow, "c");
    LogPrintf(LogWindow, "");
    LogPrintf(LogWindow, "Bitrate: %d", 104857200);
    std::vector<std::string> expected = {"b", "a", "c", "", "Bitrate: 104857200"};
    EXPECT_EQ(ListLines(list), expected);

    // The box does sort what is added the ordinary way.
    SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)"0");
    // "0" sorts before the letters and so lands in front, where an unsorted box would have put it
    // last.
    EXPECT_EQ(ListLines(list).front(), "0");
}

TEST_F(Surface, LogScrollsToTheNewestLine)
{
    for (int i = 0; i < 3; i++)
        LogPrintf(LogWindow, "line %d", i);
    // Three lines fit into the five rows, so the log must not have scrolled yet.
    EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 0);

    const int total = 30;
    for (int i = 3; i < total; i++)
        LogPrintf(LogWindow, "line %d", i);
    LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
    RECT client;
    GetClientRect(list, &client);
    // Whole rows in view. With five of them and 30 lines, the newest has index 29, and a top index
    // of 25 shows it: 25 + 5 > 29. A top index of 24 would leave it just below the edge.
    LRESULT visible = client.bottom / SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
    ASSERT_GT(visible, 0);
    // If all the lines fitted, the log would have no reason to scroll and the checks below would
    // be meaningless.
    ASSERT_LT(visible, total);
    EXPECT_GT(top, 0);
    EXPECT_LE(top, total - 1);
    EXPECT_GT(top + visible, total - 1) << "the newest line is out of view";
}

TEST_F(Surface, LongLogLinesAreCut)
{
    std::string text(700, 'p');
    LogPrintf(LogWindow, "Scan [%s]...", text.c_str());
    ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETTEXTLEN, 0, 0), LOG_LINE_MAX - 1);
    // "Scan [" and the 700 letters make 706 characters. The expected text leaves out the closing
    // "]..." because the cut falls before it, which holds while LOG_LINE_MAX - 1 is no more than
    // 706.
    EXPECT_EQ(ListLines(list)[0], ("Scan [" + text).substr(0, LOG_LINE_MAX - 1));
}

TEST_F(Surface, TextsReplaceAndReadBack)
{
    CtlSetText(PanelWindow, IDC_PATH, "C:\\video\\a.m2v");
    CtlSetText(PanelWindow, IDC_INFO_SIZE, "720x576");
    EXPECT_EQ(Field(IDC_PATH), "C:\\video\\a.m2v");
    EXPECT_EQ(Field(IDC_INFO_SIZE), "720x576");
    CtlSetText(PanelWindow, IDC_INFO_SIZE, "?");
    EXPECT_EQ(Field(IDC_INFO_SIZE), "?");

    char buf[260];
    CtlGetText(PanelWindow, IDC_PATH, buf, sizeof buf);
    EXPECT_STREQ(buf, "C:\\video\\a.m2v");
    char small[4];
    CtlGetText(PanelWindow, IDC_PATH, small, sizeof small);
    // Four bytes hold three characters and the terminator: a short buffer gets the start of the
    // text, properly ended.
    EXPECT_STREQ(small, "C:\\");
    // A path buffer takes 259 characters and the terminator.
    std::string longText(300, 'L');
    CtlSetText(PanelWindow, IDC_PATH, longText.c_str());
    CtlGetText(PanelWindow, IDC_PATH, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), std::string(259, 'L'));
}

// Without the manifest (this test program has none) the system's code page
// holds: a character it lacks is read as '?', never as its best fit, which
// would name another file ("Lódz" for "Łódź").
TEST_F(Surface, TextIsReadWithoutTheSystemsBestFit)
{
    // The expected bytes hold for code page 1252 only: it has the o with acute as 0xF3 but lacks
    // the other two accented letters, which must become '?'.
    if (GetACP() != 1252)
        GTEST_SKIP() << "code page " << GetACP();
    SetDlgItemTextW(panel, IDC_PATH, L"C:\\\u0141\u00f3d\u017a.m2v");
    char buf[260];
    CtlGetText(PanelWindow, IDC_PATH, buf, sizeof buf);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // 'd' would be read as part of the number.
    EXPECT_STREQ(buf, "C:\\?\xF3" "d?.m2v");
    char small[6];
    CtlGetText(PanelWindow, IDC_PATH, small, sizeof small);
    // Six bytes leave room for five characters, so the cut comes right after 0xF3, counted in
    // converted bytes.
    EXPECT_STREQ(small, "C:\\?\xF3");
}

TEST_F(Surface, ChecksAreSetAndReadOneButtonAtATime)
{
    EXPECT_FALSE(CtlIsChecked(PanelWindow, IDC_ASPECT_4_3));
    CtlSetCheck(PanelWindow, IDC_ASPECT_4_3, true);
    EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_ASPECT_4_3));
    // BM_SETCHECK leaves the other buttons of the group alone.
    CtlSetCheck(PanelWindow, IDC_ASPECT_16_9, true);
    EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_ASPECT_16_9));
    EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_ASPECT_4_3));
    CtlSetCheck(PanelWindow, IDC_ASPECT_4_3, false);
    EXPECT_FALSE(CtlIsChecked(PanelWindow, IDC_ASPECT_4_3));
    EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_ASPECT_16_9));

    // A checked button that has the focus is still checked.
    ShowWindow(panel, SW_SHOW);
    SetForegroundWindow(panel);
    SetFocus(GetDlgItem(panel, IDC_ASPECT_16_9));
    // Windows may refuse the focus, for instance to a program in the background; the check is then
    // left out rather than failed.
    if (GetFocus() == GetDlgItem(panel, IDC_ASPECT_16_9)) {
        // BM_GETSTATE adds the focus flag to the check state, so comparing its whole result with
        // BST_CHECKED would fail here: 1 | 8 is 9.
        EXPECT_TRUE(SendDlgItemMessageA(panel, IDC_ASPECT_16_9, BM_GETSTATE, 0, 0) & BST_FOCUS);
        EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_ASPECT_16_9));
    }

    // Indeterminate is not checked.
    SendDlgItemMessageA(panel, IDC_TEST_CHECK3, BM_SETCHECK, BST_INDETERMINATE, 0);
    // BST_INDETERMINATE is 2, so a test for any nonzero state would wrongly report the box as
    // checked.
    EXPECT_FALSE(CtlIsChecked(PanelWindow, IDC_TEST_CHECK3));
    CtlSetCheck(PanelWindow, IDC_TEST_CHECK3, true);
    EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_TEST_CHECK3));
}

TEST_F(Surface, NumbersAreUnsignedAndUnreadableOnesAreZero)
{
    struct Row {
        const char *text;
        uint32_t value;
    };
    // Text that is empty or too large for 32 bits reads as 0 and must not wrap: the last row, cut
    // to its low 32 bits, would give 1661992959.
    const Row rows[] = {
        {"", 0},           {"0", 0},           {"1024", 1024},   {"5000000", 5000000},
        {"4294967294", 4294967294u}, {"4294967296", 0}, {"99999999999999999999", 0},
    };
    for (const Row &row : rows) {
        SetDlgItemTextA(panel, IDC_RATE_CUSTOM_VALUE, row.text);
        EXPECT_EQ(CtlGetUInt(PanelWindow, IDC_RATE_CUSTOM_VALUE), row.value) << row.text;
    }
    // Above the signed range: printed as a signed number this would show as -294967296.
    CtlSetUInt(PanelWindow, IDC_RATE_CUSTOM_VALUE, 4000000000u);
    EXPECT_EQ(Field(IDC_RATE_CUSTOM_VALUE), "4000000000");
    CtlSetUInt(PanelWindow, IDC_SIZE_CUSTOM_WIDTH, 0);
    EXPECT_EQ(Field(IDC_SIZE_CUSTOM_WIDTH), "0");
}

TEST_F(Surface, ProgressBarRangePositionAndColours)
{
    HWND bar = GetDlgItem(panel, IDC_PROGRESS);
    ProgressSetRange(PanelWindow, IDC_PROGRESS, 1, 100);
    PBRANGE range = {};
    SendMessageA(bar, PBM_GETRANGE, FALSE, (LPARAM)&range);
    EXPECT_EQ(range.iLow, 1);
    EXPECT_EQ(range.iHigh, 100);

    ProgressSetPos(PanelWindow, IDC_PROGRESS, 0);
    // The bar clamps positions to its range, so 0 becomes the lower limit 1, and 1000 below
    // becomes 100.
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 1);
    ProgressSetPos(PanelWindow, IDC_PROGRESS, 57);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 57);
    ProgressSetPos(PanelWindow, IDC_PROGRESS, 1000);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 100);

    ProgressSetColors(PanelWindow, IDC_PROGRESS, 0, RGB(0, 255, 0));
    // The background colour is the first of the two arguments, the bar colour the second. Black
    // and green differ, so swapped arguments would show.
    EXPECT_EQ(SendMessageA(bar, PBM_GETBKCOLOR, 0, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETBARCOLOR, 0, 0), 0x00FF00);
}

// A dialog that has gone away: every operation does nothing and reads as
// nothing.
TEST_F(Surface, DestroyedWindowsAreIgnored)
{
    // The controls get values other than empty, zero and unchecked first, so the later reads
    // cannot pass by meeting defaults.
    CtlSetText(PanelWindow, IDC_INFO_SIZE, "720x576");
    SetDlgItemTextA(panel, IDC_RATE_CUSTOM_VALUE, "1234");
    CtlSetCheck(PanelWindow, IDC_ASPECT_4_3, true);
    DestroyWindow(panel);
    // Keeps TearDown from destroying the window again. PanelWindow and LogWindow still hold the
    // dead handles, which is what this test needs.
    panel = NULL;
    ASSERT_FALSE(IsWindow(PanelWindow));
    ASSERT_FALSE(IsWindow(LogWindow));

    CtlSetText(PanelWindow, IDC_INFO_SIZE, "x");
    CtlSetCheck(PanelWindow, IDC_ASPECT_16_9, true);
    EXPECT_FALSE(CtlIsChecked(PanelWindow, IDC_ASPECT_4_3));
    EXPECT_EQ(CtlGetUInt(PanelWindow, IDC_RATE_CUSTOM_VALUE), 0u);
    CtlSetUInt(PanelWindow, IDC_RATE_CUSTOM_VALUE, 5);
    // Filled beforehand to show that a failed read empties the buffer instead of leaving the old
    // text in it.
    char buf[16] = "stale";
    CtlGetText(PanelWindow, IDC_INFO_SIZE, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    ProgressSetRange(PanelWindow, IDC_PROGRESS, 1, 100);
    ProgressSetColors(PanelWindow, IDC_PROGRESS, 0, RGB(0, 255, 0));
    ProgressSetPos(PanelWindow, IDC_PROGRESS, 50);
    LogPrintf(LogWindow, "lost");
    PostToWindow(PanelWindow, WM_PATCH_DONE);
    // A missing control of a live window is ignored alike.
    HWND other = CreatePanel();
    ASSERT_TRUE(other != NULL);
    // No control of the panel has the id 4242.
    CtlSetText(other, 4242, "x");
    EXPECT_FALSE(CtlIsChecked(other, 4242));
    EXPECT_EQ(CtlGetUInt(other, 4242), 0u);
    DestroyWindow(other);
}

// From another thread each operation is carried out by the window's own
// thread, and has been when the call returns: the worker's buffers may be
// reused at once.
TEST_F(Surface, OperationsFromAnotherThreadAreSynchronous)
{
    SetDlgItemTextA(panel, IDC_RATE_CUSTOM_VALUE, "5000000");
    std::atomic<bool> done(false);
    std::vector<std::string> seen;
    uint32_t number = 0;
    std::thread worker([&] {
        for (int i = 0; i < 20; i++) {
            char line[32];
            snprintf(line, sizeof line, "%d", i);
            LogPrintf(LogWindow, "%s", line);
            CtlSetText(PanelWindow, IDC_INFO_SIZE, line);
            memset(line, 'x', sizeof line - 1);  // reused before anyone else looks
            // Read from the worker straight after the call: had the text only been queued, the
            // field would still hold the previous one, or the x's.
            seen.push_back(Text(GetDlgItem(PanelWindow, IDC_INFO_SIZE)));
        }
        number = CtlGetUInt(PanelWindow, IDC_RATE_CUSTOM_VALUE);
        done = true;
    });
    DWORD start = GetTickCount();
    // The worker's messages to these windows are delivered only while this thread looks for
    // messages, so joining at once would leave both waiting for each other. The unsigned
    // difference stays right when the tick count wraps.
    while (!done && GetTickCount() - start < 20000) {
        MSG msg;
        // PeekMessage also delivers messages sent from other threads, even when it finds nothing
        // posted to return.
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        // Sleeps until a message arrives, but at most 10 ms, so that done is noticed even when no
        // message follows it.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    }
    // seen and number are plain variables written by the worker; they are read only after the
    // join.
    worker.join();
    std::vector<std::string> expected;
    for (int i = 0; i < 20; i++)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(ListLines(list), expected);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(number, 5000000u);
}

// What a message box shows, read by a helper thread that then closes it.
struct SeenBox {
    // Stays false when no box appeared before the watcher was stopped or gave up; the other
    // members then mean nothing.
    bool found = false;
    std::string text, caption;
    HWND owner = NULL;
    bool hasOk = false, hasCancel = false;
    HICON icon = NULL;
};

// Polls every 10 ms, for about ten seconds at most, and fills seen without a lock: the caller must
// join the thread before reading it.
void WatchForBox(const char *caption, SeenBox *seen, std::atomic<bool> *stop)
{
    for (int i = 0; i < 1000 && !*stop; i++) {
        // #32770 is the system's window class for dialogs, message boxes included.
        HWND box = FindWindowA("#32770", caption);
        if (box) {
            seen->found = true;
            seen->caption = Text(box);
            seen->text = Text(GetDlgItem(box, 0xFFFF));
            seen->owner = GetWindow(box, GW_OWNER);
            seen->hasOk = GetDlgItem(box, IDOK) != NULL;
            seen->hasCancel = GetDlgItem(box, IDCANCEL) != NULL;
            // The icon control's id is 0x14 on Windows and 0x440 under Wine.
            for (int id : {0x14, 0x440})
                if (HWND icon = GetDlgItem(box, id))
                    seen->icon = (HICON)SendMessageA(icon, STM_GETICON, 0, 0);
            // Sent last, since the box and its controls are gone once OK is handled. Posting
            // returns without waiting for the box's thread.
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            return;
        }
        Sleep(10);
    }
}

// The probe on real windows: the audio box owned by the panel, and the log
// and fields of a good file.
TEST_F(Surface, ProbeShowsTheAudioBoxAndTheHeader)
{
    Bytes audio(300, 0);
    audio[0] = 0xFF, audio[1] = 0xF3;
    // A valid sequence header follows the audio sync bytes, yet the file must still be reported as
    // audio: the start of the file decides.
    PutBytes(audio, 100, SeqHeaderBytes(720, 576, 2, 3, 20000));
    std::string audioPath = WriteTempFile("audio.mpg", audio);

    SeenBox seen;
    std::atomic<bool> stop(false);
    // Started before the probe, because the message box holds this thread inside SelectStream
    // until somebody closes it.
    std::thread watcher(WatchForBox, "This file is an audiostream!", &seen, &stop);
    SelectStream(audioPath.c_str());
    // Lets the watcher end early if the probe returned without showing a box.
    stop = true;
    watcher.join();

    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, "This file is an audiostream!");
    EXPECT_EQ(seen.text, "Please select an MPEG2 video- or an\nmultiplexed audio/videostream.");
    EXPECT_EQ(seen.owner, panel);
    EXPECT_TRUE(seen.hasOk);
    EXPECT_FALSE(seen.hasCancel);
    // System icons are shared, so loading the same one again gives the same handle and the handles
    // can be compared.
    EXPECT_EQ(seen.icon, LoadIconA(NULL, (LPCSTR)IDI_INFORMATION));
    std::vector<std::string> expected = {"", "Scan [" + audioPath + "]...", "Filesize: 300",
                                         "this file is an audiostream!"};
    EXPECT_EQ(ListLines(list), expected);
    EXPECT_EQ(Field(IDC_INFO_SIZE), "?");
    EXPECT_FALSE(StreamValid);

    Bytes good(5000, 0);
    // The header lies well inside the file, so the probe has to search for it. MPEG-2 counts the
    // bit rate in units of 400 bits per second: 0x3FFFF is 262143, and 262143 * 400 = 104857200.
    PutBytes(good, 1234, SeqHeaderBytes(480, 576, 1, 7, 0x3FFFF));
    std::string goodPath = WriteTempFile("good.m2v", good);
    // Drops the lines of the audio probe so that the list holds only those of the good file.
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    SelectStream(goodPath.c_str());
    expected = {"",
                "Scan [" + goodPath + "]...",
                "Filesize: 5000",
                "Sequenceheader found",
                "Size: 480x576",
                "Aspect ratio:\t1 = 1.0000",
                "Framerate: 59.940 frames/sec",
                "Bitrate: 104857200"};
    EXPECT_EQ(ListLines(list), expected);
    EXPECT_TRUE(StreamValid);
    EXPECT_EQ(Field(IDC_PATH), goodPath);
    EXPECT_EQ(Field(IDC_INFO_FILESIZE), "5000");
    EXPECT_EQ(Field(IDC_INFO_SIZE), "480x576");
    EXPECT_EQ(Field(IDC_INFO_ASPECT), "1 = 1.0000");
    EXPECT_EQ(Field(IDC_INFO_FRAMERATE), "59.940");
    EXPECT_EQ(Field(IDC_INFO_BITRATE), "104857200");
    std::filesystem::remove(audioPath);
    std::filesystem::remove(goodPath);
}

}  // namespace
