/*
 * Turns two input channels into every N-th sample of their low-passed versions. prepare designs a
 * windowed-sinc kernel for each channel and sizes a power-of-two ring; push feeds each channel
 * through write, which stores the input in the ring piece by piece and lets Channel::process
 * compute the outputs whose whole window has arrived. `written` and `next` are absolute counters,
 * of input samples and of outputs, and together they decide what can be computed. seek and restart
 * move them when the stream jumps.
 */
#include "analysis/detect/Decimator.h"

#include <algorithm>
#include <cmath>

namespace kv6::detect {

namespace {

constexpr std::uint64_t kMaxBlockLimit = std::uint64_t{1} << 24;

std::int64_t ceilDiv(std::int64_t p, std::int64_t n) noexcept
{
    // Rounds up for positive p and toward zero (also up) for negative p.
    return p >= 0 ? (p + n - 1) / n : p / n;
}

}  // namespace

double decimatorBesselI0(double z) noexcept
{
    const double h = z / 2.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 63; ++k) {
        const double f = h / k;
        term *= f * f;
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

std::int32_t decimatorTaps(std::int32_t factor, float rate) noexcept
{
    if (factor < 2)
        return 0;
    const double whole = std::isfinite(rate) ? std::trunc(static_cast<double>(rate)) : 0.0;
    const std::int64_t g = whole > 0.0 && whole < 1e12 ? static_cast<std::int64_t>(whole) : 0;
    const std::int64_t h = g / factor;
    if (h >= g || h < 1)
        return 64;
    // At 96,000 Hz and factor 2 this gives 64 x 96,000 / 48,000 = 128. A rate of 44,101 gives 129,
    // made 130: process takes the window's last input to be N x next + taps / 2, which holds for
    // an even count.
    std::int64_t t = ceilDiv(64 * g, h);
    if (t % 2 != 0)
        ++t;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, 64, 512));
}

void designKaiserLowpass(std::int32_t factor, std::int32_t taps, std::vector<double>& kernel)
{
    constexpr double kPi = 3.141592653589793;
    kernel.assign(static_cast<std::size_t>(std::max(taps, 1)), 0.0);
    if (factor < 2 || taps < 1) {
        kernel[0] = 1.0;
        return;
    }
    const double norm = decimatorBesselI0(9.0);
    const std::int32_t half = taps / 2;
    double sum = 0.0;
    for (std::int32_t j = 0; j < taps; ++j) {
        // n runs from 1 - half to half, with the sinc's peak at j = half - 1. The last tap has x =
        // 1 and so weight 0, which leaves the kernel symmetric about its peak.
        const double n = j - half + 1;
        const double x = half > 0 ? n / half : 0.0;
        const double w = std::fabs(x) < 1.0 ? decimatorBesselI0(9.0 * std::sqrt(1.0 - x * x)) / norm : 0.0;
        const double a = kPi * n / factor;
        const double s = n == 0.0 ? 1.0 : std::sin(a) / a;
        kernel[static_cast<std::size_t>(j)] = w * s / factor;
        sum += kernel[static_cast<std::size_t>(j)];
    }
    for (double& k : kernel)
        k /= sum;
}

std::uint64_t Decimator::Channel::process(float* out, std::uint64_t capacity) noexcept
{
    std::uint64_t produced = 0;
    const std::int64_t n = factor;
    while (produced < capacity && n * next + half < written) {
        const std::int64_t first = n * next - half + 1;
        // Positions below 0 read as 0: skip those taps.
        const std::int32_t skip = first < 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(-first, taps)) : 0;
        const double* k = kernel.data();
        const float* r = ring.data();
        const std::int64_t size = mask + 1;
        // The window may cross the ring's end: `run` taps are read up to the end and `rest` from
        // the ring's start. For a ring of 1,024, s = 1,000 and 128 taps, that is 24 and then 104.
        const std::int64_t s = (first + skip) & mask;
        const std::int64_t run = std::min<std::int64_t>(taps - skip, size - s);
        // Four partial sums in double keep the multipliers busy; their rounding stays far
        // below the float the output is stored as.
        double y0 = 0.0, y1 = 0.0, y2 = 0.0, y3 = 0.0;
        const double* kk = k + skip;
        const float* rr = r + s;
        std::int64_t i = 0;
        for (; i + 4 <= run; i += 4) {
            y0 += kk[i] * rr[i];
            y1 += kk[i + 1] * rr[i + 1];
            y2 += kk[i + 2] * rr[i + 2];
            y3 += kk[i + 3] * rr[i + 3];
        }
        for (; i < run; ++i)
            y0 += kk[i] * rr[i];
        const std::int64_t rest = taps - skip - run;
        const double* kw = kk + run;
        for (i = 0; i + 4 <= rest; i += 4) {
            y0 += kw[i] * r[i];
            y1 += kw[i + 1] * r[i + 1];
            y2 += kw[i + 2] * r[i + 2];
            y3 += kw[i + 3] * r[i + 3];
        }
        for (; i < rest; ++i)
            y0 += kw[i] * r[i];
        out[produced++] = static_cast<float>((y0 + y1) + (y2 + y3));
        ++next;
    }
    return produced;
}

