/*
 * Turns a snapshot of drum hits into a format 1 MIDI file and stores it under a folder named after
 * its fingerprint. writeExportFile leads: it fingerprints the snapshot, returns the cached path if
 * nothing changed, and otherwise has buildExportBytes make the bytes. There a TickClock converts
 * sample positions to ticks, laneEvents sorts each lane, and Track appends finished chunks to one
 * shared byte vector. The MidiExportCache carries state between calls and needs an instance id,
 * which resetMidiExportCache provides. A file is written only after its folders are confirmed to
 * belong to this user.
 */
#include "midi/MidiExportFile.h"

#include "midi/TempMidiFolder.h"
#include "platform/Clock.h"
#include "runtime/Checksums.h"
#include "runtime/FileOps.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv6::midi {
namespace {

// The largest tick a four-byte variable-length delta can reach: later ticks
// are held there so a huge position never breaks the file.
constexpr std::uint64_t kMaxTick = 0x0FFFFFFF;

using Bytes = std::vector<std::uint8_t>;

// Low byte first, so 0x01020304 gives 04 03 02 01. This serves the fingerprint data only; the
// numbers in the MIDI file itself are written high byte first.
void putU32le(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putF32le(Bytes& out, float v) { putU32le(out, std::bit_cast<std::uint32_t>(v)); }

std::uint64_t tickFromBeats(double beats)
{
    const double t = std::round(beats * kTicksPerQuarter);
    // Catches NaN as well as zero and negative positions, so hits before the start land on tick 0.
    if (!(t > 0.0))
        return 0;
    // The limit is tested before the cast, since converting a double too large for the integer
    // type is undefined.
    return t >= static_cast<double>(kMaxTick) ? kMaxTick : static_cast<std::uint64_t>(t);
}

// MIDI data bytes have seven bits; a set high bit would be read as a status byte.
std::uint8_t dataByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 127)); }

double usableBpm(double bpm) { return std::isfinite(bpm) ? bpm : 120.0; }

// µs per quarter note of a file without a time map.
std::uint32_t plainTempo(double bpm)
{
    bpm = usableBpm(bpm);
    // 3,000,000 is the value for 20 bpm, so slower tempos are held there; 300 bpm is the upper
    // limit. 120 bpm gives 500,000.
    if (bpm < 20.0)
        return 3'000'000;
    return static_cast<std::uint32_t>(std::llround(60'000'000.0 / std::min(bpm, 300.0)));
}

// µs per quarter note of a time-map segment.
std::uint32_t mapTempo(double bpm)
{
    bpm = usableBpm(bpm);
    // Held at the value for 4 bpm, because the tempo event has only three bytes, up to 16,777,215.
    // At 3 bpm it would need 20,000,000.
    if (bpm < 4.0)
        return 15'000'000;
    return static_cast<std::uint32_t>(std::llround(60'000'000.0 / std::min(bpm, 1000.0)));
}

// The time signature event stores the denominator as a power of two: 8 is halved three times to
// reach 1, giving 3. Values of 1 or less give 0.
std::uint8_t log2Floor(std::int32_t d)
{
    std::uint8_t r = 0;
    while (d > 1) {
        d >>= 1;
        ++r;
    }
    return r;
}

// Writes a variable-length quantity at p; returns the byte after it.
std::uint8_t* writeVlq(std::uint8_t* p, std::uint32_t v)
{
    // Seven bits go in each byte, highest group first, with the top bit set on every byte but the
    // last. 200 becomes 0x81 0x48.
    if (v < 0x80) {
        *p = static_cast<std::uint8_t>(v);
        return p + 1;
    }
    // Counts the seven-bit groups needed. Five hold any 32-bit value, and stopping there avoids a
    // shift wider than the type.
    int n = 1;
    while (n < 5 && (v >> (7 * n)) != 0)
        ++n;
    for (int i = n - 1; i > 0; --i)
        *p++ = static_cast<std::uint8_t>(0x80 | ((v >> (7 * i)) & 0x7F));
    *p++ = static_cast<std::uint8_t>(v & 0x7F);
    return p;
}

