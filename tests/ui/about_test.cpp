// The About box, opened from the menu.
#include "tests/ui/harness.h"

#include "report/controls.h"
#include "ui/mainwnd.h"

typedef ProgramTest AboutTest;

TEST_F(AboutTest, ClosesWithOkEnterEscapeAndTheCloseBox)
{
    for (CloseWith how : {CLOSE_OK_BUTTON, CLOSE_ENTER, CLOSE_ESCAPE, CLOSE_CAPTION}) {
        DialogWatcher watcher(how);
        // Posted, so the box opens inside Pump, whose call returns only after the watcher's timer
        // has closed it from within the box's own modal loop.
        PostMessageA(MainWindow, WM_COMMAND, IDM_ABOUT, 0);
        Pump();
        ASSERT_EQ(watcher.seen.size(), 1u) << how;
        EXPECT_EQ(watcher.seen[0].caption, "About");
        EXPECT_FALSE(watcher.seen[0].forced) << how;
        EXPECT_EQ(CountLines(watcher.seen[0].texts, "OK"), 1);
    }
    EXPECT_FALSE(quit);
    // The banner alone: opening and closing the box logs nothing.
    EXPECT_EQ(Log().size(), 1u);
}
