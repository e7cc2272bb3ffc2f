#pragma once
// A drum track made of a kit's own samples at known frames, the kit written
// by the kit builder and loaded through the processor's kit-load road, a
// block-by-block player that keeps the main pair, the direct-out pairs and
// the MIDI output, and an onset finder that matches the output against the
// kit's samples.
#include "processor/block/ClickKit.h"
#include "format/instruments/KitsFromSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kv6::drumrig {

constexpr double kRate = 48000.0;
constexpr int kSampleFrames = 1680;  // 35 ms

// A decaying sine burst starting at full amplitude and cut to zero over its
// last 5 ms, so each placed copy has a sharp, unambiguous onset.
inline std::vector<float> burst(double hz, double decayMs, float peak)
{
    std::vector<float> v(kSampleFrames);
    const int taper = static_cast<int>(kRate * 0.005);
    for (int i = 0; i < kSampleFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double g = peak * std::exp(-t * 1000.0 / decayMs);
        if (i >= kSampleFrames - taper)
            g *= static_cast<double>(kSampleFrames - 1 - i) / taper;
        v[static_cast<std::size_t>(i)] = static_cast<float>(g * std::cos(2.0 * 3.14159265358979 * hz * t));
    }
    return v;
}

inline std::vector<float> kickSample() { return burst(90.0, 9.0, 0.9f); }
inline std::vector<float> snareSample() { return burst(230.0, 6.0, 0.7f); }

inline lib::NamedRecording recording(const std::string& name, const std::vector<float>& v)
{
    lib::NamedRecording r;
    r.name = name;
    r.wav.bitsPerSample = 32;
    r.wav.channels = 1;
    r.wav.sampleRate = static_cast<std::uint32_t>(kRate);
    r.wav.frames = v.size();
    r.wav.bytes.resize(v.size() * sizeof(float));
    std::memcpy(r.wav.bytes.data(), v.data(), r.wav.bytes.size());
    return r;
}

// The kit of both samples, written into dir by the kit builder. Message thread; allocates.
inline std::string writeKit(const std::string& dir, std::uint8_t drumClass = 0, const std::string& stem = "drums")
{
    lib::ImportOptions o;
    o.kitName = stem;
    o.fileStem = stem;
    o.drumClass = drumClass;
    o.dynamicGroups = 2;
    o.autoTrim = 0;
    const lib::WriteZemResult r = lib::writeZemFromSamples({recording("kick", kickSample()), recording("snare", snareSample())}, dir, o);
    EXPECT_TRUE(r.ok) << r.error;
    return r.path;
}

struct Hit {
    std::int64_t frame = 0;
    bool snare = false;
    float gain = 1.0f;
};

// Kicks and snares with velocity steps and one pair 40 ms apart, every onset
// at least 250 ms after the one before except the pair. The pair is a soft
// kick and a loud one: the input lane's detector is tuned to the kick, and
// a snare that soon after a loud kick stays under its decaying threshold.
inline std::vector<Hit> defaultHits()
{
    return {
        {12000, false, 1.0f}, {24000, true, 1.0f},  {36017, false, 0.6f}, {48031, true, 0.6f},
        {60000, false, 0.35f}, {72050, true, 0.4f}, {84000, false, 0.5f}, {84000 + 1920, false, 1.0f},
        {100003, false, 0.8f},
    };
}

inline std::vector<float> makeTrack(const std::vector<Hit>& hits, std::size_t frames)
{
    const std::vector<float> kick = kickSample(), snare = snareSample();
    std::vector<float> track(frames, 0.0f);
    for (const Hit& h : hits) {
        const std::vector<float>& s = h.snare ? snare : kick;
        for (std::size_t i = 0; i < s.size() && static_cast<std::size_t>(h.frame) + i < frames; ++i)
            track[static_cast<std::size_t>(h.frame) + i] += h.gain * s[i];
    }
    return track;
}

