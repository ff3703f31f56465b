// The main panel: choosing a stream by typing, browsing or dropping, the
// custom boxes, and "Patch now!".
#include "tests/ui/harness.h"

#include "engine/seqheader.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/surface.h"
#include "ui/mainwnd.h"

#include <shlobj.h>

typedef ProgramTest PanelTest;

// 720x576, 16:9, 25 frames/s, 8000000 bit/s.
static std::string Stream720(const std::string &name)
{
    // Codes, not plain values: aspect 3 is 16:9, frame rate 3 is 25 frames/s, and 20000 units of
    // 400 bit/s make 8000000.
    return WriteStream(name, 720, 576, 3, 3, 20000);
}

// Looks at the program's own state rather than the labels, so the probe must have finished before
// the call.
static void ExpectShows720(PanelTest *t, const std::string &path)
{
    (void)t;
    EXPECT_STREQ(StreamPath, path.c_str());
    EXPECT_TRUE(StreamValid);
    EXPECT_EQ(GetField(ProbedHeader, FIELD_WIDTH), 720u);
}

TEST_F(PanelTest, TypedPathIsProbedWhenTheBoxIsLeft)
{
    // A next of 0 leaves the box with Tab; otherwise it is the control to click.
    struct Row { const char *how; int next; };
    for (const Row &row : {Row{"tab", 0}, Row{"click", IDC_RATE_8000}}) {
        std::string path = Stream720(std::string("typed-") + row.how + ".m2v");
        // The log grows over both rows, so this row's lines are found from its length before
        // typing.
        size_t before = Log().size();
        Type(IDC_PATH, path);
        // Type pumps its messages but leaves the focus in the box, so nothing may be logged yet.
        EXPECT_EQ(Log().size(), before) << "probed before the box was left";
        if (row.next)
            Click(row.next);
        else
            Key(Item(IDC_PATH), VK_TAB);
        Pump();
        EXPECT_NE(GetFocus(), Item(IDC_PATH)) << row.how;
        ExpectShows720(this, path);
        std::vector<std::string> log = Log();
        ASSERT_GE(log.size(), before + 3) << row.how;
        EXPECT_EQ(log[before], "");
        EXPECT_EQ(log[before + 1], ScanLine(path));
        // Counted over the whole log: one header after the Tab row, two after the click row that
        // follows it.
        EXPECT_EQ(CountLines(log, "Sequenceheader found"), row.next ? 2 : 1);
        EXPECT_EQ(Text(IDC_INFO_SIZE), "720x576");
        EXPECT_EQ(Text(IDC_INFO_ASPECT), "16:9");
        EXPECT_EQ(Text(IDC_INFO_FRAMERATE), "25.000");
        EXPECT_EQ(Text(IDC_INFO_BITRATE), "8000000");
        EXPECT_EQ(Text(IDC_INFO_FILESIZE), "64");
    }
}

// Our choice: Enter in a box commits it like leaving it; the program goes on.
TEST_F(PanelTest, EnterInAnEditBoxCommitsItAndKeepsTheProgramRunning)
{
    std::string path = Stream720("enter.m2v");
    Type(IDC_PATH, path);
    Key(Item(IDC_PATH), VK_RETURN);
    EXPECT_FALSE(quit);
    // The commit comes from Enter itself, not from a loss of focus, and the single scan line shows
    // that the file was read once.
    EXPECT_EQ(GetFocus(), Item(IDC_PATH));
    ExpectShows720(this, path);
    EXPECT_EQ(CountLines(Log(), ScanLine(path)), 1);

    Type(IDC_SIZE_CUSTOM_WIDTH, "9999");
    Key(Item(IDC_SIZE_CUSTOM_WIDTH), VK_RETURN);
    EXPECT_FALSE(quit);
    // 4095 is the largest width that the header's 12-bit field holds, so 9999 is cut to it.
    EXPECT_EQ(Text(IDC_SIZE_CUSTOM_WIDTH), "4095");
    EXPECT_TRUE(Checked(IDC_SIZE_CUSTOM));
}

