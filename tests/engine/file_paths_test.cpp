// Real files in awkward places, through this platform's own file layer: a
// folder, a path of 259 characters, a name with blanks and characters of
// the ANSI code page and, on Windows, a file that another handle holds
// without sharing. (Wine does not make reads or writes fail on ranges that
// another handle has locked, so failing reads and writes are injected on
// the host instead: tests/fault.) Each case ends with its own log line,
// leaves earlier patches in place and changes nothing else.
#include "panel/worker.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/patchrun.h"
#include "tests/support/reference.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const uint64_t STARTS[] = {64, 100000, CHUNK_SIZE + 4000, CHUNK_SIZE + 90000};

Bytes MakeStream()
{
    Bytes file(CHUNK_SIZE + 100000, 0x22);
    for (uint64_t at : STARTS)
        PutBytes(file, at, SeqHeaderBytes(352, 576, 2, 3, 8750));
    return file;
}

SeqHeaderWord Target()
{
    SeqHeaderWord t = SetField(0, FIELD_WIDTH, 720);
    t = SetField(t, FIELD_HEIGHT, 576);
    t = SetField(t, FIELD_ASPECT, 3);
    t = SetField(t, FIELD_FRAME_RATE, 3);
    return SetField(t, FIELD_BIT_RATE, 20000);
}

Bytes Patched(const Bytes &original)
{
    return MergeHeadersAt(original, std::vector<uint64_t>(std::begin(STARTS), std::end(STARTS)),
                          Target());
}

std::string Separator()
{
#ifdef _WIN32
    return "\\";
#else
    return "/";
#endif
}

// A stream at path is probed and patched as any other.
void ExpectProbedAndPatched(const std::string &path)
{
    Bytes original = MakeStream();
    WriteFileBytes(path, original);
    HeadlessReset();
    SelectStream(path.c_str());
    EXPECT_TRUE(StreamValid.load());
    std::vector<std::string> log = LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "Scan [" + path + "]...");
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), "352x576");

    RunPatch(path, Target(), true);
    EXPECT_EQ(LogLines().at(1), "Scan [" + path + "]...");
    EXPECT_EQ(LastLogLine(), std::to_string(original.size()) + " bytes scanned");
    EXPECT_EQ(ReadFileBytes(path), Patched(original));
}

TEST(FilePaths, AFolderCannotBeOpened)
{
    std::string dir = TempDir() + Separator() + "a folder.m2v";
    std::filesystem::create_directories(dir);
    HeadlessReset();
    CtlSetText(PanelWindow, IDC_INFO_FILESIZE, "1234");
    StreamValid = true;
    SelectStream(dir.c_str());
    EXPECT_EQ(LastLogLine(), "Unable to open file [" + dir + "] for reading.");
    EXPECT_FALSE(StreamValid.load());
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_FILESIZE), "1234");
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), "?");

    RunPatch(dir, Target(), true);
    EXPECT_EQ(LastLogLine(), "Unable to open file [" + dir + "] for reading.");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(FilePaths, PathOf259Characters)
{
    std::string dir = TempDir() + Separator();
    const std::string ext = ".m2v";
    ASSERT_LT(dir.size() + ext.size(), 259u - 20);
    std::string name(259 - dir.size() - ext.size(), 'n');
    std::string path = dir + name + ext;
    ASSERT_EQ(path.size(), 259u);
    ExpectProbedAndPatched(path);
}

// "Aufnahme Ää été.m2v" in code page 1252 (and byte for byte on POSIX).
const char CP1252_NAME[] = "Aufnahme \xC4\xE4 \xE9t\xE9.m2v";

TEST(FilePaths, NameWithBlanksAndCodePageCharacters)
{
#ifdef _WIN32
    if (GetACP() != 1252)
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
#endif
    std::string path = TempDir() + Separator() + CP1252_NAME;
    ExpectProbedAndPatched(path);
#ifdef _WIN32
    // The A functions reached the file whose Unicode name has those characters.
    std::wstring wide(L"Aufnahme \u00C4\u00E4 \u00E9t\u00E9.m2v");
    std::wstring dir = std::filesystem::path(TempDir()).wstring();
    EXPECT_NE(GetFileAttributesW((dir + L"\\" + wide).c_str()), INVALID_FILE_ATTRIBUTES);
#endif
}

