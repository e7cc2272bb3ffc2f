#pragma once
// A processor in Drum mode with a generated kit in every lane, each lane's
// synth and synth morph on and a lane reverb with a 2 s IR, fed a click track
// of 8 clicks a second that every lane takes. Shared by the full-block
// benchmark and the click-render probe.
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/ir/ReverbState.h"
#include "audio/prepare/PassWiring.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/voices/LaneInstruments.h"
#include "format/Metadata.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"
#include "support/ProcessorAccess.h"
#include "analysis/detect/DrumTrack.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <array>

namespace kv6::bench {

// A mono 16-bit drum-like sample: a pitched decay with a noisy attack.
inline fmt::SampleAudio drumSample(std::uint32_t rate, double seconds, double pitch, std::uint32_t seed)
{
    fmt::SampleAudio a;
    a.bits = 16;
    a.channels = 1;
    a.rate = rate;
    a.frames = static_cast<std::uint64_t>(seconds * rate);
    std::uint32_t x = seed;
    for (std::uint64_t i = 0; i < a.frames; ++i) {
        x = 1664525u * x + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const double noise = ((x >> 8) * (1.0 / 8388608.0) - 1.0) * std::exp(-t / 0.01);
        const double v = 0.7 * std::exp(-t / 0.12) * std::sin(2.0 * 3.14159265358979 * pitch * t) + 0.3 * noise;
        const auto q = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
        a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
        a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
    }
    return a;
}

// A host transport that plays at 120 bpm from wherever the bench puts it.
struct PlayingHead final : juce::AudioPlayHead {
    std::int64_t position = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setTimeInSamples(position);
        info.setBpm(120.0);
        return info;
    }
};

// Writes a one-sample kit with the project's writer into the temporary folder.
inline std::string writeDrumKit(const std::string& name, std::uint32_t rate, double pitch, std::uint32_t seed)
{
    const std::string path = (std::filesystem::temp_directory_path() / (name + ".zem")).string();
    fmt::Zem6Model m;
    m.mtad.instrument_name = name;
    m.mtad.drum_type = "snare";
    fmt::LayerEntry d;
    d.id = 1;
    d.name = "Direct";
    m.mtad.layers.push_back(d);
    fmt::ArticulationEntry art;
    art.id = 1;
    art.name = "Center";
    m.mtad.articulations.push_back(art);
    m.mtad.dynamics = fmt::makeDynamics({0.2});
    std::vector<fmt::PayloadBlob> blobs;
    const fmt::SampleAudio audio = drumSample(rate, 0.4, pitch, seed);
    fmt::SmplEntry row;
    row.uid = fmt::allocateUid(m.mtad);
    row.band = 1;
    row.articulation = 1;
    row.layer = 1;
    if (!fmt::stageSampleAudio(m.mtad, row, blobs, audio, false, 0).ok())
        throw std::runtime_error("the kit's sample could not be staged");
    m.samples.push_back(row);
    fmt::summarizeKit(m, {&audio});
    auto bytes = fmt::writeZem6ToBytes(m, blobs);
    if (!bytes.ok())
        throw std::runtime_error("the kit could not be written");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.value().data()), static_cast<std::streamsize>(bytes.value().size()));
    return path;
}

// A decaying stereo noise IR of the given length.
inline std::shared_ptr<reverb::ResampledIr> roomIr(std::size_t n, std::uint32_t seed)
{
    auto ir = std::make_shared<reverb::ResampledIr>();
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    ir->left.resize(n);
    ir->right.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto env = static_cast<float>(std::exp(-6.0 * static_cast<double>(i) / static_cast<double>(n)));
        ir->left[i] = u(g) * env;
        ir->right[i] = u(g) * env;
    }
    return ir;
}

struct FullBlockRig {
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    double rate = 48000.0;
    int block = 64;
    std::vector<float> track;  // one period of the click track
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::int64_t position = 0;

