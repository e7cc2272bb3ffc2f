// The standalone file workflow end to end: a drum track made of a kit's own
// samples is written as a WAV (stereo at 44.1 kHz, mono at 48 kHz), loaded by
// the standalone processor in Drum mode at 48 kHz with the kit in the input
// lane, analysed into the committed map, and exported. soxi (sox) reads the
// destination: its length is what the tail rule gives, its rate and channels
// are the file's own, its samples 24-bit; read back, it holds the kit sample's
// onset at every placed hit and nothing else; exported again, the same file.
#include "processor/block/DrumTrackRig.h"

#include "analysis/dsp/LagrangeResampler.h"
#include "support/MessagePump.h"
#include "audio/standalone/StandaloneTransport.h"
#include "audio/engine/RenderEngine.h"
#include "audio/pass/LanePass.h"
#include "support/ProcessorAccess.h"
#include "processor/poll/PollRoom.h"
#include "format/instruments/DrumClassGuess.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/edit/panels/PanelCommands.h"
#include "ui/session/SessionBackend.h"
#include "audio/LogLines.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kv6 {
namespace {

constexpr int kExportBlock = 256;
constexpr int kTrackFrames48 = 120000;  // 2.5 s: the last hit has died away well before the end

std::vector<float> atRate(const std::vector<float>& v, double rate)
{
    if (rate == drumrig::kRate)
        return v;
    juce::AudioBuffer<float> in(1, static_cast<int>(v.size()));
    in.copyFrom(0, 0, v.data(), static_cast<int>(v.size()));
    juce::AudioBuffer<float> out;
    EXPECT_TRUE(core::resampleBuffer(in, out, nullptr, drumrig::kRate, rate));
    return {out.getReadPointer(0), out.getReadPointer(0) + out.getNumSamples()};
}

void writeWav(const juce::File& file, const std::vector<float>& track, double rate, int channels)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> b(channels, static_cast<int>(track.size()));
    for (int c = 0; c < channels; ++c)
        b.copyFrom(c, 0, track.data(), static_cast<int>(track.size()), c == 0 ? 1.0f : 0.8f);  // the right side quieter
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(b, 0, b.getNumSamples()));
}

// soxi's answer for one option ("-s", "-r", "-c", "-b"), trimmed; empty when it did not run.
std::string soxi(const char* option, const juce::File& file)
{
    juce::ChildProcess p;
    if (!p.start(juce::StringArray{"soxi", option, file.getFullPathName()}))
        return {};
    const juce::String out = p.readAllProcessOutput();
    p.waitForProcessToFinish(10000);
    return p.getExitCode() == 0 ? out.trim().toStdString() : std::string();
}

struct ExportCase {
    const char* name;
    double rate;
    int channels;
    double tolerance;  // samples, at the file's rate
};

class ExportEndToEnd : public kv6::test::ProcessorFixture {
protected:
    // Writes the track as the case's file, loads it into a standalone processor
    // in Drum mode with the kit in the input lane, exports it and checks what
    // soxi reads; checkOnsets also reads the file back for the kit's onsets.
    void exportTrack(const ExportCase& c, bool checkOnsets)
    {
        SCOPED_TRACE(c.name);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const juce::File dir(kv6::test::makeTempDir("export-e2e"));
        const std::string kit = drumrig::writeKit(dir.getFullPathName().toStdString());
        // The file's hits come from its committed map, whatever the order of
        // kit and load: its scan holds the map's 42 ms retrigger window from
        // the first hit's detection frame, so the soft-then-loud pair stands
        // 60 ms apart here (the live road, which plays a pair 40 ms apart, is
        // checked on the default hits by the drum-track tests).
        std::vector<drumrig::Hit> hits = drumrig::defaultHits();
        for (drumrig::Hit& h : hits)
            if (h.frame == 84000 + 1920)
                h.frame = 84000 + 2880;
        const std::vector<float> track48 = drumrig::makeTrack(hits, kTrackFrames48);
        const juce::File source = dir.getChildFile(juce::String("Take ") + juce::String(c.channels) + ".wav");
        writeWav(source, atRate(track48, c.rate), c.rate, c.channels);
        const juce::File destination = dir.getChildFile(juce::String("Take ") + juce::String(c.channels) + " processed.wav");

        auto p = make(juce::AudioProcessor::wrapperType_Standalone);
        setParameter(*p, "input.mode", 1.0f);  // Drum: the output is the kit alone
        p->prepareToPlay(drumrig::kRate, kExportBlock);
        clickkit::loadIntoLane(*p, 0, kit);
        standalone::StandaloneWorkflow& room = p->standaloneWorkflow();

        ASSERT_EQ(p->standaloneLoadFile(source), "");
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return room.sfMapCommitted && !room.sfAnalysisRunning; }, 60000));
        const std::int64_t frames = room.sfLoadedFrames;

        std::optional<Kolvaren6AudioProcessor::ExportOutcome> outcome;
        juce::String message;
        const auto exportTo = [&](const juce::File& file) {
            outcome.reset();
            p->standaloneExport(file, [&](Kolvaren6AudioProcessor::ExportOutcome o, juce::String m) {
                outcome = o;
                message = std::move(m);
            });
            return kv6::test::pumpUntil([&] { return outcome.has_value(); }, 60000);
        };
        ASSERT_TRUE(exportTo(destination));
        ASSERT_EQ(*outcome, Kolvaren6AudioProcessor::ExportOutcome::Written) << message;
        // The render never sat out the analysis limit: what the load committed covered every block.
        const block::AnalysisWaitRecord& wait = Access::blockState(*p).analysisWait;
        EXPECT_EQ(wait.timeouts.load(), 0u);
        EXPECT_EQ(wait.capped.load(), 0u);

        // The tail rule: the render runs past frames + latency until a second of
        // blocks (48000 / 256, truncated) in a row is silent; the latency is
        // dropped; the rest is converted to the file's rate.
        const std::int64_t latency = p->totalLatencySamples();
        const std::int64_t live = frames + latency;
        const std::int64_t perSecond = static_cast<std::int64_t>(drumrig::kRate / kExportBlock);
        // The kit has died away long before frames + latency: the first block past it is silent.
        const std::int64_t firstSilentEnd = (live / kExportBlock + 1) * kExportBlock;
        const std::int64_t written = firstSilentEnd + (perSecond - 1) * kExportBlock - latency;
        const double ratio = drumrig::kRate / c.rate;
        const std::int64_t expectedFrames = c.rate == drumrig::kRate ? written : std::llround(static_cast<double>(written) / ratio);

        EXPECT_EQ(soxi("-s", destination), std::to_string(expectedFrames)) << "soxi reads the file";
        EXPECT_EQ(soxi("-r", destination), std::to_string(static_cast<int>(c.rate)));
        EXPECT_EQ(soxi("-c", destination), std::to_string(c.channels));
        EXPECT_EQ(soxi("-b", destination), "24");
        EXPECT_FALSE(standalone::tempDestinationFile(destination).exists());
        if (!checkOnsets)
            return;

        // The same session exported again writes the same file.
        const juce::File again = dir.getChildFile(juce::String("Take ") + juce::String(c.channels) + " again.wav");
        ASSERT_TRUE(exportTo(again));
        ASSERT_EQ(*outcome, Kolvaren6AudioProcessor::ExportOutcome::Written) << message;
        juce::MemoryBlock first, second;
        ASSERT_TRUE(destination.loadFileAsData(first));
        ASSERT_TRUE(again.loadFileAsData(second));
        EXPECT_TRUE(first == second) << "the second export differs from the first";

        // Read back: the kit's samples at the placed frames (at the file's rate), nothing else.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(destination), true));
        ASSERT_NE(reader, nullptr);
        juce::AudioBuffer<float> back(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&back, 0, back.getNumSamples(), 0, true, true);
        const std::vector<float> main(back.getReadPointer(0), back.getReadPointer(0) + back.getNumSamples());
        const std::vector<std::int64_t> onsets
            = drumrig::findOnsets(main, {atRate(drumrig::kickSample(), c.rate), atRate(drumrig::snareSample(), c.rate)});
        // Each hit at its placed frame, at the file's rate: the committed map
        // plays it from the onset its scan refined, the attack proper, not the
        // ringing a converted file's band limit puts up to 7 samples ahead of
        // it (see attackStart; the live road starts there).
        std::vector<std::int64_t> expected;
        for (const drumrig::Hit& h : hits)
            expected.push_back(std::llround(static_cast<double>(h.frame) / ratio));
        SCOPED_TRACE("found " + drumrig::frameList(onsets) + "expected " + drumrig::frameList(expected));
        ASSERT_EQ(onsets.size(), expected.size()) << "extra or missing hits";
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(static_cast<double>(onsets[i]), static_cast<double>(expected[i]), c.tolerance) << "hit " << i;
    }
};

