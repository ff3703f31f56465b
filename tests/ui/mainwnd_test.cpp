// The main window as the program creates it: defaults, banner, frame, menu,
// shortcuts and the ways the program ends.
#include "tests/ui/harness.h"

#include "report/controls.h"
#include "report/surface.h"
#include "ui/mainwnd.h"

#include <regex>

typedef ProgramTest MainWindowTest;

TEST_F(MainWindowTest, StartsWithThePanelDefaults)
{
    // One checked button in each of the four groups; the list below holds all the others.
    for (int id : {IDC_RATE_3500, IDC_SIZE_352, IDC_ASPECT_4_3, IDC_MODE_FIRST})
        EXPECT_TRUE(Checked(id)) << id;
    for (int id : {IDC_RATE_8000, IDC_RATE_15000, IDC_RATE_CUSTOM, IDC_SIZE_480, IDC_SIZE_528,
                   IDC_SIZE_544, IDC_SIZE_704, IDC_SIZE_720, IDC_SIZE_CUSTOM, IDC_ASPECT_16_9,
                   IDC_MODE_ENTIRE})
        EXPECT_FALSE(Checked(id)) << id;
    EXPECT_EQ(Text(IDC_RATE_3500), "  3.5 MBit (DVD)");
    EXPECT_EQ(Text(IDC_SIZE_352), "352x576 (DVD, DVB)");
    EXPECT_EQ(Text(IDC_ASPECT_4_3), " 4:3");
    EXPECT_EQ(Text(IDC_MODE_FIRST), "First header only");
    // The custom boxes are filled from the start, although neither custom button is selected.
    EXPECT_EQ(Text(IDC_SIZE_CUSTOM_WIDTH), "1024");
    EXPECT_EQ(Text(IDC_RATE_CUSTOM_VALUE), "5000000");
    EXPECT_EQ(Text(IDC_INFO_FILESIZE), "0");
    EXPECT_EQ(Text(IDC_INFO_BITRATE), "0");
    EXPECT_EQ(Text(IDC_INFO_FRAMERATE), "0");
    EXPECT_EQ(Text(IDC_INFO_SIZE), "0x0");
    EXPECT_EQ(Text(IDC_INFO_ASPECT), "0:0");
    EXPECT_EQ(Text(IDC_PATH), "");
}

TEST_F(MainWindowTest, BannerIsTheOnlyLineAtStart)
{
    std::vector<std::string> log = Log();
    // __DATE__ pads a one-digit day with a space, so the day's first character may be a blank as
    // well as 1, 2 or 3. regex_match must cover the whole line, so extra text at either end fails.
    ASSERT_EQ(log.size(), 1u);
    // The build's __DATE__ and __TIME__: "Dec  8 2001, 23:20:44".
    std::regex banner("Quorvantis v1\\.03a, (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                      "[ 123][0-9] [0-9]{4}, [0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
    EXPECT_TRUE(std::regex_match(log[0], banner)) << log[0];
}

TEST_F(MainWindowTest, FixedFrameCentredAndSizedToThePanel)
{
    char title[100] = "", cls[100] = "";
    GetWindowTextA(MainWindow, title, sizeof title);
    GetClassNameA(MainWindow, cls, sizeof cls);
    EXPECT_STREQ(title, "Quorvantis v1.03a");
    EXPECT_STREQ(cls, "QUORVANTIS");

    // A minimize box but no maximize box and no sizing border: the panel's layout is fixed, so the
    // window must not change size.
    LONG style = GetWindowLongA(MainWindow, GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));

    RECT panel, wnd;
    GetClientRect(PanelWindow, &panel);
    GetWindowRect(MainWindow, &wnd);
    // The window is exactly as wide as the panel's client area and 24 pixels taller. Its position
    // is checked from its real size, with the same integer division: 400 pixels on a 1025 pixel
    // screen must start at 312.
    EXPECT_EQ(wnd.right - wnd.left, panel.right);
    EXPECT_EQ(wnd.bottom - wnd.top, panel.bottom + 24);
    EXPECT_EQ(wnd.left, (GetSystemMetrics(SM_CXSCREEN) - (wnd.right - wnd.left)) / 2);
    EXPECT_EQ(wnd.top, (GetSystemMetrics(SM_CYSCREEN) - (wnd.bottom - wnd.top)) / 2);
}

TEST_F(MainWindowTest, MenuHasExitAndRightHandHelp)
{
    HMENU bar = GetMenu(MainWindow);
    ASSERT_TRUE(bar != NULL);
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    char text[64];
    // This local Item hides the fixture's method of that name inside this test.
    struct Item { int pos; const char *popup; const char *item; UINT command; bool right; };
    for (const Item &e : {Item{0, "&File", "E&xit", IDM_EXIT, false},
                          Item{1, "&Help", "&About ...", IDM_ABOUT, true}}) {
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        // One call fetches both the alignment flag and the popup's handle, which the checks below
        // use to reach the single command in it.
        info.fMask = MIIM_FTYPE | MIIM_SUBMENU;
        ASSERT_TRUE(GetMenuItemInfoA(bar, e.pos, TRUE, &info));
        EXPECT_EQ((info.fType & MFT_RIGHTJUSTIFY) != 0, e.right) << e.popup;
        GetMenuStringA(bar, e.pos, text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, e.popup);
        ASSERT_EQ(GetMenuItemCount(info.hSubMenu), 1);
        EXPECT_EQ(GetMenuItemID(info.hSubMenu, 0), e.command);
        GetMenuStringA(info.hSubMenu, 0, text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, e.item);
    }
}

TEST_F(MainWindowTest, AcceleratorsAreAltWithCharacterCodes)
{
    ACCEL entries[8];
    // Room for eight, so a table with a third entry would return 3 and fail here instead of being
    // cut to two.
    ASSERT_EQ(CopyAcceleratorTableA(accel, entries, 8), 2);
    const char keys[] = {'?', '/'};
    for (int i = 0; i < 2; i++) {
        // No FVIRTKEY means that the key is a character code, matched against WM_SYSCHAR and not
        // against a key press. The shortcut thus follows the character, whatever key of the layout
        // makes it, and this is why the tests below post characters.
        EXPECT_EQ(entries[i].fVirt & (FVIRTKEY | FALT | FSHIFT | FCONTROL), FALT) << i;
        EXPECT_EQ(entries[i].key, keys[i]);
        EXPECT_EQ(entries[i].cmd, IDM_ABOUT);
    }
}

// Alt held down as the thread's key state shows it, with the character's
// WM_SYSCHAR as TranslateMessage makes it.
static void PostAltChar(HWND target, char ch)
{
    BYTE keys[256];
    GetKeyboardState(keys);
    // The high bit marks a key as down, here for both the general and the left Alt. The other keys
    // keep their state.
    keys[VK_MENU] = keys[VK_LMENU] = 0x80;
    SetKeyboardState(keys);
    // Bit 29 of the lParam says that Alt was down, and the low word is a repeat count of one.
    PostMessageA(target, WM_SYSCHAR, (WPARAM)(unsigned char)ch, 0x20000001);
}

// Call this after Pump, since the key state is looked at when the message is handled, not when it
// is posted. Left out, Alt would stay down for later steps on this thread.
static void ReleaseAlt()
{
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_MENU] = keys[VK_LMENU] = 0;
    SetKeyboardState(keys);
}