#ifdef _WIN32
HANDLE OpenOther(const std::string &path, DWORD share)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

TEST(FilePaths, FileHeldWithoutSharing)
{
    Bytes original = MakeStream();
    std::string path = WriteTempFile("held.m2v", original);
    HANDLE other = OpenOther(path, 0);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);

    HeadlessReset();
    SelectStream(path.c_str());
    EXPECT_EQ(LastLogLine(), "Unable to open file [" + path + "] for reading.");
    EXPECT_FALSE(StreamValid.load());
    RunPatch(path, Target(), true);
    EXPECT_EQ(LastLogLine(), "Unable to open file [" + path + "] for reading.");
    CloseHandle(other);
    EXPECT_EQ(ReadFileBytes(path), original);

    // Once the other handle is gone the same file patches normally.
    RunPatch(path, Target(), true);
    EXPECT_EQ(ReadFileBytes(path), Patched(original));
}

// Run as a child of the test below (QV_HOLD_PATH set): holds the file
// without sharing until told to let go.
TEST(FilePaths, DISABLED_HolderProcess)
{
    char path[MAX_PATH], held[64], release[64];
    if (!GetEnvironmentVariableA("QV_HOLD_PATH", path, sizeof path))
        GTEST_SKIP() << "run by FileHeldByAnotherProcess";
    GetEnvironmentVariableA("QV_HOLD_HELD", held, sizeof held);
    GetEnvironmentVariableA("QV_HOLD_RELEASE", release, sizeof release);
    HANDLE file = OpenOther(path, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE heldEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, held);
    HANDLE releaseEvent = OpenEventA(SYNCHRONIZE, FALSE, release);
    ASSERT_TRUE(heldEvent && releaseEvent);
    SetEvent(heldEvent);
    WaitForSingleObject(releaseEvent, 60000);
    CloseHandle(file);
}

TEST(FilePaths, FileHeldByAnotherProcess)
{
    Bytes original = MakeStream();
    std::string path = WriteTempFile("held-by-process.m2v", original);
    std::string id = std::to_string(GetCurrentProcessId());
    std::string held = "qv-held-" + id, release = "qv-release-" + id;
    HANDLE heldEvent = CreateEventA(NULL, TRUE, FALSE, held.c_str());
    HANDLE releaseEvent = CreateEventA(NULL, TRUE, FALSE, release.c_str());
    SetEnvironmentVariableA("QV_HOLD_PATH", path.c_str());
    SetEnvironmentVariableA("QV_HOLD_HELD", held.c_str());
    SetEnvironmentVariableA("QV_HOLD_RELEASE", release.c_str());
    char exe[MAX_PATH];
    GetModuleFileNameA(NULL, exe, sizeof exe);
    std::string command = std::string("\"") + exe + "\" --gtest_also_run_disabled_tests --gtest_filter=FilePaths.DISABLED_HolderProcess";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    BOOL started = CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                                  &child);
    SetEnvironmentVariableA("QV_HOLD_PATH", NULL);
    ASSERT_TRUE(started);
    HANDLE waits[2] = {heldEvent, child.hProcess};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0)
        << "the holder did not open the file";

    HeadlessReset();
    SelectStream(path.c_str());
    EXPECT_EQ(LastLogLine(), "Unable to open file [" + path + "] for reading.");
    RunPatch(path, Target(), true);
    EXPECT_EQ(LastLogLine(), "Unable to open file [" + path + "] for reading.");

    SetEvent(releaseEvent);
    WaitForSingleObject(child.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(heldEvent);
    CloseHandle(releaseEvent);
    EXPECT_EQ(ReadFileBytes(path), original);
}
#endif

}  // namespace
