#pragma once
// A cymbal's new stroke told from its own ring by phase as well as level.
//
// A ringing cymbal's partials hold their frequencies, so each bin's phase
// advances by the same step frame after frame and its magnitude changes
// slowly: the next frame is predicted from the two before it (the last
// magnitude, the phase moved on by the last step). A new stroke restarts the
// partials with phases of its own, so it departs from that prediction even
// where it rises under 1 dB over the ring or sounds darker than a cymbal's
// usual attack (a ride whose stroke blooms 20 to 120 ms after the stick).
// The measure is the summed departure of the bins whose magnitude grew (a
// ring's decay departs too, but downwards), over Hann frames of about 10 ms
// every quarter frame (512 points at 44.1 and 48 kHz, 1024 up to 96 kHz).
//
// A frame holds a stroke when its departure reaches `rise` times the mean
// departure of the 16 frames before it (the ring's own beating and noise)
// and `share` of the summed magnitude of the frame before. The departure
// taken back to time tells where the stroke began and how loud it is
// beside the ring it sounds over.
//
// Per sample: a copy into the frame ring; per frame (128 samples at 44.1
// and 48 kHz) one windowing, one 512-point real FFT and one pass over its
// bins; per stroke found one inverse FFT.
#include "analysis/dsp/HopFrames.h"

#include <cstdint>
#include <vector>

namespace kv6::detect {

class CymbalNovelty {
public:
    // Bins from lowHz up; rise 0 turns the measure off.
    // Preparation thread; allocates (the shared FFT plan, under its lock).
    void prepare(double rate, float rise, float share, float lowHz);

    // Forgets every frame heard. Audio thread, wait-free.
    void reset() noexcept;

    bool on() const noexcept { return rise_ > 0.0f; }

    // Takes the next sample; true when the frame that ends with it holds a
    // new stroke (at most once in a frame's length). Audio thread, wait-free.
    bool push(float x) noexcept { return ring_.push(x) && frame(); }

    // Samples between frames. Any thread, wait-free.
    std::int32_t hop() const noexcept { return ring_.hop(); }
    // Where the last stroke found began: samples before the last sample
    // taken when push found it. Any thread, wait-free.
    std::int32_t strokeBack() const noexcept { return back_; }
    // Its departure's level over its first eighth of a frame: the stroke's
    // own peak level (about: a sine's peak from its energy) beside the ring
    // it sounds over. Any thread, wait-free.
    float strokeLevel() const noexcept { return level_; }

private:
    bool frame() noexcept;
    // Where the stroke of the last frame began and its level.
    void locate() noexcept;

    static constexpr std::int32_t kMeanFrames = 16;
    float rise_ = 0.0f, share_ = 0.0f;
    std::int32_t lowBin_ = 1, bins_ = 0;
    std::int32_t frames_ = 0;  // frames heard since the reset (the prediction needs two)
    std::int32_t quiet_ = 0;   // frames until another stroke may be found
    dsp::HopFrames ring_;
    std::vector<float> last_, before_;  // the two frames before, as (re, im) pairs
    std::vector<float> residual_;       // the last frame's departure per bin, laid out for the inverse
    std::vector<float> departures_;     // the last kMeanFrames departures
    std::int32_t next_ = 0;
    double departureSum_ = 0.0;
    double lastLevel_ = 0.0;
    std::int32_t back_ = 0;
    float level_ = 0.0f;
};

// Whether a cymbal lane's own sound is dark, from its loudest triggers: a
// close cymbal mic's strokes lie 20 dB and more over the other drums' bleed,
// so the colour of the loudest is the cymbal's. The lane counts as dark while
// the loudest trigger between lowHz and highHz, falling fall dB a second
// since, lies margin dB over the loudest one above highHz (a bright cymbal's
// strokes, or the hats' bleed) and `count` triggers have come near it.
// Triggers under lowHz (a kick's or a tom's bleed) count for neither.
class CymbalColour {
public:
    // margin 0 turns it off. Any thread; no allocation.
    void prepare(float margin, float fall, float lowHz, float highHz, std::int32_t count) noexcept;
    // Forgets every trigger heard. Audio thread, wait-free.
    void reset() noexcept;
    bool on() const noexcept { return margin_ > 0.0f; }
    // A trigger: its peak (dB), its root-mean-square frequency (Hz) and its
    // onset (s). Audio thread, wait-free.
    void note(double peakDb, double hz, double seconds) noexcept;
    // Whether the lane's own sound is dark now. Any thread, wait-free.
    bool dark() const noexcept;
    // Whether a trigger of frequency hz matches the dark sound within
    // `octaves` either way. Any thread, wait-free.
    bool matches(double hz, double octaves) const noexcept;

private:
    float margin_ = 0.0f, fall_ = 0.0f, lowHz_ = 0.0f, highHz_ = 0.0f;
    std::int32_t count_ = 0;
    double darkDb_ = -400.0, brightDb_ = -400.0;  // the loudest of each, fallen to `at_`
    double at_ = 0.0;
    double darkOctave_ = 0.0;  // log2 of the dark sound's frequency, from the triggers near its peak
    std::int32_t near_ = 0;    // triggers heard near the dark peak (up to count_)
};

}  // namespace kv6::detect
