/*
 * Turns dropped audio files into one kit file on disk, and repeats that work when a dropped kit
 * has to be rebuilt. buildDropZem reads the files, brings them to a common rate and passes them to
 * the kit writer with a name and drum class taken from the files that could be read.
 * selfHealDropZem runs that build on the pool, returns to the message thread and loads the written
 * file through the road. The lane's loadGeneration ties these steps together: it is claimed before
 * the job is posted and compared after each asynchronous hop, so a newer load wins. The instance
 * id names the folder that a repaired kit is written to.
 */
#include "state/kitload/DropKit.h"

#include <sodium.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "audio/sources/AudioFiles.h"
#include "audio/sources/SincResampler.h"
#include "format/Result.h"
#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/KitsFromSamples.h"
#include "runtime/AppDataFolder.h"
#include "runtime/Paths.h"
#include "state/StateModel.h"
#include "state/kitload/ZemLoads.h"

namespace kv6::core {

namespace {

constexpr std::uint64_t kLcgMul = 25214903917ull;
constexpr std::uint64_t kLcgAdd = 11ull;

std::string lastComponent(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string hexMillisNow()
{
    // Milliseconds since the epoch, in hex without padding: 1 s and 500000 us make 1500, which
    // gives "5dc".
    timeval tv {};
    ::gettimeofday(&tv, nullptr);
    const std::uint64_t ms = static_cast<std::uint64_t>(tv.tv_sec) * 1000u + static_cast<std::uint64_t>(tv.tv_usec) / 1000u;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(ms));
    return buf;
}

}  // namespace

std::string instanceIdFromSeed(std::uint64_t seed)
{
    // The 64-bit products may wrap and need no mask to 48 bits, because only bits 16..47 are read
    // and higher bits never influence lower ones. Seed 0 gives s1 = 11 and s2 = 277363943098, so
    // the id is "000000000040942d".
    const std::uint64_t s1 = seed * kLcgMul + kLcgAdd;
    const std::uint64_t s2 = s1 * kLcgMul + kLcgAdd;
    const std::uint64_t value = (((s1 >> 16) & 0xffffffffull) << 32) | ((s2 >> 16) & 0xffffffffull);
    // Sixteen digits and the terminator. The zero padding fixes the length at 16, the form
    // unsavedSnapshotOwner looks for at the start of a name.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
    return std::string(buf, 16);
}

std::string makeInstanceId()
{
    // libsodium must be initialised before its other functions are used; the function-local static
    // does this once, even when several threads arrive together.
    [[maybe_unused]] static const int sodiumReady = sodium_init();
    std::uint64_t seed = 0;
    randombytes_buf(&seed, sizeof seed);
    return instanceIdFromSeed(seed);
}

const std::string& InstanceId::get()
{
    // The id is made on first use, so after clear() the next call yields a new id and with it a
    // different unsaved folder.
    if (text.empty())
        text = makeInstanceId();
    return text;
}

juce::File unsavedKitFolder(const std::string& id)
{
    const juce::File folder = appDataFolder().getChildFile("Unsaved").getChildFile(juce::String::fromUTF8(id.c_str()));
    if (!folder.isDirectory())
        (void)folder.createDirectory();
    return folder;
}

std::int32_t resampleTaps(std::int32_t rate, std::int32_t target) noexcept
{
    // Raising the rate, or keeping it, needs no lower cutoff, so the base length of 64 is enough.
    if (target <= 0 || target >= rate)
        return 64;
    const std::int64_t num = static_cast<std::int64_t>(rate) * 64;
    // Lowering the rate needs a filter longer by the rate ratio. The division rounds up and an odd
    // count is raised by one: 192000 to 44100 gives 279, then 280. The clamp to 512 takes effect
    // once the source rate is more than eight times the target.
    std::int64_t taps = (num + target - 1) / target;
    if (taps % 2 != 0)
        ++taps;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(taps, 64, 512));
}