void putVlq(Bytes& out, std::uint32_t v)
{
    std::uint8_t tmp[5];
    out.insert(out.end(), tmp, writeVlq(tmp, v));
}

// One track chunk written straight into the file's bytes; its length is
// patched in when the track ends.
struct Track {
    // Borrowed from the caller and growing while the track is written, so `start` is an offset,
    // not a pointer that reallocation would break. Only one track may be open on the vector at a
    // time.
    Bytes& body;
    std::size_t start;
    std::uint64_t lastTick = 0;

    explicit Track(Bytes& out) : body(out), start(out.size())
    {
        // The four zero bytes hold the place of the length.
        out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    }
    void meta(std::uint64_t tick, std::uint8_t type, const std::uint8_t* data, std::size_t n)
    {
        // Times are stored as distances from the previous event. Ticks must never go down, or this
        // unsigned difference wraps to a huge delta.
        putVlq(body, static_cast<std::uint32_t>(tick - lastTick));
        lastTick = tick;
        body.push_back(0xFF);
        body.push_back(type);
        putVlq(body, static_cast<std::uint32_t>(n));
        body.insert(body.end(), data, data + n);
    }
    void name(std::string_view s)
    {
        // Placed at the current tick, so it adds no time. Names are cut to 127 bytes.
        meta(lastTick, 0x03, reinterpret_cast<const std::uint8_t*>(s.data()), std::min<std::size_t>(s.size(), 0x7F));
    }
    // Channel events in tick order: at most 5 delta bytes and 3 data bytes
    // each, written in place into room made once.
    template <typename Events>
    void channelEvents(const Events& events)
    {
        const std::size_t used = body.size();
        body.resize(used + events.size() * 8);
        // The pointer stays valid because the vector does not grow again until the final resize,
        // which only trims the unused room.
        std::uint8_t* const begin = body.data() + used;
        std::uint8_t* p = begin;
        for (const auto& e : events) {
            p = writeVlq(p, static_cast<std::uint32_t>(e.tick - lastTick));
            lastTick = e.tick;
            p[0] = e.status;
            p[1] = e.data1;
            p[2] = e.data2;
            p += 3;
        }
        body.resize(used + static_cast<std::size_t>(p - begin));
    }
    void end()
    {
        // Must be the last call on a track: it adds the end-of-track event, then writes the length
        // high byte first. The 8 bytes of tag and length field are not counted.
        meta(lastTick, 0x2F, nullptr, 0);
        const auto length = static_cast<std::uint32_t>(body.size() - start - 8);
        for (int i = 0; i < 4; ++i)
            body[start + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * (3 - i)));
    }
};

// Sample positions to ticks, with the host's time map or at the file's one tempo.
struct TickClock {
    // Null selects the fixed tempo; otherwise the map must have passed usableMap, since the
    // segment found is used without a null check.
    const ExportTimeMap* map = nullptr;
    double ticksPerSample = 0.0;

    std::uint64_t operator()(double x) const
    {
        if (map != nullptr) {
            // The clamp keeps the cast within the 64-bit integer range. The beat is then computed
            // from the unclamped position.
            const auto* seg = map->segmentAtSample(static_cast<std::int64_t>(std::clamp(x, -9.0e18, 9.0e18)));
            const double beat = seg->ppq + (x - static_cast<double>(seg->start)) * seg->bpm / (map->sampleRate * 60.0);
            // The map's origin becomes tick 0, and earlier positions are held there by
            // tickFromBeats.
            return tickFromBeats(beat - map->origin);
        }
        // Divided here because tickFromBeats multiplies by the same constant again.
        return tickFromBeats(x * ticksPerSample / kTicksPerQuarter);
    }
};

bool usableMap(const ExportTimeMap* map)
{
    // A map that fails this test is ignored, and the export falls back to the snapshot's single
    // tempo.
    return map != nullptr && !map->segments.empty() && std::isfinite(map->sampleRate) && map->sampleRate > 0.0
        && std::isfinite(map->origin);
}

