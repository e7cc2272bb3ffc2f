/*
 * Turns a lane's audio blocks into onset detections. process mixes a block to mono and resamples
 * it, feedWindow slides the result through the analysis window, and each full window makes
 * frameStep run the network once and peak-pick the lane's probability. installOnsetModel has to
 * succeed before process accepts a block, and prepare has to size the buffers. The network's
 * running state lives in tensors; a warmed copy in pristine lets restart return to it without
 * running the warm-up again.
 */
#include "analysis/onset/OnsetStream.h"

#include "analysis/kitsense/KitClassifier.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv6::kitsense {

namespace {

constexpr std::array<float, kStreamLanes> kThresholds{0.90f, 0.90f, 0.78f, 0.92f, 0.96f, 0.96f};
constexpr std::int64_t kWarmupSamples = 8820;  // 0.2 s at 44.1 kHz

inline float logistic(float v) noexcept
{
    return 1.0f / (1.0f + std::exp(-v));
}

// An empty table means the outputs are already in order. Otherwise there must be one in-range
// index per output, because the audio path uses the entries unchecked; repeated indices pass.
bool gatherFits(const std::vector<std::int32_t>& gather, std::int64_t size)
{
    if (gather.empty())
        return true;
    if (static_cast<std::int64_t>(gather.size()) != size)
        return false;
    return std::all_of(gather.begin(), gather.end(), [size](std::int32_t g) { return g >= 0 && g < size; });
}

bool denseFits(const StreamDense& d, std::int64_t inputs)
{
    return d.outputs >= 1 && inputs >= 1 && static_cast<std::int64_t>(d.weights.size()) == inputs * d.outputs &&
           static_cast<std::int64_t>(d.bias.size()) == d.outputs && gatherFits(d.gather, d.outputs);
}

// Rows are padded by one at each end, so width 40 has padded rows 0 to 41. With stride 2, 20
// output rows reach row 40 and fit, while 21 would reach row 42 and are refused.
bool layerFits(const StreamLayer& l, std::int64_t inputs)
{
    if (l.width < 1 || l.channels < 1 || l.outHeight < 1 || l.outChannels < 1 || l.stride < 1 || l.delay < 0)
        return false;
    if (static_cast<std::int64_t>(l.width) * l.channels != inputs)
        return false;
    // The last output row reads padded rows up to stride * (outHeight - 1) + 2.
    if (static_cast<std::int64_t>(l.stride) * (l.outHeight - 1) + 2 > static_cast<std::int64_t>(l.width) + 1)
        return false;
    return static_cast<std::int64_t>(l.weights.size()) == std::int64_t{9} * l.channels * l.outChannels &&
           static_cast<std::int64_t>(l.bias.size()) == l.outChannels &&
           gatherFits(l.gather, static_cast<std::int64_t>(l.outHeight) * l.outChannels);
}

// Checks the model as a chain: inputs carries each stage's output count into the check of the
// next, from the bands through the layers to the dense layer. The frame code indexes without
// further tests, so a size it relies on has to be settled here.
bool modelFits(const StreamModel& m, const StreamOps& ops)
{
    if (ops.spectrum == nullptr || ops.conv3 == nullptr || ops.dense == nullptr)
        return false;
    // The power of two matters because installation derives the FFT order from the trailing zero
    // bits.
    if (m.windowLength < 2 || m.windowLength > (1 << 20) || !std::has_single_bit(static_cast<std::uint32_t>(m.windowLength)))
        return false;
    // A hop of at least 1 frees room after each frame, without which feedWindow would never
    // finish; a hop beyond the window would make its kept length negative.
    if (m.hop < 1 || m.hop > m.windowLength || static_cast<std::int64_t>(m.windowTable.size()) != m.windowLength)
        return false;
    if (m.bands.empty())
        return false;
    const std::int64_t bins = m.windowLength / 2 + 1;
    std::int64_t weights = 0;
    for (const StreamBand& b : m.bands) {
        if (b.firstBin < 0 || b.binCount < 0 || std::int64_t{b.firstBin} + b.binCount > bins)
            return false;
        weights += b.binCount;
    }
    if (weights != static_cast<std::int64_t>(m.bandWeights.size()))
        return false;
    std::int64_t inputs = static_cast<std::int64_t>(m.bands.size());
    for (const StreamLayer& l : m.layers) {
        if (!layerFits(l, inputs))
            return false;
        inputs = static_cast<std::int64_t>(l.outHeight) * l.outChannels;
    }
    const std::int64_t nh = m.hiddenSize;
    if (nh < 1 || !denseFits(m.denseIn, inputs) || !denseFits(m.gruInput, m.denseIn.outputs) ||
        !denseFits(m.gruHidden, nh) || !denseFits(m.output, nh))
        return false;
    // The GRU needs three blocks of nh values from each product, and the outputs must fit the
    // fixed probability array in frameStep.
    if (m.gruInput.outputs != 3 * nh || m.gruHidden.outputs != 3 * nh || m.output.outputs > kStreamMaxOutputs)
        return false;
    if (m.latency < 0)
        return false;
    return std::all_of(m.laneClass.begin(), m.laneClass.end(),
                       [&m](std::int32_t c) { return c >= 0 && c < m.output.outputs; });
}

// The product, through the gather table when there is one (the raw output
// goes to scratch first).
void runDense(const StreamOps& ops, const StreamDense& d, const float* input, std::int32_t inputs, float* out,
              float* scratch) noexcept
{
    if (d.gather.empty()) {
        ops.dense(input, inputs, d.weights.data(), d.bias.data(), d.outputs, out);
        return;
    }
    // Reordering in place could overwrite a value that a later index still needs, hence the
    // separate buffer.
    ops.dense(input, inputs, d.weights.data(), d.bias.data(), d.outputs, scratch);
    for (std::size_t i = 0; i < d.gather.size(); ++i)
        out[i] = scratch[static_cast<std::size_t>(d.gather[i])];
}

}  // namespace

