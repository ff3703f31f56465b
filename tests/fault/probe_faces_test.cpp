// The window and qvpatch over the same files: each face words the engine's
// one verdict, so on every row both accept or both refuse for the same
// reason, and where they accept they name the same header and kind. qvpatch
// runs as a process (over the fault layer, so that a read can fail for it
// as for the window's probe here).
#include "panel/stream.h"
#include "panel/worker.h"
#include "engine/seqheader.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/fileio_faulty.h"
#include "tests/support/patchrun.h"
#include "tests/support/reference.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

enum Outcome { ACCEPTED, AUDIO, REFUSED_204, SCRAMBLED, NO_HEADER, TOO_SMALL, READ_FAILED };

const char *OutcomeName(int outcome)
{
    static const char *const names[] = {"accepted",  "audio",     "refused 204", "scrambled",
                                        "no header", "too small", "read failed"};
    return names[outcome];
}

Bytes Fixture(const char *name)
{
    return ReadFileBytes(SourcePath(std::string("tests/fixtures/") + name));
}

// An M2TS whose prefixes read like an MPEG audio frame sync: copy-permission
// bits set and a high time stamp (FF Fx in the first two bytes).
Bytes AudioLookingPrefixes(Bytes file)
{
    for (size_t at = 0; at + 192 <= file.size(); at += 192) {
        file[at] = 0xFF;
        file[at + 1] |= 0xF0;
    }
    return file;
}

// 188-byte packets with 16 parity bytes each.
Bytes Packets204(const Bytes &ts)
{
    Bytes out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        out.insert(out.end(), ts.begin() + at, ts.begin() + at + 188);
        out.insert(out.end(), 16, 0x00);
    }
    return out;
}

// transport_scrambling_control set on every packet of pid.
Bytes Scrambled(Bytes ts, unsigned pid)
{
    for (size_t at = 0; at + 188 <= ts.size(); at += 188)
        if ((unsigned)(((ts[at + 1] & 0x1F) << 8) | ts[at + 2]) == pid)
            ts[at + 3] = (uint8_t)((ts[at + 3] & 0x3F) | 0x80);
    return ts;
}

Bytes Prepend(Bytes lead, const Bytes &file)
{
    lead.insert(lead.end(), file.begin(), file.end());
    return lead;
}

// A header just past the first chunk: an elementary stream is probed in its first only.
Bytes HeaderOutOfReach()
{
    Bytes file(300000, 0x22);
    PutBytes(file, 270000, SeqHeaderBytes(720, 576, 2, 3, 20000));
    return file;
}

struct Row {
    const char *name;
    Bytes file;
    int64_t failReadFrom;  // -1: no fault
    int outcome;
    const char *kind;      // qvpatch's kind name, when accepted
};

std::vector<Row> Rows()
{
    Bytes ts = Fixture("ts/ffmpeg.ts");
    Bytes es = Fixture("mpeg2_352x576.m2v");
    return {
        {"es-mpeg2", es, -1, ACCEPTED, "elementary"},
        {"es-mpeg1", Fixture("mpeg1_352x288.m1v"), -1, ACCEPTED, "elementary"},
        {"program", Fixture("ps/dvd.vob"), -1, ACCEPTED, "program"},
        {"pes", Fixture("ts/pes.pes"), -1, ACCEPTED, "pes"},
        {"ts", ts, -1, ACCEPTED, "ts188"},
        {"m2ts", Fixture("ts/m2ts.m2ts"), -1, ACCEPTED, "ts192"},
        {"m2ts-audio-looking", AudioLookingPrefixes(Fixture("ts/m2ts.m2ts")), -1, ACCEPTED, "ts192"},
        {"ts-after-audio-looking-bytes", Prepend({0xFF, 0xF3}, ts), -1, ACCEPTED, "ts188"},
        {"es-audio-looking", Prepend({0xFF, 0xFB, 0x90, 0x00}, es), -1, AUDIO, nullptr},
        {"program-after-audio-looking-bytes", Prepend({0xFF, 0xF1}, Fixture("ps/dvd.vob")), -1,
         ACCEPTED, "program"},
        {"ts204", Packets204(ts), -1, REFUSED_204, nullptr},
        {"scrambled", Scrambled(ts, 0x100), -1, SCRAMBLED, nullptr},
        {"no-header-in-reach", HeaderOutOfReach(), -1, NO_HEADER, nullptr},
        {"eleven-bytes", {0, 0, 1, 0xB3, 0x16, 0x02, 0x40, 0x23, 0x08, 0x8B, 0xA3}, -1, NO_HEADER,
         nullptr},
        {"five-bytes", {0, 0, 1, 0xB3, 0x16}, -1, TOO_SMALL, nullptr},
        {"read-fails", es, 0, READ_FAILED, nullptr},
    };
}

