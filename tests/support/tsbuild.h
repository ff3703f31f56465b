// Transport streams for the tests (ISO/IEC 13818-1 2.4.3): a builder of
// 188-, 192- and 204-byte packets, PAT and PMT sections, PES packets queued
// per PID and cut into packets wherever a test says, and damaged packets.
// Beside the bytes it keeps, per video PID, the file position of every
// payload byte a run scans and the breaks between them, so the file a run
// must leave follows from those bytes alone (ExpectedPatch of reference.h).
//
// Which bytes are scanned follows the rules the run must keep: a PID is
// video from a clean packet that starts a PES packet 00 00 01 E0..EF; never
// are PIDs 0x0000-0x001F, 0x1FFF, PMT PIDs, PIDs a valid PMT gave another
// stream type than 1 or 2, or PIDs whose PES carried another stream id. A
// scrambled packet, one with transport_error_indicator, one with an
// adaptation field too long for it, a counter jump or a discontinuity
// indicator break the PID: it is scanned again from its next PES start.
// A packet not followed by a sync byte at the pitch loses sync for all.
// It also keeps where each packet begins and which bytes no walk reads
// (payload of null packets, of PIDs a PMT gave another stream type, of
// errored, scrambled, malformed and duplicate packets; prefix bytes after
// the first), so a damaged copy can be judged.
#ifndef QV_TSBUILD_H
#define QV_TSBUILD_H

#include "psbuild.h"

#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

constexpr size_t TS_PACKET = 188;
constexpr size_t TS_PAYLOAD = 184;
constexpr uint16_t TS_NULL_PID = 0x1FFF;
constexpr int TS_VIDEO_PIDS = 16;

// The CRC of PSI sections (ISO/IEC 13818-1 Annex A): polynomial 04C11DB7,
// register preset to all ones, most significant bit first, no final xor.
inline uint32_t MpegCrc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint32_t)p[i] << 24;
        for (int k = 0; k < 8; k++)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// How one packet departs from a plain one.
struct TsOpts {
    size_t adaptation = 0;       // adaptation field bytes at least, its length byte included
    bool discontinuity = false;  // discontinuity_indicator
    bool skipCounter = false;    // one continuity_counter value left out
    bool scrambled = false;      // transport_scrambling_control 10
    bool error = false;          // transport_error_indicator (and a counter not to trust)
    bool badAdaptation = false;  // adaptation_field_length past the packet's end
    Bytes afData;                // adaptation field bytes after the flags, before stuffing
};

struct TsBuilder {
    // What a queued byte is.
    enum Kind : uint8_t { OTHER, PAYLOAD, START };

    struct Pid {
        uint8_t cc = 0;  // counter of the next packet with payload
        Bytes last;      // the last packet with payload, for Duplicate()
        std::deque<uint8_t> out, kind;
    };

    // The scanned state, as the rules see it.
    struct PidScan {
        bool video = false, never = false, waiting = false;
        int track = -1;
    };
    struct Model {
        std::map<uint16_t, PidScan> pids;
        std::set<uint16_t> pmtPids, otherTypes;
        std::vector<size_t> sizes, gapCounts;  // of each track
    };

    struct Loss {
        uint64_t lost;     // start of the packet not trusted
        uint64_t resumed;  // start of the packet where sync is found, or the end
        bool open;         // no packet since
    };

    Bytes file;
    size_t pitch;
    uint8_t prefixFirst;
    std::vector<VideoTrack> tracks;
    std::vector<uint16_t> trackPids;  // the PID of each track
    std::vector<Loss> losses;
    size_t packets = 0;
    std::map<uint16_t, Pid> pids;
    Model model, before;  // before: the model as it was before the last packet
    uint64_t lastStart = 0;
    size_t lossPacket = 0;  // packets before the last loss of sync
    bool ended = false;
    Positions starts;  // file offset of each packet's sync byte
    Ranges unread;     // bytes whose value no walk of this stream reads

    // pitch 188, 192 (a 4-byte prefix whose first byte is prefixFirst, its
    // copy permission bits set by default, then 00 01 B3: a start code where
    // the first byte is 00) or 204 (16 parity bytes after each packet).
    explicit TsBuilder(size_t pitch = TS_PACKET, uint8_t prefixFirst = 0x40)
        : pitch(pitch), prefixFirst(prefixFirst)
    {
    }

