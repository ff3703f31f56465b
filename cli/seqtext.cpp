/*
 * Turns the VBV size and the extensions of a sequence header into readable text, JSON members and
 * lists of differences. Values enter as SeqValues, filled by SiteValues from a header site that a
 * scan hands over, or by FirstHeaderValues, which runs its own scan and stops at the first header.
 * The printing and comparing functions then work from those values alone and use the layout's
 * seqExt and display marks to decide which parts exist. The text and JSON printers share one table
 * of sequence extension numbers and the same wording functions, so both outputs name things alike.
 */
#include "cli/seqtext.h"

#include "cli/console.h"

#include "engine/walk.h"

#include <stdio.h>
#include <string.h>

void SiteValues(const HeaderSite &site, SeqValues *values)
{
    SeqLayout layout;
    // The layout has to be found first, since ReadSeqValues relies on it to know which extensions
    // are there and where.
    LocateExtensions(site.site, site.siteLen, true, &layout);
    ReadSeqValues(site.site, site.siteLen, layout, values);
}

static bool KeepFirst(void *ctx, const HeaderSite &site)
{
    // ctx must be the SeqValues given to the sink in FirstHeaderValues. Returning false ends the
    // scan, so later headers can't overwrite the first one's values.
    SiteValues(site, (SeqValues *)ctx);
    return false;
}

// One static buffer serves every call of FirstHeaderValues, so two calls must not run at the same
// time.
static uint8_t FirstBuffer[CHUNK_SIZE];

bool FirstHeaderValues(const char *path, SeqValues *values)
{
    // Cleared before the open, so a file that can't be opened leaves zeros and not the values of
    // an earlier file.
    memset(values, 0, sizeof *values);
    FileHandle file = FileOpenRead(path);
    if (file == NO_FILE)
        return false;
    // The members are given by position: KeepFirst is the sole callback, values is its ctx, and
    // the final true asks for the extension bytes that SiteValues reads.
    ScanSink sink = {nullptr, nullptr, KeepFirst, nullptr, values, true};
    ScanResult result;
    ScanFile(file, FirstBuffer, sink, &result);
    FileClose(file);
    // SCAN_ENDED is the status of a scan stopped by its callback, which here means that KeepFirst
    // has filled values.
    return result.status == SCAN_ENDED;
}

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
    const char *profile = nullptr, *level = nullptr;
    uint32_t levelCode = indication & 0xF;
    // These two escaped codes don't follow the bit layout, so their level is mapped onto the
    // table's codes by hand: 0x85 becomes 8 (Main) and 0x82 becomes 4 (High). Other codes with the
    // escape bit keep a null profile and are printed as a number.
    if (indication == 0x85 || indication == 0x82) {
        profile = "4:2:2";
        levelCode = indication == 0x85 ? 8 : 4;
    } else if (!(indication & 0x80))
        profile = profiles[(indication >> 4) & 7];
    // A level code outside the table leaves level null, and then the whole indication is printed
    // in hex. 0x48 gives profile 4 and level 8, "Main profile @ Main level"; 0x45 has no level 5
    // and gives "profile and level code 0x45".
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
    static const struct {
        uint32_t code;
        const char *name;
    } names[] = {{0x48, "MP@ML"}, {0x44, "MP@HL"}, {0x46, "MP@H14"}, {0x4A, "MP@LL"},
                 {0x58, "SP@ML"}, {0x14, "HP@HL"}, {0x18, "HP@ML"}, {0x85, "422P@ML"},
                 {0x82, "422P@HL"}};
    // Whole codes are matched here, not profile and level apart, so a pair that ProfileLevelText
    // can name may still come out as a number: 0x16 is "High profile @ High 1440 level" there but
    // "profile/level 0x16" here.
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
    // The mask keeps the index inside the four names whatever value is passed.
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
    // Also used as the JSON key in PrintExtensionJson, so a changed name changes that output for
    // its readers.
    const char *name;
    SeqField field;
} SeqExtNumbers[] = {
    {"horizontal_size_extension", EXT_WIDTH_EXT}, {"vertical_size_extension", EXT_HEIGHT_EXT},
    {"bit_rate_extension", EXT_BIT_RATE_EXT},      {"vbv_buffer_size_extension", EXT_VBV_EXT},
    {"low_delay", EXT_LOW_DELAY},                  {"frame_rate_extension_n", EXT_FRAME_RATE_N},
    {"frame_rate_extension_d", EXT_FRAME_RATE_D},
};

