#pragma once
// Kit mode end to end: six lanes, each with a one-sample kit of its own sound,
// and a kit track mixed from six per-lane tracks of those sounds at known
// frames. The model worker is the fake (tests/support/FakeModelWorker.h): its
// stems are the per-lane tracks, delayed by the model latency the processor
// reports, so what is tested is everything around the worker, never a
// separation. The processor runs in the plug-in's bus layout (main pair plus
// one pair per lane) at 48 kHz.
#include "processor/block/DrumTrackRig.h"
#include "support/FakeModelWorker.h"
#include "support/TestEnv.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv6::kitrig {

constexpr int kLanes = 6;
constexpr int kBlock = 512;
constexpr double kRate = drumrig::kRate;

// Each lane's sound: a decaying burst of its own pitch, after `lead` frames of silence
// (a recorded drum's room before the stick lands).
inline std::vector<float> laneSample(int lane, std::int64_t lead = 0)
{
    static constexpr std::array<double, kLanes> hz{90.0, 230.0, 2500.0, 150.0, 4000.0, 6200.0};
    static constexpr std::array<double, kLanes> decayMs{9.0, 6.0, 4.0, 10.0, 7.0, 8.0};
    std::vector<float> s = drumrig::burst(hz[static_cast<std::size_t>(lane)], decayMs[static_cast<std::size_t>(lane)], 0.8f);
    s.insert(s.begin(), static_cast<std::size_t>(std::max<std::int64_t>(lead, 0)), 0.0f);
    return s;
}

// The lane's kit of its one sample, written into dir. Message thread; allocates.
inline std::string writeLaneKit(const std::string& dir, int lane, std::int64_t lead = 0)
{
    lib::ImportOptions o;
    const std::string stem = "lane" + std::to_string(lane);
    o.kitName = stem;
    o.fileStem = stem;
    o.drumClass = static_cast<std::uint8_t>(lane);
    o.dynamicGroups = 1;
    o.autoTrim = 0;
    const lib::WriteZemResult r = lib::writeZemFromSamples({drumrig::recording(stem, laneSample(lane, lead))}, dir, o);
    EXPECT_TRUE(r.ok) << r.error;
    return r.path;
}

// The lanes' hits: each lane its own frames, at least 300 ms apart within a
// lane, never two lanes within 40 ms, all after the model's warm-up.
inline std::vector<std::int64_t> laneHits(int lane)
{
    std::vector<std::int64_t> hits;
    for (int i = 0; i < 3; ++i)
        hits.push_back(72000 + static_cast<std::int64_t>(i) * 6 * 4800 + static_cast<std::int64_t>(lane) * 4800 + 17 * lane);
    return hits;
}

inline std::vector<float> laneTrack(int lane, std::size_t frames, const std::vector<std::int64_t>& hits)
{
    std::vector<float> track(frames, 0.0f);
    const std::vector<float> s = laneSample(lane);
    for (const std::int64_t h : hits)
        for (std::size_t i = 0; i < s.size() && static_cast<std::size_t>(h) + i < frames; ++i)
            track[static_cast<std::size_t>(h) + i] += s[i];
    return track;
}

// The normalised correlation of the template with the signal at `at`.
inline double correlationAt(const std::vector<float>& signal, const std::vector<float>& t, std::int64_t at)
{
    if (at < 0 || static_cast<std::size_t>(at) + t.size() > signal.size())
        return 0.0;
    double dot = 0.0, es = 0.0, et = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double a = signal[static_cast<std::size_t>(at) + i];
        dot += a * t[i];
        es += a * a;
        et += static_cast<double>(t[i]) * t[i];
    }
    return es > 0.0 && et > 0.0 ? dot / std::sqrt(es * et) : 0.0;
}

// Where near `expected` (within 8 samples) the template fits best, and how well.
struct Fit {
    std::int64_t at = -1;
    double correlation = 0.0;
};
inline Fit bestFitNear(const std::vector<float>& signal, const std::vector<float>& t, std::int64_t expected)
{
    Fit best;
    for (std::int64_t at = expected - 8; at <= expected + 8; ++at)
        if (const double c = correlationAt(signal, t, at); c > best.correlation)
            best = {at, c};
    return best;
}

// The energy of the signal outside the windows [start, start + length).
inline double energyOutside(const std::vector<float>& signal, const std::vector<std::int64_t>& starts, std::size_t length)
{
    double e = 0.0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        bool inside = false;
        for (const std::int64_t s : starts)
            inside = inside || (static_cast<std::int64_t>(i) >= s - 8 && static_cast<std::int64_t>(i) < s + static_cast<std::int64_t>(length) + 8);
        if (!inside)
            e += static_cast<double>(signal[i]) * signal[i];
    }
    return e;
}

// What a run keeps: the main pair's left side, each lane's direct-out left side and
// the note-ons (frame, note number).
struct KitPlayed {
    std::vector<float> main;
    std::array<std::vector<float>, kLanes> direct;
    std::vector<std::array<std::int64_t, 2>> notes;
};

// A host transport that plays from 0, one block after the other.
struct RigPlayHead final : juce::AudioPlayHead {
    std::int64_t position = 0;
    bool playing = true;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setTimeInSamples(position);
        info.setTimeInSeconds(static_cast<double>(position) / kRate);
        info.setBpm(120.0);
        return info;
    }
};