bool Decimator::prepare(std::int32_t factor, std::uint64_t maxBlock, float rate)
{
    // Cleared first, so that a refused prepare leaves push returning empty blocks even when an
    // earlier one succeeded.
    ready_ = false;
    if (!std::isfinite(rate) || rate <= 0.0f || factor > 8 || maxBlock == 0 || maxBlock > kMaxBlockLimit)
        return false;
    factor_ = factor < 2 ? 1 : factor;
    maxBlock_ = maxBlock;
    for (Channel& c : channels_) {
        c.factor = factor_;
        c.written = 0;
        c.next = 0;
        if (factor_ >= 2) {
            c.taps = decimatorTaps(factor_, rate);
            c.half = c.taps / 2;
            designKaiserLowpass(factor_, c.taps, c.kernel);
            // Room for a full window plus a whole block, as write stores the block before process
            // reads it. 128 taps and 512 samples need 642, so the ring takes 1,024; the power of
            // two is what lets `& mask` stand for a modulo, for negative positions too.
            std::uint64_t size = 2;
            while (size < static_cast<std::uint64_t>(c.taps) + maxBlock + 2)
                size *= 2;
            c.ring.assign(static_cast<std::size_t>(size), 0.0f);
            c.mask = static_cast<std::int64_t>(size) - 1;
        } else {
            c.taps = 0;
            c.half = 0;
            c.kernel.clear();
            c.ring.clear();
            c.mask = 0;
        }
    }
    const std::size_t outSize = factor_ >= 2 ? static_cast<std::size_t>(maxBlock / factor_ + 2) : 0;
    out_[0].assign(outSize, 0.0f);
    out_[1].assign(outSize, 0.0f);
    position_ = 0;
    skipped_ = 0;
    ready_ = true;
    return true;
}

std::uint64_t Decimator::write(Channel& c, const float* x, std::uint64_t count, std::vector<float>& out,
                               std::uint64_t filled) noexcept
{
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t piece = std::min(count - done, maxBlock_);
        for (std::uint64_t i = 0; i < piece; ++i) {
            float v = x[done + i];
            if (!std::isfinite(v)) {
                v = 0.0f;
                ++nonFinite_;
            }
            c.ring[static_cast<std::size_t>((c.written + static_cast<std::int64_t>(i)) & c.mask)] = v;
        }
        c.written += static_cast<std::int64_t>(piece);
        done += piece;
        filled += c.process(out.data() + filled, out.size() - filled);
        // Outputs that no longer fit: skipped before the next piece overwrites their input.
        while (static_cast<std::int64_t>(c.factor) * c.next + c.half < c.written) {
            ++c.next;
            ++skipped_;
        }
    }
    return filled;
}

Decimator::Block Decimator::push(const float* a, std::uint64_t countA, const float* b, std::uint64_t countB) noexcept
{
    Block out;
    if (!ready_)
        return out;
    if (a == nullptr)
        countA = 0;
    if (b == nullptr)
        countB = 0;
    if (factor_ < 2) {
        // The caller's own pointers go out, so the block is valid just as long as the input is.
        out = {a, countA, b, countB, position_};
        position_ += static_cast<std::int64_t>(countA);
        return out;
    }
    // Read before write, which moves `next` on to the outputs after this block.
    out.start = channels_[0].next;
    const std::uint64_t na = write(channels_[0], a, countA, out_[0], 0);
    const std::uint64_t nb = write(channels_[1], b, countB, out_[1], 0);
    // When the channels got different counts, just the outputs both have are returned; position_
    // follows channel A.
    const std::uint64_t n = std::min(na, nb);
    out = {out_[0].data(), n, out_[1].data(), n, out.start};
    position_ += static_cast<std::int64_t>(countA);
    return out;
}

void Decimator::seek(std::int64_t p) noexcept
{
    if (p == position_)
        return;
    for (Channel& c : channels_) {
        if (factor_ < 2 || p == c.written) {
            c.written = p;
        } else if (p < c.written || p - c.written > c.taps) {
            std::fill(c.ring.begin(), c.ring.end(), 0.0f);
            c.written = p;
            c.next = ceilDiv(p, factor_);
        } else {
            // A short gap is written as zeros and `next` is left alone, so the output index runs
            // on without a jump. The branch above sets it anew instead.
            for (std::int64_t q = c.written; q < p; ++q)
                c.ring[static_cast<std::size_t>(q & c.mask)] = 0.0f;
            c.written = p;
        }
    }
    position_ = p;
}

void Decimator::restart(std::int64_t p) noexcept
{
    for (Channel& c : channels_) {
        std::fill(c.ring.begin(), c.ring.end(), 0.0f);
        c.written = p;
        // The first output is the one centred at or after p: p = 5 with N = 2 gives 3, which
        // stands for position 6.
        c.next = factor_ >= 2 ? ceilDiv(p, factor_) : p;
    }
    position_ = p;
}

}  // namespace kv6::detect
