// LogPrintf on the headless surface: printf formatting, the empty line and
// lines longer than the line buffer.
#include "report/text.h"
#include "report/headless.h"
#include "report/log.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

namespace {

class Log : public ::testing::Test {
protected:
    void SetUp() override { HeadlessReset(); }
};

TEST_F(Log, FormatsAndKeepsOrder)
{
    LogPrintf(LogWindow, "b");
    LogPrintf(LogWindow, "");
    LogPrintf(LogWindow, "Offset %08X:", 0x2ABCu);
    LogPrintf(LogWindow, "Filesize: %lu", 4000000000ul);
    LogPrintf(LogWindow, "Aspect ratio:\t%d = %1.4f", 4, 0.7615);
    LogPrintf(LogWindow, "Framerate: %2.3f frames/sec", 30000.0 / 1001.0);
    LogPrintf(LogWindow, "a");
    std::vector<std::string> expected = {"b", "", "Offset 00002ABC:", "Filesize: 4000000000",
                                         "Aspect ratio:\t4 = 0.7615",
                                         "Framerate: 29.970 frames/sec", "a"};
    EXPECT_EQ(LogLines(), expected);
}

// Longer lines are cut at LOG_LINE_MAX - 1 characters; the buffer is never
// overrun (the sanitized build checks that).
TEST_F(Log, LongLinesAreCut)
{
    const size_t lengths[] = {255, 256, LOG_LINE_MAX - 1, LOG_LINE_MAX, 5000};
    for (size_t length : lengths) {
        HeadlessReset();
        std::string text;
        for (size_t i = 0; i < length; i++)
            text += (char)('a' + i % 26);
        LogPrintf(LogWindow, "%s", text.c_str());
        LogPrintf(LogWindow, "Scan [%s]...", text.c_str());
        std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 2u) << length;
        EXPECT_EQ(lines[0], text.substr(0, LOG_LINE_MAX - 1)) << length;
        EXPECT_EQ(lines[1], ("Scan [" + text + "]...").substr(0, LOG_LINE_MAX - 1)) << length;
    }
}

// In UTF-8 (POSIX, and Windows under the manifest) a cut never splits a
// character; in another code page it falls at the last byte that fits.
TEST_F(Log, ALineCutToFitKeepsWholeCharacters)
{
    const char *const chars[] = {"\xD0\x96", "\xE7\x95\xAA", "\xF0\x9F\x8E\xAC", "a"};
    for (const char *c : chars) {
        for (size_t lead = 0; lead < 4; lead++) {
            HeadlessReset();
            std::string text(lead, 'x'), whole = text;
            while (text.size() < LOG_LINE_MAX + 8) {
                text += c;
                if (text.size() <= LOG_LINE_MAX - 1)
                    whole = text;
            }
            LogPrintf(LogWindow, "%s", text.c_str());
            std::string want = TextIsUtf8() ? whole : text.substr(0, LOG_LINE_MAX - 1);
            EXPECT_EQ(LastLogLine(), want) << c << " after " << lead;
        }
    }
}

TEST_F(Log, ClosedLogTakesNothing)
{
    HeadlessSetOpen(HeadlessLog, false);
    LogPrintf(LogWindow, "lost");
    EXPECT_EQ(HeadlessLogCount(), 0);
    LogPrintf(nullptr, "lost too");
    EXPECT_EQ(HeadlessLogCount(), 0);
}

}  // namespace