// Mono at the session's rate, read back hit by hit; stereo at 44.1 kHz
// (converted on the way in and out) as soxi reads it.
TEST_F(ExportEndToEnd, ALoadedTrackIsExportedAndReadBySoxi)
{
    exportTrack({"mono at 48 kHz", 48000.0, 1, 1.0}, true);
    exportTrack({"stereo at 44.1 kHz", 44100.0, 2, 2.0}, false);
}

// The 44.1 kHz file read back hit by hit: converted on the way in and out,
// each hit sounds where its converted attack starts, within 2 samples.
TEST_F(ExportEndToEnd, AConvertedTrackKeepsTheKitAtEveryPlacedHit)
{
    exportTrack({"stereo at 44.1 kHz", 44100.0, 2, 2.0}, true);
}

// sox's "stat" figure ("Maximum amplitude", "RMS     amplitude") of the left
// channel over frames [from, from + count) of a file; -1 when sox did not answer.
double soxStat(const juce::File& file, std::int64_t from, std::int64_t count, const char* figure)
{
    juce::ChildProcess p;
    if (!p.start(juce::StringArray{"sox", file.getFullPathName(), "-n", "remix", "1", "trim", juce::String(from) + "s",
                                   juce::String(count) + "s", "stat"}))
        return -1.0;
    const juce::String out = p.readAllProcessOutput();
    p.waitForProcessToFinish(10000);
    for (const juce::String& line : juce::StringArray::fromLines(out))
        if (line.startsWith(figure))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getDoubleValue();
    return -1.0;
}

// A snare of five velocity layers, each a 0.5 s decaying burst, quietest first
// (peaks as a starter kit's layers have them), and a take of that snare at the
// gains of a real performance: the quietest hit maps to the softest layer.
constexpr int kLayerFrames = 24000;
std::vector<float> snareLayer(float peak)
{
    std::vector<float> v(kLayerFrames);
    for (int i = 0; i < kLayerFrames; ++i) {
        const double t = static_cast<double>(i) / drumrig::kRate;
        const double fade = std::min(1.0, static_cast<double>(kLayerFrames - 1 - i) / 480.0);
        v[static_cast<std::size_t>(i)] = static_cast<float>(peak * fade * std::exp(-t / 0.12)
                                                            * std::cos(2.0 * 3.14159265358979 * 210.0 * t));
    }
    return v;
}

// A kick of five layers as a starter kit's are: a 0.4 s tone sweeping from
// 150 Hz down to 50 Hz, its body ringing on well past 136 ms.
// With `softSwing`, the kick opens with a swing of that many frames at a fifth
// of its peak before the body, as the starter kits' soft Pearl kick does (its
// first swing, about 200 frames at 48 kHz, stays below a quarter of its peak).
constexpr int kKickFrames = 19200;
std::vector<float> kickLayer(float peak, int softSwing = 0)
{
    std::vector<float> v(static_cast<std::size_t>(softSwing), 0.2f * peak);
    v.resize(static_cast<std::size_t>(softSwing + kKickFrames));
    double phase = 0.0;
    for (int i = 0; i < kKickFrames; ++i) {
        const double t = static_cast<double>(i) / drumrig::kRate;
        const double fade = std::min(1.0, static_cast<double>(kKickFrames - 1 - i) / 480.0);
        v[static_cast<std::size_t>(softSwing + i)] =
            static_cast<float>(peak * fade * std::exp(-t / 0.15) * std::sin(phase + 1.5707963));
        phase += 2.0 * 3.14159265358979 * (50.0 + 100.0 * std::exp(-t / 0.03)) / drumrig::kRate;
    }
    return v;
}