TEST_F(PanelTest, PatchNowProbesATypedPathFirstThenComposesTheTarget)
{
    std::string path = Stream720("patch-now.m2v");
    Type(IDC_PATH, path);
    // The button press takes the focus, which makes the path box commit and probe; only the
    // release starts the patch. The composing step can therefore use the header just read, with no
    // Tab or Enter before it.
    Click(IDC_PATCH_NOW);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(CountLines(log, ScanLine(path)), 1);
    EXPECT_EQ(log.back(), "Ready");
    EXPECT_EQ(log[log.size() - 2], "Bitrate: 8000000");
    // Composed from the probe just made and the defaults: 352x576, 4:3, 3.5 Mbit/s.
    EXPECT_EQ(GetField(TargetHeader, FIELD_WIDTH), 352u);
    // Height and frame rate agree with the probed stream, while width, aspect and bit rate differ
    // from it: 720 became 352, code 3 became 2, and 20000 became 8750, which is 3500000 / 400.
    EXPECT_EQ(GetField(TargetHeader, FIELD_HEIGHT), 576u);
    EXPECT_EQ(GetField(TargetHeader, FIELD_ASPECT), 2u);
    EXPECT_EQ(GetField(TargetHeader, FIELD_FRAME_RATE), 3u);
    EXPECT_EQ(GetField(TargetHeader, FIELD_BIT_RATE), 8750u);
    // No Pump has run since the click, so the request is still in the queue.
    EXPECT_TRUE(TakeOpenProgress());
}

TEST_F(PanelTest, ClearingThePathBoxOnlyEmptiesThePath)
{
    std::string path = Stream720("clear.m2v");
    Type(IDC_PATH, path);
    Key(Item(IDC_PATH), VK_TAB);
    ASSERT_TRUE(StreamValid);
    // The whole log is kept for comparison: a probe of the empty path would add at least a blank
    // line and a scan line.
    std::vector<std::string> before = Log();

    Type(IDC_PATH, "");
    Key(Item(IDC_PATH), VK_TAB);
    EXPECT_STREQ(StreamPath, "");
    // The path is emptied but the last probe's result stays, as do the labels filled from it.
    EXPECT_TRUE(StreamValid);
    EXPECT_EQ(Log(), before);
    EXPECT_EQ(Text(IDC_INFO_SIZE), "720x576");
    EXPECT_EQ(Text(IDC_INFO_BITRATE), "8000000");
    EXPECT_EQ(Text(IDC_INFO_FILESIZE), "64");
}

TEST_F(PanelTest, BrowseThenCancelEmptiesThePathButKeepsTheBox)
{
    std::string path = Stream720("browse.m2v");
    Type(IDC_PATH, path);
    // Must exist before the click, because the Open dialog runs inside that call and would
    // otherwise wait for a user.
    DialogWatcher watcher(CLOSE_CANCEL);
    Click(IDC_BROWSE);  // leaving the box probes it, then the Open dialog runs
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_FALSE(watcher.seen[0].forced);
    EXPECT_EQ(watcher.seen[0].caption, "Open");
    EXPECT_EQ(CountLines(Log(), ScanLine(path)), 1);
    EXPECT_STREQ(StreamPath, "");
    // The box and StreamPath now differ on purpose: the text stays while the path in use is empty.
    EXPECT_EQ(Text(IDC_PATH), path);
    EXPECT_TRUE(StreamValid);
    // Still the probe's last line, so the cancelled dialog logged nothing.
    EXPECT_EQ(Log().back(), "Bitrate: 8000000");
}

// A drop as Explorer hands it over: DROPFILES and a double-NUL list of paths.
static HDROP MakeDrop(const std::vector<std::string> &paths)
{
    std::string list;
    // Each path keeps its own NUL and one more ends the list: "a" and "b" give a, NUL, b, NUL,
    // NUL.
    for (const std::string &p : paths)
        list += p + '\0';
    list += '\0';
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size());
    DROPFILES *drop = (DROPFILES *)GlobalLock(mem);
    // The offset of the list from the start of the block; the names follow the structure directly
    // and are single-byte, hence fWide FALSE.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = FALSE;
    memcpy((char *)drop + sizeof(DROPFILES), list.data(), list.size());
    GlobalUnlock(mem);
    // A drop handle is the memory handle itself. It is not freed here, since it passes to the
    // window that receives WM_DROPFILES.
    return (HDROP)mem;
}

TEST_F(PanelTest, ThreeDroppedFilesProbeOnlyTheFirst)
{
    // The three files differ in size, frame rate and bit rate, so labels filled from the wrong one
    // would show it.
    std::string first = Stream720("drop-1.m2v");
    std::string second = WriteStream("drop-2.m2v", 480, 576, 2, 4, 37500);
    std::string third = WriteStream("drop-3.m2v", 352, 288, 2, 5, 8750);
    PostMessageA(PanelWindow, WM_DROPFILES, (WPARAM)MakeDrop({first, second, third}), 0);
    Pump();
    std::vector<std::string> log = Log();
    EXPECT_EQ(CountLines(log, ScanLine(first)), 1);
    EXPECT_EQ(CountLines(log, ScanLine(second)), 0);
    EXPECT_EQ(CountLines(log, ScanLine(third)), 0);
    // One header in all, so the other two files were not probed under some other log line either.
    EXPECT_EQ(CountLines(log, "Sequenceheader found"), 1);
    ExpectShows720(this, first);
    EXPECT_EQ(Text(IDC_PATH), first);
    EXPECT_EQ(Text(IDC_INFO_SIZE), "720x576");
}

