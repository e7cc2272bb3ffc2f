#include "audio/pass/OutputAssembly.h"

#include "runtime/RingCopy.h"
#include "runtime/SharedSlots.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kv6::render {

namespace {

double meanEnergy(const float* l, const float* r, std::int32_t n) noexcept {
    if (l == nullptr || r == nullptr || n < 1) return 0.0;
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) sum += static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
    return sum / (2.0 * n);
}

float absOrZero(float v) noexcept { return std::isnan(v) ? 0.0f : std::fabs(v); }

void scaleByRamp(GainRamp& ramp, float* l, float* r, std::int32_t n) noexcept {
    if (ramp.remaining < 1 && ramp.current == 1.0f) return;
    for (std::int32_t i = 0; i < n; ++i) {
        const float g = ramp.next();
        l[i] *= g;
        r[i] *= g;
    }
}

void clearPair(const DirectOutPair& p, std::int32_t n) noexcept {
    if (!p.complete() || n < 1) return;
    std::memset(p.left, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(p.right, 0, sizeof(float) * static_cast<std::size_t>(n));
}

}  // namespace

void AssemblyDelay::prepare(std::int64_t delaySamples, std::int32_t maxBlock) {
    delay = std::max<std::int64_t>(delaySamples, 0);
    const std::uint64_t size = std::bit_ceil(static_cast<std::uint64_t>(delay + std::max(maxBlock, 1)));
    ring.assign(size, 0.0f);
    writePosition = 0;
}

void AssemblyDelay::process(const float* in, float* out, std::int32_t n) noexcept {
    if (n < 1) return;
    // Without a delay the ring is never read: only prepare() sets the delay,
    // and it clears the ring.
    if (ring.empty() || delay == 0) {
        if (out != in) std::memmove(out, in, sizeof(float) * static_cast<std::size_t>(n));
        return;
    }
    // All writes, then all reads (out may alias in).
    const auto size = static_cast<std::int64_t>(ring.size());
    rt::copyIntoRing(ring.data(), size, writePosition, in, n);
    rt::copyFromRing(ring.data(), size, writePosition - delay, out, n);
    writePosition += n;
}

void OutputMeterRing::add(const float* left, const float* right, std::int32_t n) noexcept {
    const std::int32_t w = std::max(windowLength, 1);
    const std::int32_t len = std::max(n, 0);
    segmentLength = len;
    touched = std::min(kScratch, (len + fill - 1) / w + 1);
    std::fill(scratch.begin(), scratch.begin() + touched, 0.0f);
    scratch[0] = carried;
    for (std::int32_t i = 0; i < len; ++i) {
        const float m = std::max(absOrZero(left[i]), absOrZero(right[i]));
        const std::int32_t k = std::min((fill + i) / w, touched - 1);
        if (m > scratch[static_cast<std::size_t>(k)]) scratch[static_cast<std::size_t>(k)] = m;
    }
    const std::int32_t complete = (fill + len) / w;
    std::int64_t c = counter.load(std::memory_order_relaxed);
    for (std::int32_t k = 0; k < std::min(complete, touched); ++k)
        core::putSlot(peaks[static_cast<std::size_t>((c + k) % kSlots)], scratch[static_cast<std::size_t>(k)]);
    counter.store(c + std::min(complete, touched), std::memory_order_release);
    carried = complete < touched ? scratch[static_cast<std::size_t>(complete)] : 0.0f;
    fill = (fill + len) % w;
}

void OutputAssembly::prepare(std::int32_t block, const std::array<std::int64_t, kPassLanes>& laneDelay, std::int64_t dryDelay) {
    maxBlock = std::max(block, 1);
    const auto size = static_cast<std::size_t>(maxBlock);
    for (int k = 0; k < kPassLanes; ++k)
        for (auto& d : laneDelays[static_cast<std::size_t>(k)]) d.prepare(laneDelay[static_cast<std::size_t>(k)], maxBlock);
    dryLeft.prepare(dryDelay, maxBlock);
    dryRight.prepare(dryDelay, maxBlock);
    auxDelayLeft.prepare(dryDelay, maxBlock);
    auxDelayRight.prepare(dryDelay, maxBlock);
    for (auto* v : {&dryOutLeft, &dryOutRight, &auxLeft, &auxRight, &emptyRamp, &crossGain, &scratchLeft, &scratchRight}) v->assign(size, 0.0f);
    directLeft.assign(kPassLanes, std::vector<float>(size, 0.0f));
    directRight.assign(kPassLanes, std::vector<float>(size, 0.0f));
    for (int k = 0; k < kPassLanes; ++k)
        lanes.directOuts[static_cast<std::size_t>(k)] = {directLeft[static_cast<std::size_t>(k)].data(), directRight[static_cast<std::size_t>(k)].data()};
    lanes.scratchLeft = scratchLeft.data();
    lanes.scratchRight = scratchRight.data();
    lanes.tailLength = std::max(fadeLength, 1);
}