    // playing: kits, synth, morph, reverb and clicks; otherwise no kit and silence.
    // The processor is the VST3's unless `type` says otherwise (the export needs the standalone's).
    FullBlockRig(double sampleRate, int blockSize, bool playing, int clicksPerSecond = 8,
                 juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
        : rate(sampleRate), block(blockSize)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        Kolvaren6AudioProcessor& p = *processor;
        if (auto* mode = test::ProcessorAccess::params(p).parameters.getParameter("input.mode"))
            mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));  // Drum
        p.setRateAndBufferSizeDetails(rate, block);
        p.prepareToPlay(rate, block);
        EngineCore& engine = test::ProcessorAccess::engine(p);
        render::RenderEngine& re = engine.renderEngine;

        const auto period = static_cast<std::size_t>(rate / std::max(1, clicksPerSecond));
        track.assign(period, 0.0f);
        if (playing) {
            for (std::size_t i = 0; i < 144 && i < period; ++i)
                track[i] = static_cast<float>(0.9 * std::exp(-static_cast<double>(i) / 30.0) *
                                              std::sin(2.0 * 3.14159265358979 * 2000.0 * static_cast<double>(i) / rate));
            const double pitches[6] = {55.0, 180.0, 900.0, 110.0, 700.0, 500.0};
            for (int k = 0; k < 6; ++k) {
                const std::string kit = writeDrumKit("kv6-fullblock-" + std::to_string(k) + "-" + std::to_string(static_cast<int>(rate)),
                                                     static_cast<std::uint32_t>(rate), pitches[k], static_cast<std::uint32_t>(k + 1));
                core::SourceBuild source = core::AudioFileCache::acquireSource(rate, kit);
                if (source.instrument == nullptr)
                    throw std::runtime_error("the generated kit did not build: " + source.error);
                std::unique_ptr<detect::Al6> a, b;
                voices::installLaneInstrument(*engine.kitSite, k, source.instrument, a, b);
            }
            // Synth, morph and reverb on as a user turns them on: the stage driver
            // hands the parameters' settings to the lanes every block.
            auto& parameters = test::ProcessorAccess::params(p).parameters;
            for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"})
                for (const auto& [suffix, value] : {std::pair<const char*, float>{".synth.on", 1.0f}, {".synth.morphon", 1.0f},
                                                    {".verb.on", 1.0f}, {".verb.mix", 30.0f}}) {
                    juce::RangedAudioParameter* param = parameters.getParameter(juce::String(lane) + suffix);
                    if (param == nullptr)
                        throw std::runtime_error(std::string("no parameter ") + lane + suffix);
                    param->setValueNotifyingHost(param->convertTo0to1(value));
                }
            const juce::ScopedLock lock(p.getCallbackLock());
            test::ProcessorAccess::preparation(p).bindLaneKits();
            prepare::routeLaneInput(re, 0, true);  // every lane takes the click track
            for (int k = 0; k < 6; ++k) {
                LaneEngine& lane = re.lanes[static_cast<std::size_t>(k)];
                auto& voice = lane.appliedSettings.voice;
                voice.synthOn = 1;
                voice.morphOn = 1;
                voice.reverbOn = 1;
                voice.reverbMix = 0.3f;
                lane.synth.prepare(voice.synth);
                render::ConvolutionReverb& verb = lane.laneReverb;
                if (!reverb::stageLaneIr(verb, roomIr(static_cast<std::size_t>(2.0 * rate), static_cast<std::uint32_t>(10 + k))))
                    throw std::runtime_error("the lane IR could not be prepared");
                verb.explicitGains = 1;
                verb.explicitWet = 0.3f;
                verb.explicitDry = 1.0f;
                verb.setAvailable(1);
                render::ConvolutionReverb& morph = lane.synthMorph;
                if (reverb::stageLaneIr(morph, roomIr(static_cast<std::size_t>(0.5 * rate), static_cast<std::uint32_t>(20 + k))))
                    morph.setAvailable(1);
            }
        }
        const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        buffer.setSize(std::max(2, channels), block);
        midi.ensureSize(1024);
    }

    // Replaces the click track with two seconds of a drum track (kick, snare
    // and hats at several velocities, one kick and snare pair 40 ms apart),
    // looped.
    void useDrumTrack()
    {
        std::vector<test::DrumHit> hits;
        for (int k = 0; k < 8; ++k) {
            hits.push_back({0.25 * k, k % 2 == 0 ? test::Drum::Kick : test::Drum::Snare, k % 3 == 0 ? 0.5f : 0.9f});
            hits.push_back({0.25 * k + 0.125, test::Drum::Hat, 0.4f});
        }
        hits.push_back({1.04, test::Drum::Snare, 0.7f});  // 40 ms after the kick at 1.0 s
        track = test::makeDrumTrack(rate, 2.0, hits).samples;
    }

    // Moves lane levels, the crossfade, the master level and a synth level, as
    // host automation does before every block.
    void automate()
    {
        if (moved[0] == nullptr) {
            auto& parameters = test::ProcessorAccess::params(*processor).parameters;
            const char* ids[] = {"kick.level", "snare.level", "master.xfade", "master.level", "kick.synth.level"};
            for (std::size_t k = 0; k < moved.size(); ++k)
                if ((moved[k] = parameters.getParameter(ids[k])) == nullptr)
                    throw std::runtime_error(std::string("no parameter ") + ids[k]);
        }
        ++automationStep;
        for (std::size_t k = 0; k < moved.size(); ++k)
            moved[k]->setValueNotifyingHost(0.3f + 0.4f * static_cast<float>((automationStep + k) % 9) / 8.0f);
    }
    std::array<juce::RangedAudioParameter*, 5> moved{};
    std::size_t automationStep = 0;

    // One block of the click track through processBlock, as a host calls it.
    void processOne()
    {
        buffer.clear();
        const auto period = static_cast<std::int64_t>(track.size());
        for (int i = 0; i < block; ++i) {
            const float x = track[static_cast<std::size_t>((position + i) % period)];
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        // A host hands every block a buffer holding only that block's input; the
        // processor appends its output notes to it, so the last block's are dropped.
        midi.clear();
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->processBlock(buffer, midi);
        position += block;
    }
};

}  // namespace kv6::bench
