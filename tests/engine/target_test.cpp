// Target composition from ProbedHeader and the panel's option groups, and
// the two custom box commits, on the headless surface.
#include "panel/stream.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

namespace {

// The word of the given fields, assembled here without the header module.
constexpr SeqHeaderWord Word(uint64_t width, uint64_t height, uint64_t aspect, uint64_t rate,
                             uint64_t value, uint64_t low)
{
    return width << 52 | height << 40 | aspect << 36 | rate << 32 | value << 14 | low;
}

const int SIZE_IDS[] = {IDC_SIZE_352, IDC_SIZE_480, IDC_SIZE_528, IDC_SIZE_544,
                        IDC_SIZE_704, IDC_SIZE_720, IDC_SIZE_CUSTOM};
const int ASPECT_IDS[] = {IDC_ASPECT_4_3, IDC_ASPECT_16_9};
const int RATE_IDS[] = {IDC_RATE_3500, IDC_RATE_8000, IDC_RATE_15000, IDC_RATE_CUSTOM};

// Checks one button of each group (0 for none), as the radio groups allow.
void Choose(int size, int aspect, int rate)
{
    for (int id : SIZE_IDS)
        CtlSetCheck(PanelWindow, id, id == size);
    for (int id : ASPECT_IDS)
        CtlSetCheck(PanelWindow, id, id == aspect);
    for (int id : RATE_IDS)
        CtlSetCheck(PanelWindow, id, id == rate);
}

class Target : public ::testing::Test {
protected:
    void SetUp() override
    {
        HeadlessReset();
        CtlSetText(PanelWindow, IDC_SIZE_CUSTOM_WIDTH, "1024");
        CtlSetText(PanelWindow, IDC_RATE_CUSTOM_VALUE, "5000000");
    }
};

TEST_F(Target, PresetsReplaceTheirFieldsOnly)
{
    // 352x480, aspect 2, frame rate code 4, value 8750; low bits all set.
    ProbedHeader = Word(352, 480, 2, 4, 8750, 0x3FFF);
    Choose(IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000);
    BuildTargetHeader();
    EXPECT_EQ(TargetHeader, Word(720, 576, 3, 4, 20000, 0x3FFF));

    struct Row {
        int size, aspect, rate;
        SeqHeaderWord expected;
    };
    const SeqHeaderWord probed = Word(4000, 1088, 9, 12, 1, 0x2383);
    const Row rows[] = {
        {IDC_SIZE_352, IDC_ASPECT_4_3, IDC_RATE_3500, Word(352, 576, 2, 12, 8750, 0x2383)},
        {IDC_SIZE_480, IDC_ASPECT_16_9, IDC_RATE_8000, Word(480, 576, 3, 12, 20000, 0x2383)},
        {IDC_SIZE_528, IDC_ASPECT_4_3, IDC_RATE_15000, Word(528, 576, 2, 12, 37500, 0x2383)},
        {IDC_SIZE_544, IDC_ASPECT_16_9, IDC_RATE_3500, Word(544, 576, 3, 12, 8750, 0x2383)},
        {IDC_SIZE_704, IDC_ASPECT_4_3, IDC_RATE_8000, Word(704, 576, 2, 12, 20000, 0x2383)},
        {IDC_SIZE_720, IDC_ASPECT_4_3, IDC_RATE_15000, Word(720, 576, 2, 12, 37500, 0x2383)},
        // No button of a group checked: that field stays as probed (the
        // height is 576 all the same).
        {0, IDC_ASPECT_16_9, IDC_RATE_8000, Word(4000, 576, 3, 12, 20000, 0x2383)},
        {IDC_SIZE_720, 0, IDC_RATE_8000, Word(720, 576, 9, 12, 20000, 0x2383)},
        {IDC_SIZE_720, IDC_ASPECT_16_9, 0, Word(720, 576, 3, 12, 1, 0x2383)},
        {0, 0, 0, Word(4000, 576, 9, 12, 1, 0x2383)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.size << " " << row.aspect << " " << row.rate);
        ProbedHeader = probed;
        Choose(row.size, row.aspect, row.rate);
        BuildTargetHeader();
        EXPECT_EQ(TargetHeader, row.expected);
        // Preset choices leave the custom boxes as they were.
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_SIZE_CUSTOM_WIDTH), "1024");
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_RATE_CUSTOM_VALUE), "5000000");
    }
}

struct CustomRow {
    const char *typed;
    uint32_t field;     // the value taken
    const char *shown;  // the box afterwards
};

// Width: at most 4095; empty, or too long for 32 bits, reads as 0.
const CustomRow WIDTHS[] = {
    {"1024", 1024, "1024"},     {"4095", 4095, "4095"},       {"4096", 4095, "4095"},
    {"4294967294", 4095, "4095"}, {"", 0, "0"},                {"0", 0, "0"},
    {"4294967296", 0, "0"},     {"99999999999999999999", 0, "0"}, {"0720", 720, "720"},
};

