/*
 * Lays the panel's choices over ProbedHeader to get the header a run writes. Height is always
 * replaced; width, aspect and bit rate change only where a button is checked, and the frame rate
 * stays as probed. Committing a custom box does not touch TargetHeader, so BuildTargetHeader has
 * to run after the last change and before the run.
 */
#include "panel/target.h"

#include "panel/stream.h"
#include "report/controls.h"
#include "report/surface.h"

SeqHeaderWord TargetHeader;

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

struct Choice {
    int id;
    uint32_t value;
};

static const Choice SizeChoices[] = {
    {IDC_SIZE_352, 352}, {IDC_SIZE_480, 480}, {IDC_SIZE_528, 528},
    {IDC_SIZE_544, 544}, {IDC_SIZE_704, 704}, {IDC_SIZE_720, 720},
};
static const Choice AspectChoices[] = {{IDC_ASPECT_4_3, 2}, {IDC_ASPECT_16_9, 3}};
// Values are in units of 400 bits/s: 8750 * 400 = 3,500,000.
static const Choice RateChoices[] = {
    {IDC_RATE_3500, 8750}, {IDC_RATE_8000, 20000}, {IDC_RATE_15000, 37500},
};

static SeqHeaderWord ApplyChoices(SeqHeaderWord word, SeqField field, const Choice *choices,
                                  int count)
{
    // With no button checked the word comes back unchanged; with several, the last in the table
    // wins.
    for (int i = 0; i < count; i++)
        if (CtlIsChecked(PanelWindow, choices[i].id))
            word = SetField(word, field, choices[i].value);
    return word;
}

static uint32_t TakeCustomWidth()
{
    uint32_t width = WidthFor(CtlGetUInt(PanelWindow, IDC_SIZE_CUSTOM_WIDTH));
    CtlSetUInt(PanelWindow, IDC_SIZE_CUSTOM_WIDTH, width);
    return width;
}

static uint32_t TakeCustomRateValue()
{
    uint32_t value = BitRateValueFor(CtlGetUInt(PanelWindow, IDC_RATE_CUSTOM_VALUE));
    // Shows the rate the header will carry, which may differ from the number typed.
    CtlSetUInt(PanelWindow, IDC_RATE_CUSTOM_VALUE, value * 400u);
    return value;
}

void BuildTargetHeader()
{
    SeqHeaderWord word = SetField(ProbedHeader, FIELD_HEIGHT, TARGET_HEIGHT);
    word = ApplyChoices(word, FIELD_WIDTH, SizeChoices, COUNT_OF(SizeChoices));
    if (CtlIsChecked(PanelWindow, IDC_SIZE_CUSTOM))
        word = SetField(word, FIELD_WIDTH, TakeCustomWidth());
    word = ApplyChoices(word, FIELD_ASPECT, AspectChoices, COUNT_OF(AspectChoices));
    word = ApplyChoices(word, FIELD_BIT_RATE, RateChoices, COUNT_OF(RateChoices));
    // Comes after the presets, so a checked custom rate overrides them.
    if (CtlIsChecked(PanelWindow, IDC_RATE_CUSTOM))
        word = SetField(word, FIELD_BIT_RATE, TakeCustomRateValue());
    TargetHeader = word;
}

static void SelectCustom(const Choice *presets, int count, int customId)
{
    for (int i = 0; i < count; i++)
        CtlSetCheck(PanelWindow, presets[i].id, false);
    CtlSetCheck(PanelWindow, customId, true);
}

void CommitCustomWidth()
{
    TakeCustomWidth();
    SelectCustom(SizeChoices, COUNT_OF(SizeChoices), IDC_SIZE_CUSTOM);
}

void CommitCustomRate()
{
    TakeCustomRateValue();
    SelectCustom(RateChoices, COUNT_OF(RateChoices), IDC_RATE_CUSTOM);
}