// A kick whose first swing rises slowly, as some recorded kicks do (a
// half-cycle of about 200 frames at 48 kHz reaching a third of the peak, then
// the body): where that swing crosses a quarter of the
// peak, the signal just before the crossing is nearly as loud as just after.
constexpr int kSlowSwing = 200;
std::vector<float> slowKickLayer(float peak)
{
    std::vector<float> v(static_cast<std::size_t>(kSlowSwing));
    for (int i = 0; i < kSlowSwing; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(0.33 * peak * std::sin(3.14159265358979 * i / kSlowSwing));
    const std::vector<float> body = kickLayer(peak);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

// A kit of five velocity layers of one drum, softest first, written by the kit writer.
template <typename Layer>
std::string writeLayered(const std::string& dir, const char* drum, const char* kitName, const char* fileStem, Layer layer)
{
    lib::ImportOptions o;
    o.kitName = kitName;
    o.fileStem = fileStem;
    o.drumClass = static_cast<std::uint8_t>(core::guessDrumClassFromName(drum));
    o.dynamicGroups = 5;
    o.autoTrim = 0;
    std::vector<lib::NamedRecording> layers;
    const float peaks[] = {0.44f, 0.53f, 0.65f, 0.83f, 0.95f};
    for (int i = 0; i < 5; ++i)
        layers.push_back(drumrig::recording(juce::String(drum).toLowerCase().toStdString() + "-" + std::to_string(i + 1), layer(peaks[i])));
    const lib::WriteZemResult r = lib::writeZemFromSamples(layers, dir, o);
    EXPECT_TRUE(r.ok) << r.error;
    return r.path;
}

std::string writeLayeredSnare(const std::string& dir)
{
    return writeLayered(dir, "Snare", "layers", "layers", [](float peak) { return snareLayer(peak); });
}

std::string writeLayeredKick(const std::string& dir, int softSwing = 0)
{
    return writeLayered(dir, "Kick", "kick layers", "kick-layers", [softSwing](float peak) { return kickLayer(peak, softSwing); });
}

struct PlantedHit {
    std::int64_t frame;
    double db;
};

// 10 ms of decaying noise, the same every time: a hi-hat's bleed in the snare's mic, as
// unlike the snare's kit samples as it sounds.
std::vector<float> bleedBurst(float peak)
{
    std::vector<float> v(480);
    std::uint32_t state = 12345u;
    for (std::size_t i = 0; i < v.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        v[i] = peak * noise * std::exp(-static_cast<float>(i) / 96.0f);
    }
    return v;
}
// 0.6 s apart, the quietest second as in a user's take.
const std::vector<PlantedHit> kPlanted = {{12011, -6.0},  {40837, -12.0}, {69659, 0.0},   {98413, -3.0},
                                          {127291, -9.0}, {156157, -1.5}, {185033, -10.5}, {213881, -4.5}};
constexpr std::int64_t kTakeFrames = 288000;  // 6 s

class ExportedTake : public kv6::test::ProcessorFixture {
protected:
    juce::File dir_{kv6::test::makeTempDir("export-take")};
    juce::File destination_ = dir_.getChildFile("Take processed.wav");
    std::unique_ptr<Kolvaren6AudioProcessor> p_;
    std::vector<PlantedHit> planted_ = kPlanted;
    std::int64_t takeFrames_ = kTakeFrames;
    int laneBeforeTake_ = 0;  // the kit's lane when it comes before the take
    bool kick_ = false;       // a kick take and kit instead of the snare's
    int kickSwing_ = 0;       // the kit kick's soft first swing (kickLayer)
    bool slowKick_ = false;   // the take's and the kit's kick rise slowly on their first swing
    std::vector<PlantedHit> bleed_;  // bleed bursts in the take besides its hits
    int graceAhead_ = 0;  // frames: each hit a flam, its grace stroke 20 dB under and this far ahead
    std::uint64_t streamedKit_ = 0;  // frames: a one-sample kit this long, its tail streamed
    std::uint32_t streamedRate_ = 0;  // that sample's rate, when not the session's

    // Loads the take (stereo, the right side quieter) into a standalone
    // processor in Drum mode with the layered snare in the input lane; with
    // `laneAfterTake` the take is loaded first and the snare then goes to that
    // lane, as a new user does it; `runningFrames` of device blocks with the
    // player stopped come before that kit, as a running audio device gives them.
    void load(int laneAfterTake = -1, std::int64_t runningFrames = 0)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string folder = dir_.getFullPathName().toStdString();
        // A slow decay: the streamed tail is well above the noise floor.
        fmt::SampleAudio ringing = clickkit::toneSample(220.0, 24000.0, streamedKit_, 0.8, 0.3);
        if (streamedRate_ != 0)
            ringing.rate = streamedRate_;
        std::string kit;
        if (streamedKit_ > 0) {
            kv6::test::KitSpec spec;
            kv6::test::KitRow row{1, 1, 1, ringing};
            row.headFrames = 4800;
            spec.rows.push_back(row);
            kit = kv6::test::writeKit(spec, folder + "/ringing.zem");
        } else {
            kit = slowKick_ ? writeLayered(folder, "Kick", "slow kick", "slow-kick", slowKickLayer)
                  : kick_   ? writeLayeredKick(folder, kickSwing_)
                            : writeLayeredSnare(folder);
        }
        std::vector<float> take(static_cast<std::size_t>(takeFrames_), 0.0f);
        std::vector<float> hit = slowKick_ ? slowKickLayer(0.9f) : kick_ ? kickLayer(0.9f) : snareLayer(0.9f);
        if (streamedKit_ > 0) {
            const std::vector<double> values = clickkit::sampleValues(ringing);
            hit.assign(values.begin(), values.end());
        }
        if (graceAhead_ > 0) {
            std::vector<float> main(static_cast<std::size_t>(graceAhead_), 0.0f);
            main.insert(main.end(), hit.begin(), hit.end());
            for (std::size_t i = 0; i < hit.size(); ++i)
                main[i] += 0.1f * hit[i];
            hit = std::move(main);
        }
        for (const PlantedHit& h : planted_) {
            const auto g = static_cast<float>(std::pow(10.0, h.db / 20.0));
            for (std::size_t i = 0; i < hit.size() && h.frame + static_cast<std::int64_t>(i) < takeFrames_; ++i)
                take[static_cast<std::size_t>(h.frame) + i] += g * hit[i];
        }
        for (const PlantedHit& b : bleed_) {
            const std::vector<float> burst = bleedBurst(static_cast<float>(std::pow(10.0, b.db / 20.0)));
            for (std::size_t i = 0; i < burst.size() && b.frame + static_cast<std::int64_t>(i) < takeFrames_; ++i)
                take[static_cast<std::size_t>(b.frame) + i] += burst[i];
        }
        const juce::File source = dir_.getChildFile("Take.wav");
        writeWav(source, take, drumrig::kRate, 2);
        p_ = make(juce::AudioProcessor::wrapperType_Standalone);
        setParameter(*p_, "input.mode", 1.0f);
        p_->prepareToPlay(drumrig::kRate, kExportBlock);
        if (laneAfterTake < 0)
            clickkit::loadIntoLane(*p_, laneBeforeTake_, kit);
        standalone::StandaloneWorkflow& room = p_->standaloneWorkflow();
        ASSERT_EQ(p_->standaloneLoadFile(source), "");
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return room.sfMapCommitted && !room.sfAnalysisRunning; }, 60000));
        if (runningFrames > 0)
            drumrig::play(*p_, std::vector<float>(static_cast<std::size_t>(runningFrames), 0.0f), kExportBlock);
        if (laneAfterTake >= 0)
            clickkit::loadIntoLane(*p_, laneAfterTake, kit);
    }

    // The device callback while the player plays from `from` for `frames`,
    // then stops; what the main pair played meanwhile.
    std::vector<float> playAndStop(std::int64_t from, std::int64_t frames)
    {
        block::StandaloneFeed& feed = p_->standaloneFeed();
        block::seekStandalone(feed, from, takeFrames_);
        block::playOrStopStandalone(feed, takeFrames_, true);
        drumrig::Played played = drumrig::play(*p_, std::vector<float>(static_cast<std::size_t>(frames), 0.0f), kExportBlock);
        block::playOrStopStandalone(feed, takeFrames_, true);
        // A few blocks stopped: what played rings on.
        drumrig::play(*p_, std::vector<float>(static_cast<std::size_t>(kExportBlock) * 4, 0.0f), kExportBlock);
        return std::move(played.main);
    }

    // What the take played from frame 0 sounds at every planted hit, the
    // processor's latency later.
    void checkPlayback(const std::vector<float>& main)
    {
        const std::int64_t latency = p_->totalLatencySamples();
        for (const PlantedHit& h : planted_) {
            SCOPED_TRACE("hit at " + std::to_string(h.frame) + " (" + std::to_string(h.db) + " dB)");
            const auto from = static_cast<std::size_t>(h.frame + latency);
            ASSERT_LT(from + 2400, main.size());
            float peak = 0.0f;
            for (std::size_t i = from; i < from + 2400; ++i)
                peak = std::max(peak, std::fabs(main[i]));
            EXPECT_GT(peak, 0.05f) << "the hit is silent in the playback";
        }
    }

    void exportTake()
    {
        std::optional<Kolvaren6AudioProcessor::ExportOutcome> outcome;
        juce::String message;
        p_->standaloneExport(destination_, [&](Kolvaren6AudioProcessor::ExportOutcome o, juce::String m) {
            outcome = o;
            message = std::move(m);
        });
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return outcome.has_value(); }, 60000));
        ASSERT_EQ(*outcome, Kolvaren6AudioProcessor::ExportOutcome::Written) << message;
    }

    // The pass plays the map the load committed on `lane`: every planted hit in it.
    void checkPassMap(int lane)
    {
        const render::RenderEngine& re = Access::engine(*p_).renderEngine;
        ASSERT_NE(re.engineRecord, nullptr);
        const map::CommittedMap* m = re.engineRecord->map;
        ASSERT_NE(m, nullptr) << "the export plays no committed map";
        EXPECT_EQ(m->lanes[static_cast<std::size_t>(lane)].hitCount, static_cast<std::int32_t>(planted_.size()));
    }

    // Read back by sox: every planted hit, the quietest too, sounds in the
    // export where it was played; nothing sounds before the first.
    void checkExport()
    {
        for (const PlantedHit& h : planted_) {
            SCOPED_TRACE("hit at " + std::to_string(h.frame) + " (" + std::to_string(h.db) + " dB)");
            EXPECT_GT(soxStat(destination_, h.frame, 2400, "Maximum amplitude"), 0.05) << "the hit is silent in the export";
        }
        EXPECT_EQ(soxStat(destination_, 0, planted_.front().frame - 48, "Maximum amplitude"), 0.0)
            << "the export starts with sound from before it";
    }
};