void PrintExtensionLines(const SeqValues &v)
{
    uint32_t vbv = FullVbv(v);
    // vbv is widened before the multiplication so that the product in bits isn't cut to 32 bits.
    Out("  vbv_buffer_size %u (%llu bits)\n", (unsigned)vbv,
        (unsigned long long)vbv * VBV_UNIT_BITS);
    if (v.layout.seqExt) {
        char profile[64];
        ProfileLevelText(GetField(v.seqExt, EXT_PROFILE_LEVEL), profile, sizeof profile);
        // This output line is built in pieces and stays open until the total bit rate ends it with
        // a newline.
        Out("  sequence extension: %s, %s, %s", profile,
            GetField(v.seqExt, EXT_PROGRESSIVE) ? "progressive" : "interlaced",
            ChromaText(GetField(v.seqExt, EXT_CHROMA)));
        for (const auto &f : SeqExtNumbers)
            Out(", %s %u", f.name, (unsigned)GetField(v.seqExt, f.field));
        Out("; %llu bit/s in all\n", (unsigned long long)FullBitRate(v));
    }
    // A missing display extension is mentioned only when there is a sequence extension; a header
    // with neither gets just the VBV line.
    if (v.layout.display) {
        Out("  sequence display extension: video format %s, ",
            VideoFormatText(GetField(v.display, DISP_VIDEO_FORMAT)));
        if (HasColour(v))
            Out("colour %u/%u/%u (primaries/transfer/matrix), ",
                (unsigned)DisplayValue(v, DISP_PRIMARIES),
                (unsigned)DisplayValue(v, DISP_TRANSFER),
                (unsigned)DisplayValue(v, DISP_MATRIX));
        else
            Out("no colour description, ");
        Out("display %ux%u\n", (unsigned)DisplayValue(v, DISP_WIDTH),
            (unsigned)DisplayValue(v, DISP_HEIGHT));
    } else if (v.layout.seqExt)
        Out("  no sequence display extension\n");
}

void ExtensionText(const SeqValues &v, char *out, size_t size)
{
    int n = snprintf(out, size, ", VBV %u", (unsigned)FullVbv(v));
    // snprintf returns the length the full text needed, so n >= size means the text was cut. Each
    // further append checks this first, or size - n would wrap to a huge value. With size 16, ",
    // VBV 112" takes 9 and leaves 7; ", MP@ML 4:2:0" needs 13, n becomes 22 and nothing more is
    // added.
    if (v.layout.seqExt && n >= 0 && (size_t)n < size) {
        char profile[32];
        ProfileLevelShort(GetField(v.seqExt, EXT_PROFILE_LEVEL), profile, sizeof profile);
        n += snprintf(out + n, size - (size_t)n, ", %s %s", profile,
                      ChromaText(GetField(v.seqExt, EXT_CHROMA)));
        // The total rate is shown here only when the bit rate extension is not zero, unlike in
        // PrintExtensionLines, which always gives it.
        if (GetField(v.seqExt, EXT_BIT_RATE_EXT) && (size_t)n < size)
            n += snprintf(out + n, size - (size_t)n, ", %llu bit/s in all",
                          (unsigned long long)FullBitRate(v));
    }
    if (v.layout.display && n >= 0 && (size_t)n < size)
        snprintf(out + n, size - (size_t)n, ", display %ux%u", (unsigned)DisplayValue(v, DISP_WIDTH),
                 (unsigned)DisplayValue(v, DISP_HEIGHT));
}

