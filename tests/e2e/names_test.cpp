// Names beyond ASCII in the window: typed into the path box, chosen in the
// Open dialog and dropped, each probed and patched under its own name. The
// test makes, reads and shows its files through wide calls of its own, as
// a user's Explorer would, never through the program's ANSI ones.
#include "tests/e2e/harness.h"

#include "panel/stream.h"
#include "report/controls.h"
#include "report/surface.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlgs.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <shlobj.h>

namespace fs = std::filesystem;

namespace {

// Cyrillic, CJK with a space, and an emoji: a character beyond 16 bits,
// two UTF-16 units and four bytes of UTF-8.
const wchar_t *const Names[] = {L"\u041f\u0440\u0438\u0432\u0435\u0442.m2v",
                                L"\u65e5\u672c\u8a9e \u756a\u7d44.m2v",
                                L"\U0001F3AC Film.m2v"};

std::string Utf8(const std::wstring &wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], n, NULL, NULL);
    out.resize((size_t)n - 1);
    return out;
}

std::wstring TempPath(const std::wstring &name)
{
    return (fs::path(TempDir()) / fs::path(name)).wstring();
}

// 720x576, 16:9, 25 frames/s, 8 Mbit/s after a few zero bytes.
Bytes Stream()
{
    Bytes file(64, 0);
    PutBytes(file, 16, SeqHeaderBytes(720, 576, 3, 3, 20000));
    return file;
}

// What "Patch now!" with the panel's defaults makes of it: 352x576, 4:3,
// 3.5 Mbit/s, the frame rate and the low bits kept.
Bytes DefaultPatched()
{
    Bytes file(64, 0);
    PutBytes(file, 16, SeqHeaderBytes(352, 576, 2, 3, 8750));
    return file;
}

void WriteWide(const std::wstring &path, const Bytes &bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    ASSERT_TRUE(out.good());
}

Bytes ReadWide(const std::wstring &path)
{
    std::ifstream in(fs::path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log as the list box shows it, in wide characters.
std::vector<std::wstring> WideLog()
{
    std::vector<std::wstring> lines;
    int count = (int)SendMessageW(LogWindow, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        std::vector<wchar_t> buf((size_t)SendMessageW(LogWindow, LB_GETTEXTLEN, i, 0) + 1);
        SendMessageW(LogWindow, LB_GETTEXT, i, (LPARAM)buf.data());
        lines.push_back(buf.data());
    }
    return lines;
}

bool Logged(const std::wstring &line)
{
    std::vector<std::wstring> log = WideLog();
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::wstring BoxText(HWND dlg, int id)
{
    wchar_t text[1200] = L"";
    GetDlgItemTextW(dlg, id, text, 1200);
    return text;
}

// Typed, as a user's keys put wide characters into the box, then left.
void TypePath(const std::wstring &path)
{
    HWND box = GetDlgItem(PanelWindow, IDC_PATH);
    SetWindowTextW(box, path.c_str());
    SendMessageW(PanelWindow, WM_COMMAND, MAKEWPARAM(IDC_PATH, EN_KILLFOCUS), (LPARAM)box);
}

// "Patch now!", then "Start" in the progress dialog.
void PatchWithStart()
{
    ASSERT_TRUE(PatchNowAndWait([](HWND dlg, int tick) {
        if (tick == 0)
            Click(dlg, IDC_START);
    }));
}

void ExpectSelected(const std::wstring &path)
{
    EXPECT_TRUE(StreamValid);
    EXPECT_EQ(StreamPath, Utf8(path));
    EXPECT_EQ(BoxText(PanelWindow, IDC_PATH), path);
    EXPECT_TRUE(Logged(L"Scan [" + path + L"]...")) << Utf8(path);
    EXPECT_EQ(BoxText(PanelWindow, IDC_INFO_SIZE), L"720x576");
}

// The only top-level dialog of the thread while Browse... runs (the panel
// is a child window), whatever its caption's language.
BOOL CALLBACK IsOpenDialog(HWND w, LPARAM out)
{
    wchar_t cls[16] = L"";
    GetClassNameW(w, cls, 16);
    if (wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(w))
        return TRUE;
    *(HWND *)out = w;
    return FALSE;
}

HWND FindOpenDialog()
{
    HWND found = NULL;
    EnumThreadWindows(GetCurrentThreadId(), IsOpenDialog, (LPARAM)&found);
    return found;
}

// Browse..., then in the Open dialog the name typed into its file name box
// and "Open" pressed, as a user would.
void ChooseInOpenDialog(const std::wstring &path)
{
    bool typed = false;
    OnTick([&] {
        HWND dlg = typed ? NULL : FindOpenDialog();
        if (!dlg)
            return;
        typed = true;
        HWND box = GetDlgItem(dlg, cmb13);  // the Explorer-style dialog's name box
        if (!box)
            box = GetDlgItem(dlg, edt1);
        SetWindowTextW(box, path.c_str());
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDOK));
    });
    Click(PanelWindow, IDC_BROWSE);
    OnTick(nullptr);
    ASSERT_TRUE(typed) << "no Open dialog";
}

// A drop as Explorer hands it over today: wide names.
HDROP WideDrop(const std::wstring &path)
{
    size_t bytes = (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + bytes);
    DROPFILES *drop = (DROPFILES *)GlobalLock(mem);
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy((char *)drop + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
    GlobalUnlock(mem);
    return (HDROP)mem;
}

// A path of exactly bytes bytes in UTF-8: the test's folder (and sub, a
// folder in it), ASCII that shifts where the characters after it fall, CJK
// characters of three bytes each, then ext.
std::wstring PathOfBytes(size_t bytes, const std::wstring &ext, const std::wstring &sub = L"")
{
    std::wstring folder = TempPath(sub.empty() ? L"" : sub + L"\\");
    size_t left = bytes - Utf8(folder).size() - Utf8(ext).size();
    return folder + std::wstring(left % 3, L'x') + std::wstring(left / 3, L'\u756a') + ext;
}

class NamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetACP(), (UINT)CP_UTF8) << "the manifest's code page";
        StartProgram();
    }
    void TearDown() override { StopProgram(); }
};

