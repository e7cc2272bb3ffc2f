/*
 * Turns a kit model and its audio reader into a playable Instrument. buildInstrument() validates
 * the dynamic groups and the sample table, reads and resamples the resident part of the usable
 * samples, then derives the selection tables, room links, gains and peak overview. The order
 * matters: selection needs the band, articulation and unusable marks set in the sample loop, and
 * the attack profile needs the resampled audio and the pedal mask. Sample references in the
 * selection and slot tables are 1-based with 0 for none, while overviewSample counts from 0. A
 * failed check or read returns an error and discards the partly built instrument.
 */
#include "audio/sources/InstrumentBuilder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>

#include "audio/detect/SoundStart.h"
#include "audio/sources/SampleRegionReader.h"
#include "audio/sources/SincResampler.h"
#include "format/Cbor.h"
#include "format/instruments/DrumClassGuess.h"

namespace kv6 {

using fmt::ErrorCode;
using fmt::makeError;

// The first kept entry with key 5 decides: it has to hold one CBOR float with nothing after it,
// otherwise the result is false. value is written only on success, and buildInstrument() turns
// false into an error.
bool groupImpulse(const fmt::DynamicsEntry& entry, double& value)
{
    for (const auto& kept : entry.kept_keys) {
        if (kept.key != 5)
            continue;
        fmt::CborReader reader{fmt::ByteView(kept.bytes)};
        auto v = reader.readFloat();
        if (!v || !reader.finish())
            return false;
        value = *v;
        return true;
    }
    return false;
}

// The match is exact and case-sensitive, so "Kick" gives -1, which makes buildInstrument() guess
// the class from the kit's path instead.
int drumClassOfWord(const std::string& word)
{
    static const std::map<std::string, int> words {{"kick", 0}, {"snare", 1}, {"hh", 2},     {"hat", 2},
                                                   {"tom", 3},  {"toms", 3},  {"cymbal", 4}, {"cymbals", 4}};
    const auto it = words.find(word);
    return it == words.end() ? -1 : it->second;
}

namespace {

// Compares whole words, not substrings, which is why plurals are listed separately. One matching
// word is enough to put the articulation into pedalMask.
bool isPedalName(const std::string& name)
{
    static const char* const pedalWords[] = {"foot", "feet", "stomp", "pedal", "chick", "stomps", "pedals", "chicks"};
    for (const auto& w : core::splitNameWords(name, true))
        for (const char* p : pedalWords)
            if (w == p)
                return true;
    return false;
}

// Room partners of a direct sample: SMPL kept key 26, three uids (0 none).
std::array<std::uint64_t, 3> roomPartners(const fmt::SmplEntry& row)
{
    // Zero-initialised, so a row without key 26 has no partners. A wrong array length or an
    // unreadable uid also gives three zeros instead of a partly filled list.
    std::array<std::uint64_t, 3> out {};
    for (const auto& kept : row.kept_keys) {
        if (kept.key != 26)
            continue;
        fmt::CborReader reader{fmt::ByteView(kept.bytes)};
        auto n = reader.enterArray();
        if (!n || *n != 3)
            return {};
        for (auto& uid : out) {
            auto v = reader.readUnsigned();
            if (!v)
                return {};
            uid = *v;
        }
    }
    return out;
}

// Reads frames [0, count) of a sample into one vector per channel.
fmt::Result<std::array<std::vector<float>, 2>> readFrames(stream::TailReader& reader, std::uint32_t sample,
                                                          std::uint64_t count, std::uint32_t channels,
                                                          std::uint64_t uid)
{
    // For a mono sample the second vector stays empty and the reader gets a null second
    // destination.
    std::array<std::vector<float>, 2> out;
    for (std::uint32_t c = 0; c < channels; ++c)
        out[c].resize(static_cast<std::size_t>(count));
    for (std::uint64_t pos = 0; pos < count;) {
        float* dst[2] = {out[0].data() + pos, channels > 1 ? out[1].data() + pos : nullptr};
        // A read may return fewer frames than wanted, so pos advances by what arrived. The cap of
        // 1,048,576 frames also keeps the 32-bit cast exact: 2,500,000 frames take at least three
        // reads, the last for 402,848.
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(count - pos, 1u << 20));
        const auto got = reader.read(sample, pos, want, dst, static_cast<int>(channels));
        // Zero frames with an Ok status counts as a failure too, since pos would otherwise stand
        // still and the loop would never end.
        if (got.status != stream::TailReadStatus::Ok || got.frames == 0)
            return makeError(ErrorCode::ReadIo, "sample uid " + std::to_string(uid) +
                                                    ": could not read its audio at frame " + std::to_string(pos));
        pos += got.frames;
    }
    return out;
}

// How a sample opens (see SelectionTable::bandAttack): its mono peak over the
// first (k + 1) * step frames from where its sound begins, added into `sum`.
void addAttack(const InstrumentSample& s, std::int32_t step, float* sum)
{
    const std::size_t frames = s.resident[0].size();
    // A second channel of another length is ignored and the first is measured alone. With both,
    // the average is taken before the absolute value, so 0.8 and -0.2 count as 0.3.
    const bool stereo = s.channels == 2 && s.resident[1].size() == frames;
    auto i = static_cast<std::size_t>(detect::sampleSoundStart(s));
    float top = 0.0f;
    // Neither i nor top is reset between steps, so the values are running peaks that never fall.
    // With a step of 24 the first covers 24 frames and the second 48. Once the resident audio
    // ends, the remaining steps repeat the last peak.
    for (std::int32_t k = 0; k < SelectionTable::kAttackSteps; ++k) {
        for (const std::size_t end = std::min(frames, i + static_cast<std::size_t>(step)); i < end; ++i)
            top = std::max(top, std::fabs(stereo ? 0.5f * (s.resident[0][i] + s.resident[1][i]) : s.resident[0][i]));
        sum[k] += top;
    }
}

}  // namespace

