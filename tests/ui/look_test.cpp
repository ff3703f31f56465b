// The dark theme as it reaches the screen: pixels read back from the display.
#include "tests/ui/harness.h"

#include "report/controls.h"
#include "report/surface.h"
#include "ui/about.h"
#include "ui/mainwnd.h"
#include "ui/progress_dialog.h"

#include <algorithm>
#include <cstdlib>

typedef ProgramTest LookTest;

// The screen's pixels under a window, as 0x00RRGGBB.
struct Shot {
    RECT rect;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const
    {
        return pixels[(size_t)(y - rect.top) * (rect.right - rect.left) + (x - rect.left)];
    }
    int Count(const RECT &r, uint32_t colour) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; y++)
            for (int x = r.left; x < r.right; x++)
                n += At(x, y) == colour;
        return n;
    }
    // Pixels that are not a mix of black and the colour.
    int CountOffBlend(const RECT &r, uint32_t colour) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; y++)
            for (int x = r.left; x < r.right; x++)
                n += !IsBlend(At(x, y), colour);
        return n;
    }
    static bool IsBlend(uint32_t px, uint32_t colour)
    {
        // Each channel the same fraction of the colour's, within rounding.
        int top = 0;
        for (int s = 0; s < 24; s += 8)
            top = std::max(top, (int)((colour >> s) & 0xFF));
        int level = -1;
        for (int s = 0; s < 24; s += 8)
            if ((int)((colour >> s) & 0xFF) == top)
                level = (int)((px >> s) & 0xFF);
        for (int s = 0; s < 24; s += 8) {
            int want = (int)((colour >> s) & 0xFF) * level / top;
            if (std::abs((int)((px >> s) & 0xFF) - want) > 3)
                return false;
        }
        return true;
    }
};

static Shot Capture(HWND wnd)
{
    Shot shot;
    GetWindowRect(wnd, &shot.rect);
    int w = shot.rect.right - shot.rect.left, h = shot.rect.bottom - shot.rect.top;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = NULL;
    HDC screen = GetDC(NULL);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, shot.rect.left, shot.rect.top, SRCCOPY);
    GdiFlush();
    const uint32_t *p = (const uint32_t *)bits;
    shot.pixels.assign(p, p + (size_t)w * h);
    for (uint32_t &px : shot.pixels)
        px &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    return shot;
}