float onsetThreshold(std::int32_t lane) noexcept
{
    return lane >= 0 && lane < kStreamLanes ? kThresholds[static_cast<std::size_t>(lane)] : 0.0f;
}

void OnsetStream::prepare(double rate, std::int32_t maxBlock)
{
    const std::int32_t block = std::max<std::int32_t>(1, maxBlock);
    mono.assign(static_cast<std::size_t>(block), 0.0f);
    resampler.prepare(rate, block);
    // The argument is 1 / step capped at 1: a step of 2 gives 0.5, a step of 0.5 gives 1.
    if (resampler.active)
        resampler.kernel = buildSincTable(std::min(1.0, 1.0 / resampler.step));
}

bool OnsetStream::process(const float* left, const float* right, std::uint32_t count, std::int64_t position) noexcept
{
    if (ready == 0 || count < 1 || laneSlot < 0 || laneSlot >= kStreamLanes || left == nullptr || count > mono.size())
        return false;
    // Only the first block after a restart fixes the origin. Detection positions are counted in
    // samples from there, so they presume that the following blocks are contiguous.
    if (started == 0) {
        started = 1;
        startPosition = position;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const float v = right != nullptr ? (left[i] + right[i]) / 2.0f : left[i];
        mono[i] = std::isfinite(v) ? v : 0.0f;  // one bad sample must not stop the network for good
    }
    const std::int32_t n = resampler.push(mono.data(), static_cast<std::int32_t>(count));
    feedWindow(resampler.output.data(), n);
    lastPosition = position;
    return true;
}

// Between calls fill stays below the window length. With a window of 1024 and a hop of 256, a
// frame keeps 768 samples and the next one runs after 256 more, so a long block can run several
// frames and a short one none. The kept part may overlap its destination, which is why it moves
// with memmove.
void OnsetStream::feedWindow(const float* samples, std::int64_t count) noexcept
{
    const std::int32_t wn = model->windowLength;
    const std::int32_t hop = model->hop;
    ModelTensors& t = tensors;
    while (count > 0) {
        const std::int64_t piece = std::min<std::int64_t>(count, wn - t.fill);
        std::memcpy(t.window.data() + t.fill, samples, sizeof(float) * static_cast<std::size_t>(piece));
        t.fill += static_cast<std::int32_t>(piece);
        samples += piece;
        count -= piece;
        if (t.fill == wn) {
            frameStep();
            std::memmove(t.window.data(), t.window.data() + hop, sizeof(float) * static_cast<std::size_t>(wn - hop));
            t.fill = wn - hop;
        }
    }
}