// Rate: rounded down to a multiple of 400, at most 104857200.
const CustomRow RATES[] = {
    {"5000000", 12500, "5000000"},       {"5000399", 12500, "5000000"},
    {"399", 0, "0"},                     {"400", 1, "400"},
    {"104857200", 262143, "104857200"},  {"104857600", 262143, "104857200"},
    {"4294967294", 262143, "104857200"}, {"", 0, "0"},
    {"4294967296", 0, "0"},              {"123456789012", 0, "0"},
};

TEST_F(Target, CustomWidthIsCappedAndWrittenBack)
{
    for (const CustomRow &row : WIDTHS) {
        SCOPED_TRACE(row.typed);
        ProbedHeader = Word(352, 480, 2, 4, 8750, 0x1234);
        Choose(IDC_SIZE_CUSTOM, IDC_ASPECT_4_3, IDC_RATE_3500);
        CtlSetText(PanelWindow, IDC_SIZE_CUSTOM_WIDTH, row.typed);
        BuildTargetHeader();
        EXPECT_EQ(TargetHeader, Word(row.field, 576, 2, 4, 8750, 0x1234));
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_SIZE_CUSTOM_WIDTH), row.shown);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_RATE_CUSTOM_VALUE), "5000000");
    }
}

TEST_F(Target, CustomRateIsRoundedAndWrittenBack)
{
    for (const CustomRow &row : RATES) {
        SCOPED_TRACE(row.typed);
        ProbedHeader = Word(720, 576, 3, 1, 37500, 0x0001);
        Choose(IDC_SIZE_480, IDC_ASPECT_16_9, IDC_RATE_CUSTOM);
        CtlSetText(PanelWindow, IDC_RATE_CUSTOM_VALUE, row.typed);
        BuildTargetHeader();
        EXPECT_EQ(TargetHeader, Word(480, 576, 3, 1, row.field, 0x0001));
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_RATE_CUSTOM_VALUE), row.shown);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_SIZE_CUSTOM_WIDTH), "1024");
    }
}

// Leaving a custom box normalises it and selects its "Custom:" button, even
// when a preset was selected; the other groups are not touched.
TEST_F(Target, CommitsSelectCustomAndRewriteTheBox)
{
    for (const CustomRow &row : WIDTHS) {
        SCOPED_TRACE(row.typed);
        Choose(IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000);
        CtlSetText(PanelWindow, IDC_SIZE_CUSTOM_WIDTH, row.typed);
        CommitCustomWidth();
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_SIZE_CUSTOM_WIDTH), row.shown);
        for (int id : SIZE_IDS)
            EXPECT_EQ(CtlIsChecked(PanelWindow, id), id == IDC_SIZE_CUSTOM) << id;
        EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_ASPECT_16_9));
        EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_RATE_8000));
        EXPECT_FALSE(CtlIsChecked(PanelWindow, IDC_RATE_CUSTOM));
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_RATE_CUSTOM_VALUE), "5000000");
    }
    CtlSetText(PanelWindow, IDC_SIZE_CUSTOM_WIDTH, "1024");
    for (const CustomRow &row : RATES) {
        SCOPED_TRACE(row.typed);
        Choose(IDC_SIZE_352, IDC_ASPECT_4_3, IDC_RATE_15000);
        CtlSetText(PanelWindow, IDC_RATE_CUSTOM_VALUE, row.typed);
        CommitCustomRate();
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_RATE_CUSTOM_VALUE), row.shown);
        for (int id : RATE_IDS)
            EXPECT_EQ(CtlIsChecked(PanelWindow, id), id == IDC_RATE_CUSTOM) << id;
        EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_SIZE_352));
        EXPECT_TRUE(CtlIsChecked(PanelWindow, IDC_ASPECT_4_3));
        EXPECT_FALSE(CtlIsChecked(PanelWindow, IDC_SIZE_CUSTOM));
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_SIZE_CUSTOM_WIDTH), "1024");
    }
}

// A committed box then composes into the target: the patch uses the custom
// values, and nothing of an earlier target survives.
TEST_F(Target, CommittedBoxesComposeAndEachBuildStartsAfresh)
{
    ProbedHeader = Word(352, 480, 2, 4, 8750, 0x2383);
    Choose(IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000);
    CtlSetText(PanelWindow, IDC_SIZE_CUSTOM_WIDTH, "5000");
    CtlSetText(PanelWindow, IDC_RATE_CUSTOM_VALUE, "6000123");
    CommitCustomWidth();
    CommitCustomRate();
    BuildTargetHeader();
    EXPECT_EQ(TargetHeader, Word(4095, 576, 3, 4, 15000, 0x2383));

    ProbedHeader = Word(544, 576, 3, 5, 100, 0x0002);
    Choose(0, 0, 0);
    BuildTargetHeader();
    EXPECT_EQ(TargetHeader, Word(544, 576, 3, 5, 100, 0x0002));
}

}  // namespace
