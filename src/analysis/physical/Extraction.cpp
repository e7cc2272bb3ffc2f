/*
 * Turns a kit's recordings into stored fingerprint records, with one result per articulation id
 * found in its sample rows. fingerprintKit picks up to two rows per articulation, passes them
 * through the loader and kitAnalysisWindow, hands the surviving windows to fingerprintWindows and
 * encodes what comes back. fingerprintWindows runs the descriptor, layer and sonogram stages on
 * those windows, and combineSonograms merges one or two sonograms into the record's fields. NaN
 * marks a level without data from computeSonogram onwards, so averaging and rounding must let it
 * through. The time slots assume 44.1 kHz samples that start near the onset.
 */
#include "analysis/physical/Extraction.h"

#include "analysis/physical/AnalysisInput.h"
#include "analysis/physical/Descriptor.h"
#include "analysis/physical/Kvpf.h"
#include "analysis/physical/LayerAnalysis.h"
#include "format/ErrorCode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace kv6::physical {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kMaxWindow = 88200;  // 2 s
constexpr std::size_t kMinWindow = 1024;
constexpr std::size_t kMaxArticulations = 1024;

// The 48 bands as [first, end) bins of the 512-point spectrum.
constexpr std::uint8_t kBandBins[48][2] = {
    {1, 2},     {1, 2},     {1, 2},     {2, 3},     {2, 3},     {2, 3},     {3, 4},     {3, 4},
    {4, 5},     {4, 5},     {5, 6},     {6, 7},     {6, 7},     {7, 8},     {8, 9},     {9, 10},
    {10, 11},   {11, 12},   {12, 14},   {14, 15},   {15, 17},   {17, 18},   {18, 20},   {20, 22},
    {22, 24},   {24, 27},   {27, 29},   {29, 32},   {32, 35},   {35, 38},   {38, 42},   {42, 46},
    {46, 50},   {50, 55},   {55, 60},   {60, 65},   {65, 71},   {71, 78},   {78, 85},   {85, 93},
    {93, 101},  {101, 111}, {111, 121}, {121, 132}, {132, 144}, {144, 157}, {157, 171}, {171, 186},
};

// Rounds to steps of 0.25: -3.1 becomes -12.4, then -12, then -3.0. Values that are not finite
// skip the rounding, so a NaN level stays NaN in the record.
float onQuarterGrid(double v)
{
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? std::nearbyint(4.0f * f) * 0.25f : f;
}

// The mean of two values when both are finite, the finite one, else NaN.
double combined(double a, const double* b)
{
    if (b == nullptr)
        return a;
    const bool fa = std::isfinite(a), fb = std::isfinite(*b);
    if (fa && fb)
        return (a + *b) / 2.0;
    return fa ? a : fb ? *b : kNaN;
}

double median(std::vector<double> v)
{
    // A band half in which no slot holds data gets a spread of 3.0 rather than NaN, so
    // dynamicSpread stays finite.
    if (v.empty())
        return 3.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Keeps the uid beside its samples, so that dropping an unusable window cannot shift the uids
// against the layers.
struct Window {
    std::vector<float> samples;
    std::uint64_t uid = 0;
};

// The loader's samples as an analysis window, or nothing when unusable; a loader
// error or a resampling/onset exception is returned as the error.
fmt::Result<std::optional<Window>> prepareWindow(const SampleLoader& loader, unsigned long row, std::uint64_t uid)
{
    fmt::Result<lib::Pa6> loaded = loader(row);
    if (!loaded.ok())
        return std::move(loaded).error();
    std::optional<std::vector<float>> x;
    try {
        x = kitAnalysisWindow(loaded->samples.data(), loaded->samples.size(), loaded->rate);
    } catch (const std::exception& e) {
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, e.what());
    }
    // An unusable recording is a success without a value; the caller then goes on with its other
    // pick instead of failing the kit.
    if (!x)
        return std::optional<Window>{};
    return std::optional<Window>{Window{std::move(*x), uid}};
}

// Decides whether rows of a layer may be fingerprinted. If an id occurs more than once, the last
// entry counts; an id without an entry passes only when it is 1, which is also the default the
// caller uses for rows without a layer. Channels 1 to 3 are refused, and a missing channel reads
// as 6 and passes.
bool layerUsable(const fmt::Zem6Model& model, std::uint64_t layerId)
{
    const fmt::LayerEntry* last = nullptr;
    for (const auto& layer : model.mtad.layers)
        if (layer.id == layerId)
            last = &layer;
    if (last == nullptr)
        return layerId == 1;
    const std::uint64_t kind = last->room_channel.value_or(6);
    return kind < 1 || kind > 3;
}

}  // namespace