void OnsetStream::frameStep() noexcept
{
    const StreamModel& m = *model;
    ModelTensors& t = tensors;
    ops->spectrum(*spectrumPlan, m.windowTable.data(), t.window.data(), t.spectrumFrame.data(), t.spectrumBins.data(),
                  t.power.data());
    // This pointer runs on across the bands without being reset, so the weights must be stored in
    // band order.
    const float* weight = m.bandWeights.data();
    for (std::size_t b = 0; b < m.bands.size(); ++b) {
        const StreamBand& band = m.bands[b];
        const float* bins = t.power.data() + band.firstBin;
        float sum = 0.0f;
        for (std::int32_t j = 0; j < band.binCount; ++j)
            sum += *weight++ * bins[j];
        // The small offset keeps the logarithm finite: a silent band gives about -8 instead of
        // minus infinity.
        const float e = 1e-8f + sum;
        t.features[b] = (std::log10(e) - band.mean) * band.scale;
    }

    // Each layer subtracts its delay, so frame ends up as the index of the input frame the output
    // belongs to. While it is negative the step stops early, and the later layers and the GRU do
    // not advance.
    std::int64_t frame = t.frames++;
    const float* x = t.features.data();
    std::int32_t inputs = static_cast<std::int32_t>(m.bands.size());
    float* out = t.ping.data();
    for (std::size_t j = 0; j < m.layers.size(); ++j) {
        const StreamLayer& layer = m.layers[j];
        StreamRing& ring = t.rings[j];
        const std::size_t frameFloats = static_cast<std::size_t>(layer.width + 2) * static_cast<std::size_t>(layer.channels);
        float* slot = ring.frames.data() + static_cast<std::size_t>(ring.position) * frameFloats;
        // The copy starts one row in and leaves the padding rows at both ends untouched. It
        // precedes the delay test because a layer must collect frames even while it has no output
        // yet.
        std::memcpy(slot + layer.channels, x, sizeof(float) * static_cast<std::size_t>(layer.inputSize()));
        ring.position = (ring.position + 1) % 3;
        frame -= layer.delay;
        if (frame < 0)
            return;
        // After the advance, position names the oldest of the three slots. If slot 1 was just
        // written, position is 2, so the oldest is slot 2, the middle slot 0 and the newest slot
        // 1.
        const float* h = ring.frames.data();
        const std::size_t s = static_cast<std::size_t>(ring.position);
        const float* oldest = h + s * frameFloats;
        const float* middle = h + ((s + 1) % 3) * frameFloats;
        const float* newest = h + ((s + 2) % 3) * frameFloats;
        if (layer.gather.empty()) {
            ops->conv3(layer, oldest, middle, newest, out);
        } else {
            ops->conv3(layer, oldest, middle, newest, t.scratch.data());
            for (std::size_t i = 0; i < layer.gather.size(); ++i)
                out[i] = t.scratch[static_cast<std::size_t>(layer.gather[i])];
        }
        x = out;
        inputs = layer.outputSize();
        // Output alternates between two buffers, so x stays intact as the next layer's input.
        out = out == t.ping.data() ? t.pong.data() : t.ping.data();
    }

    runDense(*ops, m.denseIn, x, inputs, t.dense.data(), t.scratch.data());
    for (float& v : t.dense)
        v = v < 0.0f ? 0.0f : v;
    const std::int32_t nh = m.hiddenSize;
    runDense(*ops, m.gruInput, t.dense.data(), m.denseIn.outputs, t.gateInput.data(), t.scratch.data());
    // Computed for the whole old hidden state before the loop, which can then update hidden in
    // place.
    runDense(*ops, m.gruHidden, t.hidden.data(), nh, t.gateHidden.data(), t.scratch.data());
    const float* gi = t.gateInput.data();
    const float* gh = t.gateHidden.data();
    // The reset gate r scales the recurrent product itself, not the hidden state before the
    // product. The update gate z is the share of the old state that is kept: z = 0.25, n = 0.8 and
    // h = 0.4 give 0.6 + 0.1 = 0.7.
    for (std::int32_t i = 0; i < nh; ++i) {
        const float r = logistic(gi[i] + gh[i]);
        const float z = logistic(gi[nh + i] + gh[nh + i]);
        const float n = std::tanh(gi[2 * nh + i] + r * gh[2 * nh + i]);
        float& h = t.hidden[static_cast<std::size_t>(i)];
        h = (1.0f - z) * n + z * h;
    }
    runDense(*ops, m.output, t.hidden.data(), nh, t.logits.data(), t.scratch.data());
    std::array<float, kStreamMaxOutputs> prob{};
    for (std::int32_t k = 0; k < std::min(m.output.outputs, kStreamMaxOutputs); ++k)
        prob[static_cast<std::size_t>(k)] = logistic(t.logits[static_cast<std::size_t>(k)]);

    // These tests come after the network so that its state advances even on frames that are not
    // picked. With layer delays totalling 2, a latency of 3 and 20 skipped frames, frame 25 is the
    // first to reach w = 0.
    std::int64_t w = frame - m.latency;
    if (w < 0)
        return;
    w -= skipFrames;
    if (w < 0)
        return;
    const float value = prob[static_cast<std::size_t>(m.laneClass[static_cast<std::size_t>(laneSlot)])];
    // The first value fills the whole history, so no peak is judged against leftovers from before
    // a restart.
    if (primed == 0) {
        p1 = p2 = pm = value;
        primed = 1;
    } else {
        const float threshold = onsetThreshold(laneSlot);
        const float n = pm;
        // The candidate is the previous frame, since a peak needs the value after it. With
        // threshold 0.90 and the values 0.50, 0.92, 0.95, 0.93, the arrival of 0.93 reports 0.95.
        // Equal neighbours count as peaks too, so wasPeak limits a flat top to one detection.
        const bool peak = n >= threshold && n >= p2 && n >= p1 && value <= n;
        if (peak && wasPeak == 0) {
            // When the list is full the earlier detections stay and the new one is only counted as
            // lost.
            if (detectionCount < kOnsetDetections) {
                // previousFrame still holds the candidate's frame here. The product is in network
                // samples and is scaled to input samples when resampling: p = 2560 with step 2
                // gives 5144.
                const std::int64_t p = std::int64_t{m.hop} * previousFrame;
                const std::int64_t at =
                    resampler.active ? std::llround(static_cast<double>(p) * resampler.step + 24.0) : p;
                detections[static_cast<std::size_t>(detectionCount++)] = {startPosition + at, n, threshold};
            } else {
                ++detectionsLost;
            }
        }
        wasPeak = peak ? 1 : 0;
        p2 = p1;
        p1 = n;
        pm = value;
    }
    previousFrame = w;
}