    void Raw(const Bytes &bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); }

    // Where packets begin, sync byte included (after the prefix).
    size_t SyncOffset() const { return pitch == 192 ? 4 : 0; }

    // --- bytes of a PID, queued until sent ---

    void Queue(uint16_t pid, const Bytes &bytes, Kind kind)
    {
        Pid &p = pids[pid];
        for (size_t i = 0; i < bytes.size(); i++) {
            p.out.push_back(bytes[i]);
            p.kind.push_back(kind != START ? kind : i == 0 ? START : OTHER);
        }
    }

    size_t Queued(uint16_t pid) { return pids[pid].out.size(); }
    bool CanDuplicate(uint16_t pid) { return !pids[pid].last.empty(); }

    // A PES packet (ISO/IEC 13818-1 2.4.3.6) of stream id with an MPEG-2
    // header of form; its length field counts the bytes when bounded, else
    // is 0. after: bytes past a bounded packet's end before the next packet.
    void Pes(uint16_t pid, uint8_t id, const Bytes &payload, PesForm form = PES_MPEG2_PTS,
             bool bounded = true, const Bytes &after = {})
    {
        PesWithHeader(pid, id, PsBuilder::PesHeader(form), payload, bounded, after);
    }

    // The same with the header's bytes after the length field as given.
    void PesWithHeader(uint16_t pid, uint8_t id, const Bytes &header, const Bytes &payload,
                       bool bounded = true, const Bytes &after = {})
    {
        size_t len = bounded ? header.size() + payload.size() : 0;
        Queue(pid, Concat({0x00, 0x00, 0x01, id, (uint8_t)(len >> 8), (uint8_t)len}, header), START);
        Queue(pid, payload, PAYLOAD);
        Queue(pid, after, OTHER);
    }

    // One packet carrying up to `most` queued bytes of pid, never past the
    // start of the next PES packet; an adaptation field fills what is left.
    // Returns the bytes carried.
    size_t Send(uint16_t pid, size_t most = TS_PAYLOAD, const TsOpts &o = TsOpts())
    {
        Pid &p = pids[pid];
        size_t room = TS_PAYLOAD - std::min(o.adaptation, TS_PAYLOAD);
        if (o.discontinuity || o.badAdaptation || !o.afData.empty())
            room = std::min(room, TS_PAYLOAD - 2 - o.afData.size());
        size_t n = std::min(std::min(most, room), p.out.size());
        if (n == 0)
            return 0;
        for (size_t i = 1; i < n; i++)
            if (p.kind[i] == START) {
                n = i;
                break;
            }
        Bytes payload(p.out.begin(), p.out.begin() + (long)n);
        Bytes kinds(p.kind.begin(), p.kind.begin() + (long)n);
        bool pusi = n > 0 && p.kind[0] == START;
        p.out.erase(p.out.begin(), p.out.begin() + (long)n);
        p.kind.erase(p.kind.begin(), p.kind.begin() + (long)n);
        Put(pid, payload, kinds, pusi, o);
        return n;
    }

    // Sends the queued bytes of pid in full packets until `left` remain.
    void SendUntil(uint16_t pid, size_t left)
    {
        while (Queued(pid) > left)
            Send(pid, Queued(pid) - left);
    }

    void Flush(uint16_t pid) { SendUntil(pid, 0); }

    // A whole PES packet of video, sent at once.
    void Video(uint16_t pid, const Bytes &payload, PesForm form = PES_MPEG2_PTS, bool bounded = true)
    {
        Pes(pid, 0xE0, payload, form, bounded);
        Flush(pid);
    }

    // --- packets put as given ---

    // One packet of pid with payload (at most 184 bytes less the adaptation
    // field); its bytes are scanned as kinds says (empty: none is video).
    void Put(uint16_t pid, const Bytes &payload, Bytes kinds, bool pusi, const TsOpts &o = TsOpts())
    {
        if (kinds.empty())
            kinds.assign(payload.size(), OTHER);
        if (payload.size() + (o.afData.empty() ? 0 : 2 + o.afData.size()) > TS_PAYLOAD)
            throw std::logic_error("payload too long for one packet");
        BeginPacket();
        Pid &p = pids[pid];
        if (o.skipCounter)
            p.cc = (uint8_t)((p.cc + 1) & 15);
        bool hasPayload = !payload.empty();
        size_t afBytes = TS_PAYLOAD - payload.size();
        bool adaptation = afBytes > 0 || o.discontinuity || o.badAdaptation || !o.afData.empty();
        Bytes af;
        if (adaptation) {
            if (afBytes == 1 && !o.badAdaptation) {
                af = {0x00};
            } else {
                af.assign(afBytes, 0xFF);
                af[0] = o.badAdaptation ? 0xC0 : (uint8_t)(afBytes - 1);
                af[1] = o.discontinuity ? 0x80 : 0x00;
                std::copy(o.afData.begin(), o.afData.end(), af.begin() + 2);
            }
        }
        uint8_t cc = hasPayload ? p.cc : (uint8_t)((p.cc + 15) & 15);
        if (o.error)
            cc = (uint8_t)((p.cc + 7) & 15);
        int afc = adaptation ? (hasPayload ? 3 : 2) : 1;
        Bytes packet = {0x47, (uint8_t)((o.error ? 0x80 : 0) | (pusi ? 0x40 : 0) | (pid >> 8)),
                        (uint8_t)pid, (uint8_t)((o.scrambled ? 0x80 : 0) | afc << 4 | cc)};
        packet = Concat(Concat(packet, af), payload);
        uint64_t payloadAt = file.size() + SyncOffset() + 4 + af.size();
        Emit(packet);
        if (pid == TS_NULL_PID || model.otherTypes.count(pid) || o.error || o.scrambled ||
            o.badAdaptation)
            unread.push_back({payloadAt, payloadAt + payload.size()});
        if (hasPayload && !o.error)
            p.cc = (uint8_t)((p.cc + 1) & 15);
        // A copy of a packet whose counter the run may not have taken is no
        // sure duplicate, nor one after a discontinuity (counters start anew).
        if (hasPayload || o.discontinuity)
            p.last = o.error || o.badAdaptation || o.discontinuity ? Bytes() : packet;

        if (o.error || o.scrambled || o.badAdaptation) {
            Break(pid);
            return;
        }
        if (o.skipCounter || o.discontinuity)
            Break(pid);
        if (hasPayload)
            Scan(pid, pusi, payload, kinds, payloadAt);
    }

    // A packet of pid that carries no payload (adaptation_field_control 10):
    // it repeats the counter of the packet before.
    void AdaptationOnly(uint16_t pid, bool discontinuity = false)
    {
        TsOpts o;
        o.discontinuity = discontinuity;
        Put(pid, {}, {}, false, o);
    }

    // The last packet of pid with payload once more (ISO/IEC 13818-1
    // 2.4.3.3): never scanned.
    void Duplicate(uint16_t pid)
    {
        if (pids[pid].last.empty())
            throw std::logic_error("no packet to repeat");
        BeginPacket();
        const Bytes &copy = pids[pid].last;
        uint64_t at = file.size() + SyncOffset();
        unread.push_back({at + (copy[3] & 0x20 ? 5 + copy[4] : 4), at + TS_PACKET});
        Emit(copy);
        pids[pid].last.clear();  // a second copy would be a counter error
    }

    void Null(const Bytes &payload = Bytes(TS_PAYLOAD, 0xFF))
    {
        Put(TS_NULL_PID, payload, {}, false);
    }

    // Null packets until the file is at least `until` bytes long (one at
    // least): padding, made the short way after the first (a null packet
    // changes nothing of what is scanned).
    void Nulls(uint64_t until)
    {
        Null();
        Pid &p = pids[TS_NULL_PID];
        Bytes packet(TS_PACKET, 0xFF);
        packet[0] = 0x47;
        packet[1] = TS_NULL_PID >> 8;
        packet[2] = TS_NULL_PID & 0xFF;
        while (file.size() < until) {
            lastStart = file.size();
            packets++;
            packet[3] = (uint8_t)(0x10 | p.cc);
            p.cc = (uint8_t)((p.cc + 1) & 15);
            uint64_t payloadAt = file.size() + SyncOffset() + 4;
            Emit(packet);
            unread.push_back({payloadAt, payloadAt + TS_PAYLOAD});
        }
    }

    // --- program specific information (ISO/IEC 13818-1 2.4.4) ---

    static Bytes Section(uint8_t table, uint16_t extension, const Bytes &body, bool badCrc)
    {
        size_t len = 5 + body.size() + 4;
        Bytes s = {table, (uint8_t)(0xB0 | len >> 8), (uint8_t)len, (uint8_t)(extension >> 8),
                   (uint8_t)extension, 0xC1, 0x00, 0x00};
        s = Concat(s, body);
        uint32_t crc = MpegCrc32(s.data(), s.size()) ^ (badCrc ? 1u : 0u);
        return Concat(s, {(uint8_t)(crc >> 24), (uint8_t)(crc >> 16), (uint8_t)(crc >> 8), (uint8_t)crc});
    }

    // A section alone in one packet of pid, after its pointer_field.
    void PutSection(uint16_t pid, const Bytes &section)
    {
        Bytes payload = Concat({0x00}, section);
        payload.resize(TS_PAYLOAD, 0xFF);
        Put(pid, payload, {}, true);
    }

    // program_association_section: (program_number, PMT PID) pairs.
    void Pat(const std::vector<std::pair<uint16_t, uint16_t>> &programs)
    {
        Bytes body;
        for (auto &program : programs)
            body = Concat(body, {(uint8_t)(program.first >> 8), (uint8_t)program.first,
                                 (uint8_t)(0xE0 | program.second >> 8), (uint8_t)program.second});
        PutSection(0, Section(0x00, 1, body, false));
        for (auto &program : programs)
            model.pmtPids.insert(program.second);
    }

    // TS_program_map_section: (stream_type, elementary PID) pairs; a bad
    // CRC makes the section one the run must not believe.
    void Pmt(uint16_t pmtPid, uint16_t program, const std::vector<std::pair<uint8_t, uint16_t>> &streams,
             bool badCrc = false)
    {
        uint16_t pcr = streams.empty() ? TS_NULL_PID : streams[0].second;
        Bytes body = {(uint8_t)(0xE0 | pcr >> 8), (uint8_t)pcr, 0xF0, 0x00};
        for (auto &stream : streams)
            body = Concat(body, {stream.first, (uint8_t)(0xE0 | stream.second >> 8),
                                 (uint8_t)stream.second, 0xF0, 0x00});
        PutSection(pmtPid, Section(0x02, program, body, badCrc));
        if (badCrc || !model.pmtPids.count(pmtPid))
            return;
        for (auto &stream : streams)
            if (stream.first != 0x01 && stream.first != 0x02 && !model.pids[stream.second].video)
                model.otherTypes.insert(stream.second);
    }

    // --- damage ---

    // Bytes that are no packet after the last one, which is then not
    // trusted: nothing is scanned until three packets line up again.
    void LoseSync(const Bytes &garbage)
    {
        if (packets < 64)
            throw std::logic_error("the kind is decided from the first 64 packets");
        if (!losses.empty() && losses.back().open) {  // more of the same garbage
            Raw(garbage);
            return;
        }
        Restore();
        for (auto &scan : model.pids)
            Break(scan.first);
        for (auto &p : pids)
            p.second.last.clear();
        before = model;
        lossPacket = packets;
        losses.push_back({lastStart, 0, true});
        Raw(garbage);
    }

    // After the last loss of sync fewer than three packets line up before
    // the end of the file: none of them is scanned. Ends the stream.
    void NotFoundAgain()
    {
        Loss &loss = losses.back();
        loss.open = true;
        for (VideoTrack &track : tracks)
            while (!track.pos.empty() && track.pos.back() >= loss.lost)
                track.pos.pop_back();
        ended = true;
    }

    // Cuts the last packet short by n bytes: it is not scanned.
    void CutEnd(size_t n)
    {
        file.resize(file.size() - n);
        Restore();
        before = model;
    }

    // --- the record ---

    // The line for each loss of sync at a packet before `before`, as many
    // as a run logs.
    std::vector<std::string> SyncLines(uint64_t before = UINT64_MAX) const
    {
        std::vector<std::string> lines;
        for (const Loss &loss : losses) {
            uint64_t resumed = loss.open ? file.size() : loss.resumed;
            if (lines.size() < 32 && loss.lost < before)
                lines.push_back(OutOfSyncLine(loss.lost, resumed - loss.lost));
        }
        return lines;
    }

    // True when sync is found again where the builder put the next packet:
    // three sync bytes line up there, and no three 0x47 bytes line up at the
    // pitch earlier, from the byte after the lost packet's sync byte (bytes
    // given as garbage may hold 0x47).
    bool SyncAsBuilt() const { return SyncAsBuilt(file); }

    // The same for a copy of the stream whose bytes were changed after.
    bool SyncAsBuilt(const Bytes &file) const
    {
        auto lined = [this, &file](uint64_t q) {
            return q + 2 * pitch < file.size() && file[q] == 0x47 && file[q + pitch] == 0x47 &&
                   file[q + 2 * pitch] == 0x47;
        };
        // Of two places four bytes apart in 192-byte packets (a prefix that
        // begins with 0x47), the later is the sync byte; the check needs
        // the four bytes more.
        size_t extra = SyncOffset();
        auto found = [&](uint64_t q) {
            return q + 2 * pitch + extra < file.size() && lined(q) && !(extra && lined(q + extra));
        };
        for (const Loss &loss : losses) {
            uint64_t resumed = loss.open ? file.size() : loss.resumed;
            for (uint64_t q = loss.lost + SyncOffset() + 1; q < resumed + SyncOffset(); q++)
                if (found(q))
                    return false;
            if (!loss.open && !found(resumed + SyncOffset()))
                return false;
        }
        return true;
    }

    std::vector<SeqSite> Headers() const { return TrackHeaders(file, tracks); }

    // The PID whose track holds the header ending at pos[7].
    uint16_t PidOf(const SeqSite &site) const
    {
        for (size_t t = 0; t < tracks.size(); t++)
            for (uint64_t p : tracks[t].pos)
                if (p == site.pos[7])
                    return trackPids[t];
        return TS_NULL_PID;
    }

    // "Transport stream (188-byte packets)" and so on.
    std::string KindText() const
    {
        return "Transport stream (" + std::to_string(pitch) + "-byte packets)";
    }