std::array<double, 32> slotBounds(std::uint8_t fingerprintClass)
{
    // Slots 0 to 15 are 3 ms wide and end at 48 ms; slots 16 to 31 grow by a constant factor up to
    // this end. For 600 ms the factor is 12.5^(1/16), about 1.171, so slot 16 runs from 48 to
    // about 56.2 ms.
    const double end = (fingerprintClass == 0 || fingerprintClass == 2) ? 600.0 : fingerprintClass == 1 ? 400.0 : 1200.0;
    std::array<double, 32> bounds{};
    for (int k = 0; k < 16; ++k)
        bounds[k] = 3.0 * (k + 1);
    for (int j = 0; j < 16; ++j)
        bounds[16 + j] = 48.0 * std::pow(end / 48.0, (j + 1) / 16.0);
    return bounds;
}

std::size_t findOnsetOffset(const float* samples, int count)
{
    if (count < 88)
        return 0;
    // Samples after the last full block of 22 are ignored.
    const int blocks = count / 22;
    auto energy = [&](int b) {
        float e = 0.0f;
        for (int i = 0; i < 22; ++i)
            e += samples[22 * b + i] * samples[22 * b + i];
        return e;
    };
    int best = 0;
    float bestRise = 0.0f;
    bool found = false;
    float previous = energy(0);
    for (int j = 1; j < blocks; ++j) {
        const float current = energy(j);
        const float rise = current - previous;
        previous = current;
        // Samples that are not finite can make a rise NaN; such a block is never chosen, and it
        // also spoils the rise of the block after it.
        if (std::isnan(rise))
            continue;
        // The first comparable rise is taken even when negative, so a purely decaying sound still
        // gets a block. The strict comparison keeps the earliest of equal rises.
        if (!found || rise > bestRise) {
            best = j;
            bestRise = rise;
            found = true;
        }
    }
    // Best block 10 gives 220 - 88 = 132 samples to drop. For blocks up to 4 the result is 0,
    // which also keeps the subtraction from going negative.
    return 22 * best <= 88 ? 0 : static_cast<std::size_t>(22 * best - 88);
}

std::vector<double> toNormalisedDoubles(const float* window, std::size_t count)
{
    if (count == 0 || count > kMaxWindow)
        throw std::invalid_argument(fmt::formatErrorCode(8219));
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(window[i]))
            throw std::invalid_argument(fmt::formatErrorCode(8220));
        peak = std::max(peak, std::fabs(window[i]));
    }
    std::vector<double> out(count);
    // The division is done in float and widened afterwards; dividing in double would change the
    // low bits of what the later stages see.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = peak > 1e-9f ? static_cast<double>(window[i] / peak) : static_cast<double>(window[i]);
    return out;
}