TEST_F(MainWindowTest, AltQuestionMarkAndSlashOpenAboutFromTheMainWindow)
{
    for (char ch : {'?', '/'}) {
        // A new watcher for each character, so a seen count of one belongs to this shortcut alone.
        DialogWatcher watcher(CLOSE_ESCAPE);
        SetFocus(MainWindow);
        PostAltChar(MainWindow, ch);
        Pump();
        ReleaseAlt();
        ASSERT_EQ(watcher.seen.size(), 1u) << ch;
        EXPECT_EQ(watcher.seen[0].caption, "About");
        EXPECT_FALSE(watcher.seen[0].forced);
    }
    EXPECT_FALSE(quit);
}

TEST_F(MainWindowTest, AltShortcutsDoNothingWhileAPanelControlHasTheFocus)
{
    // One watcher spans all four combinations, so a box opened by any of them leaves an entry in
    // seen.
    DialogWatcher watcher(CLOSE_ESCAPE);
    for (int id : {IDC_PATH, IDC_RATE_3500}) {
        for (char ch : {'?', '/'}) {
            SetFocus(Item(id));
            PostAltChar(Item(id), ch);
            Pump();
            ReleaseAlt();
        }
    }
    // Lets two or so of the watcher's 50 ms ticks pass, so a box that opened late would still be
    // recorded.
    Settle();
    EXPECT_TRUE(watcher.seen.empty());
    EXPECT_FALSE(quit);
}

TEST_F(MainWindowTest, ExitEndsTheProgramWithZero)
{
    PostMessageA(MainWindow, WM_COMMAND, IDM_EXIT, 0);
    Pump();
    EXPECT_TRUE(quit);
    // quitCode starts as 0xDEAD, so a zero can only come from the WM_QUIT itself.
    EXPECT_EQ(quitCode, 0u);
    // The window is really gone, not just hidden; TearDown then skips DestroyWindow.
    EXPECT_EQ(MainWindow, (HWND)NULL);
}

// Escape anywhere but an edit box, and Enter where no push button takes it.
TEST_F(MainWindowTest, EscapeAndEnterOnThePanelEndTheProgramWithZero)
{
    struct Row { int focus; UINT key; };
    for (const Row &row : {Row{IDC_RATE_3500, VK_ESCAPE}, Row{IDC_LOG, VK_ESCAPE},
                           Row{IDC_MODE_FIRST, VK_RETURN}, Row{IDC_LOG, VK_RETURN}}) {
        // Pump sets these two but does not clear them, so without the reset a row whose key did
        // nothing would pass on the result of the row before.
        quit = false;
        quitCode = 0xDEAD;
        SetFocus(Item(row.focus));
        Key(Item(row.focus), row.key);
        EXPECT_TRUE(quit) << row.focus << " " << row.key;
        EXPECT_EQ(quitCode, 0u);
    }
}