struct Face {
    int outcome = -1;
    std::string size, bitRate;  // "720x576", "8000000"
    std::string kind;           // qvpatch: its kind name; window: "ts188"/"ts192" or ""
    unsigned pid = 0;           // transport streams
    std::string said;           // what it printed, for the failure message
};

int WindowOutcome(const std::vector<std::string> &log)
{
    for (const std::string &line : log) {
        if (line == "Sequenceheader found")
            return ACCEPTED;
        if (line == "this file is an audiostream!")
            return AUDIO;
        if (line.find("cannot be patched, its parity bytes") != std::string::npos)
            return REFUSED_204;
        if (line.find("is scrambled") != std::string::npos)
            return SCRAMBLED;
        if (line == "no Sequenceheader found!")
            return NO_HEADER;
        if (line.find("is not a valid MPEG2 File!") != std::string::npos)
            return TOO_SMALL;
        if (line.find("failed (error 5)") != std::string::npos)
            return READ_FAILED;
    }
    return -1;
}

Face Window(const std::string &path, int64_t failReadFrom)
{
    HeadlessReset();
    FileFaults faults;
    faults.failReadFrom = failReadFrom;
    faults.readError = EIO;
    SetFileFaults(faults);
    bool valid = ProbeStream(path.c_str());
    ClearFileFaults();
    Face face;
    std::vector<std::string> log = LogLines();
    for (const std::string &line : log) {
        face.said += line + "\n";
        unsigned pitch = 0, pid = 0;
        if (sscanf(line.c_str(), "Transport stream (%u-byte packets), video PID 0x%X", &pitch,
                   &pid) == 2) {
            face.kind = Format("ts%u", pitch);
            face.pid = pid;
        }
    }
    face.outcome = WindowOutcome(log);
    if (valid != (face.outcome == ACCEPTED))
        face.outcome = -1;
    face.size = ControlText(HeadlessPanel, IDC_INFO_SIZE);
    face.bitRate = ControlText(HeadlessPanel, IDC_INFO_BITRATE);
    return face;
}

