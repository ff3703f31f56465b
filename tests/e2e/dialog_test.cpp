// The progress dialog apart from the worker: files a run cannot write,
// the keys it ignores, and the stop flag across openings.
#include "tests/e2e/harness.h"

#include "panel/worker.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/surface.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdio.h>
#include <string.h>

namespace {

std::string CopyOfFixture(const std::string &name)
{
    return WriteTempFile(name, ReadFileBytes(SourcePath("tests/fixtures/mpeg2_352x576.m2v")));
}

bool Writable(const std::string &path)
{
    // Asks for write access but writes nothing, and itself shares reading and writing, so a
    // refusal comes from the file or from another holder.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// Runs a Unix program from inside Wine (which starts native binaries) and
// gives it a moment; the caller checks the effect.
void RunUnix(const std::string &command)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    if (CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

std::string UnixPath(const std::string &path)
{
    typedef char *(CDECL * ToUnix)(LPCWSTR);
    // Wine's kernel32 exports this function and that of Windows does not; there the result is "",
    // and ReadOnly then leaves chattr alone.
    ToUnix toUnix = (ToUnix)GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name");
    if (!toUnix)
        return "";
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char *unix = toUnix(wide);
    std::string out = unix ? unix : "";
    // The string comes from the process heap and belongs to the caller.
    if (unix)
        HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

bool WaitUntil(const std::function<bool()> &done)
{
    // Up to 100 polls 20 ms apart, about two seconds; then one last call decides.
    for (int i = 0; i < 100 && !done(); i++)
        Sleep(20);
    return done();
}

// Keeps a file from being opened for writing while it lives.
class WriteBlock {
public:
    virtual ~WriteBlock() = default;
    virtual bool Engaged() const = 0;
};

// The read-only attribute. Root may write such a file all the same (Wine
// maps the attribute to the Unix mode), so then the file is also made
// immutable, which root cannot write either.
class ReadOnly : public WriteBlock {
public:
    explicit ReadOnly(const std::string &path) : path_(path), unix_(UnixPath(path))
    {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
        if (Writable(path) && !unix_.empty()) {
            RunUnix("/usr/bin/chattr +i " + unix_);
            // Judged by its effect, as RunUnix reports nothing; the destructor then knows whether
            // there is a flag to take off.
            immutable_ = WaitUntil([&] { return !Writable(path_); });
        }
        engaged_ = !Writable(path);
    }
    ~ReadOnly() override
    {
        // The immutable flag must go first: while it is set, the attribute, which Wine maps to the
        // file's mode, cannot be changed.
        if (immutable_) {
            RunUnix("/usr/bin/chattr -i " + unix_);
            WaitUntil([&] { return Writable(path_); });
        }
        SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    bool Engaged() const override { return engaged_; }

private:
    std::string path_, unix_;
    bool immutable_ = false, engaged_ = false;
};

// Another process that reads the file and lets others only read it.
class HeldByAnotherProcess : public WriteBlock {
public:
    explicit HeldByAnotherProcess(const std::string &path)
    {
        // Process id and running number keep the event names apart between test processes and
        // between objects in one process.
        std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count_);
        std::string ready = "qv-hold-ready-" + tag, release = "qv-hold-release-" + tag;
        // Both events exist before the child starts, so it can open them by name. They are
        // manual-reset: once set they stay set, and a side that waits late misses nothing.
        ready_ = CreateEventA(NULL, TRUE, FALSE, ready.c_str());
        release_ = CreateEventA(NULL, TRUE, FALSE, release.c_str());
        char self[MAX_PATH];
        GetModuleFileNameA(NULL, self, sizeof self);
        // The child is this same program, started with --hold, the path and the two event names;
        // the quotes keep a path with blanks in one piece.
        std::string command = "\"" + std::string(self) + "\" --hold \"" + path + "\" " + ready +
                              " " + release;
        std::vector<char> line(command.begin(), command.end());
        line.push_back(0);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        if (CreateProcessA(self, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi_)) {
            // Waiting on the process as well ends the wait early if the child exits before it is
            // ready. That gives WAIT_OBJECT_0 + 1, and like a timeout it leaves engaged_ false.
            HANDLE both[2] = {ready_, pi_.hProcess};
            engaged_ = WaitForMultipleObjects(2, both, FALSE, 20000) == WAIT_OBJECT_0;
        }
    }
    ~HeldByAnotherProcess() override
    {
        // The child is told to let go and then awaited, for up to 20 seconds, so that the file is
        // free again when the test goes on.
        SetEvent(release_);
        if (pi_.hProcess) {
            WaitForSingleObject(pi_.hProcess, 20000);
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
        CloseHandle(ready_);
        CloseHandle(release_);
    }
    bool Engaged() const override { return engaged_; }

private:
    static int count_;
    HANDLE ready_, release_;
    PROCESS_INFORMATION pi_ = {};
    bool engaged_ = false;
};
int HeldByAnotherProcess::count_;

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { StartProgram(); }
    void TearDown() override { StopProgram(); }
};

// The log lines of probing the unpatched fixture. The bitrate has to stay last:
// StopFlagCarriesOverBetweenOpenings replaces the last element with its own.
std::vector<std::string> ProbeOfFixture(const std::string &path)
{
    return {"",
            "Scan [" + path + "]...",
            "Filesize: 26168",
            "Sequenceheader found",
            "Size: 352x576",
            "AspectRatio: 4:3",
            "Framerate: 25.000 frames/sec",
            "Bitrate: 2500000"};
}

TEST_F(DialogTest, RunOnAFileThatCannotBeOpenedForWritingChangesNothing)
{
    struct Case {
        const char *name;
        std::function<std::unique_ptr<WriteBlock>(const std::string &)> block;
    } cases[] = {
        {"read-only", [](const std::string &p) { return std::make_unique<ReadOnly>(p); }},
        {"held by another process without write sharing",
         [](const std::string &p) { return std::make_unique<HeldByAnotherProcess>(p); }},
    };
    // These differ from the fixture's 352x576, 4:3 and 2500000, so a run that did write would
    // change the file.
    Choose({IDC_MODE_ENTIRE, IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000});
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = CopyOfFixture("locked" + std::to_string(n++) + ".m2v");
        Bytes original = ReadFileBytes(path);
        {
            // Lives in its own scope so that the block is lifted before the bytes are compared
            // below.
            std::unique_ptr<WriteBlock> block = c.block(path);
            if (!block->Engaged()) {
                ADD_FAILURE() << "could not keep the file from being written";
                continue;
            }
            size_t mark = PanelLog().size();
            CommitPath(path);  // the probe only reads: it works
            ASSERT_TRUE(StreamValid);
            EXPECT_EQ(LogSince(mark), ProbeOfFixture(path));

            mark = PanelLog().size();
            ASSERT_TRUE(PatchNowAndWait([](HWND dlg, int tick) {
                if (tick == 0)
                    Click(dlg, IDC_START);
            }));
            // First come the lines of the opening and of the run that fails, then the probe at the
            // close, which still finds the old values, and its "Ready".
            std::vector<std::string> expected = {"Ready", "", "Scan [" + path + "]...",
                                                 "Unable to open file [" + path + "] for reading."};
            for (const std::string &line : ProbeOfFixture(path))
                expected.push_back(line);
            expected.push_back("Ready");
            EXPECT_EQ(LogSince(mark), expected);
            EXPECT_EQ(Text(PanelWindow, IDC_INFO_SIZE), "352x576");
        }
        EXPECT_TRUE(ReadFileBytes(path) == original);
    }
}

// Escape reaches the dialog as IDCANCEL, which it ignores. What Enter does
// is the dialog manager's matter (under Wine it gives IDOK, as the focused
// "Abort" is not made the default button); it must not close the dialog.
TEST_F(DialogTest, EscapeAndEnterDoNotCloseTheDialog)
{
    std::string path = CopyOfFixture("keys.m2v");
    CommitPath(path);
    // Each start value is the opposite of what is expected, so a tick that never comes fails the
    // test.
    bool openAfterEscape = false, focusOnAbort = false, flagAfterEscape = true;
    bool openAfterEnter = false;
    ASSERT_TRUE(PatchNowAndWait([&](HWND dlg, int tick) {
        HWND focus = GetFocus();
        if (tick == 0) {
            focusOnAbort = focus == GetDlgItem(dlg, IDC_ABORT);
            // Posted, so that the keys pass through the dialog's message loop, which turns Escape
            // into IDCANCEL; sent straight to the focused control they would miss that step.
            PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageA(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
        } else if (tick == 20) {
            openAfterEscape = IsWindowVisible(dlg) != FALSE;
            flagAfterEscape = StopRequested;
            PostMessageA(focus, WM_KEYDOWN, VK_RETURN, 0x001C0001);
            PostMessageA(focus, WM_KEYUP, VK_RETURN, 0xC01C0001);
        } else if (tick == 40) {
            openAfterEnter = IsWindowVisible(dlg) != FALSE;
            // No run was started here: the first press sets the stop flag and the second closes
            // the dialog.
            Click(dlg, IDC_ABORT);
            Click(dlg, IDC_ABORT);
        }
    }));
    EXPECT_TRUE(focusOnAbort);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_FALSE(flagAfterEscape);
    EXPECT_TRUE(openAfterEnter);
}

// The worker gives the bar a black background and a green bar; the dialog
// must keep the bar in the classic look, where those colours are drawn.
TEST_F(DialogTest, ProgressBarIsGreenOnBlack)
{
    std::string path = CopyOfFixture("colours.m2v");
    CommitPath(path);
    COLORREF done = CLR_INVALID, rest = CLR_INVALID;
    ASSERT_TRUE(PatchNowAndWait([&](HWND dlg, int tick) {
        HWND bar = GetDlgItem(dlg, IDC_PROGRESS);
        if (tick == 0) {
            // Position 50 in 1 to 100 fills about half the bar: (50 - 1) / 99 is 49 %. A quarter
            // of the width then lies in the filled part and three quarters in the rest.
            ProgressSetRange(dlg, IDC_PROGRESS, 1, 100);
            ProgressSetColors(dlg, IDC_PROGRESS, 0x000000, 0x00FF00);
            ProgressSetPos(dlg, IDC_PROGRESS, 50);
        } else if (tick == 20) {
            RECT rc;
            GetClientRect(bar, &rc);
            HDC dc = GetDC(bar);
            int y = (rc.bottom - rc.top) / 2;
            done = GetPixel(dc, rc.right / 4, y);
            rest = GetPixel(dc, rc.right * 3 / 4, y);
            ReleaseDC(bar, dc);
            Click(dlg, IDC_ABORT);
            Click(dlg, IDC_ABORT);
        }
    }));
    EXPECT_EQ(done, RGB(0, 255, 0));
    EXPECT_EQ(rest, RGB(0, 0, 0));
}

// "Abort" sets the stop flag, only "Start" clears it, and it carries over
// from one opening to the next; every closing probes again and logs "Ready".
TEST_F(DialogTest, StopFlagCarriesOverBetweenOpenings)
{
    std::string path = CopyOfFixture("flag.m2v");
    CommitPath(path);
    // The order counts: each opening after the first starts with the flag and the file that the
    // one before left behind, so the third one's new bitrate still shows in the fourth.
    struct Opening {
        const char *what;
        bool start;           // press "Start" first and let the run end
        int presses;          // presses of "Abort" that it takes to close
        const char *bitrate;  // in the probe at the close
    } openings[] = {
        {"fresh program: the first press only sets the flag", false, 2, "Bitrate: 2500000"},
        {"flag left set by the last opening", false, 1, "Bitrate: 2500000"},
        // The run patches the first header to the default 3.5 Mbit/s.
        {"a first-header run clears it", true, 0, "Bitrate: 3500000"},
        {"after that run: two presses again", false, 2, "Bitrate: 3500000"},
    };
    for (const Opening &op : openings) {
        SCOPED_TRACE(op.what);
        std::vector<std::string> closeLines = ProbeOfFixture(path);
        closeLines.back() = op.bitrate;
        closeLines.push_back("Ready");
        int presses = 0;
        bool startPressed = false;
        size_t mark = PanelLog().size();
        ASSERT_TRUE(PatchNowAndWait([&](HWND dlg, int tick) {
            if (op.start) {
                // Clicked once; the dialog then closes by itself when the run ends, so presses
                // stays 0.
                if (!startPressed)
                    Click(dlg, IDC_START);
                startPressed = true;
            } else if (tick % 10 == 0) {
                // Ten ticks between presses let the dialog close first, so presses counts just
                // what closing took: with the flag clear, ticks 0 and 10 give 2.
                Click(dlg, IDC_ABORT);
                presses++;
            }
        }));
        EXPECT_EQ(presses, op.presses);
        std::vector<std::string> log = LogSince(mark);
        ASSERT_GE(log.size(), closeLines.size());
        // Compares the tail alone, as a run logs its own lines before those of the close.
        EXPECT_EQ(std::vector<std::string>(log.end() - closeLines.size(), log.end()), closeLines);
        EXPECT_EQ(log.front(), "Ready");
    }
}

// Replaces, while it lives, the program's import of a KERNEL32 function.
class ImportPatch {
public:
    // Finds the slot that holds the function's address in the running program's import table.
    // Calls from other modules, and addresses fetched with GetProcAddress, are not redirected.
    ImportPatch(const char *function, void *replacement)
    {
        BYTE *base = (BYTE *)GetModuleHandleA(NULL);
        IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
        IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (IMAGE_IMPORT_DESCRIPTOR *imp = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress);
             imp->Name && !slot_; imp++) {
            if (_stricmp((const char *)(base + imp->Name), "kernel32.dll") != 0)
                continue;
            // Two parallel arrays: the first still names the functions, while the loader has
            // filled the second with their addresses. The index where the name matches therefore
            // gives the slot to replace.
            IMAGE_THUNK_DATA *names = (IMAGE_THUNK_DATA *)(base + imp->OriginalFirstThunk);
            IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + imp->FirstThunk);
            for (; names->u1.AddressOfData && !slot_; names++, slots++) {
                // An import by ordinal carries no name to compare.
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                IMAGE_IMPORT_BY_NAME *byName = (IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
                if (strcmp((const char *)byName->Name, function) == 0)
                    slot_ = (void **)&slots->u1.Function;
            }
        }
        // When the function is not found slot_ stays null, nothing is written here or in the
        // destructor, and Patched() is false.
        if (slot_) {
            original_ = *slot_;
            Write(replacement);
        }
    }
    ~ImportPatch()
    {
        if (slot_)
            Write(original_);
    }
    bool Patched() const { return slot_ != NULL; }

private:
    void Write(void *value)
    {
        DWORD old;
        // The import table may lie in read-only memory, so it is made writable for the one store
        // and then put back.
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, old, &old);
    }
    void **slot_ = NULL;
    void *original_ = NULL;
};

// Takes the place of CreateThread and so has its signature; a null handle is how that call reports
// failure.
HANDLE WINAPI NoThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                       LPDWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

BOOL CALLBACK FindMessageBoxProc(HWND w, LPARAM lp)
{
    char cls[32] = "";
    GetClassNameA(w, cls, sizeof cls);
    // Message boxes and dialogs share the class "#32770", so the progress dialog is ruled out by
    // its handle and by its "Start" button. Returning FALSE ends the enumeration at the first
    // match.
    if (strcmp(cls, "#32770") == 0 && IsWindowVisible(w) && w != ProgressWindow &&
        !GetDlgItem(w, IDC_START)) {
        *(HWND *)lp = w;
        return FALSE;
    }
    return TRUE;
}

// A message box of this thread other than the program's own dialogs.
HWND FindMessageBox()
{
    HWND found = NULL;
    EnumThreadWindows(GetCurrentThreadId(), FindMessageBoxProc, (LPARAM)&found);
    return found;
}

// A worker thread that cannot be created: the message box, the dialog stays
// open, and "Start" works once threads can be made again.
TEST_F(DialogTest, ThreadThatCannotBeCreatedShowsTheMessageAndStartWorksAgain)
{
    std::string path = CopyOfFixture("nothread.m2v");
    Bytes original = ReadFileBytes(path);
    CommitPath(path);
    // Held by pointer so that step 2 can end the patch while the test goes on.
    std::unique_ptr<ImportPatch> patch(new ImportPatch("CreateThread", (void *)NoThread));
    ASSERT_TRUE(patch->Patched());

    std::string boxText, boxCaption;
    bool hasOk = false, openAfterBox = false, activeAfterBox = true;
    // The steps are spread over ticks, since each needs the messages of the one before to be
    // handled. An open message box dispatches the timer from its own loop, so ticks go on; opened
    // inside a tick, InTick would hold them back and nothing would answer it.
    int step = 0;
    size_t mark = PanelLog().size();
    ASSERT_TRUE(PatchNowAndWait([&](HWND dlg, int) {
        switch (step) {
        case 0:
            // Posted: the message box must not open inside this tick.
            PostMessageA(GetDlgItem(dlg, IDC_START), BM_CLICK, 0, 0);
            step = 1;
            break;
        case 1:
            if (HWND box = FindMessageBox()) {
                boxText = Text(box, 0xFFFF);
                char caption[64] = "?";
                GetWindowTextA(box, caption, sizeof caption);
                boxCaption = caption;
                hasOk = GetDlgItem(box, IDOK) != NULL;
                // Answers the box as its OK button would, but after this tick has returned.
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                step = 2;
            }
            break;
        case 2:
            // The box may still be closing; the dialog is looked at once it is gone.
            if (FindMessageBox())
                break;
            openAfterBox = IsWindowVisible(dlg) != FALSE;
            activeAfterBox = PatchRunActive;
            // The real CreateThread has to be back before the click, or the second start would
            // fail like the first.
            patch.reset();
            Click(dlg, IDC_START);
            step = 3;
            break;
        }
    }));
    EXPECT_EQ(boxText, "can't create patch thread");
    EXPECT_EQ(boxCaption, "");
    EXPECT_TRUE(hasOk);
    EXPECT_TRUE(openAfterBox);
    EXPECT_FALSE(activeAfterBox) << "a run that never started must not block the next one";
    std::vector<std::string> log = LogSince(mark);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Patch completed"), 1);
    EXPECT_FALSE(ReadFileBytes(path) == original);
}

}  // namespace