struct ConductorEvent {
    std::uint64_t tick = 0;
    std::int32_t order = 0;  // 0 time signature, 1 tempo
    std::uint8_t type = 0;
    std::array<std::uint8_t, 4> data{};
    std::uint8_t dataLength = 0;
};

ConductorEvent timeSignature(std::uint64_t tick, std::int32_t num, std::int32_t den)
{
    // A denominator below 1 is written as 4. A 6/8 signature becomes the bytes 6, 3, 24, 8.
    if (den < 1)
        den = 4;
    return {tick, 0, 0x58, {static_cast<std::uint8_t>(num), log2Floor(den), 24, 8}, 4};
}

ConductorEvent tempoEvent(std::uint64_t tick, std::uint32_t us)
{
    // Three bytes, highest first: 500,000 is 0x07A120 and gives 07 A1 20. The fourth array byte is
    // filler that dataLength leaves out.
    return {tick, 1, 0x51, {static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                            static_cast<std::uint8_t>(us), 0}, 3};
}

// Collects the tempo and meter events, removes repeats, and writes what remains to the first
// track. Without a map there is one of each at tick 0.
void writeConductor(Track& t, const MidiExportSnapshot& s, const ExportTimeMap* map, std::uint32_t usPerQuarter)
{
    t.name(s.trackName);
    std::vector<ConductorEvent> events;
    if (map == nullptr) {
        const std::int32_t num = s.meterNumerator, den = s.meterDenominator;
        // Only a power of two up to 32 can be encoded as a denominator, so any other meter falls
        // back to 4/4 as a whole.
        const bool valid = num >= 1 && num <= 64 && den >= 1 && den <= 32 && std::has_single_bit(static_cast<unsigned>(den));
        events.push_back(valid ? timeSignature(0, num, den) : timeSignature(0, 4, 4));
        events.push_back(tempoEvent(0, usPerQuarter));
    } else {
        const double origin = map->origin;
        // The meter in force at the origin is written at tick 0, even if it began earlier. Entries
        // after the origin follow, shifted so that the origin is beat 0.
        if (const auto* m = map->meterAtBeat(origin))
            events.push_back(timeSignature(0, m->numerator, m->denominator));
        else
            events.push_back(timeSignature(0, 4, 4));
        for (const auto& m : map->meters)
            if (m.ppq - origin > 1e-9)
                events.push_back(timeSignature(tickFromBeats(m.ppq - origin), m.numerator, m.denominator));
        events.push_back(tempoEvent(0, mapTempo(map->segmentAtBeat(origin)->bpm)));
        for (const auto& seg : map->segments)
            if (seg.ppq - origin > 1e-9)
                events.push_back(tempoEvent(tickFromBeats(seg.ppq - origin), mapTempo(seg.bpm)));
        // Meters and tempos were added as two separate runs, and Track::meta needs rising ticks.
        // At one tick the signature comes first.
        std::stable_sort(events.begin(), events.end(), [](const ConductorEvent& a, const ConductorEvent& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
    }
    std::vector<ConductorEvent> kept;
    for (const auto& e : events) {
        // Compares each event with the latest kept one of its type. At the same tick the newer
        // replaces it, as when a tempo change a fraction of a tick after the origin rounds to 0;
        // an unchanged value later on is skipped.
        auto last = std::find_if(kept.rbegin(), kept.rend(), [&](const ConductorEvent& k) { return k.type == e.type; });
        if (last != kept.rend() && last->tick == e.tick)
            *last = e;
        else if (last != kept.rend() && last->dataLength == e.dataLength
                 && std::equal(e.data.begin(), e.data.begin() + e.dataLength, last->data.begin()))
            continue;
        else
            kept.push_back(e);
    }
    for (const auto& e : kept)
        t.meta(e.tick, e.type, e.data.data(), e.dataLength);
}

struct NoteEvent {
    std::uint64_t tick = 0;
    std::int32_t order = 0;  // 0 controller, 1 note-on, 2 note-off
    std::uint8_t status = 0, data1 = 0, data2 = 0;
};

// Lane 2 is the hi-hat and lane 3 the toms. With automatic mapping a known articulation decides
// first, then a tone of zero or more; a negative or NaN tone falls through to the lane's own note.
std::uint8_t noteFor(const NoteMap& m, int lane, const ExportHit& h)
{
    const auto& entry = m.laneNotes[static_cast<std::size_t>(lane)];
    if (lane == 2 && m.hatAuto != 0) {
        if (h.articulation < 3)
            return m.hatNotes[h.articulation];
        if (h.tone >= 0.0f) {
            // Splits of 0.3 and 0.7 put a tone of 0.5 in zone 1. A tone equal to a split belongs
            // to the upper zone.
            const int zone = h.tone < m.hatSplits[0] ? 0 : h.tone < m.hatSplits[1] ? 1 : 2;
            return m.hatNotes[static_cast<std::size_t>(zone)];
        }
    }
    if (lane == 3 && m.tomsAuto != 0) {
        if (h.articulation < 4)
            return m.tomNotes[h.articulation];
        if (h.tone >= 0.0f) {
            const auto& s = m.tomSplitsHz;
            // A tone of exactly 0 is sent to zone 2 before the splits are looked at; otherwise it
            // would normally count as below the first one.
            const int zone = h.tone == 0.0f ? 2 : h.tone < s[0] ? 0 : h.tone < s[1] ? 1 : h.tone < s[2] ? 2 : 3;
            return m.tomNotes[static_cast<std::size_t>(zone)];
        }
    }
    return entry.note;
}

// The hat openness controller's value for a hit; negative: none.
float hatControllerValue(const NoteMap& m, const ExportHit& h)
{
    if (m.hatAuto != 0 && h.articulation < 3) {
        if (h.articulation == 0)
            return 0.0f;
        if (h.articulation == 2)
            return 1.0f;
        // Articulation 1 has no exact openness, so it takes the middle of its zone: splits of 0.3
        // and 0.7 give 0.5. The upper split is raised to the lower one if they are out of order.
        const float s1 = std::clamp(m.hatSplits[0], 0.0f, 1.0f);
        return (std::clamp(std::max(s1, m.hatSplits[1]), 0.0f, 1.0f) + s1) / 2.0f;
    }
    return h.tone;
}

bool byTickAndOrder(const NoteEvent& a, const NoteEvent& b)
{
    // At equal ticks a controller precedes the note it shapes, and a note-on precedes a note-off,
    // so a note whose start and end round to the same tick is still opened before it is closed.
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
}

// Looks at the tick alone, so a stable merge leaves events at one tick in the order they already
// had.
bool byTick(const NoteEvent& a, const NoteEvent& b) { return a.tick < b.tick; }

// A lane's controllers, note-ons and note-offs, each in hit order.
struct LaneStreams {
    std::vector<NoteEvent> controllers, ons, offs;

    void clearAndReserve(std::size_t n)
    {
        // Clearing keeps the capacity, so one LaneStreams passed from lane to lane allocates again
        // only for a larger lane.
        controllers.clear();
        ons.clear();
        offs.clear();
        controllers.reserve(n);
        ons.reserve(n);
        offs.reserve(n);
    }
};

// Appends the lane's events to `out` ordered by tick, then controller,
// note-on, note-off, hits in their given order at equal keys.
void laneEvents(std::vector<NoteEvent>& out, LaneStreams& streams, const MidiExportSnapshot& s, int lane,
                const TickClock& clock, std::int64_t defaultLength)
{
    const auto& hits = s.hits[static_cast<std::size_t>(lane)];
    streams.clearAndReserve(hits.size());
    const NoteMap& m = s.noteMap;
    const int ch = m.laneNotes[static_cast<std::size_t>(lane)].channel;
    // Channels 1 to 16 become 0 to 15, the form a status byte uses; anything else becomes the
    // first channel.
    const std::uint8_t channel = static_cast<std::uint8_t>((ch >= 1 && ch <= 16 ? ch : 1) - 1);
    float offset = s.velocityOffsets[static_cast<std::size_t>(lane)];
    if (std::isnan(offset))
        offset = 0.0f;
    for (const ExportHit& h : hits) {
        const std::uint8_t note = dataByte(noteFor(m, lane, h));
        const double pos = static_cast<double>(h.position);
        const std::uint64_t on = clock(pos);
        // The end is converted as a sample position of its own, so a tempo change inside the note
        // is respected. Hits without a positive length use the default.
        const std::uint64_t off = clock(pos + static_cast<double>(h.length > 0 ? h.length : defaultLength));
        if (lane == 2 && m.switchA == 1) {
            const float value = hatControllerValue(m, h);
            // False for negative values and for NaN, which then produce no controller event.
            if (value >= 0.0f) {
                // Limited to 127 while still a double, because a large tone would not fit the int.
                int v = static_cast<int>(std::min(std::round(static_cast<double>(value) * 127.0), 127.0));
                // Mirrors the scale, so 32 becomes 95.
                if (m.switchB != 0)
                    v = 127 - v;
                streams.controllers.push_back(
                    {on, 0, static_cast<std::uint8_t>(0xB0 | channel), dataByte(m.opennessCc), dataByte(v)});
            }
        }
        const double vel = std::isnan(h.velocity) ? 0.0 : static_cast<double>(h.velocity);
        // Hit velocity and lane offset are rounded separately, then added: 0.5 gives 64, and an
        // offset of 10 makes 74. The lower limit is 1 because a note-on with velocity 0 means
        // note-off in MIDI.
        const double v = std::clamp(std::round(vel * 127.0) + std::round(static_cast<double>(offset)), 1.0, 127.0);
        streams.ons.push_back({on, 1, static_cast<std::uint8_t>(0x90 | channel), note, static_cast<std::uint8_t>(v)});
        streams.offs.push_back({off, 2, static_cast<std::uint8_t>(0x80 | channel), note, 0});
    }
    const auto& cc = streams.controllers;
    const auto& ons = streams.ons;
    const auto& offs = streams.offs;
    const std::size_t first = out.size();
    // Ties of tick and kind only happen within one stream, so merging sorted
    // streams (the usual case: hits in time order) gives the stable sort's order.
    if (std::is_sorted(cc.begin(), cc.end(), byTick) && std::is_sorted(ons.begin(), ons.end(), byTick)
        && std::is_sorted(offs.begin(), offs.end(), byTick)) {
        out.resize(first + cc.size() + ons.size() + offs.size());
        NoteEvent* dst = out.data() + first;
        std::size_t a = 0, b = 0, c = 0;
        // Takes the earliest of the three heads. The strict comparisons let the earlier kind win a
        // tie, which gives controller, note-on, note-off without looking at `order`.
        for (;;) {
            int pick = -1;
            std::uint64_t tick = 0;
            if (a < cc.size()) {
                pick = 0;
                tick = cc[a].tick;
            }
            if (b < ons.size() && (pick < 0 || ons[b].tick < tick)) {
                pick = 1;
                tick = ons[b].tick;
            }
            if (c < offs.size() && (pick < 0 || offs[c].tick < tick))
                pick = 2;
            if (pick < 0)
                break;
            *dst++ = pick == 0 ? cc[a++] : pick == 1 ? ons[b++] : offs[c++];
        }
        return;
    }
    out.insert(out.end(), cc.begin(), cc.end());
    out.insert(out.end(), ons.begin(), ons.end());
    out.insert(out.end(), offs.begin(), offs.end());
    // Needed when a stream is out of order, as when a long hit ends after a later short one.
    // Sorting begins at `first`, so events of earlier lanes in `out` are not touched.
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), byTickAndOrder);
}

