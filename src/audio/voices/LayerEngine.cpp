/*
 * Renders segments of sample voices: works out which source frames a voice may read, points at
 * them in the resident head or gathers head and streamed tail in the window buffers, and passes
 * them to the voice renderer. Afterwards it publishes how much of the tail is used up. A voice
 * whose sample is gone ends, and one whose tail is late fades out. The engine's voices share the
 * window buffers, which hold one voice's frames at a time and must be sized by prepareWindows
 * first.
 */
#include "audio/voices/LayerEngine.h"

#include "audio/hits/HitProduction.h"
#include "audio/stream/RenderWorker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::render {

namespace {

// A plain cast would turn -0.5 into 0, the first real frame. Here negative positions all give -1.
inline std::int64_t truncOrMinusOne(double x) noexcept
{
    return x < 0.0 ? -1 : static_cast<std::int64_t>(x);
}

// Null means the sample number is outside the instrument, and the caller ends the voice. The
// shared empty sample instead has length 0 and goes through the normal end-of-source path.
const VoiceSampleData* sampleData(const LayerEngine& engine, std::int32_t sample) noexcept
{
    static const VoiceSampleData empty{};
    const VoiceInstrument* inst = engine.instrument;
    if (inst == nullptr || sample < 1 || sample > inst->sampleCount)
        return nullptr;
    // Per-sample data shorter than the sample count reads as an empty sample.
    if (static_cast<std::size_t>(sample) > inst->samples.size())
        return &empty;
    return &inst->samples[static_cast<std::size_t>(sample - 1)];
}

StreamEntry* usableEntry(const LayerEngine& engine, std::int32_t k) noexcept
{
    const StreamHandle& h = engine.streamHandleBySlot[static_cast<std::size_t>(k)];
    if (engine.streamPool == nullptr || h.entry < 0 ||
        static_cast<std::size_t>(h.entry) >= engine.streamPool->entries.size())
        return nullptr;
    StreamEntry* e = engine.streamPool->entries[static_cast<std::size_t>(h.entry)].get();
    return e != nullptr && e->allocated() ? e : nullptr;
}

// Fills window channel c from the head at a and the entry's ring; returns frames filled.
std::int64_t assemble(float* dst, const float* head, std::int64_t headLength, const StreamEntry* entry, int ring,
                      std::int64_t writePosition, std::int64_t a, std::int64_t m, std::int64_t outputLength,
                      std::int64_t upTo) noexcept
{
    const std::int64_t limit = std::min({m, outputLength - a, upTo});
    std::int64_t h = 0;
    if (a < headLength && head != nullptr)
        h = std::max<std::int64_t>(0, std::min(headLength - a, limit));
    if (h > 0)
        std::memcpy(dst, head + a, static_cast<std::size_t>(h) * sizeof(float));
    std::int64_t i = h;
    if (entry != nullptr) {
        const float* data = entry->rings[static_cast<std::size_t>(ring)].data();
        const auto capacity = static_cast<std::int64_t>(entry->mask + 1);
        for (; i < limit; ++i) {
            // Tail frames count from the end of the head: with a = 1000 and headLength = 1024, i =
            // 24 reads tail frame 0. The ring holds only the last capacity frames written, so
            // filling stops at the first frame not yet written or already overwritten.
            const std::int64_t t = a + i - headLength;
            if (t < 0 || t >= writePosition || t < writePosition - capacity)
                break;
            dst[i] = data[static_cast<std::uint64_t>(t) & entry->mask];
        }
    }
    return i;
}

}  // namespace

LayerEngine::LayerEngine()
{
    // Zero would be a real voice layer and a real group. With -1 a slot is passed over by chokes
    // and rendered on its own.
    voiceLayerBySlot.fill(-1);
    groupBySlot.fill(-1);
}

// Defined here because the header only forward-declares HitProduction, and unique_ptr needs the
// full type to delete it.
LayerEngine::~LayerEngine() = default;

HitProduction& LayerEngine::prepareHitProduction(const HitProductionConfig& config)
{
    if (production == nullptr)
        production = std::make_unique<HitProduction>();
    production->prepare(config);
    hitQueue.clear();
    return *production;
}