// Exported right after the load, again from what that export left, and once
// more after the whole take played to its end.
TEST_F(ExportedTake, EveryCommittedHitSoundsInTheExportAtEveryGain)
{
    load();
    exportTake();
    checkExport();
    exportTake();
    checkExport();
    playAndStop(0, kTakeFrames);
    exportTake();
    checkExport();
}

// The take loaded before the snare lane gets its kit: the load commits the
// map on the snare lane, the kit load binds it, and the export plays the map
// (the pass's own detection stays out of the analysed spans). Every planted
// hit must be in that map and sound, the -9 dB one 0.6 s after the -3 dB one
// too (the load's scan once judged it masked by the louder one).
TEST_F(ExportedTake, EveryPlantedHitSoundsWhenTheKitComesAfterTheTake)
{
    load(1);
    exportTake();
    checkPassMap(1);
    checkExport();
}

// A take longer than the first ten seconds, hits either side of 10 s and
// one near its end, its kit chosen after the load as the README has it.
std::vector<PlantedHit> longTakeHits(std::int64_t frames)
{
    std::vector<PlantedHit> hits;
    const auto at = [](double s) { return static_cast<std::int64_t>(s * drumrig::kRate); };
    for (double s = 0.25; s < 9.0; s += 1.3)
        hits.push_back({at(s), -3.0});
    hits.push_back({at(9.95), -6.0});
    hits.push_back({at(10.35), -6.0});
    for (double s = 11.5; at(s) + kLayerFrames < frames - at(1.0); s += 1.3)
        hits.push_back({at(s), -3.0});
    hits.push_back({frames - at(0.7), -6.0});
    return hits;
}