// Does all its reading and resampling before it returns, so the caller waits for the resident
// audio of the whole kit. The instrument keeps both the kit and the wrapped reader for later
// streaming.
fmt::Result<std::unique_ptr<Instrument>> buildInstrument(std::shared_ptr<const KitSource> source,
                                                         std::shared_ptr<stream::TailReader> reader,
                                                         const InstrumentBuildOptions& options)
{
    if (!source || !source->model || !reader)
        return makeError(ErrorCode::ModelInvalid, "instrument build needs a kit and a reader");
    if (options.playbackRate < 1)
        return makeError(ErrorCode::ModelInvalid, "instrument build needs a playback rate of at least 1 Hz");
    const fmt::Zem6Model& model = *source->model;
    const auto& mtad = model.mtad;
    // A sample plays from its playback start to its playback end: every read of the
    // instrument goes through those regions.
    reader = stream::SampleRegionReader::over(std::move(reader), model);
    // The reader beneath the regions is needed as well, because the table's frame counts describe
    // the stored audio and not the trimmed playback region.
    stream::TailReader& stored = stream::SampleRegionReader::baseOf(*reader);
    const std::size_t n = model.samples.size();
    if (n == 0)
        return makeError(ErrorCode::NoSamples, "kit has no samples");
    // Checked before any rate is looked up, as sampleRates is indexed by sample number from here
    // on.
    if (source->sampleRates.size() != n)
        return makeError(ErrorCode::ModelInvalid, "kit sample rates do not match its sample table");

    // Dynamic groups: numbered exactly 1..N, each with its group_impulse.
    const std::size_t groups = mtad.dynamics.size();
    std::vector<double> impulses(groups, 0.0);
    std::vector<const fmt::DynamicsEntry*> groupByBand(groups, nullptr);
    for (const auto& d : mtad.dynamics) {
        // With as many slots as entries, refusing out-of-range and repeated numbers is enough to
        // prove that every slot gets filled. Groups numbered 1, 3, 3 fail at the second 3.
        if (d.band < 1 || d.band > groups || groupByBand[d.band - 1] != nullptr)
            return makeError(ErrorCode::ModelInvalid, "dynamic groups must be numbered 1 to " +
                                                          std::to_string(groups) + " once each (found " +
                                                          std::to_string(d.band) + ")");
        groupByBand[d.band - 1] = &d;
        if (!groupImpulse(d, impulses[d.band - 1]))
            return makeError(ErrorCode::ModelInvalid, "dynamic group " + std::to_string(d.band) +
                                                          " has no group_impulse");
    }
    // emplace keeps the first entry when an id occurs twice.
    std::unordered_map<std::uint64_t, const fmt::LayerEntry*> layers;
    for (const auto& l : mtad.layers)
        layers.emplace(l.id, &l);

    auto inst = std::make_unique<Instrument>();
    inst->name = source->path;
    inst->kitSource = source;
    inst->fromZem6 = 1;
    // The filter length is fixed here once, so the resident resampling below and the tail source
    // work with the same number of taps.
    inst->taps = std::max(2, options.taps);
    inst->playbackRate = options.playbackRate;
    inst->dataRate = options.playbackRate;
    // A recognised drum type word in the metadata wins over the guess from the path.
    const int fromWord = drumClassOfWord(mtad.drum_type.value_or(""));
    inst->drumClass = static_cast<std::uint8_t>(fromWord >= 0 ? fromWord : fmt::guessKitDrumClass(source->path));
    inst->sampleCount = static_cast<std::int32_t>(n);
    inst->samples.resize(n);
    inst->readers[0] = reader;

    // The tail source streams at the first sample's rate; samples at another rate
    // stay wholly resident.
    auto& tail = inst->tailSource;
    // A plain pointer to the reader that readers[0] was just given, so the two have to be replaced
    // together.
    tail.reader = reader.get();
    tail.sourceRate = source->sampleRates[0];
    tail.outputRate = static_cast<std::uint32_t>(options.playbackRate);
    tail.sourceId = inst->serial;
    tail.taps = inst->taps;
    {
        // Reduces the rate ratio to lowest terms: 44100 to 48000 Hz has the divisor 300, so 147
        // input frames make 160 output frames.
        const auto g = std::gcd(static_cast<std::uint64_t>(tail.sourceRate), static_cast<std::uint64_t>(tail.outputRate));
        tail.inFactor = g ? tail.sourceRate / g : 1;
        tail.outFactor = g ? tail.outputRate / g : 1;
    }
    // Both tables run parallel to inst->samples, so one index serves all three, including samples
    // that turn out unusable.
    tail.samples.resize(n);
    tail.heads.resize(n);

    // Maps uids to 0-based positions for the room links further down; the first sample with a
    // given uid keeps it.
    std::unordered_map<std::uint64_t, std::size_t> indexOfUid;
    for (std::size_t i = 0; i < n; ++i)
        indexOfUid.emplace(model.samples[i].uid, i);

    bool allResident = true;
    int roomChannels = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& row = model.samples[i];
        auto& s = inst->samples[i];
        s.uid = row.uid;
        // A sample without a band belongs to group 1.
        const std::uint64_t band = row.band.value_or(1);
        if (groups > 0 && (band < 1 || band > groups))
            return makeError(ErrorCode::ModelInvalid, "sample uid " + std::to_string(row.uid) +
                                                          " names dynamic group " + std::to_string(band) +
                                                          " that the kit does not define");
        s.band = static_cast<std::int32_t>(band);
        const std::uint64_t art = row.articulation.value_or(1);
        // An articulation outside the columns becomes 0, which keeps the sample out of the
        // selection cells without failing the build.
        s.articulation = art >= 1 && art <= kArticulationColumns ? static_cast<std::uint8_t>(art) : 0;
        const auto layer = layers.find(row.layer.value_or(0));
        // A missing or unknown layer, or one without a room channel, makes the sample a direct one
        // (room 0).
        const std::uint64_t room = layer != layers.end() ? layer->second->room_channel.value_or(0) : 0;
        // The limits 99 and 255 only keep the value within the field types. A room above
        // kMaxRoomChannels marks the sample unusable below.
        s.roomChannel = static_cast<std::int32_t>(std::min<std::uint64_t>(room, 99));
        s.info.tag = s.band;
        s.info.layer = static_cast<std::uint8_t>(std::min<std::uint64_t>(room, 255));
        if (room >= 1 && room <= kMaxRoomChannels)
            roomChannels = std::max(roomChannels, static_cast<int>(room));

        const std::uint32_t rate = source->sampleRates[i];
        const std::uint64_t frames = reader->frames(static_cast<std::uint32_t>(i));
        const std::uint32_t channels = reader->channels(static_cast<std::uint32_t>(i));
        const std::uint64_t storedFrames = stored.frames(static_cast<std::uint32_t>(i));
        // Compared with the stored length, since the region's length may be shorter. A row without
        // a frame count skips the check.
        if (row.frames && *row.frames != storedFrames)
            return makeError(ErrorCode::ModelInvalid, "sample uid " + std::to_string(row.uid) + ": SMPL frames " +
                                                          std::to_string(*row.frames) + " but the reader has " +
                                                          std::to_string(storedFrames));
        // The head payload's frames, counted from the region's start.
        const std::uint64_t regionStart = stream::SampleRegionReader::startOf(*reader, static_cast<std::uint32_t>(i));
        // With a head of 5000 stored frames and a region starting at 1200, 3800 are left. A head
        // that ends at or before the start counts as 0, so the sample is loaded whole.
        const std::uint64_t headFrames =
            row.head_frames && *row.head_frames > regionStart ? *row.head_frames - regionStart : 0;
        // These checks come before the divisions below, which rely on a rate of at least 1, and
        // before readFrames(), which has room for two channels.
        if (rate < 1 || channels < 1 || channels > 2 || frames == 0 || room > kMaxRoomChannels) {
            // Nothing to play: kept in the table, never selected.
            s.unusable = 1;
            s.channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(channels, 2));
            // An output length of 0 is recorded, and the skip leaves allResident alone, so an
            // unusable sample does not make the instrument incomplete.
            tail.samples[i] = {frames, 0, 0, frames, s.channels};
            continue;
        }
        s.channels = static_cast<std::uint16_t>(channels);
        const auto g = std::gcd(static_cast<std::uint64_t>(rate), static_cast<std::uint64_t>(options.playbackRate));
        const std::uint64_t m = rate / g, l = static_cast<std::uint64_t>(options.playbackRate) / g;
        // Rounds up so that the end of the sound is not cut: 1000 frames from 44100 to 48000 Hz
        // are 1000 * 160 / 147 = 1088.4, giving 1089.
        const std::uint64_t outputLength = (frames * l + m - 1) / m;

        // A streamed sample's head ends on a multiple of inFactor, so its last
        // resident output and the tail's first output meet exactly.
        const bool split = row.audt_uid && headFrames > 0 && headFrames < frames;
        // Whole loading applies when there is no tail to split off, when the shared tail source
        // runs at another rate, or when the sample is short enough. A limit of 2 seconds at 44100
        // Hz keeps up to 88200 frames whole.
        bool whole = !split || rate != tail.sourceRate ||
                     static_cast<double>(frames) <= options.wholeResidentSeconds * rate;
        std::uint64_t head = frames;
        if (!whole) {
            // Rounding down to a multiple of m makes head * l / m exact: 1000 head frames become 6
            // * 147 = 882, which give 960 outputs. A head shorter than m rounds to 0 and leaves
            // nothing to split, so the sample is loaded whole.
            head = headFrames / m * m;
            if (head == 0) {
                whole = true;
                head = frames;
            }
        }
        const std::uint64_t headOut = whole ? outputLength : head * l / m;
        // A split sample reads up to taps frames past its head, so the filter has real audio
        // beyond the cut and not an abrupt end.
        const std::uint64_t readCount = whole ? frames : std::min<std::uint64_t>(frames, head + inst->taps);
        auto audio = readFrames(*reader, static_cast<std::uint32_t>(i), readCount, channels, row.uid);
        if (!audio)
            return std::move(audio).error();
        for (std::uint32_t c = 0; c < channels; ++c) {
            auto& out = s.resident[c];
            core::resampleSamples(out, (*audio)[c].data(), (*audio)[c].size(), static_cast<std::int32_t>(rate),
                                  options.playbackRate, inst->taps);
            // Drops the output that came from the extra frames, so the resident part ends exactly
            // at headOut.
            out.resize(static_cast<std::size_t>(headOut));
            if (!whole) {
                (*audio)[c].resize(static_cast<std::size_t>(head));
                // The head is also kept at the source rate, trimmed back to the split point. It is
                // moved, so the vector in audio must not be used afterwards.
                tail.heads[i][c] = std::move((*audio)[c]);
            }
        }
        // frames is the full length at the playback rate, residentFrames the part in memory; they
        // are equal for a whole sample.
        s.frames = outputLength;
        s.residentFrames = headOut;
        tail.samples[i] = {frames, outputLength, headOut, head, s.channels};
        allResident = allResident && whole;
    }
    // Complete means that no usable sample needs streaming.
    inst->complete = allResident ? 1 : 0;
    inst->completeData = inst->complete;

    // Selection: direct samples by dynamic band and articulation column.
    auto& sel = inst->selection;
    // A kit without groups still gets one band, at level 1.
    sel.bandCount = static_cast<std::int32_t>(std::max<std::size_t>(groups, 1));
    sel.bandLevels.assign(static_cast<std::size_t>(sel.bandCount), 1.0f);
    for (std::size_t b = 0; b < groups; ++b)
        sel.bandLevels[b] = static_cast<float>(std::clamp(impulses[b], 0.0, 1.0));
    // One list per band and articulation, stored band by band: band b and column c, both from 1,
    // sit at (b - 1) * kArticulationColumns + (c - 1). The loops below use the same formula.
    std::vector<std::vector<std::int32_t>> cells(static_cast<std::size_t>(sel.bandCount) * kArticulationColumns);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& s = inst->samples[i];
        // Room samples are reached through the slot table of their direct sample, so they never
        // become choices themselves.
        if (s.unusable || s.roomChannel != 0 || s.articulation == 0)
            continue;
        // Sample numbers are 1-based (0: none), as the sample choice and the voices read them.
        cells[static_cast<std::size_t>((s.band - 1) * kArticulationColumns + (s.articulation - 1))].push_back(
            static_cast<std::int32_t>(i + 1));
    }
    // Flattens the cells into one id list with start offsets. Cells of 2, 0 and 1 samples give the
    // offsets 0, 2, 2, and the final push adds 3, so each cell ends where the next begins.
    for (const auto& cell : cells) {
        sel.index.push_back(static_cast<std::int32_t>(sel.sampleIds.size()));
        sel.sampleIds.insert(sel.sampleIds.end(), cell.begin(), cell.end());
        if (cell.size() > 1)
            sel.alternates = 1;
    }
    sel.index.push_back(static_cast<std::int32_t>(sel.sampleIds.size()));
    sel.valid = sel.sampleIds.empty() ? 0 : 1;
    for (const auto& d : mtad.dynamics)
        if (d.range_lo || d.range_hi)
            sel.hasZones = 1;
    for (int c = 1; c <= kArticulationColumns; ++c) {
        // The zones of column c run from zoneStart[c - 1] up to zoneStart[c]; the entry written
        // after the loop closes the last column.
        sel.zoneStart[static_cast<std::size_t>(c - 1)] = static_cast<std::int32_t>(sel.zones.size());
        const auto first = sel.zones.size();
        for (int b = 1; b <= sel.bandCount; ++b) {
            if (cells[static_cast<std::size_t>((b - 1) * kArticulationColumns + (c - 1))].empty())
                continue;
            const fmt::DynamicsEntry* d = groups > 0 ? groupByBand[static_cast<std::size_t>(b - 1)] : nullptr;
            // Without a stated lower bound the bands divide 0 to 1 evenly: band 3 of 4 starts at
            // 0.5. Empty cells add no zone, so a zone always leads to a sample.
            const double lo = d && d->range_lo ? *d->range_lo : static_cast<double>(b - 1) / sel.bandCount;
            sel.zones.push_back({b, static_cast<float>(lo)});
        }
        // Only this column's part is sorted, and zones with equal levels stay in band order.
        std::stable_sort(sel.zones.begin() + static_cast<std::ptrdiff_t>(first), sel.zones.end(),
                         [](const auto& a, const auto& b) { return a.level < b.level; });
    }
    sel.zoneStart[kArticulationColumns] = static_cast<std::int32_t>(sel.zones.size());

    // Articulation names and the pedal articulations, which the selection excludes.
    for (const auto& a : mtad.articulations) {
        // Checked before the id is used as an array index and a shift count; other ids are
        // ignored.
        if (a.id < 1 || a.id > kArticulationColumns)
            continue;
        inst->articulationNames[a.id - 1] = a.name.value_or("");
        // Articulation 3 sets bit 2, the same numbering that the excludedColumns test uses below.
        if (isPedalName(a.name.value_or("")))
            inst->pedalMask = static_cast<std::uint16_t>(inst->pedalMask | (1u << (a.id - 1)));
    }
    sel.excludedColumns = inst->pedalMask;
    // Every band's opening over its samples of every column it plays
    // (its articulations sound at one level), pedal strokes left out.
    sel.attackStep = std::max(1, options.playbackRate / 2000);
    sel.bandAttack.assign(static_cast<std::size_t>(sel.bandCount * SelectionTable::kAttackSteps), 0.0f);
    for (std::int32_t b = 0; b < sel.bandCount; ++b) {
        float* sum = sel.bandAttack.data() + static_cast<std::size_t>(b * SelectionTable::kAttackSteps);
        std::int32_t count = 0;
        // Goes through the cells and not all samples, so unusable and room samples are already
        // left out.
        for (std::int32_t c = 0; c < kArticulationColumns; ++c)
            if ((sel.excludedColumns >> c & 1u) == 0)
                for (const std::int32_t id : cells[static_cast<std::size_t>(b * kArticulationColumns + c)]) {
                    addAttack(inst->samples[static_cast<std::size_t>(id - 1)], sel.attackStep, sum);
                    ++count;
                }
        // Turns the sum into a mean. One sample needs no division, and a band without any stays at
        // zero.
        for (std::int32_t k = 0; count > 1 && k < SelectionTable::kAttackSteps; ++k)
            sum[k] /= static_cast<float>(count);
    }

    // Room channels, linked samples and gains (direct 1 and rooms 0 when unset).
    inst->roomChannelCount = roomChannels;
    inst->roomChannelNames.assign(static_cast<std::size_t>(roomChannels), {});
    for (int r = 1; r <= roomChannels; ++r) {
        // Room 2 is called "Room B" unless a layer names it; the first named layer for the channel
        // wins.
        std::string name = std::string("Room ") + static_cast<char>('A' + r - 1);
        for (const auto& l : mtad.layers)
            if (l.room_channel.value_or(0) == static_cast<std::uint64_t>(r) && l.name) {
                name = *l.name;
                break;
            }
        inst->roomChannelNames[static_cast<std::size_t>(r - 1)] = name;
    }
    inst->kitMainGain = 1.0f;
    inst->kitSlotGains.fill(0.0f);
    // For levels the last layer that states one for a channel wins, unlike the names above. Layers
    // without a room channel set the direct gain.
    for (const auto& l : mtad.layers) {
        const std::uint64_t r = l.room_channel.value_or(0);
        if (r == 0 && l.level)
            inst->kitMainGain = static_cast<float>(*l.level);
        else if (r >= 1 && r <= kMaxRoomChannels && l.level)
            inst->kitSlotGains[r - 1] = static_cast<float>(*l.level);
    }
    // Entry 0 is the direct gain and entry r that of room r, hence the count of one more than the
    // rooms.
    inst->layerGains.fill(0.0f);
    inst->layerGains[0] = inst->kitMainGain;
    for (int r = 1; r <= roomChannels; ++r)
        inst->layerGains[static_cast<std::size_t>(r)] = inst->kitSlotGains[static_cast<std::size_t>(r - 1)];
    inst->layerGainCount = 1 + roomChannels;

    auto& slots = inst->slots;
    // One row per sample and one column per room: with 3 rooms, sample index 2 and room 2 use cell
    // 2 * 3 + 1 = 7.
    slots.rows = static_cast<std::int32_t>(n);
    slots.columns = roomChannels;
    slots.cells.assign(n * static_cast<std::size_t>(roomChannels), 0);
    for (std::size_t i = 0; i < n && roomChannels > 0; ++i) {
        const auto partners = roomPartners(model.samples[i]);
        for (int r = 1; r <= roomChannels; ++r) {
            const auto it = indexOfUid.find(partners[static_cast<std::size_t>(r - 1)]);
            // A uid of 0 means no partner and one that is not in the table is skipped, so the cell
            // stays 0 in both cases.
            if (partners[static_cast<std::size_t>(r - 1)] != 0 && it != indexOfUid.end())
                slots.cells[i * static_cast<std::size_t>(roomChannels) + static_cast<std::size_t>(r - 1)] =
                    static_cast<std::int32_t>(it->second + 1);
        }
    }
    for (std::size_t i = 0; i < n && roomChannels > 0; ++i) {
        // A room sample that names its direct partner links it too, when the
        // direct sample lists no partner of its own for that channel.
        const auto& row = model.samples[i];
        const int r = inst->samples[i].roomChannel;
        if (!row.partner_uid || r < 1 || r > roomChannels)
            continue;
        const auto it = indexOfUid.find(*row.partner_uid);
        if (it == indexOfUid.end())
            continue;
        auto& cell = slots.cells[it->second * static_cast<std::size_t>(roomChannels) + static_cast<std::size_t>(r - 1)];
        // This pass has to follow the one above, because it fills only empty cells. If several
        // room samples name the same partner and channel, the first is kept.
        if (cell == 0)
            cell = static_cast<std::int32_t>(i + 1);
    }
    // Built after both linking passes, so links from either side are flagged.
    inst->roomChannelFlags.assign(slots.cells.size(), 0);
    for (std::size_t k = 0; k < slots.cells.size(); ++k)
        inst->roomChannelFlags[k] = slots.cells[k] != 0 ? 1 : 0;

    // Levels and the overview from the kit's peak rows.
    const std::size_t points = model.peak.points_per_sample;
    // Each sample has points pairs of signed bytes. If the data is too short for all samples, both
    // the levels and the overview are left out.
    if (points > 0 && model.peak.data.size() >= n * points * 2) {
        inst->peakReference.resize(n);
        float loudest = -1.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const auto* row = reinterpret_cast<const std::int8_t*>(model.peak.data.data() + i * points * 2);
            int peak = 0;
            for (std::size_t k = 0; k < points * 2; ++k)
                peak = std::max(peak, std::abs(static_cast<int>(row[k])));
            // A largest magnitude of 64 gives 64 / 127, about 0.504.
            inst->peakReference[i] = static_cast<float>(peak) / 127.0f;
            // Starting from -1 lets even a silent usable sample be chosen, and the strict
            // comparison keeps the first of equally loud ones.
            if (inst->peakReference[i] > loudest && !inst->samples[i].unusable) {
                loudest = inst->peakReference[i];
                inst->overviewSample = static_cast<std::int32_t>(i);
            }
        }
        if (inst->overviewSample >= 0) {
            const auto* row = reinterpret_cast<const std::int8_t*>(
                model.peak.data.data() + static_cast<std::size_t>(inst->overviewSample) * points * 2);
            inst->overview.resize(points * 2);
            for (std::size_t k = 0; k < points * 2; ++k)
                inst->overview[k] = static_cast<float>(row[k]) / 127.0f;
        }
    }
    // Usable means that at least one direct sample landed in a selection cell. A kit without one
    // still builds successfully, so callers have to look at this flag as well as the result.
    inst->usable = sel.valid;
    return inst;
}

}  // namespace kv6