void PrintExtensionJson(const SeqValues &v)
{
    uint32_t vbv = FullVbv(v);
    Out(",\"vbv_buffer_size\":%u,\"vbv_bits\":%llu", (unsigned)vbv,
        (unsigned long long)vbv * VBV_UNIT_BITS);
    if (v.layout.seqExt) {
        char profile[64];
        uint32_t indication = GetField(v.seqExt, EXT_PROFILE_LEVEL);
        ProfileLevelText(indication, profile, sizeof profile);
        // The strings go in unescaped, which holds as long as the name tables contain no quotes or
        // backslashes. The object stays open for the numbers that follow.
        Out(",\"sequence_extension\":{\"profile_and_level\":%u,\"profile_level\":\"%s\","
            "\"progressive_sequence\":%u,\"chroma_format\":\"%s\",\"bit_rate\":%llu",
            (unsigned)indication, profile, (unsigned)GetField(v.seqExt, EXT_PROGRESSIVE),
            ChromaText(GetField(v.seqExt, EXT_CHROMA)), (unsigned long long)FullBitRate(v));
        for (const auto &f : SeqExtNumbers)
            Out(",\"%s\":%u", f.name, (unsigned)GetField(v.seqExt, f.field));
        Out("}");
    }
    if (v.layout.display) {
        uint32_t format = GetField(v.display, DISP_VIDEO_FORMAT);
        Out(",\"display_extension\":{\"video_format\":%u,\"video_format_name\":\"%s\","
            "\"colour_description\":%u",
            (unsigned)format, VideoFormatText(format), HasColour(v) ? 1u : 0u);
        // The three colour members are left out when there is no description, so a reader must
        // look at colour_description first.
        if (HasColour(v))
            Out(",\"colour_primaries\":%u,\"transfer_characteristics\":%u,"
                "\"matrix_coefficients\":%u",
                (unsigned)DisplayValue(v, DISP_PRIMARIES),
                (unsigned)DisplayValue(v, DISP_TRANSFER),
                (unsigned)DisplayValue(v, DISP_MATRIX));
        Out(",\"display_horizontal_size\":%u,\"display_vertical_size\":%u}",
            (unsigned)DisplayValue(v, DISP_WIDTH), (unsigned)DisplayValue(v, DISP_HEIGHT));
    }
}

int ExtensionDifferences(const SeqValues &a, const SeqValues &b, const char **names, int max)
{
    static const struct {
        const char *name;
        SeqField field;
    } extFields[] = {{"profile and level", EXT_PROFILE_LEVEL},
                     {"progressive", EXT_PROGRESSIVE},
                     {"chroma format", EXT_CHROMA},
                     {"size extension", EXT_SIZE_EXT},
                     {"bit rate extension", EXT_BIT_RATE_EXT},
                     {"low delay", EXT_LOW_DELAY},
                     {"frame rate extension", EXT_FRAME_RATE_EXT}};
    int n = 0;
    // Names past max are dropped without being counted, so the returned n is the number of entries
    // stored. The entries point to string literals, which the caller must not free.
    auto add = [&](const char *name) {
        if (n < max)
            names[n++] = name;
    };
    // The full sizes are compared, so a difference in the extension's part alone also shows as
    // "vbv"; that is why extFields has no VBV entry.
    if (FullVbv(a) != FullVbv(b))
        add("vbv");
    if ((a.layout.seqExt != 0) != (b.layout.seqExt != 0))
        add("sequence extension");
    else if (a.layout.seqExt)
        for (const auto &f : extFields)
            if (GetField(a.seqExt, f.field) != GetField(b.seqExt, f.field))
                add(f.name);
    // With the extension in just one of the two there is nothing to compare field by field, so its
    // presence is the one difference named.
    if ((a.layout.display != 0) != (b.layout.display != 0)) {
        add("display extension");
        return n;
    }
    if (!a.layout.display)
        return n;
    if (GetField(a.display, DISP_VIDEO_FORMAT) != GetField(b.display, DISP_VIDEO_FORMAT))
        add("video format");
    // The colour values are compared only when both headers carry a description; if just one does,
    // that alone counts as a difference.
    if (HasColour(a) != HasColour(b) ||
        (HasColour(a) && (DisplayValue(a, DISP_PRIMARIES) != DisplayValue(b, DISP_PRIMARIES) ||
                          DisplayValue(a, DISP_TRANSFER) != DisplayValue(b, DISP_TRANSFER) ||
                          DisplayValue(a, DISP_MATRIX) != DisplayValue(b, DISP_MATRIX))))
        add("colour");
    if (DisplayValue(a, DISP_WIDTH) != DisplayValue(b, DISP_WIDTH) ||
        DisplayValue(a, DISP_HEIGHT) != DisplayValue(b, DISP_HEIGHT))
        add("display size");
    return n;
}
