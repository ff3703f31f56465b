/*
 * Turns a SeqDescription into words: lines for reading, a short form appended to another line,
 * JSON members, and the names of what differs between two descriptions. The printing functions
 * share the same lookups for profile, chroma and video format, and one table of the sequence
 * extension's numbers, so text and JSON list those in the same order. Values without a name come
 * out as a code or a reserved word. The sequence and display extensions are read only behind their
 * flags, seqExt and display.
 */
#include "cli/seqtext.h"

#include "cli/console.h"

#include <stdio.h>
#include <string.h>

// profile_and_level_indication (ISO/IEC 13818-2 8.2): the escape bit, then
// the profile in bits 6..4 and the level in 3..0; the 4:2:2 profile is
// among the escaped codes.
void ProfileLevelText(uint32_t indication, char *out, size_t size)
{
    static const char *const profiles[8] = {nullptr, "High", "Spatially scalable", "SNR scalable",
                                            "Main", "Simple", nullptr, nullptr};
    static const struct {
        uint32_t code;
        const char *name;
    } levels[] = {{4, "High"}, {6, "High 1440"}, {8, "Main"}, {10, "Low"}};
    // Both names must be found, or the code itself is printed. 0x48 has profile 4 and level 8,
    // "Main profile @ Main level"; 0x45 has profile 4 but an unnamed level 5, so it gives "profile
    // and level code 0x45".
    const char *profile = nullptr, *level = nullptr;
    uint32_t levelCode = indication & 0xF;
    // The escaped codes do not split into profile and level bits, so these two are matched whole
    // and given the level code that the table knows: 8 for Main, 4 for High. Another code with the
    // escape bit keeps a null profile and is printed as a number.
    if (indication == 0x85 || indication == 0x82) {
        profile = "4:2:2";
        levelCode = indication == 0x85 ? 8 : 4;
    } else if (!(indication & 0x80))
        profile = profiles[(indication >> 4) & 7];
    for (const auto &l : levels)
        if (l.code == levelCode)
            level = l.name;
    if (profile && level)
        snprintf(out, size, "%s profile @ %s level", profile, level);
    else
        snprintf(out, size, "profile and level code 0x%02X", (unsigned)indication);
}

// Short form: MP@ML, 422P@HL, or the code.
static void ProfileLevelShort(uint32_t indication, char *out, size_t size)
{
    // Matched as whole codes, so fewer have a name here than in ProfileLevelText: 0x26 is
    // "Spatially scalable profile @ High 1440 level" there and "profile/level 0x26" here.
    static const struct {
        uint32_t code;
        const char *name;
    } names[] = {{0x48, "MP@ML"}, {0x44, "MP@HL"}, {0x46, "MP@H14"}, {0x4A, "MP@LL"},
                 {0x58, "SP@ML"}, {0x14, "HP@HL"}, {0x18, "HP@ML"}, {0x85, "422P@ML"},
                 {0x82, "422P@HL"}};
    for (const auto &n : names)
        if (n.code == indication) {
            snprintf(out, size, "%s", n.name);
            return;
        }
    snprintf(out, size, "profile/level 0x%02X", (unsigned)indication);
}

const char *ChromaText(uint32_t chroma)
{
    static const char *const names[4] = {"reserved chroma format", "4:2:0", "4:2:2", "4:4:4"};
    // The mask keeps the index inside the table whatever the caller passes.
    return names[chroma & 3];
}

const char *VideoFormatText(uint32_t format)
{
    static const char *const names[8] = {"component", "PAL", "NTSC", "SECAM",
                                         "MAC", "unspecified", "reserved 6", "reserved 7"};
    return names[format & 7];
}

// The sequence extension's numbers, named as in ISO/IEC 13818-2 6.2.2.3.
static const struct {
    const char *name;
    uint32_t SeqDescription::*value;
} SeqExtNumbers[] = {
    {"horizontal_size_extension", &SeqDescription::widthExt},
    {"vertical_size_extension", &SeqDescription::heightExt},
    {"bit_rate_extension", &SeqDescription::bitRateExt},
    {"vbv_buffer_size_extension", &SeqDescription::vbvExt},
    {"low_delay", nullptr},
    {"frame_rate_extension_n", &SeqDescription::frameRateExtN},
    {"frame_rate_extension_d", &SeqDescription::frameRateExtD},
};

static unsigned SeqExtNumber(const SeqDescription &d, uint32_t SeqDescription::*value)
{
    return value ? (unsigned)(d.*value) : (unsigned)d.lowDelay;
}

void PrintExtensionLines(const SeqDescription &d)
{
    Out("  vbv_buffer_size %u (%llu bits)\n", (unsigned)d.vbv, (unsigned long long)d.vbvBits);
    if (d.seqExt) {
        char profile[64];
        ProfileLevelText(d.profileLevel, profile, sizeof profile);
        // The line is left open here; the loop adds a ", name value" for each table entry, and the
        // total bit rate closes it.
        Out("  sequence extension: %s, %s, %s", profile,
            d.progressive ? "progressive" : "interlaced", ChromaText(d.chroma));
        for (const auto &f : SeqExtNumbers)
            Out(", %s %u", f.name, SeqExtNumber(d, f.value));
        Out("; %llu bit/s in all\n", (unsigned long long)d.bitRate);
    }
    if (d.display) {
        Out("  sequence display extension: video format %s, ", VideoFormatText(d.videoFormat));
        if (d.colour)
            Out("colour %u/%u/%u (primaries/transfer/matrix), ", (unsigned)d.primaries,
                (unsigned)d.transfer, (unsigned)d.matrix);
        else
            Out("no colour description, ");
        // A missing display extension is mentioned only when there is a sequence extension. An
        // MPEG-1 header has neither, and gets just the VBV line.
        Out("display %ux%u\n", (unsigned)d.displayWidth, (unsigned)d.displayHeight);
    } else if (d.seqExt)
        Out("  no sequence display extension\n");
}