void LayerEngine::prepareWindows(std::int32_t maxBlock, std::int32_t stretchMargin)
{
    // Follows the cap in voiceWindow: a block of 512 gives 2186 frames before the margin. If the
    // buffers are smaller than a window, renderVoiceSegment cuts the window short.
    const auto size = static_cast<std::size_t>(4 * std::max(1, maxBlock) + 138 + std::max(0, stretchMargin));
    windowLeft.assign(size, 0.0f);
    windowRight.assign(size, 0.0f);
}

void LayerEngine::setInstrument(const VoiceInstrument* next) noexcept
{
    instrument = next;
    ++layerGeneration;
}

VoiceWindow voiceWindow(const SampleVoice& v, std::int64_t outputLength, std::int32_t n) noexcept
{
    double p = v.cursor.position;
    double q = p + v.cursor.step * static_cast<double>(n);
    std::int64_t cap = 4 * static_cast<std::int64_t>(n) + 138;
    if (v.stretchMode == 1 && v.stretcher != nullptr) {
        const double g = v.enginePrimed == 0 ? static_cast<double>(stretchSeekLength(v)) : 0.0;
        q = std::max(q, v.engineReadPosition + g + v.stretchRate * static_cast<double>(n) + 2.0);
        // During the lead-in and crossfade both the cursor and the stretch engine read the source,
        // so the window starts at the earlier of the two.
        p = (v.leadInLeft + v.crossfadeLeft > 0) ? std::min(v.engineReadPosition, p) : v.engineReadPosition;
    }
    if (v.stretcher != nullptr && v.stretcher->engine != nullptr)
        cap += v.stretcher->engine->inputCapacity + 4 * static_cast<std::int64_t>(v.leadInLength) + 8;
    // Position 1000 with step 1 and n = 512 gives [934, 1581) in a long enough sample. Positions
    // below 66 start at 0, and one past the end gives an empty window.
    const std::int64_t a = std::max<std::int64_t>(truncOrMinusOne(p), kWindowMarginBefore) - kWindowMarginBefore;
    std::int64_t b = std::min(truncOrMinusOne(q) + kWindowMarginAfter, outputLength);
    b = std::max(b, a);
    return {a, b - a > cap ? a + cap : b};
}