TEST_F(ExportedTake, EveryHitOfALongTakeSoundsWhenTheKitComesAfterIt)
{
    takeFrames_ = 30 * static_cast<std::int64_t>(drumrig::kRate);
    planted_ = longTakeHits(takeFrames_);
    load(1);
    // The kit's apply hands the hits past its hand-over's ten seconds to the
    // hit re-analysis: wait for it.
    const map::MapSession& session = Access::services(*p_).trackMap;
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
    exportTake();
    checkPassMap(1);
    checkExport();
    checkPlayback(playAndStop(0, takeFrames_));
}

// Both orders a user may take with a long take: the snare lane's kit before
// the load and after it. Each commits the same hits on the lane (the map the
// hit editor shows and edits), plays all of them from that map and exports
// the same file; the kit-first load once ran a classifier pass that committed
// nothing and left the lane to its live detector.
TEST_F(ExportedTake, BothLoadOrdersCommitPlayAndExportTheSameHits)
{
    takeFrames_ = 30 * static_cast<std::int64_t>(drumrig::kRate);
    planted_ = longTakeHits(takeFrames_);
    laneBeforeTake_ = 1;
    std::vector<std::vector<map::MapHit>> committed;
    std::vector<juce::MemoryBlock> exported;
    for (const int laneAfterTake : {-1, 1}) {
        SCOPED_TRACE(laneAfterTake < 0 ? "kit first" : "take first");
        load(laneAfterTake);
        const map::MapSession& session = Access::services(*p_).trackMap;
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
        committed.push_back(session.mapStates[0].lanes[1].hits);
        EXPECT_EQ(committed.back().size(), planted_.size());
        exportTake();
        checkPassMap(1);
        checkExport();
        exported.emplace_back();
        ASSERT_TRUE(destination_.loadFileAsData(exported.back()));
    }
    ASSERT_EQ(committed[0].size(), committed[1].size());
    for (std::size_t i = 0; i < committed[0].size(); ++i) {
        EXPECT_EQ(committed[0][i].frame, committed[1][i].frame) << "hit " << i;
        EXPECT_EQ(committed[0][i].onsetIndex, committed[1][i].onsetIndex) << "hit " << i;
        EXPECT_EQ(committed[0][i].level, committed[1][i].level) << "hit " << i;
    }
    EXPECT_TRUE(exported[0] == exported[1]) << "the two orders export different files";
}

// The first frame from `from` on where the file's left channel reaches
// `level`, within `span` frames; -1 when it does not.
std::int64_t firstFrameAbove(const juce::File& file, std::int64_t from, std::int64_t span, float level)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return -1;
    juce::AudioBuffer<float> b(1, static_cast<int>(span));
    reader->read(&b, 0, static_cast<int>(span), from, true, false);
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::fabs(b.getSample(0, i)) >= level)
            return from + i;
    return -1;
}

// The file's left channel, whole.
std::vector<float> leftChannel(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&b, 0, b.getNumSamples(), 0, true, false);
    return {b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples()};
}

// A clean kick take, hard, medium and soft kicks in turn (the soft ones above
// the detection floor), the kick lane's kit before the load and after it: the
// lane holds each kick once, no second hit in the ring of a hard one, with its
// onset where the kick starts, and the export sounds each replacement from that
// onset, whatever the kick's level. The load's scan once took two weak onsets
// in each hard kick's ring, 0.1 and 0.2 s on, for kicks of their own.
TEST_F(ExportedTake, EveryKickOfACleanTakeIsOneHitReplacedFromItsOnset)
{
    kick_ = true;
    takeFrames_ = 8 * static_cast<std::int64_t>(drumrig::kRate);
    planted_.clear();
    const double levels[] = {0.0, -6.0, -11.0};
    for (int i = 0; i < 14; ++i)
        planted_.push_back({12011 + static_cast<std::int64_t>(i) * 24007, levels[i % 3]});
    laneBeforeTake_ = 0;
    for (const int laneAfterTake : {-1, 0}) {
        SCOPED_TRACE(laneAfterTake < 0 ? "kit first" : "take first");
        load(laneAfterTake);
        const map::MapSession& session = Access::services(*p_).trackMap;
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
        const map::MapStateRecord& bank = session.mapStates[0];
        const std::vector<map::MapHit>& hits = bank.lanes[0].hits;
        EXPECT_EQ(hits.size(), planted_.size());
        for (const map::MapHit& h : hits) {
            const std::int64_t onset = map::onsetFrameOf(h.frame, h.onsetIndex, bank.factor());
            const auto near = std::min_element(planted_.begin(), planted_.end(), [onset](const PlantedHit& a, const PlantedHit& b) {
                return std::llabs(a.frame - onset) < std::llabs(b.frame - onset);
            });
            EXPECT_LE(std::llabs(near->frame - onset), 48) << "a hit at " << onset << ", level " << h.level;
        }
        exportTake();
        checkPassMap(0);
        checkExport();
        for (const PlantedHit& h : planted_) {
            const std::int64_t start = firstFrameAbove(destination_, h.frame - 480, 2880, 0.02f);
            EXPECT_LE(std::llabs(start - h.frame), 48) << "the kick at " << h.frame << " (" << h.db << " dB) sounds from " << start;
        }
    }
}