void ExtensionText(const SeqDescription &d, char *out, size_t size)
{
    // snprintf returns the length the whole text would need, so n can pass size once the text is
    // cut. Each later piece therefore tests n < size first, as size - n would otherwise wrap to a
    // huge count. With size 10, ", VBV 112" makes n 9; ", MP@ML 4:2:0" then has room for its NUL
    // alone and makes n 22, and the rest is skipped.
    int n = snprintf(out, size, ", VBV %u", (unsigned)d.vbv);
    if (d.seqExt && n >= 0 && (size_t)n < size) {
        char profile[32];
        ProfileLevelShort(d.profileLevel, profile, sizeof profile);
        n += snprintf(out + n, size - (size_t)n, ", %s %s", profile, ChromaText(d.chroma));
        // The total is worth its space only when the extension adds to the rate in the header's
        // own field.
        if (d.bitRateExt && (size_t)n < size)
            n += snprintf(out + n, size - (size_t)n, ", %llu bit/s in all",
                          (unsigned long long)d.bitRate);
    }
    if (d.display && n >= 0 && (size_t)n < size)
        snprintf(out + n, size - (size_t)n, ", display %ux%u", (unsigned)d.displayWidth,
                 (unsigned)d.displayHeight);
}

void PrintExtensionJson(const SeqDescription &d)
{
    // The leading comma needs an object already open with a member in it. The strings printed come
    // from the fixed tables above and hold no quote or backslash, so they go out without escaping.
    Out(",\"vbv_buffer_size\":%u,\"vbv_bits\":%llu", (unsigned)d.vbv,
        (unsigned long long)d.vbvBits);
    if (d.seqExt) {
        char profile[64];
        ProfileLevelText(d.profileLevel, profile, sizeof profile);
        Out(",\"sequence_extension\":{\"profile_and_level\":%u,\"profile_level\":\"%s\","
            "\"progressive_sequence\":%u,\"chroma_format\":\"%s\",\"bit_rate\":%llu",
            (unsigned)d.profileLevel, profile, d.progressive ? 1u : 0u, ChromaText(d.chroma),
            (unsigned long long)d.bitRate);
        for (const auto &f : SeqExtNumbers)
            Out(",\"%s\":%u", f.name, SeqExtNumber(d, f.value));
        Out("}");
    }
    if (d.display) {
        Out(",\"display_extension\":{\"video_format\":%u,\"video_format_name\":\"%s\","
            "\"colour_description\":%u",
            (unsigned)d.videoFormat, VideoFormatText(d.videoFormat), d.colour ? 1u : 0u);
        // Without a colour description these three members are left out rather than printed as 0.
        if (d.colour)
            Out(",\"colour_primaries\":%u,\"transfer_characteristics\":%u,"
                "\"matrix_coefficients\":%u",
                (unsigned)d.primaries, (unsigned)d.transfer, (unsigned)d.matrix);
        Out(",\"display_horizontal_size\":%u,\"display_vertical_size\":%u}",
            (unsigned)d.displayWidth, (unsigned)d.displayHeight);
    }
}

int ExtensionDifferences(const SeqDescription &a, const SeqDescription &b, const char **names,
                         int max)
{
    int n = 0;
    // Names past max are dropped and not counted, so the result never exceeds max and is the
    // number of valid entries in names. The entries point at string literals and need no freeing.
    auto add = [&](const char *name) {
        if (n < max)
            names[n++] = name;
    };
    if (a.vbv != b.vbv)
        add("vbv");
    // An extension that only one side has is one difference; its fields are not compared, since
    // one side has none to compare.
    if (a.seqExt != b.seqExt)
        add("sequence extension");
    else if (a.seqExt) {
        if (a.profileLevel != b.profileLevel)
            add("profile and level");
        if (a.progressive != b.progressive)
            add("progressive");
        if (a.chroma != b.chroma)
            add("chroma format");
        if (a.widthExt != b.widthExt || a.heightExt != b.heightExt)
            add("size extension");
        if (a.bitRateExt != b.bitRateExt)
            add("bit rate extension");
        if (a.lowDelay != b.lowDelay)
            add("low delay");
        if (a.frameRateExtN != b.frameRateExtN || a.frameRateExtD != b.frameRateExtD)
            add("frame rate extension");
    }
    if (a.display != b.display) {
        add("display extension");
        return n;
    }
    if (!a.display)
        return n;
    if (a.videoFormat != b.videoFormat)
        add("video format");
    // The three codes count only when both sides carry a colour description.
    if (a.colour != b.colour ||
        (a.colour && (a.primaries != b.primaries || a.transfer != b.transfer ||
                      a.matrix != b.matrix)))
        add("colour");
    if (a.displayWidth != b.displayWidth || a.displayHeight != b.displayHeight)
        add("display size");
    return n;
}
