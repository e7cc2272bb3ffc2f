/*
 * Measures the shape of an attack's spectrum and compares such shapes. prepare sizes the
 * transform, window and band edges for a rate and has to run before measure, which otherwise
 * returns an empty sound. measure gets the band powers on both sides of the onset from bandPowers,
 * keeps the increase in dB and removes its mean, so the level drops out. The transform's work
 * buffer is overwritten by each measurement, so one meter cannot serve two threads at once. The
 * free functions average, compare and locate finished sounds.
 */
#include "analysis/map/signal/AttackSound.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kv6::map {

namespace {

constexpr double kLowestHz = 100.0;
constexpr double kHighestHz = 16000.0;

}  // namespace

void AttackSoundMeter::prepare(double rate)
{
    rate_ = rate > 0.0 && std::isfinite(rate) ? rate : 44100.0;
    // 1024 points at 44.1 and 48 kHz, as long in time at other rates.
    std::uint32_t order = 10;
    // The target is 1024 x rate / 48000 points, and the order moves while it is more than 1.5
    // times off: 44,100 Hz asks for 941 and keeps 1024, 96,000 Hz gets 2048. The limits are 64 and
    // 16,384 points.
    while (order > 6 && 1024.0 * rate_ / 48000.0 < static_cast<double>(1u << order) / 1.5)
        --order;
    while (order < 14 && 1024.0 * rate_ / 48000.0 > static_cast<double>(1u << order) * 1.5)
        ++order;
    fft_.init(order);
    n_ = static_cast<std::int64_t>(fft_.size);
    window_.resize(static_cast<std::size_t>(n_));
    for (std::int64_t i = 0; i < n_; ++i)
        window_[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n_)));
    // Log-spaced edges, each band at least one bin wide.
    const auto half = static_cast<std::int32_t>(n_ / 2);
    std::int32_t previous = 0;
    used_ = 0;
    for (int b = 0; b <= kAttackBands; ++b) {
        const double hz = kLowestHz * std::pow(kHighestHz / kLowestHz, static_cast<double>(b) / kAttackBands);
        auto bin = static_cast<std::int32_t>(std::ceil(hz * static_cast<double>(n_) / rate_));
        // Bin 0 stays out, and crowded low edges are pushed up: at 44,100 Hz the first edge is bin
        // 3 and the second, also 3, becomes 4.
        bin = std::max(bin, b == 0 ? 1 : previous + 1);
        edges_[static_cast<std::size_t>(b)] = bin;
        previous = bin;
        // Edges rise, so the used bands are the lowest ones. At 22,050 Hz, with 512 points, edge
        // 18 is bin 224 and edge 19 lies beyond bin 256, so 18 bands are used.
        if (b > 0 && bin <= half)
            used_ = b;
    }
}

void AttackSoundMeter::bandPowers(const float* x, std::array<double, kAttackBands>& out) noexcept
{
    for (std::int64_t i = 0; i < n_; ++i)
        fft_.work[static_cast<std::size_t>(i)] = x[i] * window_[static_cast<std::size_t>(i)];
    fft_.forward();
    // Packed half-complex: r0, r1, i1, r2, i2, ...
    const float* s = fft_.work.data();
    out.fill(0.0);
    for (int b = 0; b < used_; ++b) {
        double p = 0.0;
        for (std::int32_t k = edges_[static_cast<std::size_t>(b)]; k < edges_[static_cast<std::size_t>(b) + 1]; ++k) {
            // k is at least 1 because the first edge is, so this index never falls below 0.
            const double re = s[2 * k - 1];
            const double im = 2 * k < n_ ? s[2 * k] : 0.0;
            p += re * re + im * im;
        }
        out[static_cast<std::size_t>(b)] = p;
    }
}

AttackSound AttackSoundMeter::measure(const float* x) noexcept
{
    AttackSound sound;
    if (n_ <= 0 || x == nullptr)
        return sound;
    std::array<double, kAttackBands> before{}, after{};
    bandPowers(x, before);
    bandPowers(x + n_, after);
    double total = 0.0;
    for (int b = 0; b < used_; ++b)
        total += after[static_cast<std::size_t>(b)];
    // A positive total also means that used_ is at least 1, which the divisions below need.
    if (!(total > 0.0) || !std::isfinite(total))
        return sound;
    const double tiny = 1e-9 * total / used_;
    double mean = 0.0;
    for (int b = 0; b < used_; ++b) {
        const auto k = static_cast<std::size_t>(b);
        // A band that got no louder keeps a thousandth of its new power: 4 after 3 adds 1, but 4
        // after 5 counts as 0.004. The tiny term keeps the logarithm finite for an empty band.
        const double added = std::max(after[k] - before[k], 1e-3 * after[k]);
        sound.bands[k] = static_cast<float>(10.0 * std::log10(added + tiny));
        mean += sound.bands[k];
    }
    mean /= used_;
    for (int b = 0; b < used_; ++b)
        sound.bands[static_cast<std::size_t>(b)] -= static_cast<float>(mean);
    sound.used = used_;
    return sound;
}

AttackSound meanSound(const std::vector<AttackSound>& sounds) noexcept
{
    AttackSound mean;
    int count = 0;
    for (const AttackSound& s : sounds) {
        // The first measured sound fixes the band count and sounds with another count are left
        // out, so the order of the list can matter.
        if (s.used == 0 || (count > 0 && s.used != mean.used))
            continue;
        mean.used = s.used;
        for (int b = 0; b < s.used; ++b)
            mean.bands[static_cast<std::size_t>(b)] += s.bands[static_cast<std::size_t>(b)];
        ++count;
    }
    for (int b = 0; b < mean.used; ++b)
        mean.bands[static_cast<std::size_t>(b)] /= static_cast<float>(count);
    return mean;
}

float soundDistance(const AttackSound& a, const AttackSound& b) noexcept
{
    if (a.used == 0 || a.used != b.used)
        return std::numeric_limits<float>::infinity();
    float sum = 0.0f;
    for (int i = 0; i < a.used; ++i)
        sum += std::fabs(a.bands[static_cast<std::size_t>(i)] - b.bands[static_cast<std::size_t>(i)]);
    return sum / static_cast<float>(a.used);
}

float soundCentre(const AttackSound& a) noexcept
{
    double sum = 0.0, weighted = 0.0;
    for (int i = 0; i < a.used; ++i) {
        // Bands are in dB and go back to power first: 0 dB in band 0 and 10 dB in band 1 give a
        // centre of 10 / 11, about 0.91.
        const double p = std::pow(10.0, 0.1 * a.bands[static_cast<std::size_t>(i)]);
        sum += p;
        weighted += p * i;
    }
    return sum > 0.0 ? static_cast<float>(weighted / sum) : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace kv6::map
