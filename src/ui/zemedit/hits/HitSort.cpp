/*
 * Measures how hard each drum sample is struck and moves samples to the bands proposed for them.
 * runHitAnalysis walks the items of a shared work object, takes audio from memory or from the kit
 * file, and has measureAttackStrength turn it into a level in dB. Threads meet only in that
 * object's atomics: cancel is read, finished and done are published. applyHitStrength then stores
 * a result in the model and bumps its revision, and applyAutoSort turns the model's predictions
 * into one move command. File stamps taken around each read keep audio from a changed kit out of
 * the results.
 */
#include "ui/zemedit/hits/HitSort.h"

#include "audio/preview/SourceSampleAudio.h"
#include "format/Reader.h"
#include "platform/Threads.h"
#include "ui/zemedit/commands/ZemCommands.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace kv6::ui::zemedit::logic {

namespace {

constexpr std::uint64_t kSourceBudget = 268435456;  // 256 MiB of source audio per sample

// A null pointer and an empty function both mean "not cancellable"; calling an empty std::function
// would throw.
bool cancelled(const std::function<bool()>* cancel) { return cancel != nullptr && *cancel && (*cancel)(); }

// Never below 1, because the results serve as window lengths and divisors. At 44100 Hz, 1 ms is
// 44.1 and gives 44 frames; 25 ms is 1102.5 and gives 1103.
std::int64_t roundedFrames(double ms, double rate)
{
    return std::max<std::int64_t>(1, std::llround(ms * rate / 1000.0));
}

}  // namespace

// Gathers what a strength depends on: the audio's identity and format plus the trim range. A
// change in one of these yields a different key.
HitStrengthKey strengthKeyOf(const Sample& s)
{
    HitStrengthKey k;
    k.uid = s.uid;
    k.editedAudioIndex = s.editedAudioIndex;
    k.trimStart = s.playStart;
    k.trimEnd = s.playEnd;
    k.frameCount = s.frames;
    k.sampleRate = static_cast<std::int32_t>(s.rate);
    k.channelCount = static_cast<std::int32_t>(s.channels);
    if (s.hasContentHash)
        k.contentHash = s.contentHash;
    return k;
}

// An empty path or a failing stat returns the default stamp, so callers must test exists before
// they compare sizes or times.
FileStamp stampOf(const std::string& path)
{
    FileStamp f;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return f;
    f.exists = true;
    f.isDirectory = S_ISDIR(st.st_mode);
    f.size = static_cast<std::int64_t>(st.st_size);
    f.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // Whole seconds and the remainder become one number, so a single comparison also catches
    // rewrites within the same second: 5 s and 20 ns give 5000000020.
    f.mtimeNs = f.mtimeSec * 1000000000LL + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return f;
}