// All sizes are compared before the first write, so a mismatch leaves the stream unchanged, and
// equal sizes mean that no vector has to grow. The buffers left out are filled anew in each frame.
void OnsetStream::copyState(const ModelTensors& from) noexcept
{
    ModelTensors& t = tensors;
    if (from.window.size() != t.window.size() || from.hidden.size() != t.hidden.size() ||
        from.rings.size() != t.rings.size())
        return;
    for (std::size_t j = 0; j < t.rings.size(); ++j)
        if (from.rings[j].frames.size() != t.rings[j].frames.size())
            return;
    std::copy(from.window.begin(), from.window.end(), t.window.begin());
    t.fill = from.fill;
    for (std::size_t j = 0; j < t.rings.size(); ++j) {
        std::copy(from.rings[j].frames.begin(), from.rings[j].frames.end(), t.rings[j].frames.begin());
        t.rings[j].position = from.rings[j].position;
    }
    std::copy(from.hidden.begin(), from.hidden.end(), t.hidden.begin());
    t.frames = from.frames;
}

// The model is compared by address, not by content. The resampler, the peak picker and the
// positions keep this stream's own values.
void OnsetStream::restoreState(const OnsetStream& other) noexcept
{
    if (model == nullptr || other.model != model || other.tensors.rings.size() != model->layers.size())
        return;
    copyState(other.tensors);
}

// The pristine frame counter equals skipFrames, so picked frames are numbered from 0 again. p1, p2
// and pm need no reset because clearing primed makes the next picked frame overwrite them.
// detectionsLost keeps counting across restarts.
void OnsetStream::restart() noexcept
{
    if (ready != 0)
        copyState(pristine);
    resampler.restart();
    started = 0;
    wasPeak = 0;
    startPosition = 0;
    primed = 0;
    detectionCount = 0;
    lastPosition = -1;
}

bool installOnsetModel(OnsetStream& stream, const StreamModel& model, const StreamOps& ops)
{
    if (!modelFits(model, ops))
        return false;
    // For a power of two the trailing zero count is its base-2 logarithm: 1024 gives 10.
    const auto order = static_cast<std::uint32_t>(std::countr_zero(static_cast<std::uint32_t>(model.windowLength)));
    std::shared_ptr<const dsp::RealFftPlan> plan = dsp::RealFftPlan::shared(order);
    ModelTensors tensors;
    tensors.size(model);

    stream.ready = 0;
    stream.model = &model;
    stream.ops = &ops;
    stream.spectrumPlan = std::move(plan);
    stream.tensors = std::move(tensors);
    // Warm-up on silence from a half-filled window, as the kit classifier's
    // second stage warms: the first real frame is centred on the first new
    // sample, and the layers and the GRU hold their response to silence. No
    // frame of it is peak-picked; afterwards its frames are skipped.
    stream.tensors.fill = model.windowLength / 2;
    // The largest possible skip makes each warm-up frame return before the lane lookup, which
    // matters because laneSlot may still be -1 here.
    stream.skipFrames = std::numeric_limits<std::int64_t>::max();
    const std::vector<float> silence(static_cast<std::size_t>(kWarmupSamples), 0.0f);
    // Fed past the resampler, so the warmed state does not depend on the stream's rate.
    stream.feedWindow(silence.data(), kWarmupSamples);
    stream.skipFrames = stream.tensors.frames;
    // Copying the whole tensors also gives pristine the sizes that copyState compares.
    stream.pristine = stream.tensors;
    // Set before restart, which copies the pristine state only when ready is nonzero.
    stream.ready = 1;
    stream.restart();
    return true;
}

}  // namespace kv6::kitsense
