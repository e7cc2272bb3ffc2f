/*
 * Walks the byte vector once with a single cursor p, the header first and then one chunk for each
 * declared track, and fills an SmfFile on the way. The first broken rule ends the walk: fail
 * records the reason with the cursor's position and returns a copy of the file, which still holds
 * the tracks completed before it. So error has to be looked at before tracks is relied on.
 */
#pragma once
// A strict reader of the exported files for tests: checks the chunk layout,
// four-byte-at-most deltas, no running status, data bytes below 128 and the
// end-of-track event, and returns every event with its absolute tick.
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::test {

struct SmfEvent {
    std::uint64_t tick = 0;
    std::uint8_t status = 0;  // 0xFF for meta events
    std::uint8_t type = 0;    // meta type
    std::vector<std::uint8_t> data;  // meta data, or the two channel data bytes
};

struct SmfTrack {
    std::string name;
    std::vector<SmfEvent> events;  // without the end of track
};

struct SmfFile {
    int format = -1;
    int division = 0;
    std::vector<SmfTrack> tracks;
    std::string error;  // empty when the file is valid
};

inline SmfFile readSmf(const std::vector<std::uint8_t>& b)
{
    SmfFile f;
    std::size_t p = 0;
    auto fail = [&](const std::string& why) {
        f.error = why + " at byte " + std::to_string(p);
        return f;
    };
    // Big-endian and without a bounds check of its own: both uses come after a size test. Bytes 00
    // 00 01 02 give 258.
    auto u32 = [&](std::size_t at) {
        return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
    };
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd" || u32(4) != 6)
        return fail("no MThd header");
    f.format = (b[8] << 8) | b[9];
    const int count = (b[10] << 8) | b[11];
    // High byte first: 01 E0 gives 480.
    f.division = (b[12] << 8) | b[13];
    p = 14;
    for (int t = 0; t < count; ++t) {
        if (p + 8 > b.size() || std::string(b.begin() + p, b.begin() + p + 4) != "MTrk")
            return fail("no MTrk");
        // A track at byte 14 with length 20 ends at 42. Reads inside the chunk are measured
        // against end, not the file size, so an event cannot run into the next chunk.
        const std::size_t end = p + 8 + u32(p + 4);
        if (end > b.size())
            return fail("track length past the end");
        p += 8;
        SmfTrack track;
        std::uint64_t tick = 0;
        bool ended = false;
        while (p < end) {
            if (ended)
                return fail("events after the end of track");
            std::uint32_t delta = 0;
            int n = 0;
            for (;;) {
                // A fifth byte is refused, which keeps delta within 28 bits. Bytes 83 60 give (3
                // << 7) | 0x60 = 480.
                if (p >= end || n == 4)
                    return fail("bad delta");
                const std::uint8_t c = b[p++];
                delta = (delta << 7) | (c & 0x7F);
                ++n;
                if ((c & 0x80) == 0)
                    break;
            }
            tick += delta;
            if (p >= end)
                return fail("delta without event");
            SmfEvent e;
            e.tick = tick;
            e.status = b[p++];
            if (e.status == 0xFF) {
                if (p + 2 > end)
                    return fail("short meta");
                e.type = b[p++];
                const std::uint8_t len = b[p++];
                // Only one-byte lengths are accepted, so meta data holds 127 bytes at most.
                if (len & 0x80)
                    return fail("long meta length");
                if (p + len > end)
                    return fail("meta past the end");
                e.data.assign(b.begin() + p, b.begin() + p + len);
                p += len;
                if (e.type == 0x2F) {
                    if (delta != 0 || len != 0)
                        return fail("end of track not at delta 0");
                    ended = true;
                    // Skips the push_back below, which keeps the end of track out of events.
                    continue;
                }
                // The name event is also kept in events; with several of them the last one names
                // the track.
                if (e.type == 0x03)
                    track.name.assign(e.data.begin(), e.data.end());
            } else if (e.status >= 0x80 && e.status < 0xF0 && (e.status & 0xF0) != 0xC0 && (e.status & 0xF0) != 0xD0) {
                if (p + 2 > end || b[p] >= 0x80 || b[p + 1] >= 0x80)
                    return fail("bad channel message");
                e.data.assign(b.begin() + p, b.begin() + p + 2);
                p += 2;
            } else {
                // Program change (Cn) and channel pressure (Dn), which carry a single data byte,
                // end up here too, as do F0 to FE.
                return fail("running status or unknown event");
            }
            track.events.push_back(std::move(e));
        }
        if (!ended)
            return fail("track without end of track");
        f.tracks.push_back(std::move(track));
    }
    if (p != b.size())
        return fail("bytes after the last track");
    return f;
}

}  // namespace kv6::test