void resampleDecoded(lib::WavData& recording, std::int32_t target)
{
    const auto rate = static_cast<std::int32_t>(recording.sampleRate);
    if (target == rate || target <= 0 || rate <= 0 || recording.bitsPerSample != 32 || recording.frames == 0
        || recording.channels == 0)
        return;
    const std::size_t channels = recording.channels;
    const std::size_t frames = static_cast<std::size_t>(recording.frames);
    // The header's frame and channel counts are checked against the bytes really held, since the
    // copy loop below reads by those counts.
    if (recording.bytes.size() < frames * channels * sizeof(float))
        return;
    const std::int32_t taps = resampleTaps(rate, target);
    std::vector<std::vector<float>> outs(channels);
    std::vector<float> one(frames);
    for (std::size_t ch = 0; ch < channels; ++ch) {
        // Samples are interleaved, so channel ch of frame f sits at index f * channels + ch.
        // memcpy is used because the data is a byte buffer, not an array of floats.
        for (std::size_t f = 0; f < frames; ++f)
            std::memcpy(&one[f], recording.bytes.data() + (f * channels + ch) * sizeof(float), sizeof(float));
        resampleSamples(outs[ch], one.data(), frames, rate, target, taps);
    }
    // The first channel sets the new length; a shorter channel is filled with silence below. An
    // empty result leaves the recording untouched at its old rate.
    const std::size_t newFrames = outs[0].size();
    if (newFrames == 0)
        return;
    std::vector<std::uint8_t> bytes(newFrames * channels * sizeof(float));
    for (std::size_t f = 0; f < newFrames; ++f)
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const float v = f < outs[ch].size() ? outs[ch][f] : 0.0f;
            std::memcpy(bytes.data() + (f * channels + ch) * sizeof(float), &v, sizeof(float));
        }
    recording.bytes = std::move(bytes);
    recording.frames = newFrames;
    recording.sampleRate = static_cast<std::uint32_t>(target);
}

DropZemBuild buildDropZem(const std::vector<std::string>& sources, const juce::File& folder, bool autoTrim,
                          std::int32_t trimStartDb, std::int32_t trimEndDb)
{
    DropZemBuild out;
    std::vector<lib::NamedRecording> recordings;
    std::int32_t highest = 0;
    for (const std::string& path : sources) {
        fmt::Result<lib::WavData> read = readAudioFile(path);
        // One bad file does not stop the drop: it is counted and skipped. Later steps use
        // out.sources, which stays in step with recordings, so skipped files affect neither the
        // name nor the drum class.
        if (!read.ok() || read.value().sampleRate == 0 || read.value().frames == 0) {
            ++out.unreadable;
            continue;
        }
        highest = std::max(highest, static_cast<std::int32_t>(read.value().sampleRate));
        recordings.push_back(lib::NamedRecording{std::move(read.value()), pathStem(path)});
        out.sources.push_back(path);
    }
    if (recordings.empty()) {
        out.message = "no readable audio in the drop";
        out.status = 2;
        return out;
    }
    // The highest rate is the target so that no file loses bandwidth: 44100 and 48000 together
    // become 48000.
    for (lib::NamedRecording& r : recordings)
        resampleDecoded(r.wav, highest);

    lib::ImportOptions options;
    options.kitName = dropKitName(out.sources);
    // The name is made legal for the file system only here; the kit keeps its readable name. The
    // time suffix gives a later build of the same files its own file, in the stem-dash-suffix form
    // isUnsavedCopyName recognises.
    options.fileStem = juce::File::createLegalFileName(juce::String::fromUTF8(options.kitName.c_str())).toStdString()
                       + "-" + hexMillisNow();
    options.drumClass = static_cast<std::uint8_t>(dropDrumClass(out.sources));
    options.dynamicGroups = 4;
    options.compressed = 1;
    options.autoTrim = autoTrim ? 1 : 0;
    options.trimStartDb = trimStartDb;
    options.trimEndDb = trimEndDb;

    if (!folder.isDirectory())
        (void)folder.createDirectory();
    const lib::WriteZemResult written = lib::writeZemFromSamples(recordings, folder.getFullPathName().toStdString(), options);
    if (written.ok) {
        out.builtPath = written.path;
    } else {
        out.message = written.error;
        out.status = written.code == static_cast<std::int32_t>(fmt::ErrorCode::WriteIo) ? 4 : 5;
    }
    return out;
}