Sonogram computeSonogram(const double* input, std::size_t count, std::uint8_t fingerprintClass)
{
    std::vector<double> x(input, input + count);
    // Padding to 64 samples keeps the arithmetic below valid for tiny inputs. Such an input still
    // gets no frame, because no slot ends within its 1.45 ms.
    if (x.size() < 64)
        x.resize(64, 0.0);
    const std::size_t n = x.size();
    const double duration = static_cast<double>(n) * 1000.0 / 44100.0 + 1e-6;
    const std::array<double, 32> bounds = slotBounds(fingerprintClass);

    Sonogram s;
    std::array<int, 32> frames{};
    std::array<double, 512> hann{};
    for (std::size_t i = 0; i < 512; ++i)
        hann[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / 512.0);
    // Counts frames until the end of the input is covered: 512 samples give 63 / 64 + 1 = 1 frame,
    // 513 give 2. With 512 samples or more, the last frame starts at or before n - 449, so n - 64
    // * i below cannot wrap.
    const std::size_t frameCount = (std::max<std::size_t>(n, 512) - 449) / 64 + 1;
    std::array<double, 512> frame{};
    for (std::size_t i = 0; i < frameCount; ++i) {
        // A frame belongs to the slot that holds its centre. The first centre is at 5.8 ms, so
        // slot 0 (0 to 3 ms) stays without a frame and slot 1 is the earliest that can be filled.
        const double t = static_cast<double>(64 * i + 256) * 1000.0 / 44100.0;
        int slot = 0;
        while (slot < 32 && !(t < bounds[slot]))
            ++slot;
        // Only slots that end within the recording are filled. A slot cut off by the end would
        // otherwise mix the sound with zero padding and look quieter than it is.
        if (slot == 32 || bounds[slot] > duration)
            continue;
        // Past the end the frame is zero (0.0 times a window value that is not negative).
        const std::size_t inside = std::min<std::size_t>(512, n - 64 * i);
        windowInto(frame.data(), x.data() + 64 * i, hann.data(), inside);
        std::fill(frame.begin() + static_cast<std::ptrdiff_t>(inside), frame.end(), 0.0);
        // |X/256|^2: the scale is a power of two, so applying it after squaring is exact.
        std::array<double, 257> power{};
        powerSpectrum(frame.data(), frame.size(), 512, power.data());
        for (double& p : power)
            p *= 1.0 / 65536.0;
        for (int b = 0; b < 48; ++b) {
            double sum = 0.0;
            for (int k = kBandBins[b][0]; k < kBandBins[b][1]; ++k)
                sum += power[static_cast<std::size_t>(k)];
            // Dividing by the number of bins makes wide and narrow bands comparable: {12, 14}
            // averages two bins. The lowest bands share bins, so the first three hold equal
            // levels.
            s.levels[b][slot] += sum / (kBandBins[b][1] - kBandBins[b][0]);
        }
        ++frames[slot];
    }
    // Turns the sums into means over the slot's frames; levels are still linear power here. Slots
    // without a frame keep flag 0 and are skipped by the reference search.
    for (int slot = 0; slot < 32; ++slot) {
        s.slotFlags[slot] = frames[slot] > 0 ? 1 : 0;
        if (frames[slot] > 0)
            for (auto& band : s.levels)
                band[slot] /= frames[slot];
    }
    // The reference: the loudest level of the first three slots, else of all slots, else 1.
    auto loudest = [&](int slots, double& top) {
        bool any = false;
        for (int slot = 0; slot < slots; ++slot) {
            if (!s.slotFlags[slot])
                continue;
            for (const auto& band : s.levels) {
                top = any ? std::max(top, band[slot]) : band[slot];
                any = true;
            }
        }
        return any;
    };
    double reference = 0.0;
    // Falling back on a reference of 0 or less keeps the division below valid for a silent start
    // or a silent input.
    if (!loudest(3, reference) || reference <= 0.0) {
        if (!loudest(32, reference) || reference <= 0.0)
            reference = 1.0;
    }
    // The reference comes from the early slots, so later slots can lie above 0 dB. The 1e-20 keeps
    // the logarithm finite for zero power, and -66 dB is the floor.
    for (auto& band : s.levels)
        for (int slot = 0; slot < 32; ++slot)
            band[slot] = s.slotFlags[slot]
                             ? std::max(-66.0, 10.0 * std::log10(std::max(1e-20, band[slot]) / reference))
                             : kNaN;

    // The late envelope works on sample peaks in blocks of 255 (5.78 ms), not on the spectrum.
    // Samples after the last full block are left out unless the input is shorter than one block.
    const std::size_t blocks = std::max<std::size_t>(1, n / 255);
    std::vector<double> peaks(blocks, 0.0);
    double top = 0.0;
    for (std::size_t j = 0; j < blocks; ++j) {
        for (std::size_t i = 255 * j; i < std::min(255 * (j + 1), n); ++i)
            peaks[j] = std::max(peaks[j], std::fabs(x[i]));
        top = std::max(top, peaks[j]);
    }
    for (int s16 = 0; s16 < 16; ++s16) {
        s.lateEnvelope[s16] = kNaN;
        if (!(top > 0.0))
            continue;
        // bounds[15] is 48 ms, the start of slot 16. Block 8 has its centre at 8.5 * 5.782 = 49.1
        // ms and so falls into entry 0. Entries beyond the end of the sound receive no block and
        // stay NaN.
        const double from = bounds[15 + s16], to = bounds[16 + s16];
        std::vector<double> contributions;
        for (std::size_t j = 0; j < blocks; ++j) {
            const double centre = (static_cast<double>(j) + 0.5) * 255.0 * 1000.0 / 44100.0;
            if (centre >= from && centre < to)
                contributions.push_back(20.0 * std::log10(std::max(1e-9, peaks[j]) / top));
        }
        if (!contributions.empty())
            s.lateEnvelope[s16] =
                pairwiseSum(contributions.data(), contributions.size()) / static_cast<double>(contributions.size());
    }
    return s;
}