// A kick take whose kick rises slowly on its first swing, with a kit of the
// same kick: each replacement sounds from where the take's kick starts, within
// half a millisecond, in the map and in the export. The onset refinement once
// took the second swing for the attack, every replaced kick 4 ms late.
TEST_F(ExportedTake, ASlowRisingKickIsReplacedFromItsFirstSwing)
{
    kick_ = slowKick_ = true;
    planted_ = {{12011, -6.0}, {69659, 0.0}, {127291, -9.0}, {185033, -3.0}};
    load();
    const map::MapSession& session = Access::services(*p_).trackMap;
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
    const map::MapStateRecord& bank = session.mapStates[0];
    const std::vector<map::MapHit>& hits = bank.lanes[0].hits;
    ASSERT_EQ(hits.size(), planted_.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const std::int64_t onset = map::onsetFrameOf(hits[i].frame, hits[i].onsetIndex, bank.factor());
        EXPECT_LE(std::llabs(onset - planted_[i].frame), 24) << "the map's kick " << i << " starts at " << onset;
    }
    exportTake();
    for (const PlantedHit& h : planted_) {
        const std::int64_t start = firstFrameAbove(destination_, h.frame - 480, 2880, 0.02f);
        EXPECT_LE(std::llabs(start - h.frame), 24) << "the kick at " << h.frame << " (" << h.db << " dB) sounds from " << start;
    }
}

// A hit the user adds on the kick lane (the hit bar's "+" or the A key, at the
// playhead), with a kit kick that opens with a soft swing before its body: the
// replacement sounds from the hit's marker, in the export and in the playback,
// not the swing's length ahead of it (the 4 ms a new user heard on the starter
// kits' soft kick).
TEST_F(ExportedTake, AnAddedHitSoundsFromItsMarker)
{
    kick_ = true;
    kickSwing_ = 200;
    planted_ = {{12011, -6.0}, {69659, 0.0}};
    load();
    map::MapSession& session = Access::services(*p_).trackMap;
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
    const std::int64_t marker = 150001;
    ui::edit::SessionBackend backend(session, &Access::engine(*p_).renderEngine);
    ASSERT_NE(backend.addHitFull(0, marker, 0, -1, 0.8f, -1.0f), 0u);

    exportTake();
    const std::int64_t exported = firstFrameAbove(destination_, marker - 2400, 4800, 0.02f);
    EXPECT_LE(std::llabs(exported - marker), 2) << "the added hit sounds in the export from " << exported;

    const std::vector<float> main = playAndStop(0, takeFrames_);
    const std::int64_t latency = p_->totalLatencySamples();
    std::int64_t played = -1;
    for (std::int64_t i = marker + latency - 2400; i < marker + latency + 2400 && played < 0; ++i)
        if (i >= 0 && i < static_cast<std::int64_t>(main.size()) && std::fabs(main[static_cast<std::size_t>(i)]) >= 0.02f)
            played = i - latency;
    EXPECT_LE(std::llabs(played - marker), 2) << "the added hit plays from " << played;
}

// The lane selector moves the focus in Drum mode, the kick lane's to the snare's, after a
// pick put the take and its kit on the kick lane: the hits, the kit and its settings go
// along, and the export is the one before the move, byte for byte.
TEST_F(ExportedTake, TheFocusHandedToAnotherLaneTakesTheKitAlong)
{
    load();
    map::MapSession& session = Access::services(*p_).trackMap;
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
    ASSERT_EQ(p_->focusLane(), 0);
    ASSERT_EQ(session.mapStates[0].lanes[0].hits.size(), planted_.size());
    exportTake();
    juce::MemoryBlock before;
    ASSERT_TRUE(destination_.loadFileAsData(before));

    p_->handOverFocus(0, 1);
    EXPECT_EQ(p_->focusLane(), 1);
    EXPECT_EQ(session.mapStates[0].lanes[1].hits.size(), planted_.size());
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
    exportTake();
    checkExport();
    juce::MemoryBlock after;
    ASSERT_TRUE(destination_.loadFileAsData(after));
    EXPECT_TRUE(after == before) << "the snare lane plays the take otherwise than the kick lane did";
}

// A kit whose sample lasts 1.5 s: its head (0.1 s) is resident, its tail streams from the
// kit file, at the session's rate and resampled. The export renders offline, streaming the
// tails itself: every tail rings on in the file as the sample does.
TEST_F(ExportedTake, AStreamedTailIsInTheExport)
{
    for (const std::uint32_t rate : {48000u, 44100u}) {
        SCOPED_TRACE(testing::Message() << "a sample at " << rate << " Hz");
        streamedKit_ = 72000;
        streamedRate_ = rate;
        planted_ = {{12011, -6.0}, {127291, -3.0}};
        load();
        map::MapSession& session = Access::services(*p_).trackMap;
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
        const Instrument* inst = Access::engine(*p_).renderEngine.kitCells->lanes[0].load();
        ASSERT_NE(inst, nullptr);
        ASSERT_LT(inst->samples[0].residentFrames, inst->samples[0].frames) << "the tail does not stream";
        exportTake();
        for (const PlantedHit& h : planted_) {
            SCOPED_TRACE("the hit at " + std::to_string(h.frame));
            // The tone decays by e in 0.5 s: 0.6 s on it is still a third of its start.
            const double start = soxStat(destination_, h.frame, 2400, "Maximum amplitude");
            const double tail = soxStat(destination_, h.frame + 28800, 2400, "Maximum amplitude");
            EXPECT_GT(start, 0.1);
            EXPECT_GT(tail, 0.25 * start) << "the export lost the streamed tail";
            EXPECT_LT(tail, 0.45 * start);
        }
    }
}

