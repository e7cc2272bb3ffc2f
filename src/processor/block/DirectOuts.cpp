#include "processor/block/DirectOuts.h"

#include "audio/pass/OutputAssembly.h"

#include <algorithm>
#include <cstring>

namespace kv6::render {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The written mark names the block that wrote the pairs: a block that ends
// early (a failed or abandoned render) cannot leave a mark the next block
// would take for its own.
std::uint64_t blockMark(const block::BlockEngine& e) noexcept
{
    return e.state.counters.calls.load(relaxed) + 1;
}

bool anyDirectOut(const block::BlockEngine& e) noexcept
{
    for (const auto& out : e.host.laneDirectOuts)
        if (out.enabled)
            return true;
    return false;
}

// The frames of [start, start + frames) that lie inside the buffer.
int framesInside(const juce::AudioBuffer<float>& buffer, int start, int frames) noexcept
{
    if (start < 0 || start >= buffer.getNumSamples())
        return 0;
    return std::clamp(frames, 0, buffer.getNumSamples() - start);
}

void fill(float* dest, const float* source, int frames) noexcept
{
    if (dest == nullptr)
        return;
    const auto bytes = sizeof(float) * static_cast<std::size_t>(frames);
    if (source != nullptr)
        std::memcpy(dest, source, bytes);
    else
        std::memset(dest, 0, bytes);
}

// The linear fade of the lanes while the full-kit path is left: full until the
// crossfade and the pause are over, then down to 0 over the lane fade. One
// gain per frame, applied to every mapped channel.
void applyLeaveFade(const DirectOutMap& map, const LeaveFadeStatus& t, int start, int frames) noexcept
{
    const double length = static_cast<double>(std::max(1, t.laneFadeLen));
    const std::int64_t first = t.position + start - t.crossLen - t.settleLen;
    for (int i = 0; i < frames; ++i) {
        const std::int64_t v = first + i;
        if (v <= 0)
            continue;
        const auto g = static_cast<float>(std::clamp(1.0 - static_cast<double>(v) / length, 0.0, 1.0));
        for (int k = 0; k < kDirectOutLanes; ++k) {
            const auto ku = static_cast<std::size_t>(k);
            if (map.destLeft[ku] != nullptr)
                map.destLeft[ku][i] *= g;
            if (map.destRight[ku] != nullptr)
                map.destRight[ku][i] *= g;
        }
    }
}

}  // namespace

void mapLaneDirectOuts(DirectOutMap& map, const block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int start,
                       bool takeSources) noexcept
{
    map = DirectOutMap{};
    if (start < 0 || start > buffer.getNumSamples())
        return;
    const int channels = buffer.getNumChannels();
    const std::int32_t offset = e.state.directOutChannelOffset;
    for (int k = 0; k < kDirectOutLanes; ++k) {
        const auto ku = static_cast<std::size_t>(k);
        std::int32_t c = e.host.laneDirectOuts[ku].channelOffset;
        if (c < 0)
            continue;
        c += offset;
        if (c < 0 || c + 1 >= channels)
            continue;
        // A write access: the buffer is no longer marked clear.
        map.destLeft[ku] = buffer.getWritePointer(c, start);
        map.destRight[ku] = buffer.getWritePointer(c + 1, start);
    }
    if (!takeSources)
        return;
    const OutputAssembly& a = e.engine.renderEngine.outputs;
    constexpr auto lanes = static_cast<std::size_t>(kDirectOutLanes);
    if (a.directLeft.size() < lanes || a.directRight.size() < lanes)
        return;
    std::size_t length = 0;
    bool first = true;
    for (int k = 0; k < kDirectOutLanes; ++k) {
        const auto ku = static_cast<std::size_t>(k);
        const auto& l = a.directLeft[ku];
        const auto& r = a.directRight[ku];
        map.sourceLeft[ku] = l.empty() ? nullptr : l.data();
        map.sourceRight[ku] = r.empty() ? nullptr : r.data();
        for (const auto* v : {&l, &r}) {
            if (v->empty())
                continue;
            length = first ? v->size() : std::min(length, v->size());
            first = false;
        }
    }
    map.sourceLength = static_cast<std::int32_t>(std::min<std::size_t>(length, 0x7fffffff));
}

void writeLaneDirectOuts(const std::array<host::HostAdapters::DirectOut, kDirectOutLanes>& outs,
                         const DirectOutMap& map, bool copy, int frames) noexcept
{
    if (frames <= 0)
        return;
    // Sources shorter than the segment are never read past their end.
    const bool sourcesFit = frames <= map.sourceLength;
    for (int k = 0; k < kDirectOutLanes; ++k) {
        const auto ku = static_cast<std::size_t>(k);
        if (!outs[ku].enabled)
            continue;
        fill(map.destLeft[ku], copy && sourcesFit ? map.sourceLeft[ku] : nullptr, frames);
        fill(map.destRight[ku], copy && sourcesFit ? map.sourceRight[ku] : nullptr, frames);
    }
}

void writeSegmentDirectOuts(block::BlockEngine& e, bool stemsInUse, juce::AudioBuffer<float>& buffer, int start,
                            int frames, const LeaveFadeStatus* leave) noexcept
{
    if (!anyDirectOut(e))
        return;
    // The second availability byte is the direct outputs' copy (the first is the block render's).
    const bool copy = stemsInUse && e.engine.renderEngine.stage.availableFlags[1] == 1;
    DirectOutMap map;
    mapLaneDirectOuts(map, e, buffer, start, true);
    const int n = framesInside(buffer, start, frames);
    writeLaneDirectOuts(e.host.laneDirectOuts, map, copy, n);
    if (copy && leave != nullptr && leave->laneFade != 0 && n > 0)
        applyLeaveFade(map, *leave, start, n);
    markDirectOutsDone(e);
}

void markDirectOutsDone(block::BlockEngine& e) noexcept { e.state.directOutsDone = blockMark(e); }

void finishDirectOuts(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int frames) noexcept
{
    const bool written = e.state.directOutsDone == blockMark(e);
    e.state.directOutsDone = 0;
    if (written || !anyDirectOut(e))
        return;
    DirectOutMap map;
    mapLaneDirectOuts(map, e, buffer, 0, false);
    writeLaneDirectOuts(e.host.laneDirectOuts, map, false, framesInside(buffer, 0, frames));
}

}  // namespace kv6::render