private:
    void BeginPacket()
    {
        if (ended)
            throw std::logic_error("the stream has ended");
        before = model;
        lastStart = file.size();
        // Bytes before the first packet are skipped and told once as lost sync.
        if (packets == 0 && !file.empty())
            losses.insert(losses.begin(), Loss{0, file.size(), false});
        for (Loss &loss : losses)
            if (loss.open) {
                loss.resumed = file.size();
                loss.open = false;
            }
        packets++;
    }

    void Emit(const Bytes &packet)
    {
        if (pitch == 192) {
            unread.push_back({file.size() + 1, file.size() + 4});
            Raw({prefixFirst, 0x00, 0x01, 0xB3});
        }
        starts.push_back(file.size());
        Raw(packet);
        if (pitch == 204)
            Raw(Bytes(16, 0x00));
    }

    // The last packet is not scanned after all.
    void Restore()
    {
        model = before;
        tracks.resize(model.sizes.size());
        trackPids.resize(model.sizes.size());
        for (size_t t = 0; t < tracks.size(); t++) {
            tracks[t].pos.resize(model.sizes[t]);
            tracks[t].gaps.resize(model.gapCounts[t]);
        }
    }

    void Break(uint16_t pid)
    {
        auto it = model.pids.find(pid);
        if (it == model.pids.end() || !it->second.video)
            return;
        int t = it->second.track;
        tracks[t].gaps.push_back(tracks[t].pos.size());
        model.gapCounts[t]++;
        it->second.waiting = true;
    }

    void Scan(uint16_t pid, bool pusi, const Bytes &payload, const Bytes &kinds, uint64_t at)
    {
        if (pid <= 0x1F || pid == TS_NULL_PID || model.pmtPids.count(pid) || model.otherTypes.count(pid))
            return;
        PidScan &scan = model.pids[pid];
        if (scan.never)
            return;
        if (pusi && payload.size() >= 4) {
            uint8_t id = payload[3];
            if (id < 0xE0 || id > 0xEF) {
                scan.never = true;
                scan.video = false;
                return;
            }
            if (!scan.video && tracks.size() < TS_VIDEO_PIDS) {
                scan.video = true;
                scan.track = (int)tracks.size();
                tracks.push_back(VideoTrack());
                trackPids.push_back(pid);
                model.sizes.push_back(0);
                model.gapCounts.push_back(0);
            }
        }
        if (pusi)
            scan.waiting = false;
        if (!scan.video || scan.waiting)
            return;
        VideoTrack &track = tracks[scan.track];
        for (size_t i = 0; i < payload.size(); i++)
            if (kinds[i] == PAYLOAD)
                track.pos.push_back(at + i);
        model.sizes[scan.track] = track.pos.size();
    }
};

#endif