// What a run keeps: the main pair's left side, the loudest direct-out sample,
// and every MIDI note-on with its frame on the run's timeline.
struct Played {
    std::vector<float> main;
    float directPeak = 0.0f;
    struct Note {
        std::int64_t frame;
        int note;
        int velocity;
    };
    std::vector<Note> noteOns;
};

// Plays `in` in blocks of `block` on both input channels, under the callback
// lock as a host does; `before(i)` runs ahead of block i outside the lock.
template <class Before>
Played play(Kolvaren6AudioProcessor& p, const std::vector<float>& in, int block, Before&& before)
{
    Played out;
    out.main.assign(in.size(), 0.0f);
    const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    int index = 0;
    for (std::size_t at = 0; at + static_cast<std::size_t>(block) <= in.size(); at += static_cast<std::size_t>(block), ++index) {
        before(index);
        buffer.clear();
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, in.data() + at, block);
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(buffer, midi);
        }
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + block, out.main.begin() + static_cast<std::ptrdiff_t>(at));
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
            out.directPeak = std::max(out.directPeak, buffer.getMagnitude(ch, 0, block));
        for (const juce::MidiMessageMetadata m : midi) {
            const juce::MidiMessage msg = m.getMessage();
            if (msg.isNoteOn())
                out.noteOns.push_back({static_cast<std::int64_t>(at) + m.samplePosition, msg.getNoteNumber(), msg.getVelocity()});
        }
    }
    return out;
}

inline Played play(Kolvaren6AudioProcessor& p, const std::vector<float>& in, int block)
{
    return play(p, in, block, [](int) {});
}

// Onsets of any of the templates in `signal`: frames where the normalised
// cross-correlation with a template is a local maximum within half the
// shortest template and reaches `threshold`. Gain does not matter, so a hit
// played softer is found as well as a loud one.
inline std::vector<std::int64_t> findOnsets(const std::vector<float>& signal, const std::vector<std::vector<float>>& templates,
                                            double threshold = 0.9)
{
    const std::size_t n = signal.size();
    std::vector<double> best(n, 0.0);
    // Running energy of the signal under each window length.
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + static_cast<double>(signal[i]) * signal[i];
    std::size_t shortest = n;
    for (const std::vector<float>& t : templates) {
        const std::size_t m = t.size();
        shortest = std::min(shortest, m);
        double norm = 0.0;
        for (const float v : t)
            norm += static_cast<double>(v) * v;
        if (m > n || norm <= 0.0)
            continue;
        for (std::size_t at = 0; at + m <= n; ++at) {
            const double energy = prefix[at + m] - prefix[at];
            if (energy < 1e-9 * norm || signal[at] == 0.0f)
                continue;
            double dot = 0.0;
            for (std::size_t i = 0; i < m; ++i)
                dot += static_cast<double>(signal[at + i]) * t[i];
            best[at] = std::max(best[at], dot / std::sqrt(energy * norm));
        }
    }
    std::vector<std::int64_t> onsets;
    const std::size_t half = std::max<std::size_t>(1, shortest / 2);
    for (std::size_t at = 0; at < n; ++at) {
        if (best[at] < threshold)
            continue;
        bool peak = true;
        for (std::size_t j = at > half ? at - half : 0; j < std::min(n, at + half + 1) && peak; ++j)
            peak = j == at || best[j] < best[at] || (best[j] == best[at] && j > at);
        if (peak)
            onsets.push_back(static_cast<std::int64_t>(at));
    }
    // A decaying burst looks like itself a period later: once a rate conversion
    // has blurred the sharp start, a later cycle can match a little better than
    // the first. The onset is the earliest local peak as good as the best.
    constexpr double kAsGood = 0.02;
    for (std::int64_t& o : onsets) {
        const auto at = static_cast<std::size_t>(o);
        for (std::size_t j = std::max<std::size_t>(1, at > half ? at - half : 0); j < at; ++j) {
            const bool localPeak = best[j] >= best[j - 1] && best[j] >= best[j + 1];
            if (localPeak && best[j] >= threshold && best[j] >= best[at] - kAsGood) {
                o = static_cast<std::int64_t>(j);
                break;
            }
        }
    }
    return onsets;
}