// A restart of an edited take: the state is saved, a new processor restores it, and a
// load of the same recording keeps the restored hits with their edits, without a new
// analysis, so the export is the edited one byte for byte, after a second restart too, and
// the real-time playback plays what the export holds. The edits: a hit removed and one
// added; the threshold line dragged down over a run of bleed (seven bursts in a gap of the
// snare: the re-detection adds them, one undoable step, and none of them matches the
// snare's samples). Before the restart only the bursts were analysed, after it the whole
// lane is: the hits after the run must come out as they did. The take's snare is a flam
// (its grace stroke just ahead), so its alignment and its onset difference are not the
// same frame. A load of another recording (the same length, one hit less) replaces them
// as any load does.
TEST_F(ExportedTake, ASavedEditedTakeExportsTheSameAfterARestartAndReload)
{
    struct Row {
        const char* name;
        std::vector<PlantedHit> hits, bleed;
        bool threshold;  // the line dragged, else a hit removed and one added
    };
    // The drag's take: two and a half seconds without the snare, where the hi-hat's bleed
    // sounds alone, seven times (-15 dB: the default line does not see them), then the
    // snare again.
    const std::vector<PlantedHit> gapped = {{12011, -6.0},  {146003, -3.0},  {175021, -9.0},
                                            {204007, -1.5}, {233011, -10.5}, {262013, -4.5}};
    std::vector<PlantedHit> run;
    for (int i = 0; i < 7; ++i)
        run.push_back({36000 + 14000 * i, -15.0});
    const Row rows[] = {{"a hit removed and one added", kPlanted, {}, false},
                        {"the threshold line dragged over bleed", gapped, run, true}};
    const juce::File source = dir_.getChildFile("Take.wav");
    map::MapSession* session = nullptr;
    int lane = 0;
    juce::MemoryBlock saved;
    // The restarted application: its state back, no recording, then the same file.
    const auto restart = [&] {
        saved.reset();  // the state is appended to what the block holds
        p_->getStateInformation(saved);
        p_ = make(juce::AudioProcessor::wrapperType_Standalone);
        setParameter(*p_, "input.mode", 1.0f);
        p_->prepareToPlay(drumrig::kRate, kExportBlock);
        int landed = 0;
        p_->restoreRoom().kitLoaded = [&landed](int, const state::ZemLaneRef&) { ++landed; };
        ASSERT_EQ(p_->restoreState(saved.getData(), static_cast<int>(saved.getSize())), 0);
        session = &Access::services(*p_).trackMap;
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return landed >= 1; }, 60000)) << "the kit did not come back";
        p_->restoreRoom().kitLoaded = nullptr;
        EXPECT_FALSE(p_->standaloneWorkflow().sfMapCommitted);
    };
    const auto reload = [&](const juce::File& file) {
        const std::size_t before = kv6::test::eventLines(0x0A0C).size();
        standalone::StandaloneWorkflow& room = p_->standaloneWorkflow();
        ASSERT_EQ(p_->standaloneLoadFile(file), "");
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return room.sfMapCommitted && !room.sfAnalysisRunning; }, 60000));
        ASSERT_EQ(kv6::test::eventLines(0x0A0C).size(), before + 1);
    };
    const auto exported = [&] {
        exportTake();
        juce::MemoryBlock bytes;
        EXPECT_TRUE(destination_.loadFileAsData(bytes));
        return bytes;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        planted_ = row.hits;
        bleed_ = row.bleed;
        graceAhead_ = row.threshold ? 144 : 0;
        load();
        session = &Access::services(*p_).trackMap;
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return session->reanalysisRunning == 0; }, 60000));
        lane = 0;
        while (lane < 5 && session->mapStates[0].lanes[static_cast<std::size_t>(lane)].hits.empty())
            ++lane;
        const auto l = static_cast<std::size_t>(lane);
        ASSERT_EQ(session->mapStates[0].lanes[l].hits.size(), planted_.size());
        const juce::MemoryBlock plain = exported();
        std::size_t hits = planted_.size();
        {
            ui::edit::SessionBackend backend(*session, &Access::engine(*p_).renderEngine);
            if (row.threshold) {
                ui::edit::EditViewModel model;
                model.attachBackend(&backend);
                auto command = std::make_unique<ui::edit::cmds::DetectionCmd>();
                command->before = backend.audioMap().detection;
                command->after = command->before;
                command->after.mapThreshold = std::pow(10.0f, -40.0f / 20.0f);
                std::unique_ptr<ui::edit::EditCmdBase> step = std::move(command);
                model.run(step, true, "Detection threshold");
                model.attachBackend(nullptr);
                hits += row.bleed.size();
            } else {
                ASSERT_NE(backend.removeHit(static_cast<std::uint8_t>(lane), session->mapStates[0].lanes[l].hits[2].frame), 0u);
                ASSERT_NE(backend.addHitFull(static_cast<std::uint8_t>(lane), 150001, 0, -1, 0.8f, -1.0f), 0u);
            }
        }
        EXPECT_EQ(session->mapStates[0].lanes[l].hits.size(), hits);
        const juce::MemoryBlock edited = exported();
        EXPECT_FALSE(edited == plain) << "the edit changed nothing in the export";

        restart();
        EXPECT_EQ(session->mapStates[0].lanes[l].hits.size(), hits) << "the restored map holds the edits";
        reload(source);
        EXPECT_EQ(kv6::test::eventLines(0x0A0C).back().rfind("D 0x0A0C 1 ", 0), 0u)
            << "the load kept the restored map: " << kv6::test::eventLines(0x0A0C).back();
        EXPECT_TRUE(exported() == edited) << "the reopened take exports other bytes than the edited one";
        {
            // What the reopened take plays in real time is what it exports.
            const std::vector<float> file = leftChannel(destination_);
            const auto latency = static_cast<std::size_t>(p_->totalLatencySamples());
            const std::vector<float> played = playAndStop(0, takeFrames_ + static_cast<std::int64_t>(latency));
            const auto frames = static_cast<std::size_t>(takeFrames_);
            ASSERT_GE(file.size(), frames);
            ASSERT_GE(played.size(), frames + latency);
            float worst = 0.0f;
            std::size_t at = 0;
            for (std::size_t i = 0; i < frames; ++i)
                if (const float d = std::fabs(played[i + latency] - file[i]); d > worst) {
                    worst = d;
                    at = i;
                }
            EXPECT_LT(worst, 1e-5f) << "the playback departs from the export at frame " << at;
        }
        // Saved again, the state still names the take: a second restart keeps the edits too.
        restart();
        reload(source);
        EXPECT_TRUE(exported() == edited) << "after a second restart the export differs";
    }

    // Another recording of the same length: analysed, the restored hits and edits gone.
    restart();
    std::vector<PlantedHit> other = planted_;
    other.erase(other.begin() + 4);
    std::vector<float> take(static_cast<std::size_t>(takeFrames_), 0.0f);
    const std::vector<float> hit = snareLayer(0.9f);
    for (const PlantedHit& h : other)
        for (std::size_t i = 0; i < hit.size() && h.frame + static_cast<std::int64_t>(i) < takeFrames_; ++i)
            take[static_cast<std::size_t>(h.frame) + i] += static_cast<float>(std::pow(10.0, h.db / 20.0)) * hit[i];
    const juce::File another = dir_.getChildFile("Other take.wav");
    writeWav(another, take, drumrig::kRate, 2);
    reload(another);
    EXPECT_EQ(kv6::test::eventLines(0x0A0C).back().rfind("D 0x0A0C 0 ", 0), 0u) << kv6::test::eventLines(0x0A0C).back();
    EXPECT_EQ(session->mapStates[0].lanes[static_cast<std::size_t>(lane)].hits.size(), other.size());
    EXPECT_TRUE(session->mapStates[0].events.empty()) << "the other take kept the first one's edits";
}

