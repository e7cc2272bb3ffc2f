#pragma once
// A processor driven as a host drives it: prepared for a rate and block, a kit
// written by the kit writer and loaded into one lane (which becomes the input
// lane), and blocks played under the callback lock with a play head that
// reports whether the transport plays and where. The host's message thread is
// the caller's: the poll runs every 33 ms of audio played and messages posted
// to the message thread are dispatched then. Keeps every note-on with the
// frame of the run it came in and the main pair's peak.
//
// Free of the test framework, so the detection benchmark drives the same rig.
#include "processor/Kolvaren6AudioProcessor.h"
#include "format/instruments/KitsFromSamples.h"
#include "state/kitload/ZemLoads.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::hostplay {

// A recording of one drum: mono float samples at `rate`.
struct DrumSample {
    std::string name;
    std::vector<float> samples;
    std::uint32_t rate = 48000;
};

inline lib::NamedRecording namedRecording(const DrumSample& s)
{
    lib::NamedRecording r;
    r.name = s.name;
    r.wav.bitsPerSample = 32;
    r.wav.channels = 1;
    r.wav.sampleRate = s.rate;
    r.wav.frames = s.samples.size();
    r.wav.bytes.resize(s.samples.size() * sizeof(float));
    std::memcpy(r.wav.bytes.data(), s.samples.data(), r.wav.bytes.size());
    return r;
}

// The drum class a lane's kit carries: kick, snare, hat, toms; ride and
// crash are cymbals.
inline std::uint8_t laneDrumClass(int lane)
{
    return static_cast<std::uint8_t>(std::clamp(lane, 0, 4));
}

// A kit of the given samples for a lane, written by the kit writer into dir
// (one dynamic group per sample, up to `groups`); the path, or empty with the
// error in `error`. Message thread; allocates.
inline std::string writeKit(const std::vector<DrumSample>& samples, const std::string& dir, int lane,
                            const std::string& stem, std::string* error = nullptr, std::size_t groups = 4)
{
    lib::ImportOptions o;
    o.kitName = stem;
    o.fileStem = stem;
    o.drumClass = laneDrumClass(lane);
    o.dynamicGroups = static_cast<std::int32_t>(std::clamp<std::size_t>(samples.size(), 1, groups));
    o.autoTrim = 0;
    std::vector<lib::NamedRecording> recordings;
    for (const DrumSample& s : samples)
        recordings.push_back(namedRecording(s));
    const lib::WriteZemResult r = lib::writeZemFromSamples(recordings, dir, o);
    if (!r.ok) {
        if (error != nullptr)
            *error = r.error;
        return {};
    }
    return r.path;
}

struct Note {
    std::int64_t frame = 0;  // on the run's frame count (all blocks, stopped ones too)
    int note = 0;
    int velocity = 0;
    bool operator==(const Note&) const = default;
};

// What a host tells the plug-in for one block.
struct BlockTransport {
    bool playing = true;
    std::int64_t position = 0;  // samples on the timeline
    bool positionKnown = true;
};

struct PlayHead : juce::AudioPlayHead {
    juce::AudioPlayHead::PositionInfo info;
    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override { return info; }
};

// One processor, prepared and given a kit on one lane, played block by block.
class HostPlayer {
public:
    HostPlayer(double rate, int block, juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
        : rate_(rate), block_(block)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
        p_ = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        p_->stopTimer();  // the rig runs the poll itself
        setParameter("input.mode", 1.0f);  // Drum
        p_->setPlayHead(&head_);
    }
    ~HostPlayer()
    {
        if (p_ != nullptr)
            p_->setPlayHead(nullptr);
    }
    HostPlayer(const HostPlayer&) = delete;
    HostPlayer& operator=(const HostPlayer&) = delete;

    Kolvaren6AudioProcessor& processor() { return *p_; }
    PlayHead& head() { return head_; }
    double rate() const { return rate_; }
    int block() const { return block_; }
    int latency() const { return p_->getLatencySamples(); }

    // Sets a host parameter by its plain value, as an automation write would;
    // false when no parameter has the id.
    bool setParameter(const std::string& id, float value)
    {
        auto* param = test::ProcessorAccess::params(*p_).parameters.getParameter(id);
        if (param == nullptr)
            return false;
        param->setValueNotifyingHost(param->convertTo0to1(value));
        return true;
    }
    float parameter(const std::string& id)
    {
        const std::atomic<float>* v = test::ProcessorAccess::params(*p_).parameters.getRawParameterValue(id);
        return v != nullptr ? v->load() : NAN;
    }

    // The poll every `frames` of audio (33 ms by default); 0: never.
    void tickPollEvery(std::int64_t frames) { tickFrames_ = frames; }
    // One poll tick after the messages posted to this thread so far.
    void tickPoll()
    {
        dispatchPending();
        test::ProcessorAccess::pollRoom(*p_).tick();
    }
    static void dispatchPending()
    {
        for (int i = 0; i < 256 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
        }
    }

    void prepare(bool offline = false)
    {
        p_->setNonRealtime(offline);
        p_->prepareToPlay(rate_, block_);
        tickPoll();
    }