TEST_F(NamesTest, TypedNamesAreProbedAndPatchedUnderTheirOwnNames)
{
    for (const wchar_t *name : Names) {
        std::wstring path = TempPath(std::wstring(L"typed ") + name);
        WriteWide(path, Stream());
        TypePath(path);
        ExpectSelected(path);
        PatchWithStart();
        EXPECT_EQ(ReadWide(path), DefaultPatched()) << Utf8(path);
    }
}

TEST_F(NamesTest, NamesChosenInTheOpenDialogAreProbedAndPatched)
{
    for (const wchar_t *name : Names) {
        std::wstring path = TempPath(std::wstring(L"chosen ") + name);
        WriteWide(path, Stream());
        ChooseInOpenDialog(path);
        ExpectSelected(path);
        PatchWithStart();
        EXPECT_EQ(ReadWide(path), DefaultPatched()) << Utf8(path);
    }
}

TEST_F(NamesTest, ADroppedNameIsProbed)
{
    std::wstring path = TempPath(std::wstring(L"dropped ") + Names[1]);
    WriteWide(path, Stream());
    PostMessageW(PanelWindow, WM_DROPFILES, (WPARAM)WideDrop(path), 0);
    PumpFor(50);
    ExpectSelected(path);
}

// 259 bytes fit the path buffer; from 260 on nothing is selected, rather
// than a cut path that could name another file.
TEST_F(NamesTest, APathFitsUpTo259BytesAndLongerIsRefusedWhole)
{
    std::wstring fits = PathOfBytes(259, L".m2v");
    ASSERT_EQ(Utf8(fits).size(), 259u);
    WriteWide(fits, Stream());
    TypePath(fits);
    ExpectSelected(fits);

    // Its first 259 bytes end inside the last character; cut before that
    // character, it would name the decoy.
    std::wstring decoy = PathOfBytes(257, L"");
    std::wstring cut = decoy + L"\u756a.m2v";
    WriteWide(cut, Stream());
    WriteWide(decoy, Stream());
    for (int how = 0; how < 2; how++) {
        if (how == 0)
            TypePath(cut);
        else
            PostMessageW(PanelWindow, WM_DROPFILES, (WPARAM)WideDrop(cut), 0);
        PumpFor(50);
        EXPECT_FALSE(StreamValid);
        EXPECT_EQ(StreamPath, std::string());
        EXPECT_EQ(BoxText(PanelWindow, IDC_PATH), cut);
        EXPECT_EQ(WideLog().back(), L"Unable to open file [" + cut +
                                        L"]: the path is longer than 259 bytes (a character "
                                        L"beyond ASCII takes 2 to 4)");
        EXPECT_EQ(BoxText(PanelWindow, IDC_INFO_SIZE), L"?");
    }
    EXPECT_EQ(ReadWide(decoy), Stream());
    EXPECT_EQ(ReadWide(cut), Stream());
}

TEST_F(NamesTest, AnOpenDialogNameTooLongForTheBufferIsRefused)
{
    std::wstring path = PathOfBytes(300, L".m2v", std::wstring(40, L'\u5b50'));
    WriteWide(path, Stream());
    ChooseInOpenDialog(path);
    EXPECT_FALSE(StreamValid);
    EXPECT_EQ(StreamPath, std::string());
    // Only the name came back whole, never a cut path.
    std::wstring name = fs::path(path).filename().wstring();
    EXPECT_EQ(WideLog().back(), L"Unable to open file [" + name + L"]: the path is longer than "
                                L"259 bytes (a character beyond ASCII takes 2 to 4)");
    EXPECT_EQ(ReadWide(path), Stream());
}

// A log line cut to its 511 bytes keeps whole characters.
TEST_F(NamesTest, ALogLineCutToFitEndsOnAWholeCharacter)
{
    for (size_t bytes : {600u, 601u, 602u}) {
        std::wstring path = PathOfBytes(bytes, L".m2v");
        TypePath(path);
        std::wstring line = WideLog().back();
        EXPECT_EQ(line.find(L'\uFFFD'), std::wstring::npos) << bytes;
        std::string utf8 = Utf8(line);
        EXPECT_GE(utf8.size(), 509u);
        EXPECT_LE(utf8.size(), 511u);
        EXPECT_EQ(utf8.substr(0, 21), "Unable to open file [");
    }
}

}  // namespace
