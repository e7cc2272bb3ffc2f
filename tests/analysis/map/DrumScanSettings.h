#pragma once
// The lane scan settings that find the hits of a synthesised drum track.
#include "analysis/map/session/LaneScan.h"

namespace kv6::test {

inline void drumScanSettings(map::LaneScanSettings& s, double rate)
{
    s.detector.rate = static_cast<float>(rate);
    s.detector.adaptive = 1;
    s.detector.decimate = 1;
    s.detector.trackPeakOdf = 1;
    s.detector.quietBeforeCheck = 1;
    s.detector.quietBeforeStrict = 1;
    s.detector.silenceRescue = 1;
    s.blockSize = 1024;
}

}  // namespace kv6::test