    // The kit into `lane` as a user load, waiting for its outcome; the lane
    // becomes the input lane. Empty, or what went wrong.
    std::string loadKit(int lane, const std::string& kit)
    {
        EngineCore& engine = test::ProcessorAccess::engine(*p_);
        if (engine.kitLoads == nullptr)
            return "no kit loads";
        std::optional<state::ZemLoadOutcome> outcome;
        engine.kitLoads->loadZemAsync(lane, kit, state::ZemLoadOrigin::User,
                                      [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
        if (!test::pumpUntil([&] { return outcome.has_value(); }))
            return "the kit load never finished";
        test::pumpFor(20);
        tickPoll();
        return outcome->ok() ? std::string() : outcome->message;
    }

    // Saves the whole state and restores it into this processor, as a host
    // reloading a project does; waits for the restore's kit loads.
    void saveAndRestore()
    {
        juce::MemoryBlock blob;
        p_->getStateInformation(blob);
        p_->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        test::pumpFor(200);
        tickPoll();
    }

    // Plays `in` (mono, on both input channels; zeros past its end) for
    // `frames` frames in blocks, with the transport each block's index gives.
    void play(const float* in, std::size_t inFrames, std::int64_t frames,
              const std::function<BlockTransport(std::int64_t blockIndex)>& transport)
    {
        const int channels = std::max(p_->getTotalNumInputChannels(), p_->getTotalNumOutputChannels());
        if (buffer_.getNumChannels() != channels || buffer_.getNumSamples() != block_)
            buffer_.setSize(channels, block_);
        midi_.ensureSize(4096);
        std::int64_t index = 0;
        for (std::int64_t at = 0; at + block_ <= frames; at += block_, ++index) {
            const BlockTransport t = transport(index);
            head_.info.setIsPlaying(t.playing);
            if (t.positionKnown)
                head_.info.setTimeInSamples(t.position);
            else
                head_.info.setTimeInSamples(juce::Optional<std::int64_t>{});
            buffer_.clear();
            midi_.clear();
            if (in != nullptr && static_cast<std::size_t>(at) < inFrames) {
                const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block_), inFrames - static_cast<std::size_t>(at)));
                for (int ch = 0; ch < 2; ++ch)
                    buffer_.copyFrom(ch, 0, in + at, n);
            }
            {
                const juce::ScopedLock lock(p_->getCallbackLock());
                p_->processBlock(buffer_, midi_);
            }
            peak_ = std::max(peak_, buffer_.getMagnitude(0, 0, block_));
            if (captureOutput)
                output.insert(output.end(), buffer_.getReadPointer(0), buffer_.getReadPointer(0) + block_);
            for (const juce::MidiMessageMetadata m : midi_) {
                const juce::MidiMessage msg = m.getMessage();
                if (msg.isNoteOn())
                    notes_.push_back({frames_ + m.samplePosition, msg.getNoteNumber(), msg.getVelocity()});
            }
            if (afterBlock)
                afterBlock(frames_);
            frames_ += block_;
            sinceTick_ += block_;
            if (tickFrames_ > 0 && sinceTick_ >= tickFrames_) {
                sinceTick_ = 0;
                tickPoll();
            }
        }
    }

    // Plays `in` with the transport running from `from` on.
    void playFrom(const std::vector<float>& in, std::int64_t from)
    {
        const int b = block_;
        play(in.data(), in.size(), static_cast<std::int64_t>(in.size()),
             [from, b](std::int64_t i) { return BlockTransport{true, from + i * b, true}; });
    }
    // `frames` of silence with the transport stopped at `position`.
    void stop(std::int64_t frames, std::int64_t position)
    {
        play(nullptr, 0, frames, [position](std::int64_t) { return BlockTransport{false, position, true}; });
    }

    // Runs after every block (for traces); empty: nothing.
    std::function<void(std::int64_t runFrame)> afterBlock;
    // While set, every block's first output channel is appended to `output`
    // (its index is the run frame less the frame the capture started at).
    bool captureOutput = false;
    std::vector<float> output;

    const std::vector<Note>& notes() const { return notes_; }
    std::int64_t frames() const { return frames_; }
    float peak() const { return peak_; }
    void resetPeak() { peak_ = 0.0f; }
    // Note-ons from run frame `from` up to `to`, with frames made relative to `from`.
    std::vector<Note> notesBetween(std::int64_t from, std::int64_t to = INT64_MAX) const
    {
        std::vector<Note> out;
        for (const Note& n : notes_)
            if (n.frame >= from && n.frame < to)
                out.push_back({n.frame - from, n.note, n.velocity});
        return out;
    }

private:
    double rate_;
    int block_;
    PlayHead head_;
    std::unique_ptr<Kolvaren6AudioProcessor> p_;
    juce::AudioBuffer<float> buffer_;
    juce::MidiBuffer midi_;
    std::vector<Note> notes_;
    std::int64_t frames_ = 0;
    float peak_ = 0.0f;
    std::int64_t tickFrames_ = 0;
    std::int64_t sinceTick_ = 0;
};

// Several processors played as one host plays its tracks: block by block, each
// player's block in the order given before the next block of any, every one
// with the transport running from `from`; `inputs[i]` feeds `players[i]` (zeros
// past its end), for `frames` frames. Message thread; allocates.
inline void playTogether(const std::vector<HostPlayer*>& players, const std::vector<const std::vector<float>*>& inputs,
                         std::int64_t frames, std::int64_t from = 0)
{
    for (std::int64_t at = 0; !players.empty() && at + players.front()->block() <= frames; at += players.front()->block()) {
        const int b = players.front()->block();
        for (std::size_t i = 0; i < players.size(); ++i) {
            const std::vector<float>& in = *inputs[i];
            const std::size_t left = static_cast<std::size_t>(at) < in.size() ? in.size() - static_cast<std::size_t>(at) : 0;
            players[i]->play(left > 0 ? in.data() + at : nullptr, std::min<std::size_t>(left, static_cast<std::size_t>(b)), b,
                             [at, from](std::int64_t) { return BlockTransport{true, from + at, true}; });
        }
    }
}

// 33 ms of audio, the poll's period in a host.
inline std::int64_t pollFrames(double rate)
{
    return static_cast<std::int64_t>(rate * 0.033);
}

}  // namespace kv6::hostplay
