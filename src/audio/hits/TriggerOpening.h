#pragma once
// How a crash lane's trigger opens tells its own strokes from bleed.
//
// A crash's first milliseconds can sound dark: the stick's attack and the
// kick played with it on the bar's first beat lie under the cymbal's bloom,
// which comes 20 to 120 ms later. Judged by its brightness over its hold
// alone, such a crash was taken for a drum's bleed. The drums that bleed
// into a cymbal mic are darker still (a kick's and a tom's fundamentals) and
// sound far under the lane's own hits; a stroke at the lane's own level whose
// opening is only a little dark is the lane's own.
#include <cmath>

namespace kv6::detect {

// Whether a trigger that peaks at peakDb with a hold frequency of hz is the
// lane's own stroke though its opening is dark: within near dB of the lane's
// tracked hit level hitDb and at or over lowHz. near 0: off. Any thread, wait-free.
inline bool darkOpeningAtLevel(double peakDb, double hitDb, double hz, float near, float lowHz) noexcept
{
    return near > 0.0f && hz >= static_cast<double>(lowHz) && peakDb >= hitDb - static_cast<double>(near);
}

// Whether a trigger under the lane's floor may be rescued by its brightness:
// its peak, waited for, grew no more than grow dB over its hold's peak
// holdPeak. A crash mic's soft strokes open at their level; the bleed of a
// drum 1 to 10 ms behind its own hit that opened the hold grows into the
// band under the floor only after it. grow 0: always. Any thread, wait-free.
inline bool rescuedByOpening(float peak, float holdPeak, float grow) noexcept
{
    return grow <= 0.0f || peak <= holdPeak * std::pow(10.0f, grow / 20.0f);
}

}  // namespace kv6::detect
