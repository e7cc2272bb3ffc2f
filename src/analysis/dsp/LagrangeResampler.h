#pragma once
// Five-point Lagrange resampling at a reduced rational ratio: the one kernel that
// whole-track work uses to bring audio to the session rate (the map's analysis-rate
// source, the ARA job runner, the standalone kit pass). Output frame k sits at input
// position k x step / phases; its value is the Lagrange polynomial through the input
// frames at -2 .. +2 around that position. Frames before 0 or outside what the caller
// offers read as 0, so a polynomial of degree 4 or less comes out exactly wherever
// all five neighbours exist.
#include <atomic>
#include <cstdint>
#include <vector>

namespace juce {
template <typename Type>
class AudioBuffer;
}

namespace kv6::core {

// One channel's state. The fields are public so a random-access reader can place
// the state at any output frame (produced) over any input window (inputBase).
struct LagrangeResampler {
    static constexpr std::int64_t kMaxTabulatedPhases = 8192;

    std::int64_t step = 0;        // source rate / gcd: input frames per `phases` outputs
    std::int64_t phases = 0;      // target rate / gcd
    std::vector<double> weights;  // five per phase, node order -2 .. +2; empty above 8192 phases
    std::int64_t produced = 0;    // output frames delivered so far
    std::int64_t inputBase = 0;   // absolute input frame the caller's input pointer stands for

    // The basis polynomials through the nodes -2, -1, 0, +1, +2 at t, in that order.
    // Any thread, wait-free.
    static void weightsAt(double t, double out[5]) noexcept;

    // Reduces source / target (each taken as at least 1) by their gcd, tabulates the
    // weights for up to 8192 phases and starts at output 0 over input 0.
    // Any thread; allocates when the table grows.
    void reset(std::int32_t sourceRate, std::int32_t targetRate);

    // Writes count output frames from output `produced` on. `input` stands for the
    // absolute frame `inputBase` and holds `available` frames. Returns how far the
    // caller should advance its input pointer (and `inputBase` moves with it): up to
    // the first input frame the next output needs, never backwards. 0 when count,
    // step or phases is not positive. Any thread, wait-free.
    // The track map's sources call this step map::lagrangeStep; one kernel serves them
    // and the other whole-track converters, so it keeps the converter's name.
    std::int64_t process(const float* input, float* output, std::int32_t count, std::int64_t available) noexcept;
};

// Converts a whole buffer from one rate to another with one LagrangeResampler per
// channel, in output blocks of 65,536 frames. Returns false, leaving `output`
// untouched, when the rates are within 1e-9 of each other (the source serves as it
// is). Otherwise `output` gets min(2, source channels) channels and
// max(1, round(frames x to / from)) frames (its memory kept when the shape matches),
// and the result is true. A set cancel flag, read before every block, stops the
// work: the frames not reached keep what they held, so callers test the flag after.
// Any thread; allocates the output and the weight tables.
bool resampleBuffer(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                    const std::atomic<bool>* cancel, double fromRate, double toRate);

}  // namespace kv6::core