// The application's order: the audio device has run for seconds, the player
// stopped, when the lane gets its kit. The kit's new engine starts its capture
// ring at that block, not at position 0; every committed hit still finds its
// window there and sounds, in the export and again after a playback.
TEST_F(ExportedTake, EveryPlantedHitSoundsWhenTheKitComesWhileTheDeviceRuns)
{
    load(1, 11 * static_cast<std::int64_t>(drumrig::kRate));
    exportTake();
    checkPassMap(1);
    checkExport();
    playAndStop(0, kTakeFrames);
    exportTake();
    checkExport();
}

// The new user's excursion: the take is loaded and the snare lane has its kit;
// the user goes into Kit mode (the device runs, the poll runs, and the kick lane
// gets a kit there) and back to Drum mode. The map the load committed must play
// again on the snare lane, with every planted hit, and the export must sound them.
TEST_F(ExportedTake, AKitModeExcursionLeavesTheLoadedMapPlaying)
{
    load(1, 48000);
    checkPassMap(1);
    const std::string kick = drumrig::writeKit(dir_.getFullPathName().toStdString());
    poll::PollRoom& poll = Access::pollRoom(*p_);
    const std::vector<float> silence(static_cast<std::size_t>(kExportBlock) * 16, 0.0f);
    // A few poll ticks with device blocks between them, as the application's timer and device give them.
    auto run = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) {
            poll.tick();
            drumrig::play(*p_, silence, kExportBlock);
            kv6::test::pumpFor(2);
        }
    };
    setParameter(*p_, "input.mode", 2.0f);
    run(10);
    clickkit::loadIntoLane(*p_, 0, kick);
    run(10);
    setParameter(*p_, "input.mode", 1.0f);
    run(10);
    const render::RenderEngine& re = Access::engine(*p_).renderEngine;
    const auto mapHits = [&] {
        return re.engineRecord != nullptr && re.engineRecord->map != nullptr ? re.engineRecord->map->lanes[1].hitCount : -1;
    };
    EXPECT_TRUE(kv6::test::pumpUntil([&] {
        run(1);
        return mapHits() == static_cast<std::int32_t>(kPlanted.size());
    }, 20000)) << "the snare lane's map holds " << mapHits() << " hits after the excursion";
    checkPassMap(1);
    exportTake();
    checkExport();
}

// Play stopped in the middle of a hit: the export starts from a clean render
// state, with nothing of that hit's ring at its start.
TEST_F(ExportedTake, AnExportAfterPlayStoppedMidHitStartsSilent)
{
    load();
    playAndStop(kPlanted[2].frame - 4 * kExportBlock, 12 * kExportBlock);
    // The window's poll runs between the stop and the export, as it does for a user; the
    // hits the stopped playback left queued in the hand-over then wait for the export.
    kv6::test::pumpFor(800);
    exportTake();
    checkExport();
}

// Without a kit the processor in Drum mode still reports its look-ahead, and
// the export drops that much from the start: the dry input must lag by
// exactly it, or a dry export loses its first 80 ms.
TEST_F(ExportEndToEnd, WithoutAKitTheDryInputLagsByTheReportedLatency)
{
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    setParameter(*p, "input.mode", 1.0f);
    p->prepareToPlay(drumrig::kRate, kExportBlock);
    constexpr std::int64_t kClick = 1000;
    std::vector<float> in(static_cast<std::size_t>(drumrig::kRate / 4), 0.0f);
    in[kClick] = 1.0f;
    const drumrig::Played out = drumrig::play(*p, in, kExportBlock);
    const auto loudest = std::max_element(out.main.begin(), out.main.end(),
                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_NEAR(*loudest, 1.0f, 1e-3f);
    EXPECT_GT(p->totalLatencySamples(), 0);
    EXPECT_EQ(loudest - out.main.begin(), kClick + p->totalLatencySamples());
}

}  // namespace
}  // namespace kv6
