// The transport as the editor sees it and the live capture window: the rolling
// record of the latest input blocks that the live view draws while the transport runs.
#include "ui/session/SessionBackend.h"
#include "ui/session/SessionSupport.h"

#include "audio/engine/RenderEngine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Lead in samples that liveNowPosition subtracts when the session has no positive sample rate. It
// equals the usual 0.094 s at 44100 Hz: 4145.4, truncated.
constexpr std::int64_t kLeadAtNoRate = 4145;

}  // namespace

double SessionBackend::clockNow() const
{
    return clockHook ? clockHook() : 0.0;
}

bool SessionBackend::isPlaying()
{
    // Only the lowest bit decides, so a hook result of 2 counts as stopped. The engine's own flag
    // below is masked the same way.
    if (playingHook)
        return (static_cast<unsigned>(playingHook()) & 1u) != 0;
    return engines_ != nullptr && (engines_->stage.transportPlaying.load(std::memory_order_acquire) & 1) != 0;
}

std::int64_t SessionBackend::playPosition()
{
    if (playPositionHook)
        return playPositionHook();
    // The hook wins over the shared position; with neither present the result is -1.
    if (positionSource_ != nullptr)
        return positionSource_->load(std::memory_order_acquire);
    return -1;
}

Span SessionBackend::loopSpan()
{
    return loopSpanHook ? loopSpanHook() : Span{};
}

std::int64_t SessionBackend::playheadPosition()
{
    return playheadHook ? playheadHook() : playPosition();
}

// Rebuilds the cached frames only when the block history has changed. The span views the cache, so
// a later call that rebuilds can change what it shows.
std::span<const AnalysisFrame> SessionBackend::liveFrames()
{
    const BlockHistory& h = session_.blockHistory;
    FrameCache& c = liveCache_;
    // Update count, reset count and first block are folded into one key, compared together with
    // the buffer's address and size.
    const std::uint64_t stamp = h.updateCount ^ (static_cast<std::uint64_t>(h.resetCount) << 40) ^
                                (static_cast<std::uint64_t>(h.firstBlock) << 20);
    if (c.valid && c.data == h.levels.data() && c.size == h.levels.size() && c.stamp == stamp)
        return c.frames;
    // A block's five level words are an analysis frame's five fields.
    FrameRebuild rebuild(c, h.levels.size());
    for (std::size_t i = 0; i < h.levels.size(); ++i) {
        const BlockLevels& b = h.levels[i];
        AnalysisFrame a;
        a.onset = b.values[0];
        a.level = b.values[1];
        a.rms = b.values[2];
        // The word holds the bits of a float, so it is reinterpreted, not converted.
        a.markStrength = std::bit_cast<float>(b.words[0]);
        // The second word is packed: score in the low 16 bits, offset in the next 8, flags above.
        // For example, 0x02010064 gives score 100, offset 1 and flags 2.
        a.markScore = static_cast<std::uint16_t>(b.words[1] & 0xffffu);
        a.markOffset = static_cast<std::uint8_t>((b.words[1] >> 16) & 0xffu);
        a.flags = static_cast<std::uint8_t>(b.words[1] >> 24);
        rebuild.frame(i, a);
    }
    const std::array<std::uint16_t, kMarksPerFrame> none{};
    // The bands can be shorter than the levels. A block without a complete row gets zero marks,
    // which avoids reading past the end.
    for (std::size_t i = 0; i < h.levels.size(); ++i)
        rebuild.marks(i, (i + 1) * kMarksPerFrame <= h.bands.size() ? h.bands.data() + i * kMarksPerFrame : none.data());
    // Stores the same address, size and stamp that the check at the top compares.
    rebuild.finish(h.levels.data(), h.levels.size(), stamp);
    return c.frames;
}

std::int64_t SessionBackend::liveFramesRevision()
{
    // Refreshes the cache first, so the revision belongs to the current history.
    liveFrames();
    return liveCache_.revision;
}

std::size_t SessionBackend::liveFramesUnchanged(std::int64_t since)
{
    liveFrames();
    return unchangedSince(liveCache_, since);
}

std::span<const std::uint16_t> SessionBackend::liveFrameMarks()
{
    liveFrames();
    return liveCache_.marks;
}

std::vector<LiveHitMark> SessionBackend::liveHits()
{
    const std::int64_t d = std::max(1, session_.analysisFactor);
    std::vector<LiveHitMark> out;
    out.reserve(session_.blockHistory.marks.size());
    for (const BlockMark& m : session_.blockHistory.marks) {
        // A detail inside the profile window moves the mark back by d frames for each step before
        // the last slot. With d = 4 and a detail two slots before the last, it lands 8 frames
        // earlier and the stored shift is -8. Other details leave it in place.
        const std::int64_t shown = m.detail >= 0 && m.detail < kProfileWindow ? m.frame - d * (kProfileWindow - 1 - m.detail) : m.frame;
        out.push_back({shown, m.value, shown - m.frame});
    }
    return out;
}

std::int64_t SessionBackend::liveNowPosition()
{
    const BlockHistory& h = session_.blockHistory;
    const std::int64_t lead = session_.sampleRate > 0 ? static_cast<std::int64_t>(session_.sampleRate * 0.094) : kLeadAtNoRate;
    if (h.levels.empty())
        return -1;
    // Counts from the start of the window, not of the stream. At 48000 Hz, 100 blocks of 256 give
    // 25600 - 4512 = 21088. A window shorter than the lead gives 0.
    const std::int64_t p = static_cast<std::int64_t>(h.levels.size()) * h.blockLength - lead;
    return std::max<std::int64_t>(p, 0);
}

std::int64_t SessionBackend::liveNowAgeMs(std::int64_t position)
{
    if (!clockHook)
        return 0;
    const double clock = clockHook();
    const std::int64_t now = liveNowPosition();
    const BlockHistory& h = session_.blockHistory;
    // An age exists only for the current now position; an empty window (-1) or one clamped to 0
    // has none.
    if (position != now || position <= 0 || h.anchorTimed == 0)
        return 0;
    // The history keeps its update time in milliseconds of the same clock.
    return std::max<std::int64_t>(0, std::llround((clock - h.anchorTime / 1000.0) * 1000.0));
}

std::int64_t SessionBackend::liveRevision()
{
    return static_cast<std::int64_t>(session_.blockHistory.updateCount);
}

std::int64_t SessionBackend::liveWindowStart()
{
    const BlockHistory& h = session_.blockHistory;
    // Converts the first kept block's index to samples.
    return h.blockLength * h.firstBlock;
}

std::uint32_t SessionBackend::liveGeneration()
{
    return static_cast<std::uint32_t>(session_.blockHistory.resetCount);
}

bool SessionBackend::liveCaptureFlag()
{
    return session_.blockHistory.initialized != 0;
}

void SessionBackend::pumpLiveCapture()
{
    if (!clockHook || session_.historyRing == nullptr)
        return;
    const double seconds = clockHook();
    const auto rate = engines_ != nullptr ? static_cast<std::int32_t>(engines_->activeConfig.sampleRate) : session_.sampleRate;
    // Without an engine the block length is passed as 0 and the rate comes from the session.
    const std::int64_t block = engines_ != nullptr ? engines_->activeConfig.maxBlock : 0;
    // The time is passed in milliseconds, the unit in which liveNowAgeMs reads the anchor.
    session_.blockHistory.drain(*session_.historyRing, rate, true, block, seconds * 1000.0);
}

}  // namespace kv6::ui::edit