void selfHealDropZem(state::KitLoadRoad& road, const DropRepairHooks& hooks, const std::string& id, int lane,
                     std::vector<std::string> sources)
{
    if (sources.empty() || static_cast<unsigned>(lane) > 5u || !hooks.post)
        return;
    // The hooks are captured by copy, because this helper is carried into callbacks that run after
    // the caller's reference may have ended.
    const auto log = [hooks](std::uint16_t code, std::vector<std::int64_t> values, const std::string& text) {
        if (hooks.log)
            hooks.log(code, values, text);
    };
    log(0x0220, {lane, static_cast<std::int64_t>(sources.size())}, {});
    // fetch_add returns the old value, so g is the generation this repair has claimed. Claiming it
    // before the post means that a load started while the job waits in the pool already outdates
    // the repair.
    const std::uint32_t g = road.loadState(lane).loadGeneration.fetch_add(1) + 1;
    juce::WeakReference<state::KitLoadRoad> weak(&road);
    const bool trim = hooks.autoTrim;
    const std::int32_t startDb = hooks.trimStartDb, endDb = hooks.trimEndDb;
    hooks.post([weak, hooks, log, lane, g, id, trim, startDb, endDb, sources = std::move(sources)] {
        auto build = std::make_shared<DropZemBuild>(buildDropZem(sources, unsavedKitFolder(id), trim, startDb, endDb));
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        (void)juce::MessageManager::callAsync([weak, hooks, log, lane, g, build] {
            state::KitLoadRoad* live = weak.get();
            // Any other load of the lane since the claim has moved the generation on. The built
            // file then stays on disk but is not loaded.
            if (live == nullptr || live->loadState(lane).loadGeneration.load() != g)
                return;
            // With no file written the lane keeps what it has; the log gets the unreadable and
            // readable counts.
            if (build->builtPath.empty()) {
                log(0x0221, {lane, build->unreadable, static_cast<std::int64_t>(build->sources.size())}, {});
                return;
            }
            // The kit decodes on the pool like any load; the load takes the next
            // generation, so the bookkeeping below checks that one.
            const std::uint32_t mine = g + 1;
            live->loadZemAsync(lane, build->builtPath, state::ZemLoadOrigin::System,
                               [weak, hooks, log, lane, mine, build](state::ZemLoadOutcome outcome) {
                                   state::KitLoadRoad* r = weak.get();
                                   // If the lane stood at 7, the repair claimed 8 and its load
                                   // runs as 9; any other value means that someone else has loaded
                                   // the lane since.
                                   if (r == nullptr || r->loadState(lane).loadGeneration.load() != mine)
                                       return;
                                   if (!outcome.ok()) {
                                       log(0x0222, {lane, (r->loadStatusWord >> 16) & 0xffff, r->loadStatusWord & 0xffff}, {});
                                       return;
                                   }
                                   // The unsaved state is touched only after a successful load,
                                   // and it records the files that were read, not the full list
                                   // asked for.
                                   if (hooks.unsaved) {
                                       state::UnsavedEdit& u = hooks.unsaved();
                                       u.present = 1;
                                       u.dropSources[static_cast<std::size_t>(lane)] = build->sources;
                                       if (hooks.unsavedChanged)
                                           hooks.unsavedChanged();
                                   }
                                   log(0x0223, {lane}, lastComponent(build->builtPath));
                               });
        });
    });
}

}  // namespace kv6::core