void renderVoiceSegment(LayerEngine& engine, std::int32_t k, std::int32_t n, float* outLeft, float* outRight) noexcept
{
    SampleVoice& v = engine.voices[static_cast<std::size_t>(k)];
    if (v.active == 0)
        return;
    const VoiceSampleData* data = sampleData(engine, v.sample);
    if (data == nullptr) {
        v.active = 0;
        return;
    }
    const std::int64_t outputLength = std::max<std::int64_t>(0, data->outputLength);
    const std::int64_t headLength =
        data->head[0] != nullptr ? std::clamp<std::int64_t>(data->headLength, 0, outputLength) : 0;
    VoiceWindow w = voiceWindow(v, outputLength, n);

    const float* left = nullptr;
    const float* right = nullptr;
    std::int64_t length = 0;
    StreamEntry* entry = nullptr;
    if (w.end <= w.start) {
        // A primed stretch engine may still have output to give after its source has run out, so
        // it is rendered with no input. Other voices end here.
        const bool draining = v.stretchMode == 1 && v.enginePrimed == 1 && v.leadInLeft + v.crossfadeLeft <= 0;
        if (!draining) {
            v.active = 0;
            return;
        }
    } else if (w.end <= headLength) {
        left = data->head[0] + w.start;
        right = (data->channels >= 2 && data->head[1] != nullptr ? data->head[1] : data->head[0]) + w.start;
        length = w.end - w.start;
    } else {
        const auto room = static_cast<std::int64_t>(std::min(engine.windowLeft.size(), engine.windowRight.size()));
        w.end = std::min(w.end, w.start + room);
        const std::int64_t m = w.end - w.start;
        entry = usableEntry(engine, k);
        // Must run before writePos is read, so that the frames streamed here count as written.
        if (entry != nullptr && engine.streamPool->synchronous.load(std::memory_order_acquire) != 0)
            streamInline(*engine.streamPool, engine.streamHandleBySlot[static_cast<std::size_t>(k)].entry,
                         w.end - headLength);
        const std::int64_t written = entry != nullptr ? entry->writePos.load(std::memory_order_acquire) : 0;
        float* wl = engine.windowLeft.data();
        float* wr = engine.windowRight.data();
        const std::int64_t f =
            assemble(wl, data->head[0], headLength, entry, 0, written, w.start, m, outputLength, m);
        if (data->channels < 2) {
            std::memcpy(wr, wl, static_cast<std::size_t>(std::max<std::int64_t>(0, f)) * sizeof(float));
        } else {
            const float* headRight = data->head[1] != nullptr ? data->head[1] : data->head[0];
            assemble(wr, headRight, headLength, entry, 1, written, w.start, m, outputLength, f);
        }
        if (f < m) {
            std::fill(wl + f, wl + m, 0.0f);
            std::fill(wr + f, wr + m, 0.0f);
            // The window already stops at the sample's end, so a gap here means missing data. The
            // voice fades over 20 ms, about 882 frames at 44100; one already releasing keeps its
            // own step and is not counted again.
            if (v.releaseStep <= 0.0f && v.active != 0) {
                const auto fade = std::max<std::int32_t>(1, static_cast<std::int32_t>(0.02f * engine.sampleRate));
                v.releaseStep = 1.0f / static_cast<float>(fade);
                ++engine.underruns;
                if (engine.trace.enabled != 0 && v.slot >= 0 && v.slot <= 5) {
                    TraceSlotStats& st = engine.trace.stats[static_cast<std::size_t>(v.slot)];
                    ++st.underruns;
                    st.underrunSample = v.sample;
                    st.underrunWanted = static_cast<std::int32_t>(m);
                    st.underrunGot = static_cast<std::int32_t>(f);
                }
            }
        }
        left = wl;
        right = wr;
        length = m;
    }

    // Grouped stretch voices are only prepared here and get no output buffer; the flag marks them
    // for the grouped pass.
    if (engine.groupBySlot[static_cast<std::size_t>(k)] < 0 || v.stretchMode != 1) {
        renderVoiceBlock(v, left, length, right, length, w.start, outputLength, outLeft, outRight, n);
    } else {
        prepareGroupedVoiceBlock(v, left, length, right, length, w.start, outputLength, n);
        engine.groupedThisBlock[static_cast<std::size_t>(k)] = 1;
    }

    if (entry != nullptr) {
        double r = v.cursor.position;
        if (v.stretchMode == 1)
            r = v.leadInLeft + v.crossfadeLeft > 0 ? std::min(r, v.engineReadPosition) : v.engineReadPosition;
        // The next window may reach back by the margin, so those frames are kept. With a head of
        // 1000 and r = 5000, 3934 tail frames are done.
        const std::int64_t u = truncOrMinusOne(r) - kWindowMarginBefore;
        if (headLength < u) {
            const std::int64_t done = std::min(outputLength, u) - headLength;
            // The count only moves forward, and the release order keeps the ring reads above ahead
            // of it.
            if (done > entry->readPos.load(std::memory_order_relaxed))
                entry->readPos.store(done, std::memory_order_release);
        }
    }
}

void applyChoke(LayerEngine& engine, const ChokeEntry& choke) noexcept
{
    if (choke.voiceLayer < 0)
        return;
    const float step = 1.0f / static_cast<float>(std::max(1, choke.fade));
    for (std::int32_t k = 0; k < engine.voiceSlotCount; ++k) {
        SampleVoice& v = engine.voices[static_cast<std::size_t>(k)];
        // Only layers strictly above the choke's are released: a choke at 1 stops layers 2 and 3
        // but not 0 or 1. Voices already fading keep their step.
        if (v.active == 0 || v.releaseStep > 0.0f ||
            engine.voiceLayerBySlot[static_cast<std::size_t>(k)] <= choke.voiceLayer)
            continue;
        v.releaseStep = step;
        ++engine.chokedVoices;
    }
}

std::int32_t lateStartFadeIn(double rate) noexcept
{
    // 48000 gives 48 frames and 44100 gives 44, which also stands in for a rate that is zero,
    // negative or not finite.
    const double frames = std::isfinite(rate) && rate > 0.0 ? std::round(rate * 0.001) : 44.0;
    return static_cast<std::int32_t>(std::clamp(frames, 1.0, 8192.0));
}

}  // namespace kv6::render