TEST_F(PanelTest, LeavingACustomBoxNormalisesItAndSelectsCustom)
{
    // custom is the button that leaving the box must select, preset the one in the same group that
    // it must replace.
    struct Row { int box; const char *typed; const char *shown; int custom; int preset; };
    const Row rows[] = {
        {IDC_SIZE_CUSTOM_WIDTH, "640", "640", IDC_SIZE_CUSTOM, IDC_SIZE_352},
        {IDC_SIZE_CUSTOM_WIDTH, "5000", "4095", IDC_SIZE_CUSTOM, IDC_SIZE_720},
        {IDC_SIZE_CUSTOM_WIDTH, "", "0", IDC_SIZE_CUSTOM, IDC_SIZE_480},
        {IDC_RATE_CUSTOM_VALUE, "5000399", "5000000", IDC_RATE_CUSTOM, IDC_RATE_3500},
        {IDC_RATE_CUSTOM_VALUE, "999999999", "104857200", IDC_RATE_CUSTOM, IDC_RATE_15000},
        {IDC_RATE_CUSTOM_VALUE, "399", "0", IDC_RATE_CUSTOM, IDC_RATE_8000},
    };
    // Both fields have upper limits: 4095 for the width, and 262143 units of 400 for the rate,
    // which is 104857200. Rates are also rounded down to a multiple of 400: 5000399 gives 12500
    // units, so 5000000, and 399 gives 0. An empty width box becomes 0.
    for (const Row &row : rows) {
        // Start from a preset chosen by a click, as a user would.
        Click(row.preset);
        ASSERT_TRUE(Checked(row.preset));
        // The click must also have undone the custom choice of an earlier row, or the check after
        // the Tab would prove nothing.
        ASSERT_FALSE(Checked(row.custom));
        Type(row.box, row.typed);
        Key(Item(row.box), VK_TAB);
        EXPECT_EQ(Text(row.box), row.shown) << row.typed;
        EXPECT_TRUE(Checked(row.custom)) << row.typed;
        EXPECT_FALSE(Checked(row.preset)) << row.typed;
        // The other groups keep their defaults: the change stays within the box's own group.
        EXPECT_TRUE(Checked(IDC_ASPECT_4_3));
        EXPECT_TRUE(Checked(IDC_MODE_FIRST));
    }
    // No row logs a line, so the custom boxes are handled without a probe.
    EXPECT_EQ(Log().size(), 1u);
}

TEST_F(PanelTest, PatchNowWithoutAValidStreamOnlyShowsTheMessage)
{
    // Filled with 0x47 bytes, the file holds no 00 00 01 prefix, so the search for a header runs
    // to its end and fails.
    Bytes noHeader(4096, 0x47);
    std::string bad = WriteTempFile("no-header.m2v", noHeader);
    struct Row { const char *name; std::string path; };
    // The order matters: the first row needs a program in which no path has been entered yet, and
    // the second leaves one behind.
    for (const Row &row : {Row{"nothing chosen", ""}, Row{"failed probe", bad}}) {
        if (!row.path.empty()) {
            Type(IDC_PATH, row.path);
            Key(Item(IDC_PATH), VK_TAB);
            ASSERT_EQ(Log().back(), "no Sequenceheader found!");
        }
        // Taken after the failed probe, so its lines are not blamed on the click.
        std::vector<std::string> before = Log();
        DialogWatcher watcher(CLOSE_OK_BUTTON);
        Click(IDC_PATCH_NOW);
        ASSERT_EQ(watcher.seen.size(), 1u) << row.name;
        EXPECT_FALSE(watcher.seen[0].forced);
        EXPECT_EQ(watcher.seen[0].caption, "");
        EXPECT_EQ(CountLines(watcher.seen[0].texts, "Please select a valid MPEG2 File"), 1)
            << row.name;
        EXPECT_EQ(Log(), before) << row.name;
        // The message box is all that happens: no request to open the progress dialog may be
        // queued.
        EXPECT_FALSE(TakeOpenProgress()) << row.name;
    }
}

TEST_F(PanelTest, ClickOnTheLogoOpensTheAboutBox)
{
    DialogWatcher watcher(CLOSE_OK_BUTTON);
    SendMessageA(Item(IDC_LOGO), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageA(Item(IDC_LOGO), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    // Runs whatever the click left in the queue, so the box is seen whether it opens during the
    // click or from a posted message.
    Pump();
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].caption, "About");
    EXPECT_FALSE(watcher.seen[0].forced);
    EXPECT_FALSE(quit);
}