// Where the hit placed at `frame` starts in `mono`, the audio the processor
// analysed: the earliest sample of the millisecond before the frame that
// reaches 2 % of the hit's first samples, else the frame itself. The lane
// detector's onset is there too: it walks back from the attack until the half
// millisecond before it stays within 2 % of the hit's level. A track at the
// session's rate is silent before each hit, so this is the frame. A track
// converted from another rate is band-limited: each step rings ahead of
// itself (here at about 5 % of the hit on hits that fall on whole frames of
// the other rate), and the attack starts up to 7 samples early.
inline std::int64_t attackStart(const std::vector<float>& mono, std::int64_t frame, double rate)
{
    const auto n = static_cast<std::int64_t>(mono.size());
    if (frame < 0 || frame >= n)
        return frame;
    float level = 0.0f;
    for (std::int64_t k = frame; k < std::min(n, frame + 3); ++k)
        level = std::max(level, std::fabs(mono[static_cast<std::size_t>(k)]));
    const std::int64_t from = std::max<std::int64_t>(0, frame - static_cast<std::int64_t>(rate / 1000.0));
    for (std::int64_t k = from; k < frame; ++k)
        if (std::fabs(mono[static_cast<std::size_t>(k)]) >= 0.02f * level)
            return k;
    return frame;
}

// Where sound starts after at least 200 frames at or under `floor`: the kit's
// samples are shorter than the gaps between the track's hits, so each played hit
// starts once. (A decaying burst matches itself a period later, so a correlation
// search could name either start.)
inline std::vector<std::int64_t> soundStarts(const std::vector<float>& v, float floor = 1e-4f)
{
    std::vector<std::int64_t> starts;
    std::int64_t quiet = 200;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::fabs(v[i]) <= floor) {
            ++quiet;
            continue;
        }
        if (quiet >= 200)
            starts.push_back(static_cast<std::int64_t>(i));
        quiet = 0;
    }
    return starts;
}

// Frames as "a b c " for test traces.
inline std::string frameList(const std::vector<std::int64_t>& v)
{
    std::ostringstream s;
    for (const std::int64_t x : v)
        s << x << ' ';
    return s.str();
}

// KV6TestSynth's layouts put the synth's sum / (c + 1) on output channel c: with the
// channels at these gains (dB), even channels summed left and odd ones right, the right
// side over the left one.
inline double hostedRightOverLeft(const std::vector<float>& gainsDb)
{
    double left = 0.0, right = 0.0;
    for (std::size_t c = 0; c < gainsDb.size(); ++c)
        (c % 2 == 0 ? left : right) += std::pow(10.0, gainsDb[c] / 20.0) / static_cast<double>(c + 1);
    return left > 0.0 ? right / left : 0.0;
}

// The notes of `notes` whose sine KV6TestSynth sounds in `side`: the synth starts each
// note at phase 0, so a note's burst rises through zero out of silence at its start and
// again one period later.
inline std::set<int> synthNotesHeard(const std::vector<float>& side, const std::set<int>& notes)
{
    std::set<int> heard;
    for (std::size_t i = 1; i < side.size(); ++i) {
        if (!(side[i - 1] == 0.0f && side[i] > 0.0f))
            continue;  // not the start of a burst out of silence
        std::size_t next = i + 1;
        while (next < side.size() && next < i + 2000 && !(side[next - 1] < 0.0f && side[next] >= 0.0f))
            ++next;
        const double period = static_cast<double>(next - i);
        for (const int note : notes)
            if (std::abs(period - kRate / (440.0 * std::pow(2.0, (note - 69.0) / 12.0))) <= 2.0)
                heard.insert(note);
    }
    return heard;
}

}  // namespace kv6::drumrig