// A slot with data in just one sonogram takes that value unchanged, and its flag is set if either
// side has data.
void combineSonograms(const Sonogram& a, const Sonogram* b, Cd6& out)
{
    for (int band = 0; band < 48; ++band)
        for (int slot = 0; slot < 32; ++slot)
            out.slotLevels[band][slot] =
                onQuarterGrid(combined(a.levels[band][slot], b ? &b->levels[band][slot] : nullptr));
    for (int slot = 0; slot < 32; ++slot)
        out.slotHasData[slot] = (a.slotFlags[slot] || (b && b->slotFlags[slot])) ? 1 : 0;
    for (int i = 0; i < 16; ++i) {
        out.lateEnvelope[i] = onQuarterGrid(combined(a.lateEnvelope[i], b ? &b->lateEnvelope[i] : nullptr));
        out.lateEnvelopeValid[i] = std::isfinite(out.lateEnvelope[i]) ? 1 : 0;
    }
    for (int band = 0; band < 48; ++band)
        for (int row = 0; row < 2; ++row) {
            // Half the distance between the two levels, that is, how far each lies from their
            // mean: -10 and -16 dB give level -13 and half 3. Slots with a single value count as
            // 0, so one recording alone yields spread 0 wherever it has data. Row 0 covers slots 0
            // to 15, row 1 slots 16 to 31.
            std::vector<double> halves;
            for (int slot = 16 * row; slot < 16 * row + 16; ++slot) {
                const double va = a.levels[band][slot];
                if (b == nullptr) {
                    if (std::isfinite(va))
                        halves.push_back(0.0);
                    continue;
                }
                const double vb = b->levels[band][slot];
                const bool fa = std::isfinite(va), fb = std::isfinite(vb);
                if (fa && fb)
                    halves.push_back(std::fabs(va - vb) / 2.0);
                else if (fa || fb)
                    halves.push_back(0.0);
            }
            out.dynamicSpread[row][band] = onQuarterGrid(median(std::move(halves)));
        }
}

std::optional<std::vector<float>> kitAnalysisWindow(const float* samples, std::size_t count, unsigned rate)
{
    std::vector<float> x = resampleForAnalysis(samples, count, rate);
    const std::size_t onset = findOnsetOffset(x.data(), static_cast<int>(std::min<std::size_t>(x.size(), 0x7fffffff)));
    // Also catches an empty resampling result, where the onset is 0 and the size is 0.
    if (onset >= x.size())
        return std::nullopt;
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(onset));
    float peak = 0.0f;
    // The peak is taken before the cut to kMaxWindow. If the loudest sample lies beyond two
    // seconds, the returned window therefore peaks below 1.
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    if (!(peak >= 1e-9f))
        return std::nullopt;
    for (float& v : x)
        v /= peak;
    if (x.size() > kMaxWindow)
        x.resize(kMaxWindow);
    // Checked after the onset cut, so the length that counts is what remains from the attack
    // onwards.
    if (x.size() < kMinWindow)
        return std::nullopt;
    return x;
}

// Reads windows[0] unconditionally, so count must be at least 1. The order of the windows becomes
// the order of the layers.
Cd6 fingerprintWindows(const std::vector<float>* windows, std::size_t count, lib::DrumType drumType)
{
    Cd6 fp;
    fp.fingerprintClass = lib::fingerprintClassOf(drumType);
    const auto descriptorType = static_cast<std::uint8_t>(drumType);
    describeSample(fp.descriptor, windows[0].data(), windows[0].size(), descriptorType);
    if (count == 2) {
        PhysicalDescriptor second{};
        describeSample(second, windows[1].data(), windows[1].size(), descriptorType);
        for (std::size_t j = 0; j < kDescriptorValues; ++j)
            fp.descriptor[j] = (fp.descriptor[j] + second[j]) * 0.5;
    }
    std::vector<Sonogram> sonograms;
    fp.layers.resize(count);
    for (std::size_t w = 0; w < count; ++w) {
        // The descriptor above takes the float window as it is, while the sonogram and layer
        // stages take the doubles scaled to this window's own peak.
        const std::vector<double> x = toNormalisedDoubles(windows[w].data(), windows[w].size());
        sonograms.push_back(computeSonogram(x.data(), x.size(), fp.fingerprintClass));
        computeLayer(fp.layers[w], x.data(), x.size(), false);
    }
    combineSonograms(sonograms[0], sonograms.size() == 2 ? &sonograms[1] : nullptr, fp);
    return fp;
}

