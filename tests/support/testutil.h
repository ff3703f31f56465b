// Helpers shared by the tests: temporary files, whole-file comparison,
// crafted sequence headers and a readable view of the headless surface.
#ifndef QV_TESTUTIL_H
#define QV_TESTUTIL_H

#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A fresh folder for this test process (removed at exit is not promised).
std::string TempDir();
// Writes bytes to a new file in TempDir() and returns its path.
std::string WriteTempFile(const std::string &name, const Bytes &bytes);
Bytes ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const Bytes &bytes);
// A file of size bytes, a hole but for the (offset, bytes) sites, made with
// native calls rather than the file layer under test. False when the
// file system refuses it.
bool MakeSparseFile(const std::string &path, uint64_t size,
                    const std::vector<std::pair<uint64_t, Bytes>> &sites);
// A path under the source tree, in the platform's form (Z:\... under Wine).
std::string SourcePath(const std::string &relative);

// A header word of the given fields; low carries bits 13..0.
uint64_t SeqWord(uint32_t width, uint32_t height, uint32_t aspect, uint32_t frameRate,
                 uint32_t bitRateValue, uint32_t low = 0);
// 00 00 01 B3 followed by the eight header bytes of the given fields;
// low carries bits 13..0.
Bytes SeqHeaderBytes(uint32_t width, uint32_t height, uint32_t aspect, uint32_t frameRate,
                     uint32_t bitRateValue, uint32_t low = 0x2383 & 0x3FFF);
void PutBytes(Bytes &file, size_t at, const Bytes &bytes);

// printf into a string (up to 1023 characters).
std::string Format(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifndef _WIN32
// The output of a shell command (stdout, and stderr where it says 2>&1)
// and its exit status (-1 when it did not exit).
std::string RunCommand(const std::string &command, int *status);
#endif

#ifndef QV_SURFACE_WIN32
struct HeadlessWindow;
// Readable views of the headless surface.
std::vector<std::string> LogLines();
std::string LastLogLine();
std::string ControlText(HeadlessWindow *window, int id);
#endif

#endif
