/*
 * Reads an undo record through a buffered reader and reduces it to a list of sections, noting the
 * first damage met. ReadLine takes one line out of the buffer, refilling it from the file as
 * needed, and says how the line ended. RecordSections runs it from offset 0, lets the strict
 * parsers decide what each line is, and stores where each section starts. NextRange reads on range
 * by range from wherever ReaderSeek placed a reader, so ReaderSeek must come before the first
 * read.
 */
#include "cli/recordread.h"

#include <string.h>

RecordReader Reader, MatchReader, HashReader;

// With length and at both 0, the next ReadLine fills the buffer from pos and serves nothing left
// over from an earlier file.
void ReaderSeek(RecordReader &reader, FileHandle file, uint64_t pos, uint64_t line)
{
    reader.file = file;
    reader.bufferPos = pos;
    reader.length = reader.at = 0;
    reader.line = line;
    reader.error = 0;
}

uint64_t ReaderTell(const RecordReader &reader)
{
    return reader.bufferPos + reader.at;
}

// The rest of a line too long or holding a NUL is passed over, so that
// the reader stands at the next line.
int ReadLine(RecordReader &reader, char *line)
{
    size_t n = 0;
    int status = LINE_OK;
    for (;;) {
        if (reader.at == reader.length) {
            // Moved on before the read, so that ReaderTell (bufferPos + at) gives the same offset
            // before and after a refill.
            reader.bufferPos += reader.length;
            reader.at = 0;
            if (!FileReadAt(reader.file, reader.bufferPos, reader.buffer, RECORD_BUFFER,
                            &reader.length)) {
                // On this path line gets no closing NUL, so its text must not be used.
                reader.length = 0;
                reader.error = FileLastError();
                return LINE_READ_FAILED;
            }
            // A read that succeeds with no bytes is the end of the file. "12 0a" without its
            // newline gives LINE_CUT, and so does an overlong or NUL-holding line that the file
            // ends in.
            if (reader.length == 0) {
                line[n < RECORD_LINE_MAX ? n : RECORD_LINE_MAX - 1] = 0;
                return n == 0 && status == LINE_OK ? LINE_END : LINE_CUT;
            }
        }
        char c = reader.buffer[reader.at++];
        if (c == '\n') {
            reader.line++;
            line[n < RECORD_LINE_MAX ? n : RECORD_LINE_MAX - 1] = 0;
            return status;
        }
        if (c == 0 && status == LINE_OK)
            status = LINE_NUL;
        // n stops at RECORD_LINE_MAX - 1, which keeps one byte for the closing NUL.
        if (n + 1 >= RECORD_LINE_MAX)
            status = LINE_TOO_LONG;
        else
            line[n++] = c;
    }
}

bool NextRange(RecordReader &reader, RangeLine *range)
{
    // The line that stops the ranges is consumed too: a further call reads the one after it.
    static char line[RECORD_LINE_MAX];
    return ReadLine(reader, line) == LINE_OK && ParseRange(line, range);
}

static void Damaged(RecordDamage *damage, int what, uint64_t line)
{
    // The first damage is kept, since later ones may only follow from it. what holds a LINE_ or a
    // DAMAGE_ code.
    if (damage->what == 0) {
        damage->what = what;
        damage->line = line;
    }
}

int RecordSections(FileHandle record, RecordSection *sections, int max, int *count,
                   RecordDamage *damage)
{
    static char line[RECORD_LINE_MAX];
    memset(damage, 0, sizeof *damage);
    ReaderSeek(Reader, record, 0, 1);
    *count = 0;
    int first = ReadLine(Reader, line);
    // A file of NUL bytes without a newline counts as empty, not as foreign.
    if (first == LINE_END || (first == LINE_CUT && line[0] == 0))
        return RECORD_EMPTY;
    if (first != LINE_OK || strcmp(line, RECORD_MAGIC) != 0)
        return RECORD_NONE;
    bool open = false, any = false;
    RecordSection section = {0, 0, false};
    uint64_t ranges = 0;
    bool layer = false;  // the section's layer line was read
    for (;;) {
        // Taken before the read, so that they belong to this line and not to the next.
        uint64_t at = ReaderTell(Reader), number = Reader.line;
        int status = ReadLine(Reader, line);
        RangeLine range;
        SectionEnd end;
        uint64_t size = 0;
        const char *path = nullptr;
        if (status != LINE_OK) {
            // A journal cut by a kill ends anywhere, inside a line too.
            if (status == LINE_CUT && line[0] == 'f')
                Damaged(damage, DAMAGE_FILE_LINE_CUT, number);
            else if (status != LINE_END && status != LINE_CUT) {
                Damaged(damage, status, number);
                damage->error = Reader.error;
            }
            if (open && *count < max) {
                section.cut = true;
                sections[(*count)++] = section;
            }
            return any || open || damage->what ? RECORD_READ : RECORD_EMPTY;
        }
        if (ParseFileLine(line, &size, &path)) {
            if (open) {
                Damaged(damage, DAMAGE_NO_END, number);
                // True only if the call above stored this damage, and not an earlier one.
                if (damage->line == number)
                    damage->sectionLine = section.line;
                section.cut = true;
                if (*count < max)
                    sections[(*count)++] = section;
            }
            open = any = true;
            section = {at, number, false};
            ranges = 0;
            layer = false;
        } else if (open && ranges == 0 && !layer && strcmp(line, RECORD_LAYER_PICTURE) == 0) {
            layer = true;
        } else if (open && ParseRange(line, &range)) {
            ranges++;
        } else if (open && strcmp(line, "dropped") == 0) {
            open = false;
        } else if (open && ParseEnd(line, &end)) {
            // With "end 5" after three ranges, counted is 5 and held is 3; the section stays in
            // the list, marked as cut.
            if (end.ranges != ranges) {
                Damaged(damage, DAMAGE_COUNT, number);
                if (damage->line == number) {
                    damage->counted = end.ranges;
                    damage->held = ranges;
                }
                section.cut = true;
            }
            if (*count < max)
                sections[(*count)++] = section;
            open = false;
        } else {
            // What follows cannot be trusted to be what a run wrote.
            Damaged(damage, DAMAGE_NO_LINE, number);
            if (open && *count < max) {
                section.cut = true;
                sections[(*count)++] = section;
            }
            return RECORD_READ;
        }
    }
}