// Works on interleaved samples in three passes: loudest millisecond, onset, then the best 10, 25
// and 50 ms windows after the onset. Cancelling sets failed, while unusable or silent input ends
// with measured set and valid not set, so the two outcomes stay distinguishable.
void measureAttackStrength(HitStrength& out, const float* x, std::uint64_t count, std::uint32_t channels,
                           std::uint64_t trimStart, std::uint64_t trimEnd, double rate,
                           const std::function<bool()>* cancel)
{
    out = HitStrength{};
    if (cancelled(cancel)) {
        out.failed = true;
        return;
    }
    // Set before the input checks, so each early return below counts as a finished measurement
    // without a strength.
    out.measured = true;
    if (channels == 0 || count == 0 || count % channels != 0 || !std::isfinite(rate) || rate < 1000.0 ||
        rate > 768000.0 || x == nullptr)
        return;
    const std::uint64_t frames = count / channels;
    // A trimEnd of 0 means up to the last frame; other values are exclusive ends and may not
    // exceed the frame count.
    const std::uint64_t end = trimEnd == 0 ? frames : trimEnd;
    if (!(trimStart < end && end <= frames))
        return;
    const auto stop = [&] {
        out.failed = true;
        out.measured = false;
    };
    // Mean square over the channels of one frame, which keeps mono and stereo levels comparable.
    const auto energy = [&](std::uint64_t f) {
        double sum = 0.0;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const double v = x[f * channels + c];
            sum += v * v;
        }
        return sum / channels;
    };
    // The loudest millisecond.
    const std::int64_t ms = roundedFrames(1.0, rate);
    double running = 0.0, loudest = 0.0;
    for (std::uint64_t f = trimStart; f < end; ++f) {
        if ((f - trimStart) % 2048 == 0 && cancelled(cancel))
            return stop();
        const double e = energy(f);
        if (!std::isfinite(e))
            return;
        running += e;
        // Once the window is full, the frame that leaves it is subtracted, so each step costs two
        // energy calls whatever the window length. At 44 frames, step 44 drops frame 0.
        if (static_cast<std::int64_t>(f - trimStart) >= ms)
            running -= energy(f - static_cast<std::uint64_t>(ms));
        loudest = std::max(loudest, running / static_cast<double>(ms));
    }
    // Mean square of 1e-12 is -120 dB; at or below that the sample counts as silent and gets no
    // onset.
    if (loudest <= 1e-12)
        return;
    // The onset: the first frame 20 dB under the loudest millisecond.
    std::uint64_t onset = trimStart;
    for (std::uint64_t f = trimStart; f < end; ++f) {
        if ((f - trimStart) % 2048 == 0 && cancelled(cancel))
            return stop();
        // Energies are squared amplitudes, so a factor of 0.01 is 20 dB.
        if (energy(f) >= 0.01 * loudest) {
            onset = f;
            break;
        }
    }
    out.onsetFrame = onset;
    const std::int64_t windows[3] = {roundedFrames(10.0, rate), roundedFrames(25.0, rate), roundedFrames(50.0, rate)};
    // The search covers at most 120 ms, 5292 frames at 44100 Hz, and stops at the trim end for
    // shorter hits.
    const auto attack = static_cast<std::uint64_t>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(roundedFrames(120.0, rate), static_cast<std::int64_t>(end - onset))));
    double sums[3] = {0.0, 0.0, 0.0}, best[3] = {0.0, 0.0, 0.0};
    for (std::uint64_t i = 0; i < attack; ++i) {
        if (i % 2048 == 0 && cancelled(cancel))
            return stop();
        const double e = energy(onset + i);
        for (int w = 0; w < 3; ++w) {
            sums[w] += e;
            if (static_cast<std::int64_t>(i) >= windows[w])
                sums[w] -= energy(onset + i - static_cast<std::uint64_t>(windows[w]));
            // Divides by the full window length even while it is still filling, so short hits
            // score lower in long windows. With 100 frames of energy 0.25 and then silence, the
            // 441-frame window gives 0.0567, about -12.5 dB instead of -6.
            best[w] = std::max(best[w], sums[w] / static_cast<double>(windows[w]));
        }
    }
    // Guards the logarithms below against zero, NaN and infinity.
    for (const double b : best)
        if (!(b > 0.0) || !std::isfinite(b))
            return;
    out.peak10Db = 10.0 * std::log10(best[0]);
    out.peak25Db = 10.0 * std::log10(best[1]);
    out.peak50Db = 10.0 * std::log10(best[2]);
    // The 25 ms level counts twice: peaks of -6, -8 and -12 dB for 10, 25 and 50 ms give (-16 - 6
    // - 12) / 4 = -8.5 dB.
    out.strengthDb = (2.0 * out.peak25Db + out.peak10Db + out.peak50Db) / 4.0;
    if (cancelled(cancel)) {
        out.failed = true;
        out.measured = false;
    }
    out.valid = std::isfinite(out.strengthDb);
}

// Thread body; the shared_ptr taken by value keeps the work alive until it returns. A failure on
// one item is stored in that item's error and the loop goes on with the next.
void runHitAnalysis(std::shared_ptr<HitSortWork> work)
{
    platform::setCurrentThreadName("kv6-t27");
    HitSortWork& w = *work;
    const std::function<bool()> cancel = [&w] { return w.cancel.load(std::memory_order_acquire); };
    const auto progress = [&w](std::size_t done, std::size_t) { w.finished.store(done, std::memory_order_release); };
    try {
        std::optional<fmt::Zem6Model> kit;
        std::unordered_map<std::uint64_t, std::int32_t> indexOf;
        std::string sourceError;
        if (!w.kitPath.empty() && lib::startsAsCurrentLayout(w.kitPath)) {
            auto opened = fmt::Zem6File::open(w.kitPath, fmt::Zem6ReaderPolicy{});
            if (opened.ok()) {
                kit = opened->model;
                // Indices are 1-based, which leaves 0 free for "not found". With a duplicate uid,
                // emplace keeps the first entry.
                for (std::size_t i = 0; i < kit->samples.size(); ++i)
                    indexOf.emplace(kit->samples[i].uid, static_cast<std::int32_t>(i + 1));
                opened->close();
            } else {
                sourceError = opened.message();
            }
        }
        for (std::size_t n = 0; n < w.items.size(); ++n) {
            if (cancel())
                break;
            HitSortItem& item = w.items[n];
            // Declared outside the branches because samples may point into it until the
            // measurement is over.
            std::vector<float> read;
            const float* samples = nullptr;
            std::size_t count = 0;
            std::int32_t channels = 0, rate = 0;
            if (item.audio != nullptr) {
                samples = item.audio->audio.data();
                count = item.audio->audio.size();
                channels = item.audio->channels;
                rate = item.audio->rate;
            } else {
                if (kit) {
                    const auto at = indexOf.find(item.uid);
                    item.smplIndex = at == indexOf.end() ? 0 : at->second;
                }
                // Taken before the read, to be compared with the stamp stored in the work and
                // again with one taken after the read.
                const FileStamp before = stampOf(w.kitPath);
                if (!sourceError.empty()) {
                    // The order matters: the index range is checked before it is used, and
                    // presence of the hash is matched before the optional is dereferenced. A hash
                    // on only one side counts as a changed identity too.
                    item.error = sourceError;
                } else if (kit && (item.smplIndex < 1 || static_cast<std::size_t>(item.smplIndex) > kit->samples.size() ||
                                   kit->samples[static_cast<std::size_t>(item.smplIndex - 1)].uid != item.uid ||
                                   kit->samples[static_cast<std::size_t>(item.smplIndex - 1)].plain_hash.has_value() !=
                                       item.hashValid ||
                                   (item.hashValid &&
                                    *kit->samples[static_cast<std::size_t>(item.smplIndex - 1)].plain_hash !=
                                        item.contentHash))) {
                    item.error = "Sample identity changed; reopen the ZEM before sorting";
                } else if (w.kitPath.empty() || item.smplIndex < 1 || !before.exists || before.size != w.kitSize ||
                           before.mtimeNs != w.kitMtimeNs) {
                    item.error = "Sample source changed or is unavailable";
                } else {
                    auto audio = lib::readCompleteSourceAudio(w.kitPath, lib::SourceSampleRef{-1, item.smplIndex},
                                                              kSourceBudget, true);
                    if (!audio.ok()) {
                        item.error = audio.message();
                    } else {
                        // A write during the read could have mixed old and new audio, so the
                        // samples are kept only if size and time held still.
                        const FileStamp after = stampOf(w.kitPath);
                        if (!after.exists || after.size != before.size || after.mtimeNs != before.mtimeNs) {
                            item.error = "Sample source changed during analysis";
                        } else {
                            read = std::move(audio->samples);
                            samples = read.data();
                            count = read.size();
                            channels = audio->channels;
                            rate = audio->sampleRate;
                        }
                    }
                }
            }
            if (cancel())
                break;
            if (item.error.empty()) {
                // Testing channels > 0 first protects the division. The metadata must match
                // because the trim points are frame positions in exactly this audio.
                if (channels > 0 && channels == item.channelCount && rate == item.sampleRate &&
                    count / static_cast<std::size_t>(channels) == item.frameCount)
                    measureAttackStrength(item.strength, samples, count, static_cast<std::uint32_t>(channels),
                                          item.trimStart, item.trimEnd, item.sampleRate, &cancel);
                else
                    item.error = "Sample audio does not match its metadata";
            }
            progress(n + 1, w.items.size());
        }
    } catch (...) {
        w.error = "analysis threw";
    }
    // Stored last and on every path, including cancel and exception. The release order lets a
    // thread that reads done with acquire see all items and the error text.
    w.done.store(true, std::memory_order_release);
}

