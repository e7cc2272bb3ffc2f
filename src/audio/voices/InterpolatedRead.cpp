/*
 * Reads audio at fractional positions through windowed-sinc kernel tables that are built once and
 * then shared. A position is split into a frame and a fraction, the fraction selects two
 * neighbouring table rows, and their blend weights the surrounding frames. Steps above 1 stretch
 * the kernel and normalise by the weights actually used, while whole positions at smaller steps
 * return the stored frame. The block read picks faster routes for runs of positions and falls back
 * to the single read, so the order of summation must stay the same in both.
 */
#include "audio/voices/InterpolatedRead.h"
#include "platform/TargetClones.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace kv6::render {

namespace {

// Sums the power series of the modified Bessel function I0, deriving each term from the one
// before. For z = 2, q is 1 and the terms run 1, 1, 0.25, 0.028, approaching 2.28. The loop ends
// early once a term is too small to change a double.
double besselI0(double z) noexcept
{
    const double q = (z * 0.5) * (z * 0.5);
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1; m <= 59; ++m) {
        term *= q / (static_cast<double>(m) * static_cast<double>(m));
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

struct Tables {
    KernelTable short32;
    KernelTable long64;
};

std::once_flag builtOnce;
// Published with release and read with acquire, so a thread that sees the pointer also sees the
// finished tables and can skip the once flag.
std::atomic<const Tables*> built{nullptr};

const Tables& buildTables()
{
    std::call_once(builtOnce, [] {
        // Lives until process exit on purpose: voices may read during static destruction.
        auto* t = new Tables{buildKernelTable(32), buildKernelTable(64)};
        built.store(t, std::memory_order_release);
    });
    return *built.load(std::memory_order_acquire);
}

inline std::int64_t clampIndex(std::int64_t index, std::int64_t n) noexcept
{
    // Positions outside the data repeat the first or last frame. n must be at least 1, or the
    // result would be -1 or an index into nothing.
    return index < 0 ? 0 : (index >= n ? n - 1 : index);
}

// Integer part and fraction of a position clamped into the data, as the single read takes them.
struct Split {
    std::int64_t i;
    double f;
};

inline Split split(double position, std::int64_t n) noexcept
{
    double p = position;
    // Clamping to the last frame also zeroes the fraction: position 9.25 in 8 frames becomes frame
    // 7 with f = 0. It also keeps the cast to an integer in range.
    const double last = static_cast<double>(n - 1);
    if (!(p >= 0.0))
        p = 0.0;  // also NaN
    if (p > last)
        p = last;
    const auto i = static_cast<std::int64_t>(p);
    return {i, p - static_cast<double>(i)};
}

// Row index and in-row weight of a nonzero fraction.
struct Phase {
    int r;
    float w;
};

inline Phase phaseOf(double f) noexcept
{
    const double s = f * static_cast<double>(kKernelPhases);
    // The cap keeps r + 1 at or below kKernelPhases even if the product rounds up; the weight then
    // becomes 1 and selects the upper row.
    const int r = std::min(static_cast<int>(s), kKernelPhases - 1);
    return {r, static_cast<float>(s - static_cast<double>(r))};
}

inline void interpolateRow(const KernelTable& table, Phase ph, float* out) noexcept
{
    const float* a = table.row(ph.r);
    const float* b = table.row(ph.r + 1);
    for (int k = 0; k < table.taps; ++k)
        out[k] = a[k] + (b[k] - a[k]) * ph.w;
}

// Dot product of a kernel row with taps starting at data[first]; the window lies in the data.
inline float dotInside(const float* weights, int taps, const float* data) noexcept
{
    // Products are summed in double and in tap order; sharedRowRun repeats exactly this sequence
    // per lane, so changing one without the other would make block and single reads differ.
    double sum = 0.0;
    for (int k = 0; k < taps; ++k)
        sum += static_cast<double>(weights[k]) * static_cast<double>(data[k]);
    return static_cast<float>(sum);
}

// Calls use(j, k) for each non-zero kernel weight k of the decimating read at offset j
// from the read position: the kernel stretched by the step, interpolated between rows.
template <class Use>
inline void forEachDecimatingWeight(const KernelTable& table, double step, double f, Use&& use) noexcept
{
    const int taps = table.taps;
    const int half = table.half;
    // The kernel reaches half * step frames each way, and one more on both sides allows for the
    // fraction. With half = 16 and step = 1.5, j runs from -25 to 25, and the test on t drops
    // offsets outside the kernel.
    const auto e = static_cast<std::int64_t>(std::ceil(static_cast<double>(half) * step));
    for (std::int64_t j = -e - 1; j <= e + 1; ++j) {
        // h is the offset in kernel units; its ceiling gives the tap and the remainder the row.
        // With half = 16, step = 2, f = 0.5 and j = 2, h is 0.75, c is 1 and t is 17, so tap index
        // 16 is read a quarter of the way through the rows.
        const double h = (static_cast<double>(j) - f) / step;
        const double c = std::ceil(h);
        const auto t = static_cast<std::int64_t>(c) + half;
        if (t < 1 || t > taps)
            continue;
        const double u = (c - h) * static_cast<double>(kKernelPhases);
        const int r = std::clamp(static_cast<int>(u), 0, kKernelPhases - 1);
        const double a = table.row(r)[t - 1];
        const double b = table.row(r + 1)[t - 1];
        const double k = a + (b - a) * (u - static_cast<double>(r));
        if (k != 0.0)
            use(j, k);
    }
}

float decimatingRead(const KernelTable& table, double step, const float* channel, std::int64_t n, std::int64_t i,
                     double f) noexcept
{
    double sum = 0.0;
    double total = 0.0;
    forEachDecimatingWeight(table, step, f, [&](std::int64_t j, double k) {
        sum += k * static_cast<double>(channel[clampIndex(i + j, n)]);
        total += k;
    });
    // Stretching the kernel changes the sum of its weights, so dividing by the total restores
    // unity gain. A total near zero or below leaves the raw sum, which avoids a blow-up.
    return static_cast<float>(total > 1e-9 ? sum / total : sum);
}

float readAt(const KernelTable& table, double step, const float* channel, std::int64_t n, Split s) noexcept
{
    // A whole position needs no interpolation, but at steps above 1 it must still go through the
    // kernel, because there the read also filters.
    if (s.f == 0.0 && step <= 1.0)
        return channel[s.i];
    if (step > 1.0)
        return decimatingRead(table, step, channel, n, s.i, s.f);
    // 64 matches the larger of the two tables; a table with more taps would overrun this buffer
    // and the similar ones below.
    float weights[64];
    interpolateRow(table, phaseOf(s.f), weights);
    // The window holds half - 1 frames before s.i and half after it: with 32 taps and s.i = 100 it
    // covers 85 to 116. Near the data's ends the slower loop clamps each index instead.
    const std::int64_t first = s.i - table.half + 1;
    if (first >= 0 && first + table.taps <= n)
        return dotInside(weights, table.taps, channel + first);
    double sum = 0.0;
    for (int k = 0; k < table.taps; ++k)
        sum += static_cast<double>(weights[k]) * static_cast<double>(channel[clampIndex(first + k, n)]);
    return static_cast<float>(sum);
}

inline bool windowInside(std::int64_t i, int half, std::int64_t n) noexcept
{
    // For half = 16 and n = 1000 this accepts i from 15 to 983.
    return i - half + 1 >= 0 && i + half < n;
}

// Eight positions sharing one row: eight dot products per channel, accumulated per position
// in tap order (one position per vector lane) so each equals the single read bit for bit.
// Four lanes; on processors with AVX the clone below runs them in one register. Multiply and
// add stay separate (no fused multiply-add), so each lane rounds exactly as the single read.
using Double4 = double __attribute__((vector_size(32)));

KV6_TARGET_CLONES("avx", "default")
void sharedRowRun(const float* weights, int taps, const float* data, float* out) noexcept
{
    Double4 lo = {0, 0, 0, 0};
    Double4 hi = {0, 0, 0, 0};
    for (int k = 0; k < taps; ++k) {
        const double wk = weights[k];
        const Double4 w = {wk, wk, wk, wk};
        // Lane q reads data[k + q], so the call touches taps + 7 frames in all. The caller must
        // have checked the windows of all eight positions, not just the first.
        const float* x = data + k;
        const Double4 a = {static_cast<double>(x[0]), static_cast<double>(x[1]), static_cast<double>(x[2]),
                           static_cast<double>(x[3])};
        const Double4 b = {static_cast<double>(x[4]), static_cast<double>(x[5]), static_cast<double>(x[6]),
                           static_cast<double>(x[7])};
        const Double4 pa = w * a;
        const Double4 pb = w * b;
        lo += pa;
        hi += pb;
    }
    for (int q = 0; q < 4; ++q) {
        out[q] = static_cast<float>(lo[q]);
        out[4 + q] = static_cast<float>(hi[q]);
    }
}

// The decimating read of both channels at once: the weights depend only on the position.
void decimatingReadPair(const KernelTable& table, double step, const float* left, const float* right, std::int64_t n,
                        std::int64_t i, double f, float& outLeft, float& outRight) noexcept
{
    double sumL = 0.0;
    double sumR = 0.0;
    double total = 0.0;
    forEachDecimatingWeight(table, step, f, [&](std::int64_t j, double k) {
        const std::int64_t at = clampIndex(i + j, n);
        sumL += k * static_cast<double>(left[at]);
        sumR += k * static_cast<double>(right[at]);
        total += k;
    });
    outLeft = static_cast<float>(total > 1e-9 ? sumL / total : sumL);
    outRight = static_cast<float>(total > 1e-9 ? sumR / total : sumR);
}

}  // namespace

KernelTable buildKernelTable(std::int32_t taps)
{
    KernelTable table;
    table.taps = taps;
    table.half = taps / 2;
    table.rows.assign(static_cast<std::size_t>(kKernelRows) * static_cast<std::size_t>(taps), 0.0f);
    const double half = table.half;
    // The sinc is shaped by a Kaiser window with parameter 9; dividing by I0(9) makes the window 1
    // at its centre.
    const double i0Beta = besselI0(9.0);
    constexpr double pi = 3.14159265358979323846;
    for (int j = 0; j < kKernelRows; ++j) {
        float* row = table.rows.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(taps);
        float sum = 0.0f;
        for (int k = 0; k < taps; ++k) {
            // Row j holds the kernel for a fraction of j / kKernelPhases. In row 0 of a 32-tap
            // table x is 0 at k = 15, which is why reads start at i - half + 1.
            const double x = static_cast<double>(k) - half + 1.0 - static_cast<double>(j) / kKernelPhases;
            const double ratio = x / half;
            double value = 0.0;
            if (std::abs(ratio) < 1.0) {
                const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
                value = sinc * besselI0(9.0 * std::sqrt(1.0 - ratio * ratio)) / i0Beta;
            }
            row[k] = static_cast<float>(value);
            sum += row[k];
        }
        // Each row is scaled to sum to 1, so a constant signal keeps its level whatever the
        // fraction.
        for (int k = 0; k < taps; ++k)
            row[k] /= sum;
    }
    return table;
}

void prepareKernelTables()
{
    // Calling this ahead of time moves the allocation and the one-time build out of the first read
    // that needs a table.
    buildTables();
}

bool kernelTablesReady() noexcept
{
    return built.load(std::memory_order_acquire) != nullptr;
}

const KernelTable& kernelTables(std::uint8_t quality)
{
    const Tables* t = built.load(std::memory_order_acquire);
    // Without preparation the first caller builds the tables here, and concurrent callers wait for
    // it. Any quality other than 1 gets the 32-tap table.
    if (t == nullptr)
        t = &buildTables();
    return quality == 1 ? t->long64 : t->short32;
}

float interpolatedRead(const ReadCursor& cursor, const float* channel, std::int64_t n) noexcept
{
    if (n <= 0 || channel == nullptr)
        return 0.0f;
    const Split s = split(cursor.position, n);
    // Tested before the tables are fetched, so whole-frame reads work without them and cannot
    // trigger a build.
    if (s.f == 0.0 && cursor.step <= 1.0)
        return channel[s.i];
    return readAt(kernelTables(cursor.quality), cursor.step, channel, n, s);
}

float readBeforeStart(const ReadCursor& cursor, const float* channel, std::int64_t n, std::int64_t origin) noexcept
{
    if (n <= 0 || channel == nullptr || !std::isfinite(cursor.position))
        return 0.0f;
    const KernelTable& table = kernelTables(cursor.quality);
    // Floor, unlike a cast, keeps the fraction non-negative before the start: -2.25 gives frame -3
    // and f = 0.75.
    const double at = std::floor(cursor.position);
    // With half = 16 and step = 2 the reach is 34, so at position -40 and origin 0 the kernel ends
    // at -6 and the read is silent.
    const double reach = static_cast<double>(table.half) * std::max(1.0, cursor.step) + 2.0;
    if (at + reach < static_cast<double>(origin))
        return 0.0f;  // the whole kernel lies in the silence
    const auto i = static_cast<std::int64_t>(at);
    const double f = cursor.position - at;
    // Frames before origin count as zero, while those past the end still repeat the last frame.
    const auto sample = [&](std::int64_t index) noexcept {
        return index < origin ? 0.0 : static_cast<double>(channel[clampIndex(index, n)]);
    };
    if (cursor.step > 1.0) {
        double sum = 0.0;
        double total = 0.0;
        forEachDecimatingWeight(table, cursor.step, f, [&](std::int64_t j, double k) {
            sum += k * sample(i + j);
            // Silent frames add their weight to the total as well, so the sound rises gradually
            // out of the silence instead of being scaled up to full level.
            total += k;
        });
        return static_cast<float>(total > 1e-9 ? sum / total : sum);
    }
    if (f == 0.0)
        return static_cast<float>(sample(i));
    float weights[64];
    interpolateRow(table, phaseOf(f), weights);
    const std::int64_t first = i - table.half + 1;
    double sum = 0.0;
    for (int k = 0; k < table.taps; ++k)
        sum += static_cast<double>(weights[k]) * sample(first + k);
    return static_cast<float>(sum);
}

void interpolatedReadBlock(const ReadCursor& cursor, const float* left, std::int64_t leftLength, const float* right,
                           std::int64_t rightLength, const double* positions, float* outLeft, float* outRight,
                           std::int32_t count) noexcept
{
    // Entries beyond kMaxBlockReads are left unwritten, and a negative count does nothing.
    count = std::clamp<std::int32_t>(count, 0, kMaxBlockReads);
    const auto single = [&](std::int32_t p) {
        ReadCursor c = cursor;
        c.position = positions[p];
        outLeft[p] = interpolatedRead(c, left, leftLength);
        outRight[p] = interpolatedRead(c, right, rightLength);
    };
    if (cursor.step > 1.0 && leftLength > 0 && leftLength == rightLength && left != nullptr && right != nullptr) {
        const KernelTable& table = kernelTables(cursor.quality);
        for (std::int32_t p = 0; p < count; ++p) {
            const Split s = split(positions[p], leftLength);
            decimatingReadPair(table, cursor.step, left, right, leftLength, s.i, s.f, outLeft[p], outRight[p]);
        }
        return;
    }
    if (leftLength <= 0 || leftLength != rightLength || cursor.step > 1.0 || left == nullptr || right == nullptr) {
        // Each channel is read with its own length here, so a null or empty one yields zeros while
        // the other still sounds.
        for (std::int32_t p = 0; p < count; ++p)
            single(p);
        return;
    }

    const KernelTable& table = kernelTables(cursor.quality);
    const int taps = table.taps;
    const int half = table.half;
    const std::int64_t n = leftLength;

    // Four positions, each with its own row, read directly when all are inside the data.
    const auto groupOfFour = [&](std::int32_t p0) {
        Split s[4];
        bool direct = true;
        for (int q = 0; q < 4; ++q) {
            s[q] = split(positions[p0 + q], n);
            // A whole position disqualifies the group, because the single read returns the stored
            // frame there rather than a kernel sum.
            direct = direct && s[q].f != 0.0 && windowInside(s[q].i, half, n);
        }
        if (!direct) {
            for (int q = 0; q < 4; ++q)
                single(p0 + q);
            return;
        }
        float weights[64];
        for (int q = 0; q < 4; ++q) {
            interpolateRow(table, phaseOf(s[q].f), weights);
            const std::int64_t first = s[q].i - half + 1;
            outLeft[p0 + q] = dotInside(weights, taps, left + first);
            outRight[p0 + q] = dotInside(weights, taps, right + first);
        }
    };

    float shared[64];
    // Row -1 matches no real phase, so the first run fills the shared weights; later runs with the
    // same phase reuse them.
    Phase sharedPhase{-1, 0.0f};
    std::int32_t p = 0;
    for (; count - p >= 8; p += 8) {
        // Whole-frame positions (a unit step from a whole start) read the stored frames.
        Split whole[8];
        bool stored = true;
        for (int q = 0; q < 8; ++q) {
            whole[q] = split(positions[p + q], n);
            stored = stored && whole[q].f == 0.0;
        }
        if (stored) {
            for (int q = 0; q < 8; ++q) {
                outLeft[p + q] = left[whole[q].i];
                outRight[p + q] = right[whole[q].i];
            }
            continue;
        }
        const Split s0 = whole[0];
        bool run = s0.f != 0.0;
        Phase ph{};
        if (run) {
            ph = phaseOf(s0.f);
            // A run needs one identical phase and consecutive frames: 100.25, 101.25 up to 107.25
            // qualifies, while steps of 0.5 do not. The weights are compared exactly, so a
            // rounding difference merely sends the eight positions down the slower route.
            for (int q = 0; q < 8 && run; ++q) {
                const Split s = whole[q];
                const Phase pq = phaseOf(s.f);
                run = s.f != 0.0 && pq.r == ph.r && pq.w == ph.w && s.i == s0.i + q && windowInside(s.i, half, n);
            }
        }
        if (!run) {
            groupOfFour(p);
            groupOfFour(p + 4);
            continue;
        }
        if (ph.r != sharedPhase.r || ph.w != sharedPhase.w) {
            interpolateRow(table, ph, shared);
            sharedPhase = ph;
        }
        const std::int64_t first = s0.i - half + 1;
        sharedRowRun(shared, taps, left + first, outLeft + p);
        sharedRowRun(shared, taps, right + first, outRight + p);
    }
    // With 15 positions the loops take eight, then four, then three single reads.
    for (; count - p >= 4; p += 4)
        groupOfFour(p);
    for (; p < count; ++p)
        single(p);
}

}  // namespace kv6::render