void assembleOutputs(OutputAssembly& a, const AssemblyInput& in, float* outL, float* outR, std::int32_t frames) noexcept {
    const std::int32_t n = std::clamp(frames, 0, a.maxBlock);
    const std::int32_t fadeF = std::max(a.fadeLength, 1);
    a.lanes.tailLength = fadeF;

    // 1. Empty-kit fade: full while no lane is active, so lanes fade back in.
    bool anyActive = false;
    std::array<bool, kPassLanes> active{};
    for (int k = 0; k < kPassLanes; ++k) {
        active[static_cast<std::size_t>(k)] = in.hasKit[static_cast<std::size_t>(k)] != 0 && in.inputPresent[static_cast<std::size_t>(k)] == 1;
        anyActive = anyActive || active[static_cast<std::size_t>(k)];
    }
    const std::int32_t emptyTarget = !anyActive && in.mode != AssemblyMode::Kit ? fadeF : 0;
    if (a.emptyStarted == 0) {
        a.emptyStarted = 1;
        a.emptyCounter = emptyTarget;
    }
    bool emptyRuns = false;
    for (std::int32_t i = 0; i < n; ++i) {
        if (a.emptyCounter < emptyTarget) ++a.emptyCounter;
        else if (a.emptyCounter > emptyTarget) --a.emptyCounter;
        a.emptyRamp[static_cast<std::size_t>(i)] = static_cast<float>(a.emptyCounter) / static_cast<float>(fadeF);
        emptyRuns = emptyRuns || a.emptyCounter > 0;
    }

    // 2. Lanes.
    std::uint8_t firstWrite = 1;
    std::uint8_t done = 0;
    const std::int32_t segment = n;
    const LaneTailContext tailContext{&a.lanes, &segment, &firstWrite, outL, outR, &done};
    for (int k = 0; k < kPassLanes; ++k) {
        const auto ku = static_cast<std::size_t>(k);
        LaneTail& tail = a.lanes.tails[ku];
        SamplePair& last = a.lanes.lastOutput[ku];
        const bool kit = in.hasKit[ku] != 0;
        if (a.hadKit[ku] != 0 && !kit && (last.left != 0.0f || last.right != 0.0f)) tail = {last.left, last.right, fadeF};
        a.hadKit[ku] = kit ? 1 : 0;
        float* l = in.laneLeft[ku];
        float* r = in.laneRight[ku];
        const DirectOutPair& direct = a.lanes.directOuts[ku];
        if (l != nullptr && r != nullptr) {
            a.laneDelays[ku][0].process(l, l, n);
            a.laneDelays[ku][1].process(r, r, n);
        }
        const auto silentLane = [&] {
            if (tail.remaining > 0) fadeLaneTail(tailContext, k);
            else clearPair(direct, n);
        };
        if (!active[ku] || l == nullptr || r == nullptr) {
            silentLane();
            continue;
        }
        DuckEnvelope& duck = a.ducks[ku];
        if (duck.busy()) {
            if (k == in.focusedLane) duck.advance(n);
            else duck.apply(l, r, n);
        }
        GainRamp& mix = a.mixRamps[ku];
        if (mix.remaining < 1 && mix.current == 0.0f) {
            silentLane();
            continue;
        }
        scaleByRamp(mix, l, r, n);
        scaleByRamp(a.levelRamps[ku], l, r, n);
        if (emptyRuns)
            for (std::int32_t i = 0; i < n; ++i) {
                const float g = 1.0f - a.emptyRamp[static_cast<std::size_t>(i)];
                l[i] *= g;
                r[i] *= g;
            }
        for (std::int32_t i = 0; i < n && tail.remaining > 0; ++i) {
            const float g = static_cast<float>(tail.remaining) / static_cast<float>(fadeF);
            l[i] += tail.lastLeft * g;
            r[i] += tail.lastRight * g;
            --tail.remaining;
        }
        const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
        if (direct.complete() && n > 0) {
            std::memcpy(direct.left, l, bytes);
            std::memcpy(direct.right, r, bytes);
        }
        if (firstWrite != 0) {
            if (n > 0) {
                std::memcpy(outL, l, bytes);
                std::memcpy(outR, r, bytes);
            }
            firstWrite = 0;
        } else {
            for (std::int32_t i = 0; i < n; ++i) {
                outL[i] += l[i];
                outR[i] += r[i];
            }
        }
        if (in.outputStage && n > 0) last = {l[n - 1], r[n - 1]};
    }

    // 3. Dry input lined up with the lanes.
    float* dL = a.dryOutLeft.data();
    float* dR = a.dryOutRight.data();
    if (in.mainLeft != nullptr && in.mainRight != nullptr) {
        a.dryLeft.process(in.mainLeft, dL, n);
        a.dryRight.process(in.mainRight, dR, n);
    } else if (n > 0) {
        std::memset(dL, 0, sizeof(float) * static_cast<std::size_t>(n));
        std::memset(dR, 0, sizeof(float) * static_cast<std::size_t>(n));
    }

    // 4-5. Auxiliary pair; the link's duck runs exactly once per segment.
    DuckEnvelope& link = a.ducks[kPassLanes];
    a.auxEnergy = 0.0;
    if (in.mode == AssemblyMode::Kit && in.kitAuxBypass) {
        if (firstWrite != 0 && n > 0) {
            std::memset(outL, 0, sizeof(float) * static_cast<std::size_t>(n));
            std::memset(outR, 0, sizeof(float) * static_cast<std::size_t>(n));
            firstWrite = 0;
        }
        if (in.mode == AssemblyMode::Kit) link.advance(n);
        else link.apply(outL, outR, n);
    } else {
        float* xL = a.auxLeft.data();
        float* xR = a.auxRight.data();
        if (in.auxLeft != nullptr && in.auxRight != nullptr && n > 0) {
            std::memcpy(xL, in.auxLeft, sizeof(float) * static_cast<std::size_t>(n));
            std::memcpy(xR, in.auxRight, sizeof(float) * static_cast<std::size_t>(n));
        } else if (n > 0) {
            std::memset(xL, 0, sizeof(float) * static_cast<std::size_t>(n));
            std::memset(xR, 0, sizeof(float) * static_cast<std::size_t>(n));
        }
        a.auxDelayLeft.process(xL, xL, n);
        a.auxDelayRight.process(xR, xR, n);
        if (in.mode == AssemblyMode::Kit) scaleByRamp(a.kitFade, xL, xR, n);
        link.apply(xL, xR, n);
        for (std::int32_t i = 0; i < n; ++i) {
            if (firstWrite != 0) {
                outL[i] = xL[i];
                outR[i] = xR[i];
            } else {
                outL[i] += xL[i];
                outR[i] += xR[i];
            }
            a.auxEnergy += static_cast<double>(xL[i]) * xL[i] + static_cast<double>(xR[i]) * xR[i];
        }
        firstWrite = 0;
    }

    // 6. Dry crossfade, scaled by the energy share the lanes' blends leave dry.
    if (n > 0) {
        double dryShare = 0.0;
        for (int k = 0; k < kPassLanes; ++k) {
            const auto ku = static_cast<std::size_t>(k);
            if (!active[ku]) continue;
            const double s = (1.0 - static_cast<double>(in.blend[ku])) * a.mixRamps[ku].current;
            dryShare += s * s * meanEnergy(in.laneInputLeft[ku], in.laneInputRight[ku], n);
        }
        const double e = std::exp(-static_cast<double>(n) / (0.5 * in.sampleRate));
        a.dryEnergy = e * a.dryEnergy + (1.0 - e) * dryShare;
        a.inputEnergy = e * a.inputEnergy + (1.0 - e) * meanEnergy(dL, dR, n);
    }
    if (a.dryCross.current < 1.0f || a.dryCross.remaining > 0) {
        const float running = a.inputEnergy <= 1e-12 ? 0.0f : static_cast<float>(std::min(1.0, std::sqrt(a.dryEnergy / a.inputEnergy)));
        const float g = a.matchGain >= 0.0f ? a.matchGain : running;
        for (std::int32_t i = 0; i < n; ++i) {
            const float c = a.dryCross.current;
            if (c < 1.0f) {
                outL[i] = outL[i] * c + dL[i] * (1.0f - c) * g;
                outR[i] = outR[i] * c + dR[i] * (1.0f - c) * g;
            }
            a.crossGain[static_cast<std::size_t>(i)] = c;
            a.dryCross.next();
        }
        applyGainToLanes(a.lanes, a.crossGain.data(), n);
    }

    // 7. Output fade.
    for (std::int32_t i = 0; i < n && a.fadeType != 0; ++i) {
        const float s = a.fadeStart;
        float g = 1.0f;
        if (a.fadeType == 1) {
            ++a.fadePosition;
            if (a.fadePosition >= a.fadeN) a.fadeType = 0;
            else g = s + (1.0f - s) * (1.0f - std::cos(std::numbers::pi_v<float> * static_cast<float>(a.fadePosition) / static_cast<float>(a.fadeN))) * 0.5f;
        } else {
            const std::int64_t m = std::min<std::int64_t>(a.fadeTotal, a.fadeN);
            ++a.fadeCounter;
            const std::int64_t left = a.fadeTotal - a.fadeCounter;
            if (left <= 0 || m < 1) a.fadeType = 0;
            else if (left >= m) g = s;
            else g = s + (1.0f - s) * (1.0f - std::cos(std::numbers::pi_v<float> * static_cast<float>(m - left) / static_cast<float>(m))) * 0.5f;
        }
        outL[i] *= g;
        outR[i] *= g;
    }

    // 8-9. Output gain ramp. Kit mode's output is its lanes' sum as it stands: doubled, it
    // played every replaced hit 6 dB above Drum mode and above the lane's own direct pair,
    // and a full kit's mix clipped.
    scaleByRamp(a.outputGain, outL, outR, n);

    // 10. Alternative pair.
    if (in.altLeft != nullptr && in.altRight != nullptr && n > 0) {
        const double e = std::exp(-static_cast<double>(n) / (2.0 * in.sampleRate));
        a.altEnergy = e * a.altEnergy + (1.0 - e) * meanEnergy(in.altLeft, in.altRight, n);
        if (a.altRamp.remaining > 0) {
            for (std::int32_t i = 0; i < n; ++i) {
                const float g = a.altRamp.next();
                outL[i] = (1.0f - g) * outL[i] + g * in.altLeft[i] * a.altLevel;
                outR[i] = (1.0f - g) * outR[i] + g * in.altRight[i] * a.altLevel;
            }
        } else if (a.altRamp.current == 1.0f) {
            for (std::int32_t i = 0; i < n; ++i) {
                outL[i] = in.altLeft[i] * a.altLevel;
                outR[i] = in.altRight[i] * a.altLevel;
            }
        }
    }

    // 11-12. Meters.
    float pl = 0.0f, pr = 0.0f;
    for (std::int32_t i = 0; i < n; ++i) {
        pl = std::max(pl, absOrZero(outL[i]));
        pr = std::max(pr, absOrZero(outR[i]));
    }
    a.peakLeft.store(std::max(pl, 0.952f * a.peakLeft.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    a.peakRight.store(std::max(pr, 0.952f * a.peakRight.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    if (pl > 1.0f || pr > 1.0f)
        a.overs.fetch_add(1, std::memory_order_relaxed);
    a.segmentLength = n;
    a.meterRing.add(outL, outR, n);

    // 13. Trigger activity.
    a.receivedHold = std::max(a.receivedHold - n, 0);
    bool busy = a.receivedHold > 0;
    for (const DuckEnvelope& d : a.ducks) busy = busy || d.busy();
    a.triggerActivity.store(busy ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace kv6::render