constexpr std::array<std::string_view, kExportLanes> kTrackNames{"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
constexpr std::array<std::string_view, kExportLanes> kDisplayNames{"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};

bool ownFolder(const std::string& path)
{
    struct stat st {};
    // lstat looks at the path itself, so a link to a folder is not accepted as a folder.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The folder as our own private folder: made 0700 when missing (parents too),
// refused when it is a link, not a folder or someone else's.
bool ensureOwnFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        std::error_code ec;  // parents may be shared folders: only missing ones are made
        const auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec);
        // EEXIST is not a failure, since something else may have created the folder after the
        // lstat. The final check decides whether it is acceptable.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return ownFolder(path);
}

void removeFolder(const std::string& path)
{
    std::error_code ec;  // remove_all removes a link itself, never what it points at
    std::filesystem::remove_all(path, ec);
}

std::string hexName(std::uint32_t v)
{
    // Eight hex digits and the terminator fit. There is no padding, so 255 gives "ff"; creating
    // and pruning folders both use this function and therefore agree on names.
    char buf[12];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

bool plainFileName(const std::string& name)
{
    // The name is appended to a folder path: a slash or dot name would point elsewhere, and a NUL
    // would cut the path short in system calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

}  // namespace

std::int64_t exportDefaultLength(double sampleRate) noexcept
{
    const float length = static_cast<float>(sampleRate) * 0.02f;
    // Twenty milliseconds, so 960 samples at 48000 Hz. The range test keeps the cast defined; an
    // unusable rate gives 0, and such notes start and end on the same tick.
    return std::isfinite(length) && length > 0.0f && length < 1.0e15f ? static_cast<std::int64_t>(length) : 0;
}

std::string makeExportInstanceId()
{
    std::array<std::uint8_t, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        // The call may deliver fewer bytes than requested or be interrupted by a signal, so the
        // loop continues from what has arrived.
        const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            break;
    }
    if (got < b.size()) {  // no random source: the clock still separates instances
        const std::uint64_t t = platform::monotonicNanos() ^ (static_cast<std::uint64_t>(::getpid()) << 40);
        // XOR mixes the eight clock bytes into both halves and keeps any random bytes already
        // received.
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] ^= static_cast<std::uint8_t>(t >> (8 * (i % 8)));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    char buf[3];
    for (auto v : b) {
        // Two digits per byte give 32 lowercase hex characters without dashes.
        std::snprintf(buf, sizeof buf, "%02x", v);
        out += buf;
    }
    return out;
}

void resetMidiExportCache(MidiExportCache& cache)
{
    // The new id moves later exports to another folder. Nothing is deleted on disk here, and
    // cache.root and cache.clockMs stay as they are.
    cache.instanceId = makeExportInstanceId();
    cache.lastFingerprint = 0;
    cache.lastPath.clear();
    cache.recentFolders.clear();
}

std::string exportFileName(const MidiExportSnapshot& snapshot)
{
    if (snapshot.allLanes)
        return "Kit.mid";
    return std::string(kDisplayNames[static_cast<std::size_t>(snapshot.exportedLane())]) + ".mid";
}

std::uint32_t exportStateToken(std::uint32_t passCounter, std::int64_t mapRevision) noexcept
{
    // The multiplication spreads a small counter over the whole word. With a plain XOR, counter 1
    // with revision 0 would equal counter 0 with revision 1. Only the low 32 bits of the revision
    // take part.
    return (passCounter * 0x9E3779B9u) ^ static_cast<std::uint32_t>(mapRevision);
}

std::uint32_t exportFingerprint(const MidiExportSnapshot& s, std::uint32_t stateToken)
{
    Bytes b;
    std::size_t hitCount = 0;
    for (const auto& lane : s.hits)
        hitCount += lane.size();
    // A hit takes 21 bytes: five four-byte values and the articulation.
    b.reserve(128 + hitCount * 21);
    putU32le(b, stateToken);
    appendNoteMapPayload(b, s.noteMap, 4, 0, false);
    for (float o : s.velocityOffsets)
        putF32le(b, o);
    b.push_back(s.allLanes ? 1 : 0);
    b.push_back(s.oneTrack ? 1 : 0);
    b.push_back(static_cast<std::uint8_t>(s.lane));
    putF32le(b, static_cast<float>(s.bpm));
    putF32le(b, static_cast<float>(s.sampleRate));
    putU32le(b, (static_cast<std::uint32_t>(s.meterDenominator) << 8) | static_cast<std::uint32_t>(s.meterNumerator));
    putU32le(b, s.timeMap ? s.timeMap->fingerprint : 0u);
    // Tells a snapshot without a map from one whose map has fingerprint 0.
    b.push_back(s.timeMap ? 1 : 0);
    for (const auto& lane : s.hits) {
        // The count marks where a lane ends, so moving a hit from the end of one lane to the start
        // of the next changes the data.
        putU32le(b, static_cast<std::uint32_t>(lane.size()));
        for (const auto& h : lane) {
            putU32le(b, static_cast<std::uint32_t>(h.position));
            putU32le(b, static_cast<std::uint32_t>(static_cast<std::uint64_t>(h.position) >> 32));
            putF32le(b, h.velocity);
            putF32le(b, h.tone);
            putU32le(b, static_cast<std::uint32_t>(h.length));
            b.push_back(h.articulation);
        }
    }
    return fmt::crc32c(b.data(), b.size());
}

std::vector<std::uint8_t> buildExportBytes(const MidiExportSnapshot& s)
{
    // An empty result means there is nothing to export, and writeExportFile then writes no file.
    if (!s.exportsAHit() || !std::isfinite(s.sampleRate) || s.sampleRate <= 0.0)
        return {};
    const ExportTimeMap* map = usableMap(s.timeMap.get()) ? s.timeMap.get() : nullptr;
    const std::uint32_t usPerQuarter = plainTempo(s.bpm);
    TickClock clock;
    clock.map = map;
    // Derived from the rounded microseconds that go into the file, not from s.bpm, so notes match
    // the written tempo. At 48000 Hz and 500,000 µs, 24000 samples make exactly one quarter note.
    clock.ticksPerSample = (1'000'000.0 / usPerQuarter) * kTicksPerQuarter / s.sampleRate;
    const std::int64_t defaultLength = exportDefaultLength(s.sampleRate);

    std::vector<int> lanes;
    if (s.allLanes)
        lanes = {0, 1, 2, 3, 4, 5};
    else
        lanes = {s.exportedLane()};
    const bool combined = s.oneTrack && lanes.size() > 1;
    // The conductor track counts too: six separate lanes make 7 tracks, and a single lane or a
    // combined kit makes 2. This must match the number of tracks written below.
    const std::uint16_t trackCount = static_cast<std::uint16_t>(s.oneTrack ? 2 : 1 + lanes.size());

    Bytes out;
    out.insert(out.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1});
    out.push_back(static_cast<std::uint8_t>(trackCount >> 8));
    out.push_back(static_cast<std::uint8_t>(trackCount));
    out.push_back(static_cast<std::uint8_t>(kTicksPerQuarter >> 8));
    out.push_back(static_cast<std::uint8_t>(kTicksPerQuarter & 0xFF));

    std::size_t hitCount = 0;
    for (const auto& lane : s.hits)
        hitCount += lane.size();
    out.reserve(out.size() + 256 + hitCount * 20);  // three or four events of at most 5 bytes
    Track conductor(out);
    writeConductor(conductor, s, map, usPerQuarter);
    // Closed before the next Track is opened, as both append to `out` and the length is measured
    // up to its end.
    conductor.end();

    std::size_t largestLane = 0;
    for (const auto& lane : s.hits)
        largestLane = std::max(largestLane, lane.size());
    std::vector<NoteEvent> events;
    events.reserve(combined ? hitCount * 3 : largestLane * 3);
    LaneStreams streams;
    const auto writeTrack = [&](std::string_view name) {
        Track t(out);
        t.name(name);
        t.channelEvents(events);
        t.end();
        events.clear();
    };
    if (combined) {
        // Each lane's run is in order: merging the runs keeps lane order at equal ticks.
        for (int lane : lanes) {
            // Kept as an offset because laneEvents may reallocate `events`.
            const auto runStart = static_cast<std::ptrdiff_t>(events.size());
            laneEvents(events, streams, s, lane, clock, defaultLength);
            // Comparing ticks only preserves each lane's own order of controller, note-on and
            // note-off within a tick.
            std::inplace_merge(events.begin(), events.begin() + runStart, events.end(), byTick);
        }
        writeTrack("Kolvaren 6 Kit");
    } else {
        for (int lane : lanes) {
            laneEvents(events, streams, s, lane, clock, defaultLength);
            writeTrack(kTrackNames[static_cast<std::size_t>(lane)]);
        }
    }
    return out;
}