static HWND FindStatic(HWND panel, const char *text)
{
    for (HWND c = GetWindow(panel, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char buf[64] = "", cls[16] = "";
        GetWindowTextA(c, buf, sizeof buf);
        GetClassNameA(c, cls, sizeof cls);
        if (strcmp(buf, text) == 0 && _stricmp(cls, "Static") == 0)
            return c;
    }
    return NULL;
}

static RECT ScreenRect(HWND wnd)
{
    RECT r;
    GetWindowRect(wnd, &r);
    return r;
}

static const uint32_t BLACK = 0x000000;
static const uint32_t TEXT_GREEN = 0x80FF00;  // RGB(128,255,0)
static const uint32_t LOG_CYAN = 0x00FFFF;    // RGB(0,255,255)

TEST_F(LookTest, PanelIsBlackWithGreenTextsAndACyanLog)
{
    SetWindowPos(MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    RedrawWindow(MainWindow, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Settle(500);
    Shot shot = Capture(PanelWindow);

    // The margin left of the outer frame: nothing but the dialog's brush.
    RECT margin = {0, 20, 3, 200};
    MapDialogRect(PanelWindow, &margin);
    OffsetRect(&margin, shot.rect.left, shot.rect.top);
    int area = (margin.right - margin.left) * (margin.bottom - margin.top);
    ASSERT_GT(area, 0);
    EXPECT_EQ(shot.Count(margin, BLACK), area);

    for (const char *label : {"Filesize:", "Framerate:", "Aspect Ratio:"}) {
        HWND label_wnd = FindStatic(PanelWindow, label);
        ASSERT_TRUE(label_wnd != NULL) << label;
        RECT r = ScreenRect(label_wnd);
        EXPECT_GE(shot.Count(r, TEXT_GREEN), 10) << label;
        // Background and glyphs, and the font's smoothing between the two.
        EXPECT_EQ(shot.CountOffBlend(r, TEXT_GREEN), 0) << label;
    }

    RECT log = ScreenRect(LogWindow);
    log.bottom = log.top + 16;  // the banner line
    EXPECT_GE(shot.Count(log, LOG_CYAN), 10);

    // Edit boxes keep the system's colours.
    RECT edit = ScreenRect(Item(IDC_PATH));
    uint32_t window = GetSysColor(COLOR_WINDOW);
    uint32_t expected = ((window & 0xFF) << 16) | (window & 0xFF00) | ((window >> 16) & 0xFF);
    EXPECT_EQ(shot.At((edit.left + edit.right) / 2, (edit.top + edit.bottom) / 2), expected);
}

// The room a control gives its text, in pixels, as the platform's button and
// static code lay it out: a radio button's circle and the gap after it, a
// group box's caption indent on both sides, a push button's edges.
static RECT TextRoom(HWND control, HDC dc)
{
    RECT room;
    GetClientRect(control, &room);
    char cls[16] = "";
    GetClassNameA(control, cls, sizeof cls);
    if (_stricmp(cls, "Button") != 0)
        return room;
    switch (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) {
    case BS_AUTORADIOBUTTON: {
        int zero = 0;
        GetCharWidthA(dc, '0', '0', &zero);
        room.left += 13 + zero / 2;
        break;
    }
    case BS_GROUPBOX:
        InflateRect(&room, -7, 0);
        break;
    default:
        InflateRect(&room, -2, -2);
        break;
    }
    return room;
}

struct CutLabel {
    std::string text;
    SIZE extent;
    RECT room;
};

// Every static and button text of a dialog that does not fit its control in
// the control's own font: a left-aligned static wraps the rest of it onto a
// line below its height, the others cut it.
static std::vector<CutLabel> CutLabels(HWND dlg)
{
    std::vector<CutLabel> cut;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // Measured as the control draws it, in wide characters: an ANSI
        // measure would read the program's UTF-8 in the font's code page.
        wchar_t wide[256] = L"";
        char text[768] = "", cls[16] = "";
        GetWindowTextW(c, wide, 256);
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, NULL, NULL);
        GetClassNameA(c, cls, sizeof cls);
        bool picture = (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP;
        if (!text[0] || (_stricmp(cls, "Static") != 0 && _stricmp(cls, "Button") != 0) ||
            (_stricmp(cls, "Static") == 0 && picture))
            continue;
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(c, WM_GETFONT, 0, 0));
        SIZE extent = {};
        GetTextExtentPoint32W(dc, wide, (int)wcslen(wide), &extent);
        RECT room = TextRoom(c, dc);
        SelectObject(dc, old);
        ReleaseDC(c, dc);
        if (extent.cx > room.right - room.left || extent.cy > room.bottom - room.top)
            cut.push_back({text, extent, room});
    }
    return cut;
}

static std::string Describe(const std::vector<CutLabel> &cut)
{
    std::string out;
    for (const CutLabel &c : cut) {
        char line[400];
        snprintf(line, sizeof line, "\"%s\": %ldx%ld in %ldx%ld\n", c.text.c_str(),
                 c.extent.cx, c.extent.cy, c.room.right - c.room.left, c.room.bottom - c.room.top);
        out += line;
    }
    return out;
}

TEST_F(LookTest, EveryLabelOfTheThreeDialogsShowsItsWholeText)
{
    // The two modal dialogs are made modeless here, to be looked at while open.
    // Each row names a label of its dialog: one whose labels were not found
    // would pass for the wrong reason.
    struct Dialog {
        const char *name;
        int id;  // 0: the panel, already open
        DLGPROC proc;
        const char *label;
    };
    const Dialog dialogs[] = {
        {"panel", 0, NULL, "frames/sec"},
        {"progress dialog", IDD_PROGRESS, ProgressDlgProc, "SEQs found:"},
        {"About box", IDD_ABOUT, AboutDlgProc, "qv@example.org"},
    };
    for (const Dialog &d : dialogs) {
        HWND dlg = d.id ? CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(d.id),
                                             MainWindow, d.proc, 0)
                        : PanelWindow;
        ASSERT_TRUE(dlg != NULL) << d.name;
        EXPECT_TRUE(FindStatic(dlg, d.label) != NULL) << d.name;
        std::vector<CutLabel> cut = CutLabels(dlg);
        EXPECT_TRUE(cut.empty()) << d.name << ":\n" << Describe(cut);
        if (d.id)
            DestroyWindow(dlg);
    }
    Pump();
}
