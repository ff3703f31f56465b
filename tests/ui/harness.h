// Drives the program's own windows in this process: the main window made by
// the program's functions, messages run through the program's loop step, and
// a watcher that sees and closes the modal dialogs a step opens.
#ifndef QV_UI_HARNESS_H
#define QV_UI_HARNESS_H

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

// How the watcher closes the next modal dialog it sees.
enum CloseWith {
    CLOSE_OK_BUTTON,   // a click on the dialog's IDOK button
    CLOSE_ENTER,       // Enter pressed where the dialog's focus is
    CLOSE_ESCAPE,      // Escape pressed where the dialog's focus is
    CLOSE_CAPTION,     // the caption bar's close command
    CLOSE_CANCEL,      // IDCANCEL sent by the test
};

struct SeenDialog {
    std::string caption;
    std::vector<std::string> texts;  // the texts of its child windows
    bool forced = false;             // it did not close the asked way
};

// While alive, every modal dialog of this thread is recorded and closed.
class DialogWatcher {
public:
    explicit DialogWatcher(CloseWith how);
    ~DialogWatcher();
    std::vector<SeenDialog> seen;
    CloseWith how;
    HWND current = NULL;
    int ticks = 0;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs every queued message through the program's loop step; a WM_QUIT
    // is recorded, not dispatched.
    void Pump();
    // Pumps for a while so that timers and window-system events arrive.
    void Settle(int ms = 100);

    HWND Item(int id);
    std::string Text(int id);
    bool Checked(int id);
    std::vector<std::string> Log();

    // Puts the focus into a box and replaces its text, as typing would.
    void Type(int id, const std::string &text);
    // A key pressed and released on a window, through the program's loop.
    void Key(HWND target, UINT vk);
    // A left click on a control: down (which takes the focus) and up.
    void Click(int id);
    // True when a WM_OPEN_PROGRESS for the panel was queued; removes it.
    bool TakeOpenProgress();

    HACCEL accel = NULL;
    bool quit = false;
    WPARAM quitCode = 0xDEAD;
};

// A stream file of one sequence header (after a few bytes of padding),
// written into the test's temp folder; returns its path.
std::string WriteStream(const std::string &name, uint32_t width, uint32_t height,
                        uint32_t aspect, uint32_t frameRate, uint32_t bitRateValue);

// The texts of the item: "Scan [path]...", as the probe logs it.
std::string ScanLine(const std::string &path);
int CountLines(const std::vector<std::string> &log, const std::string &line);

#endif