std::string writeExportFile(MidiExportCache& cache, const MidiExportSnapshot& snapshot, std::uint32_t stateToken,
                            const std::string& fileName)
{
    if (!snapshot.exportsAHit() || !plainFileName(fileName) || !isExportInstanceName(cache.instanceId))
        return {};
    const std::uint32_t fp = exportFingerprint(snapshot, stateToken);
    // The earlier file is reused only if it still exists as a regular file and has the requested
    // name. A new name with the same content is written into the same fingerprint folder.
    if (fp == cache.lastFingerprint && !cache.lastPath.empty()) {
        struct stat st {};
        const auto slash = cache.lastPath.find_last_of('/');
        if (::lstat(cache.lastPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && cache.lastPath.compare(slash + 1, std::string::npos, fileName) == 0)
            return cache.lastPath;
    }
    const Bytes bytes = buildExportBytes(snapshot);
    if (bytes.empty())
        return {};

    const std::string root = cache.root.empty() ? tempMidiRoot() : cache.root;
    const std::string instance = root + "/" + cache.instanceId;
    const std::string folder = instance + "/" + hexName(fp);
    // Checked from the outside in, so each folder is created inside one already confirmed as our
    // own.
    if (!ensureOwnFolder(root) || !ensureOwnFolder(instance) || !ensureOwnFolder(folder))
        return {};
    const std::string path = folder + "/" + fileName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return {};  // a folder or link in the file's place stays untouched
    core::AtomicWriteOptions options;
    options.waitForLock = false;  // one writer: this processor's message thread
    if (!core::writeFileAtomically(path, bytes.data(), bytes.size(), options))
        return {};

    const double now = cache.clockMs ? cache.clockMs() : platform::millisecondCounterHiRes();
    // Updated only after the write succeeded, so a failed export leaves the previous path in the
    // cache.
    cache.lastFingerprint = fp;
    cache.lastPath = path;
    auto& recent = cache.recentFolders;
    // An existing entry is removed and added again at the back, which keeps the list ordered from
    // oldest to newest.
    recent.erase(std::remove_if(recent.begin(), recent.end(), [fp](const auto& e) { return e.first == fp; }),
                 recent.end());
    recent.emplace_back(fp, now);
    // Folders older than 30 seconds are removed, but the newest always stays because
    // cache.lastPath lies in it. After exports at 0, 10 and 45 seconds, the third call removes the
    // first two folders.
    while (recent.size() > 1 && now - recent.front().second > 30'000.0) {
        removeFolder(instance + "/" + hexName(recent.front().first));
        recent.pop_front();
    }
    return path;
}

int sweepMidiExportFolders(const MidiExportCache& cache, std::int64_t nowMs)
{
    // Chooses the root the same way as writeExportFile, so the sweep works on the tree the exports
    // were written to.
    return cleanTempMidiFolder(cache.root.empty() ? tempMidiRoot() : cache.root, cache.instanceId, nowMs);
}

}  // namespace kv6::midi