fmt::Result<std::vector<ArticulationFingerprint>> fingerprintKit(const fmt::Zem6Model& model, lib::DrumType drumType,
                                                                 const SampleLoader& loader)
{
    return fingerprintKit(model, drumType, loader, [](const Cd6& fp) { return encodeKvpf(fp); });
}

fmt::Result<std::vector<ArticulationFingerprint>> fingerprintKit(const fmt::Zem6Model& model, lib::DrumType drumType,
                                                                 const SampleLoader& loader,
                                                                 const RecordEncoder& encode)
{
    // A sorted set gives the ascending result order. Rows without an articulation share id 0, and
    // collecting stops at the 1025th id, which is enough to refuse the kit.
    std::set<std::uint64_t> ids;
    for (const auto& row : model.samples) {
        ids.insert(row.articulation.value_or(0));
        if (ids.size() > kMaxArticulations)
            break;
    }
    if (ids.empty() || ids.size() > kMaxArticulations)
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, fmt::formatErrorCode(8250));

    std::vector<ArticulationFingerprint> result;
    result.reserve(ids.size());
    for (const std::uint64_t id : ids) {
        ArticulationFingerprint entry;
        entry.articulation = id;

        // Usable rows, grouped by dynamic group.
        std::map<std::uint64_t, std::vector<std::size_t>> groups;
        for (std::size_t i = 0; i < model.samples.size(); ++i) {
            const fmt::SmplEntry& row = model.samples[i];
            if (row.articulation.value_or(0) != id || row.aux17.value_or(false) || row.partner_uid.has_value() ||
                !layerUsable(model, row.layer.value_or(1)))
                continue;
            groups[row.band.value_or(1)].push_back(i);
        }
        // An articulation without a usable row still gets an entry, with the default status and no
        // record, so the result has one entry per id.
        if (groups.empty()) {
            result.push_back(std::move(entry));
            continue;
        }
        // Groups are ordered by band, and with an even number the upper of the two middle ones is
        // taken: four groups give the third.
        auto middle = groups.begin();
        std::advance(middle, static_cast<std::ptrdiff_t>(groups.size() / 2));
        std::vector<std::size_t> rows = middle->second;
        std::sort(rows.begin(), rows.end(), [&](std::size_t l, std::size_t r) {
            const auto& a = model.samples[l];
            const auto& b = model.samples[r];
            const std::uint64_t oa = a.aux6.value_or(0), ob = b.aux6.value_or(0);
            // The uid breaks ties in aux6, so the picks do not depend on the order of the model's
            // rows when uids differ.
            return oa != ob ? oa < ob : a.uid < b.uid;
        });
        const std::size_t n = rows.size();
        // A second row is picked from three rows on: n = 2 uses rows[0] alone, n = 3 adds rows[1],
        // and n = 7 has stride 2 and adds rows[2].
        const std::size_t stride = std::max<std::size_t>(1, n / 3);
        std::vector<std::size_t> picks = {rows[0]};
        if ((n + stride - 1) / stride >= 3)
            picks.push_back(rows[stride]);

        std::vector<Window> windows;
        for (const std::size_t row : picks) {
            auto prepared = prepareWindow(loader, row, model.samples[row].uid);
            if (!prepared.ok())
                return std::move(prepared).error();
            if (prepared->has_value())
                windows.push_back(std::move(**prepared));
        }
        if (windows.empty()) {
            result.push_back(std::move(entry));
            continue;
        }

        std::vector<std::vector<float>> samples;
        // Both lists grow together, so sampleUids[i] names the source of layer i.
        for (Window& w : windows) {
            samples.push_back(std::move(w.samples));
            entry.sampleUids.push_back(w.uid);
        }
        const auto fp = std::make_unique<Cd6>(fingerprintWindows(samples.data(), samples.size(), drumType));
        entry.record = encode(*fp);
        entry.fingerprintStatus = kFingerprintMade;
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace kv6::physical