// A Kit-mode processor with the fake worker in its slot and a kit in every lane.
struct KitModeRig {
    RigPlayHead playHead;  // outlives the processor that points at it
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    test::FakeModelWorker* worker = nullptr;  // owned by the processor's preparation
    std::array<std::vector<float>, kLanes> tracks;
    std::vector<float> kit;
    std::int64_t latency = 0;       // what the processor reports
    std::int64_t modelLatency = 0;  // the model's share of it
    std::array<int, kLanes> directChannel{};  // each lane's direct-out pair's first channel

    KitModeRig() = default;
    KitModeRig(const KitModeRig&) = delete;
    KitModeRig& operator=(const KitModeRig&) = delete;
    ~KitModeRig()
    {
        if (worker != nullptr)
            worker->state.store(Rsc6::Idle);  // its thread never ran
    }

    // The host's block size and the silence before the sound of each lane's kit sample
    // (the tracks have none); set before build.
    int block = kBlock;
    std::int64_t kitSampleRoom = 0;

    // A Kit-mode processor in the plug-in's layout, the fake worker installed
    // unless withModel is false, a kit in every lane, each lane's direct out
    // on, the transport playing, and the default hits mixed. Message thread.
    void build(bool withModel, std::size_t frames)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string dir = kv6::test::makeTempDir("kitmode");
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        Kolvaren6AudioProcessor& p = *processor;
        p.stopTimer();  // the test plays the poll's part
        setMode(2.0f);  // Kit
        prepare::Preparation& prep = test::ProcessorAccess::preparation(p);
        if (withModel) {
            auto fake = std::make_unique<test::FakeModelWorker>(kRate, block);
            fake->start();
            worker = fake.get();
            prep.rtWorker = std::move(fake);
        }
        p.prepareToPlay(kRate, block);
        for (int k = 0; k < kLanes; ++k)
            clickkit::loadIntoLane(p, k, writeLaneKit(dir, k, kitSampleRoom));
        for (int k = 0; k < kLanes; ++k) {
            const host::HostAdapters::DirectOut& out = test::ProcessorAccess::host(p).laneDirectOuts[static_cast<std::size_t>(k)];
            ASSERT_TRUE(out.enabled) << "the plug-in layout gives every lane its pair";
            directChannel[static_cast<std::size_t>(k)] = out.channelOffset;
        }
        p.setPlayHead(&playHead);
        latency = p.getLatencySamples();
        modelLatency = prep.kitModelLatency;
        if (worker != nullptr) {
            worker->delay = modelLatency;
            for (int k = 0; k < kLanes; ++k)
                worker->sources[static_cast<std::size_t>(k)] = &tracks[static_cast<std::size_t>(k)];
        }
        std::array<std::vector<std::int64_t>, kLanes> hits;
        for (int k = 0; k < kLanes; ++k)
            hits[static_cast<std::size_t>(k)] = laneHits(k);
        mix(frames, hits);
    }
    // The per-lane tracks of these hits and the kit track mixed from them.
    void mix(std::size_t frames, const std::array<std::vector<std::int64_t>, kLanes>& hits)
    {
        kit.assign(frames, 0.0f);
        for (int k = 0; k < kLanes; ++k) {
            auto& track = tracks[static_cast<std::size_t>(k)];
            track = laneTrack(k, frames, hits[static_cast<std::size_t>(k)]);
            for (std::size_t i = 0; i < frames; ++i)
                kit[i] += track[i];
        }
    }

    // "input.mode" set as an automation write would. Message thread.
    void setMode(float value)
    {
        auto* param = test::ProcessorAccess::params(*processor).parameters.getParameter("input.mode");
        ASSERT_NE(param, nullptr);
        param->setValueNotifyingHost(param->convertTo0to1(value));
    }

    // Plays `input` in blocks of `block` frames on a playing transport; before block i
    // `before(i)` runs; the worker sees its restarts between blocks. Each processBlock
    // runs as `around(call)` under the callback lock.
    template <class Before, class Around>
    KitPlayed play(const std::vector<float>& input, Before&& before, Around&& around)
    {
        Kolvaren6AudioProcessor& p = *processor;
        KitPlayed out;
        out.main.assign(input.size(), 0.0f);
        for (auto& d : out.direct)
            d.assign(input.size(), 0.0f);
        const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, block);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        for (std::size_t at = 0, i = 0; at + block <= input.size(); at += block, ++i) {
            if (worker != nullptr) {
                worker->serviceRestart();
                worker->feedTime = static_cast<std::int64_t>(at);
            }
            playHead.position = static_cast<std::int64_t>(at);
            before(static_cast<int>(i));
            buffer.clear();
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, input.data() + at, block);
            {
                const juce::ScopedLock lock(p.getCallbackLock());
                around([&] { p.processBlock(buffer, midi); });
            }
            for (const juce::MidiMessageMetadata meta : midi)
                if (meta.getMessage().isNoteOn())
                    out.notes.push_back({static_cast<std::int64_t>(at) + meta.samplePosition, meta.getMessage().getNoteNumber()});
            std::copy_n(buffer.getReadPointer(0), block, out.main.begin() + static_cast<std::ptrdiff_t>(at));
            for (int k = 0; k < kLanes; ++k)
                if (const int ch = directChannel[static_cast<std::size_t>(k)]; ch >= 2 && ch < buffer.getNumChannels())
                    std::copy_n(buffer.getReadPointer(ch), block,
                                out.direct[static_cast<std::size_t>(k)].begin() + static_cast<std::ptrdiff_t>(at));
        }
        return out;
    }
    template <class Before>
    KitPlayed play(const std::vector<float>& input, Before&& before)
    {
        return play(input, before, [](auto&& call) { call(); });
    }
    KitPlayed play(const std::vector<float>& input)
    {
        return play(input, [](int) {});
    }
};

}  // namespace kv6::kitrig
