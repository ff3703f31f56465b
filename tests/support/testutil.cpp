/*
 * Helpers the tests use to make input files, craft sequence header bytes, and read back files, log
 * lines and command output. The temporary folder is made on the first TempDir() call and
 * remembered in two file-level statics, which the exit handler reads to decide whether to delete
 * it. WriteTempFile() builds on TempDir() and WriteFileBytes(), and SeqHeaderBytes() on SeqWord().
 * Reading or writing a whole file throws on failure, while MakeSparseFile() returns false and
 * RunCommand() reports through its status.
 */
#include "testutil.h"

#include "engine/seqheader.h"

#include <filesystem>
#include <stdarg.h>
#include <stdio.h>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef QV_SURFACE_WIN32
#include "report/headless.h"
#endif

namespace fs = std::filesystem;

static unsigned long ProcessId()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

// Empty until TempDir() has made the folder.
static std::string TempPath;
static unsigned long TempOwner;

// Every test process has a folder of its own; without this a test run
// leaves hundreds of them, some of tens of megabytes. A forked child's exit
// leaves its parent's folder alone.
static void RemoveTempDir()
{
    if (ProcessId() != TempOwner)
        return;
    // The error_code overload keeps a failed removal from throwing; an exception leaving an atexit
    // handler would end in std::terminate.
    std::error_code ignored;
    fs::remove_all(TempPath, ignored);
}

// A child forked after the first call inherits both statics, so it gets its parent's folder and
// makes none of its own.
std::string TempDir()
{
    if (TempPath.empty()) {
        TempOwner = ProcessId();
        fs::path path = fs::temp_directory_path() / ("qv-test-" + std::to_string(TempOwner));
        fs::create_directories(path);
        // Set only once the folder exists: if create_directories throws, the next call tries
        // again. It also keeps the handler below from being registered twice.
        TempPath = path.string();
        atexit(RemoveTempDir);
    }
    return TempPath;
}

// An existing file of that name is replaced. Folders within name must already exist, since opening
// the stream creates none.
std::string WriteTempFile(const std::string &name, const Bytes &bytes)
{
    std::string path = (fs::path(TempDir()) / name).string();
    WriteFileBytes(path, bytes);
    return path;
}

void WriteFileBytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // One read: tests compare files of tens of megabytes, also under the sanitizers.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // A failed tellg gives -1, which the test turns into 0 instead of a huge size_t.
    Bytes bytes(size > 0 ? (size_t)size : 0);
    if (!bytes.empty() && !in.read((char *)bytes.data(), (std::streamsize)bytes.size()))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

// The length is set first and the sites are then written in order, so a later site wins where two
// overlap. After a failure the remaining sites are skipped, but the file is still closed and stays
// on disk.
bool MakeSparseFile(const std::string &path, uint64_t size,
                    const std::vector<std::pair<uint64_t, Bytes>> &sites)
{
#ifdef _WIN32
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)size;
    bool ok = SetFilePointerEx(h, at, NULL, FILE_BEGIN) && SetEndOfFile(h);
    for (const auto &site : sites) {
        DWORD n = 0;
        at.QuadPart = (LONGLONG)site.first;
        ok = ok && SetFilePointerEx(h, at, NULL, FILE_BEGIN) &&
             WriteFile(h, site.second.data(), (DWORD)site.second.size(), &n, NULL) &&
             n == site.second.size();
    }
    CloseHandle(h);
    return ok;
#else
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, (off_t)size) == 0;
    // pwrite takes its own offset, so no seek is needed; a short write counts as failure.
    for (const auto &site : sites)
        ok = ok && pwrite(fd, site.second.data(), site.second.size(), (off_t)site.first) ==
                       (ssize_t)site.second.size();
    close(fd);
    return ok;
#endif
}

std::string SourcePath(const std::string &relative)
{
    std::string path = std::string(QV_SOURCE_DIR) + "/" + relative;
#ifdef _WIN32
    // Wine maps the Unix root to drive Z:.
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    // With a source folder of /src, "a/b.ts" becomes Z:\src\a\b.ts.
    for (char &c : path)
        if (c == '/')
            c = '\\';
#endif
    return path;
}

uint64_t SeqWord(uint32_t width, uint32_t height, uint32_t aspect, uint32_t frameRate,
                 uint32_t bitRateValue, uint32_t low)
{
    // The mask keeps low out of the fields above bit 13: 0x6383 would enter as 0x2383.
    SeqHeaderWord word = low & 0x3FFF;
    word = SetField(word, FIELD_WIDTH, width);
    word = SetField(word, FIELD_HEIGHT, height);
    word = SetField(word, FIELD_ASPECT, aspect);
    word = SetField(word, FIELD_FRAME_RATE, frameRate);
    return SetField(word, FIELD_BIT_RATE, bitRateValue);
}

Bytes SeqHeaderBytes(uint32_t width, uint32_t height, uint32_t aspect, uint32_t frameRate,
                     uint32_t bitRateValue, uint32_t low)
{
    Bytes bytes = {0x00, 0x00, 0x01, 0xB3, 0, 0, 0, 0, 0, 0, 0, 0};
    // The word goes over the eight zero bytes after the four-byte start code.
    WriteSeqWord(SeqWord(width, height, aspect, frameRate, bitRateValue, low), bytes.data() + 4);
    return bytes;
}

// Overwrites in place and grows the file when needed, zero-filling any gap: 4 bytes put at 12 in a
// 10-byte file make it 16 long, with bytes 10 and 11 zero.
void PutBytes(Bytes &file, size_t at, const Bytes &bytes)
{
    if (file.size() < at + bytes.size())
        file.resize(at + bytes.size());
    memcpy(file.data() + at, bytes.data(), bytes.size());
}

std::string Format(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to fit, terminator included.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

#ifndef QV_SURFACE_WIN32
std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    int count = HeadlessLogCount();
    for (int i = 0; i < count; i++) {
        char line[1024];
        HeadlessLogLine(i, line, sizeof line);
        lines.push_back(line);
    }
    return lines;
}

// An empty log gives an empty string, the same as a last line without text.
std::string LastLogLine()
{
    std::vector<std::string> lines = LogLines();
    return lines.empty() ? std::string() : lines.back();
}

std::string ControlText(HeadlessWindow *window, int id)
{
    char text[1024];
    HeadlessGetText(window, id, text, sizeof text);
    return text;
}
#endif

#ifndef _WIN32
std::string RunCommand(const std::string &command, int *status)
{
    std::string out;
    *status = -1;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    // Appending by count keeps zero bytes in the output. Reading to the end before pclose matters,
    // as a command with much output would otherwise block on a full pipe or fail writing to a
    // closed one.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}
#endif