// An unknown uid or a cancelled measurement leaves the model untouched, so an earlier measure
// survives.
void applyHitStrength(ZemEditViewModel& viewModel, std::uint64_t uid, const HitStrength& strength)
{
    ZemEditModel& m = viewModel.model;
    Sample* s = m.findSample(uid);
    if (s == nullptr || strength.failed)
        return;
    s->measure = strength;
    if (isMeasured(s->measure))
        m.pending.erase(uid);
    else
        m.pending.insert(uid);
    // The proposals are indexed again from the new measure.
    ++m.samplesRevision;
    if (uid != 0)
        m.changedSamples.push_back(uid);
}

// Collects one entry per sample whose prediction says it moved and whose target differs from its
// present band. With oneFamily set, only a single linked group is handled per call.
void applyAutoSort(ZemEditViewModel& viewModel, bool oneFamily)
{
    ZemEditModel& m = viewModel.model;
    std::vector<MoveSamplesCmd::Entry> entries;
    std::optional<std::uint64_t> family;
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        const Sample& s = m.samples[i];
        // If several samples share a uid, only the one findSample returns is considered, so a uid
        // cannot get two entries.
        if (m.findSample(s.uid) != &s)
            continue;
        ++m.cellSteps;
        const auto proposal = m.predictions.find(s.uid);
        if (proposal == m.predictions.end() || !proposal->second.moved)
            continue;
        // The first moved proposal fixes the family. With links 7 to 3 and 9 to 3, samples 7, 9
        // and an unlinked 3 go together, while an unlinked 12 is skipped.
        if (oneFamily) {
            const auto link = m.pairLinks.find(s.uid);
            const std::uint64_t own = link != m.pairLinks.end() ? link->second : s.uid;
            if (!family)
                family = own;
            else if (*family != own)
                continue;
        }
        const std::int64_t group = proposal->second.group;
        if (group < 0 || static_cast<std::size_t>(group) >= m.bandOrder.size())
            continue;
        const std::uint32_t target = m.bandOrder[static_cast<std::size_t>(group)];
        if (target == s.bandId)
            continue;
        MoveSamplesCmd::Entry e;
        e.id = s.uid;
        e.fromBand = s.bandId;
        e.fromStamp = s.serial;
        e.toBand = target;
        // Serials are handed out in sample order, so moved samples keep their relative order by
        // stamp in the new band.
        e.toStamp = m.nextSerial++;
        e.fromLocked = e.toLocked = s.sortLock != 0;
        e.applyLock = false;
        entries.push_back(e);
    }
    if (!entries.empty())
        viewModel.execute(std::make_unique<MoveSamplesCmd>(std::move(entries)));
}

}  // namespace kv6::ui::zemedit::logic