// The number or string after "key": in qvpatch's one-line JSON.
std::string JsonValue(const std::string &json, const std::string &key)
{
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    at += key.size() + 3;
    if (json[at] == '"')
        return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

int CliOutcome(int status, const std::string &error)
{
    if (status == 0)
        return ACCEPTED;
    if (error.find("an MPEG audio stream") != std::string::npos)
        return AUDIO;
    if (error.find("204-byte packets") != std::string::npos)
        return REFUSED_204;
    if (error.find("is scrambled") != std::string::npos)
        return SCRAMBLED;
    if (error.find("no sequence header found") != std::string::npos)
        return NO_HEADER;
    if (error.find("only ") != std::string::npos)
        return TOO_SMALL;
    if (error.find("cannot read") != std::string::npos)
        return READ_FAILED;
    return -1;
}

Face Qvpatch(const std::string &path, int64_t failReadFrom)
{
    std::string fault = failReadFrom < 0 ? "none" : Format("fail-read-from=%lld",
                                                            (long long)failReadFrom);
    int status = -1;
    std::string json = RunCommand(std::string(QV_QVPATCH_FAULTY) + " " + fault + " info --json '" +
                               path + "' 2>/dev/null",
                           &status);
    Face face;
    face.said = json;
    // A kind that is never patched is described (exit 0), with the reason.
    bool never = JsonValue(json, "patchable") == "false";
    face.outcome = CliOutcome(never ? 1 : status, JsonValue(json, never ? "reason" : "error"));
    face.kind = JsonValue(json, "kind");
    if (status == 0) {
        size_t header = json.find("\"first_header\"");
        std::string first = header == std::string::npos ? "" : json.substr(header);
        face.size = JsonValue(first, "width") + "x" + JsonValue(first, "height");
        face.bitRate = JsonValue(first, "bit_rate");
        std::string pid = JsonValue(json, "pid");
        face.pid = pid.empty() ? 0 : (unsigned)std::stoul(pid);
    }
    return face;
}

TEST(ProbeFaces, WindowAndQvpatchAgreeOnEveryRow)
{
    for (const Row &row : Rows()) {
        std::string path = WriteTempFile(std::string("faces-") + row.name, row.file);
        Face window = Window(path, row.failReadFrom);
        Face cli = Qvpatch(path, row.failReadFrom);
        std::string where = std::string(row.name) + "\nwindow:\n" + window.said + "qvpatch:\n" +
                            cli.said;
        EXPECT_EQ(window.outcome, row.outcome) << where << "window: " << OutcomeName(row.outcome);
        EXPECT_EQ(cli.outcome, row.outcome) << where << "qvpatch: " << OutcomeName(row.outcome);
        if (row.outcome != ACCEPTED)
            continue;
        EXPECT_EQ(cli.kind, row.kind) << where;
        EXPECT_EQ(window.size, cli.size) << where;
        EXPECT_EQ(window.bitRate, cli.bitRate) << where;
        if (cli.kind.compare(0, 2, "ts") == 0) {
            EXPECT_EQ(window.kind, cli.kind) << where;
            EXPECT_EQ(window.pid, cli.pid) << where;
        }
    }
}

// The M2TS whose prefixes begin FF Fx, patched by both faces to 16:9 at
// 8 Mbit/s: each file equals the patch that tests/tools/ts-layout.py, a
// parser of its own, makes of the same bytes.
TEST(ProbeFaces, AudioLookingM2tsIsPatchedAlikeByBoth)
{
    Bytes original = AudioLookingPrefixes(Fixture("ts/m2ts.m2ts"));
    std::string source = WriteTempFile("ff-prefix.m2ts", original);
    std::string expectedPath = TempDir() + "/ff-prefix-expected.m2ts";
    int status = -1;
    std::string out = RunCommand("python3 '" + SourcePath("tests/tools/ts-layout.py") +
                              "' --patch 3 8000000 '" + source + "' '" + expectedPath + "' 2>&1",
                          &status);
    ASSERT_EQ(status, 0) << out;
    Bytes expected = ReadFileBytes(expectedPath);
    ASSERT_NE(expected, original) << "the layout tool found no header";

    // The window writes all five fields: size and frame rate as they are.
    HeadlessReset();
    ASSERT_TRUE(ProbeStream(source.c_str())) << LastLogLine();
    SeqHeaderWord target = SetField(SetField(ProbedHeader, FIELD_ASPECT, 3), FIELD_BIT_RATE, 20000);
    std::string byWindow = WriteTempFile("ff-prefix-window.m2ts", original);
    RunPatch(byWindow, target, true);
    EXPECT_EQ(ReadFileBytes(byWindow), expected) << "window";

    std::string byCli = WriteTempFile("ff-prefix-cli.m2ts", original);
    out = RunCommand(std::string(QV_QVPATCH_FAULTY) + " none patch --aspect 16:9 --bitrate 8000000 '" +
                  byCli + "' 2>&1",
              &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(ReadFileBytes(byCli), expected) << "qvpatch: " << out;
}

}  // namespace
